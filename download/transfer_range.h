// CTransferRange: one transfer's front on a range book (range_book.h): the slot that is the
// transfer's, and that slot's range as the book holds it. A transfer without a download's book
// keeps a book of one slot of its own, so a transfer always has a range (at first: from 0, no
// given length).
//
// Invariant: a transfer reads and moves only its own slot; what the other slots hold is the
// book's and the downloader's business.
//
// Threads: the slot is chosen (Use) before the transfer's thread starts and never changes
// while it runs; every other call goes to the book, whose lock makes it safe from any thread.
#pragma once

#include <memory>

#include "download/range_book.h"

class CTransferRange {
 public:
  CTransferRange();

  // The range is slot of book, a download's book shared by its workers.
  void Use(std::shared_ptr<CRangeBook> book, int slot);

  // Check-out (see CRangeBook): the range, nothing buffered or reserved.
  void Place(int start, int length, int done) { m_book->Place(m_nSlot, start, length, done); }
  void SetLength(int length) { m_book->SetLength(m_nSlot, length); }

  int Start() const { return m_book->Start(m_nSlot); }
  int Length() const { return m_book->Length(m_nSlot); }
  int Done() const { return m_book->Done(m_nSlot); }
  int Buffered() const { return m_book->Buffered(m_nSlot); }
  int Remaining() const { return m_book->Remaining(m_nSlot); }
  // The file offset the next byte of the range is fetched from.
  long long NextOffset() const { return static_cast<long long>(Start()) + Done(); }

  // The receive side, as CRangeBook's operations of the same names on this slot.
  int ReceivableEnd(int position) { return m_book->ReceivableEnd(m_nSlot, position); }
  int Hold(int n, int limit) { return m_book->Hold(m_nSlot, n, limit); }
  int Write(int count, bool fromBuffer) { return m_book->Write(m_nSlot, count, fromBuffer); }
  void GiveBack() { m_book->GiveBack(m_nSlot); }

 private:
  std::shared_ptr<CRangeBook> m_book;
  int m_nSlot = 0;
};
