// CDownloadPub's byte range, kept in a range book (range_book.h), and the receive rate. Kept
// apart from the connection and protocol half in download_pub.cpp.
#include <algorithm>
#include <climits>

#include "download/download_pub.h"
#include "platform/ticks.h"

std::shared_ptr<CRangeBook> CDownloadPub::OwnRangeBook() {
  auto book = std::make_shared<CRangeBook>(1);
  book->Place(0, 0, -1, 0);
  return book;
}

void CDownloadPub::UseRangeBook(std::shared_ptr<CRangeBook> book, int slot) {
  m_book = std::move(book);
  m_nSlot = slot;
}

void CDownloadPub::SetRangeLength(int n) {
  m_book->SetLength(m_nSlot, n);
  NotifyOwner(DNK_RANGE_LENGTH, n);
}

void CDownloadPub::NotifyRangeLength() { NotifyOwner(DNK_RANGE_LENGTH, GetRangeLength()); }

void CDownloadPub::SetDone(int n) {
  m_book->SetDone(m_nSlot, n);
  NotifyOwner(DNK_RANGE_DONE, n);
}

void CDownloadPub::SetRangeQuiet(int start, int length, int done) {
  m_book->Place(m_nSlot, start, length, done);
}

void CDownloadPub::SetFinishedRange(int start, int length) {
  // Complete in one step: the completed size never sees the range as outstanding.
  m_book->Place(m_nSlot, start, length, length);
  NotifyOwner(DNK_RANGE_LENGTH, length);
  NotifyOwner(DNK_RANGE_DONE, length);
  m_bSucceeded = true;
}

void CDownloadPub::CountReceived(int n) {
  if (n <= 0) return;
  if (m_nAttemptReceived.load() == 0) {
    uint32_t now = platform::GetTickMs();
    m_nFirstByteTick = now;
    m_nSetupMs = static_cast<int>(std::min<uint32_t>(now - m_nAttemptTick, INT_MAX));
  }
  m_nAttemptReceived += n;
}

double CDownloadPub::GetReceiveRate() const {
  long long received = m_nAttemptReceived.load();
  if (received <= 0) return 0;
  uint32_t elapsed = std::max<uint32_t>(platform::TicksSince(m_nFirstByteTick.load()), 1);
  return static_cast<double>(received) / elapsed;
}
