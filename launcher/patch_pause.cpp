// The patch sequence's pause and resume of the running download, and its rate limit.
#include "download/download_info.h"
#include "download/download_mtr.h"
#include "launcher/messages.h"
#include "launcher/patch_sequence.h"
#include "platform/fs.h"
#include "platform/trace.h"

void CPatchSequence::ApplyRateLimit() {
  if (m_downloader) m_downloader->SetRateLimit(m_env.settings.rateLimit);
  m_env.view.ShowTransferRate(m_paused ? 0 : m_rateMeter.Rate(), m_env.settings.rateLimit);
}

bool CPatchSequence::PauseDownload() {
  if (m_paused || !m_downloader || m_env.run.GetRunState() != RunState::Downloading) return false;
  // Deleting the downloader stops its workers, writes what they hold and saves the resume
  // data; its cancelled end reaches nobody.
  ReleaseDownloader();
  m_paused = true;
  m_rateMeter.Clear();
  platform::Trace("The download is paused");
  m_env.view.SetStatusText(std::string(44, ' '));
  m_env.view.SetStatusText(kStatusPaused);
  m_env.view.ShowTransferRate(0, m_env.settings.rateLimit);
  return true;
}

bool CPatchSequence::ResumeDownload() {
  if (!m_paused || m_env.run.GetRunState() != RunState::Downloading) return false;
  m_paused = false;
  if (platform::IsRegularFile(m_patchLocalPath) &&
      !platform::PathExists(PartialFilePath(m_patchLocalPath))) {
    // The download ended just before the pause took it (its end was dropped with it): the
    // archive is whole, and is checked and installed as any other.
    platform::Trace("The paused download had ended");
    StartInstallation(m_patchLocalPath);
    return true;
  }
  platform::Trace("The download resumes");
  // Not a restart: the partial file and its resume data carry on.
  return StartPatchDownload(m_downloadServer, m_downloadPatch, false);
}
