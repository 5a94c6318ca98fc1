// CDownloadPub's range changes that its owner is told of. The range itself is a
// CTransferRange (transfer_range.h); kept apart from the connection and protocol half in
// download_pub.cpp.
#include "download/download_pub.h"

void CDownloadPub::SetRangeLength(int n) {
  m_range.SetLength(n);
  NotifyOwner(DNK_RANGE_LENGTH, n);
}

void CDownloadPub::NotifyRangeLength() { NotifyOwner(DNK_RANGE_LENGTH, m_range.Length()); }

void CDownloadPub::SetRangeQuiet(int start, int length, int done) {
  m_range.Place(start, length, done);
}

void CDownloadPub::SetFinishedRange(int start, int length) {
  // Complete in one step: the completed size never sees the range as outstanding.
  m_range.Place(start, length, length);
  NotifyOwner(DNK_RANGE_LENGTH, length);
  NotifyOwner(DNK_RANGE_DONE, length);
  m_end.Begin();
  m_end.EndAttempt(true);
}
