// The patch sequence's downloads: the fetch of the current patch, what its end and its
// progress mean for the run, and the installation of a finished archive.
#include <string>

#include "data/config_store.h"
#include "data/patch_line.h"
#include "download/download_info.h"
#include "launcher/config_keys.h"
#include "launcher/install_relay.h"
#include "launcher/messages.h"
#include "launcher/patch_sequence.h"
#include "platform/c_locale.h"
#include "platform/file_utils.h"
#include "platform/fs.h"
#include "platform/text_utils.h"
#include "platform/trace.h"

void CPatchSequence::ReleaseDownloader() { m_fetch.Stop(); }

bool CPatchSequence::PreparePatchTarget(const PlannedPatch& patch) {
  const std::string& patchName = patch.name;
  // Checked when sizing; the folder may have changed since (a link made meanwhile).
  if (!IsSafePatchName(patchName) || !IsPatchNameUsableHere(patchName, &PartialFilePath)) {
    platform::Trace("Refused patch name: " + patchName);
    m_env.run.Halt(false);
    return false;
  }
  if (platform::IsRegularFile(patchName)) platform::RemoveFile(patchName);
  for (size_t slash = patchName.find('/'); slash != std::string::npos;
       slash = patchName.find('/', slash + 1)) {
    platform::MakeDirectory(patchName.substr(0, slash + 1));
  }
  return true;
}

bool CPatchSequence::OnFetchNotStarted() {
  if (m_env.box->IsClosed()) return false;  // the window is gone: start nothing new
  m_env.run.ShowMessage(kMsgNetworkError, "", MessageIcon::None, true);
  m_env.run.Halt(true);
  return false;
}

bool CPatchSequence::StartPatchDownload(const std::string& server, const PlannedPatch& patch,
                                        bool restart) {
  m_fetch.Stop();
  if (m_env.box->IsClosed()) return false;
  if (!PreparePatchTarget(patch)) return false;
  const std::string local = std::string(kPatchDir) + "/" + patch.fileName;
  if (platform::PathExists(local)) platform::RemoveFile(local);
  m_patchHasDigest = patch.hasDigest;
  if (patch.hasDigest) m_patchDigest = patch.digest;
  m_downloadPatch = patch;
  FetchOrder order;
  // One mirror, the one that answered the size query; a failed download sends the run back to
  // the update check instead (OnPatchDownloadFailed).
  order.mirrors = {server};
  order.remote = patch.name;
  order.fileName = patch.fileName;
  // Only a digest line lists a size to hold the mirror to.
  order.listedSize = patch.hasDigest ? static_cast<int64_t>(patch.digest.size) : -1;
  order.threads = patch.threads;
  order.restart = restart;
  if (!m_fetch.Start(order)) return OnFetchNotStarted();
  // Its records are handled on the loop, after this.
  m_env.run.SetRunState(RunState::Downloading);
  return true;
}

void CPatchSequence::OnFetchEnd(FetchEnd end) {
  switch (end) {
    case FetchEnd::kDone:
      if (m_downloadPatch.fileName.rfind(kManifestFileName, 0) == 0) {
        m_env.run.Halt(false);  // a patch named like the manifest is never installed
      } else {
        StartInstallation(m_fetch.LocalPath());
      }
      break;
    case FetchEnd::kFailed:
      OnPatchDownloadFailed(false);
      break;
    case FetchEnd::kRefused:
      OnPatchDownloadFailed(true);
      break;
    case FetchEnd::kDiskFull:
      OnPatchDiskFull();
      break;
    case FetchEnd::kCancelled:  // only the window's end cancels
      m_env.run.Halt(false);
      break;
  }
}

void CPatchSequence::OnPatchDownloadFailed(bool refusedContent) {
  m_env.run.CancelScheduledCheck();
  if (m_downloadRetries.TryAgain()) {
    m_env.run.ScheduleCheck(10);
    m_env.run.SetRunState(RunState::Checking);
    return;
  }
  if (refusedContent) {
    m_env.run.ShowMessage(kMsgPatchUnverified, kCaptionError, MessageIcon::Error);
  } else {
    m_env.run.ShowMessage(kMsgDownloadFailed, kCaptionNetworkTimeout, MessageIcon::Error);
  }
  ReleaseDownloader();
  m_env.run.Halt(true);
}

