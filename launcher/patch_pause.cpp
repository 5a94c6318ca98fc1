// The patch sequence's pause and resume of the running download, and its rate limit.
#include "launcher/patch_sequence.h"

void CPatchSequence::ApplyRateLimit() {
  m_fetch.ApplyRateLimit();
  m_env.view.ShowTransferRate(m_fetch.IsPaused() ? 0 : m_fetch.Rate(), m_env.settings.rateLimit);
}

bool CPatchSequence::PauseDownload() {
  if (m_env.run.GetRunState() != RunState::Downloading) return false;
  return m_fetch.Pause();
}

bool CPatchSequence::ResumeDownload() {
  if (!m_fetch.IsPaused() || m_env.run.GetRunState() != RunState::Downloading) return false;
  // The folder may have changed while the download was paused.
  if (!PreparePatchTarget(m_downloadPatch)) {
    m_fetch.Stop();
    return false;
  }
  if (!m_fetch.Resume()) return OnFetchNotStarted();
  return true;
}
