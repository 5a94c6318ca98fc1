/*
 * Keeps the end of a transfer's run as one value, changed only through MoveTo, which checks
 * IsEndChangeAllowed and traces each move or refused move. Every public changer holds
 * m_refusalLock, so the end and the refusal reason change together, and Begin clears both before a
 * new run.
 */
#include "download/transfer_end.h"

#include "platform/trace.h"

const char* TransferEndName(TransferEnd end) {
  switch (end) {
    case TransferEnd::kPending:
      return "pending";
    case TransferEnd::kSucceeded:
      return "succeeded";
    case TransferEnd::kFailed:
      return "failed";
    case TransferEnd::kRefused:
      return "refused";
    case TransferEnd::kDiskFull:
      return "disk full";
    case TransferEnd::kSourceChanged:
      return "source changed";
  }
  // Reached only for a value outside the enumerators, since each of them returns above.
  return "?";
}

bool EndsWithoutRetry(TransferEnd end) {
  return end == TransferEnd::kRefused || end == TransferEnd::kDiskFull ||
         end == TransferEnd::kSourceChanged;
}

bool IsEndChangeAllowed(TransferEnd from, TransferEnd to) {
  if (to == TransferEnd::kPending) return true;
  // Once refused, disk full or source changed, nothing but kPending may follow: kRefused to
  // kSucceeded is false here.
  if (EndsWithoutRetry(from)) return false;
  // kFailed to kDiskFull is allowed; kSucceeded to kRefused is not.
  if (EndsWithoutRetry(to)) return from != TransferEnd::kSucceeded;
  return true;
}

void CTransferEnd::Begin() {
  std::lock_guard<std::mutex> lock(m_refusalLock);
  m_strRefusal.clear();
  MoveTo(TransferEnd::kPending);
}

void CTransferEnd::EndAttempt(bool succeeded) {
  std::lock_guard<std::mutex> lock(m_refusalLock);
  // The precedence of the invariant, not a fault of the caller: every failed attempt ends
  // this way, whatever made it fail.
  if (::EndsWithoutRetry(m_end.load())) return;
  MoveTo(succeeded ? TransferEnd::kSucceeded : TransferEnd::kFailed);
}

void CTransferEnd::Refuse(const std::string& reason) {
  std::lock_guard<std::mutex> lock(m_refusalLock);
  platform::TraceF("[%d] Refused, not retried: %s", m_nIndex.load(), reason.c_str());
  // A second refusal of the same run keeps the first one's reason.
  if (m_end.load() != TransferEnd::kRefused && MoveTo(TransferEnd::kRefused)) {
    // The reason is kept only when the move took; a refusal after a disk full or a success is
    // traced above but leaves the reason empty.
    m_strRefusal = reason;
  }
}

void CTransferEnd::DiskFull() {
  std::lock_guard<std::mutex> lock(m_refusalLock);
  MoveTo(TransferEnd::kDiskFull);
}

void CTransferEnd::SourceChanged() {
  std::lock_guard<std::mutex> lock(m_refusalLock);
  MoveTo(TransferEnd::kSourceChanged);
}

std::string CTransferEnd::GetRefusal() const {
  std::lock_guard<std::mutex> lock(m_refusalLock);
  return m_strRefusal;
}

bool CTransferEnd::MoveTo(TransferEnd next) {
  // Load, check and store are separate steps; callers hold m_refusalLock so no other change lands
  // between them.
  const TransferEnd now = m_end.load();
  // A repeat of the current end counts as made, with no trace.
  if (now == next) return true;
  if (!IsEndChangeAllowed(now, next)) {
    platform::TraceF("[%d] end: %s -> %s refused, %s stands", m_nIndex.load(), TransferEndName(now),
                     TransferEndName(next), TransferEndName(now));
    return false;
  }
  platform::TraceF("[%d] end: %s -> %s", m_nIndex.load(), TransferEndName(now),
                   TransferEndName(next));
  m_end.store(next);
  return true;
}
