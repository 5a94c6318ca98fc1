/*
 * Gives each transfer a range: its own one-slot book until Use shares a download's book.
 */
#include "download/transfer_range.h"

CTransferRange::CTransferRange() : m_book(std::make_shared<CRangeBook>(1)) {
  // Slot 0: from 0, length -1, nothing done.
  m_book->Place(0, 0, -1, 0);
}

void CTransferRange::Use(std::shared_ptr<CRangeBook> book, int slot) {
  m_book = std::move(book);
  m_nSlot = slot;
}