void CPatchSequence::OnPatchDiskFull() {
  // Another check would fetch the same bytes into the same full disk: the player frees space
  // and starts again, and the download resumes from its partial file, which stays.
  m_env.run.CancelScheduledCheck();
  m_env.run.ShowMessage(platform::FormatC(kMsgDiskFullFormat, InGameFolder(kPatchDir).c_str()),
                        kCaptionError, MessageIcon::Error);
  ReleaseDownloader();
  m_env.run.Halt(true);
}

void CPatchSequence::OnDownloadProgress(const FetchProgress& progress) {
  const int held = progress.held;
  // The file bar only moves on: were it to go back and forward again, the total bar would
  // count the same bytes twice and run ahead of the download.
  if (held <= progress.fileSize && held > m_barFile.Position()) {
    m_barTotal.Advance(m_barFile.SetPos(held));
  }
  m_env.view.ShowTransferRate(m_fetch.Rate(), m_env.settings.rateLimit);
  const int written = progress.written;
  const unsigned ms = progress.elapsedMs;
  if (!(ms > 5000 || (ms > 2000 && written > 10240))) return;
  float kb = static_cast<float>(held) / 1024.0f;
  std::string text = kb < 1024 ? platform::FormatC(kStatusDownloadKb, kb)
                               : platform::FormatC(kStatusDownloadMb, kb / 1024);
  m_env.view.SetStatusText(std::string(44, ' '));
  m_env.view.SetStatusText(text);
  if (written > 0 && ms > 0) {
    double rate = written / (ms / 1000.0);
    m_env.view.AppendStatusText("   " + FormatSize(rate) + "/S");
  }
}

void CPatchSequence::StartInstallation(const std::string& path) {
  // One installation at a time: the next download, and with it the next installation, starts
  // only from OnInstallFinished, after this thread's result has arrived.
  WaitForInstallation();
  m_env.run.SetRunState(RunState::Installing);
  auto relay = std::make_shared<CInstallRelay>(m_env.box, m_env.view, m_env.loop, m_barFile, this);
  if (m_patchHasDigest) relay->ExpectDigest(m_patchDigest);
  m_installThread = platform::Thread::Start([relay, path] { relay->Run(path); });
  if (!m_installThread) {
    platform::Trace("Cannot start the installation thread");
    m_env.run.Halt(false);
  }
}

void CPatchSequence::WaitForInstallation() {
  if (m_installThread) {
    m_installThread->Wait(platform::kInfinite);  // it has posted its result, or will
    m_installThread.reset();
  }
}

void CPatchSequence::OnInstallFinished(const InstallOutcome& outcome) {
  if (m_endAfterInstallation) {
    // What was installed stays installed; nothing new starts. A version whose last archive
    // this was is recorded, or the next start would fetch the whole version again. An archive
    // with a new updater is not recorded: that needs the hand-over, which an ending run no
    // longer makes.
    const bool complete = outcome.installed && !outcome.digestMismatch && !outcome.selfUpdate &&
                          !outcome.exitRequested && m_nextVersion < m_versions.size() &&
                          m_nextPatch == m_versions[m_nextVersion].patches.size();
    if (complete && RecordVersion(m_versions[m_nextVersion])) ++m_nextVersion;
    m_env.run.EndRun(outcome.showedMessage ? RunOutcome::HaltedWithMessage
                                           : m_env.run.GetRunOutcome());
    return;
  }
  if (outcome.digestMismatch) {
    // Nothing was installed; the archive and its resume data are gone, so the next attempt
    // fetches it whole.
    OnPatchDownloadFailed(true);
    return;
  }
  if (outcome.selfUpdate) {
    m_selfUpdatePending = true;
    m_restartRequired = true;
  }
  if (outcome.exitRequested) {
    // A file could not be replaced and the player was told: the window ends.
    m_env.run.EndRun(outcome.showedMessage ? RunOutcome::HaltedWithMessage
                                           : m_env.run.GetRunOutcome());
    return;
  }
  if (!outcome.installed) {
    m_env.run.Halt(outcome.showedMessage);
    return;
  }
  AdvancePatchSequence();
}
