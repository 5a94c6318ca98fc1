// CDownloadPub's byte range: its length, the bytes written, buffered and reserved, and the
// receive rate. Kept apart from the connection and protocol half in download_pub.cpp; every
// counter here is read by the download thread while a worker moves it, under m_counterLock.
#include <algorithm>
#include <mutex>

#include "download/download_pub.h"
#include "platform/ticks.h"

void CDownloadPub::SetRangeLength(int n) {
  {
    std::lock_guard<std::mutex> lock(m_counterLock);
    m_nRangeLength = n;
  }
  NotifyOwner(DNK_RANGE_LENGTH, n);
}

void CDownloadPub::NotifyRangeLength() { NotifyOwner(DNK_RANGE_LENGTH, GetRangeLength()); }

void CDownloadPub::SetDone(int n) {
  {
    std::lock_guard<std::mutex> lock(m_counterLock);
    m_nDone = n;
  }
  NotifyOwner(DNK_RANGE_DONE, n);
}

void CDownloadPub::SetRangeQuiet(int start, int length, int done) {
  m_nRangeStart = start;
  std::lock_guard<std::mutex> lock(m_counterLock);
  m_nRangeLength = length;
  m_nDone = done;
  m_nBuffered = 0;
  m_nReserved = 0;
}

void CDownloadPub::SetBuffered(int n) {
  std::lock_guard<std::mutex> lock(m_counterLock);
  m_nBuffered = n;
}

int CDownloadPub::ReserveTail(int n) {
  std::lock_guard<std::mutex> lock(m_counterLock);
  if (m_nRangeLength < 0 || m_nReserved != 0 || n <= 0) return 0;
  int left = m_nRangeLength - m_nDone - m_nBuffered;
  if (left <= 0) return 0;
  m_nReserved = std::min(n, left);
  return m_nReserved;
}

void CDownloadPub::CommitReserved() {
  {
    std::lock_guard<std::mutex> lock(m_counterLock);
    m_nRangeLength -= m_nReserved;
    m_nReserved = 0;
  }
  m_reserveSettled.notify_all();
}

void CDownloadPub::ReturnReserved() {
  {
    std::lock_guard<std::mutex> lock(m_counterLock);
    m_nReserved = 0;
  }
  m_reserveSettled.notify_all();
}

int CDownloadPub::ReceivableLength(int position) {
  std::unique_lock<std::mutex> lock(m_counterLock);
  // The downloader settles a reservation right after it has tried to start the helper, so
  // this wait is short and never waits for this transfer's own thread.
  m_reserveSettled.wait(
      lock, [&] { return m_nReserved == 0 || m_nRangeLength - m_nReserved > position; });
  return m_nRangeLength > 0 ? m_nRangeLength - m_nReserved : m_nRangeLength;
}

void CDownloadPub::SetFinishedRange(int start, int length) {
  m_nRangeStart = start;
  SetRangeLength(length);
  SetDone(length);
  SetBuffered(0);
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

int CDownloadPub::GetRangeLength() const {
  std::lock_guard<std::mutex> lock(m_counterLock);
  return m_nRangeLength;
}

int CDownloadPub::GetDone() const {
  std::lock_guard<std::mutex> lock(m_counterLock);
  return m_nDone;
}

int CDownloadPub::GetBuffered() const {
  std::lock_guard<std::mutex> lock(m_counterLock);
  return m_nBuffered;
}

int CDownloadPub::GetRemaining() const {
  std::lock_guard<std::mutex> lock(m_counterLock);
  // A range of no given length (-1) far into a large file would go below the int range.
  long long left = static_cast<long long>(m_nRangeLength) - m_nDone - m_nBuffered;
  return static_cast<int>(std::max<long long>(left, INT_MIN));
}

int CDownloadPub::GetOutstanding() const {
  std::lock_guard<std::mutex> lock(m_counterLock);
  if (m_nRangeLength < 0) return -1;
  long long left = static_cast<long long>(m_nRangeLength) - m_nReserved - m_nDone - m_nBuffered;
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}
