// The patch sequence's downloads: the engine object of the current patch, what its
// notifications mean for the run, and the installation of a finished archive.
#include <string>

#include "data/config_store.h"
#include "data/patch_line.h"
#include "download/download_info.h"
#include "download/download_mtr.h"
#include "launcher/config_keys.h"
#include "launcher/install_relay.h"
#include "launcher/messages.h"
#include "launcher/patch_sequence.h"
#include "platform/c_locale.h"
#include "platform/file_utils.h"
#include "platform/fs.h"
#include "platform/text_utils.h"
#include "platform/trace.h"

CDownloadMTR* CPatchSequence::RecreateDownloader() {
  ReleaseDownloader();
  if (m_env.box->IsClosed()) return nullptr;  // the window is gone: start nothing new
  m_downloader = m_env.host->CreateDownloader();
  if (m_downloader) {
    m_downloader->SetIdleTimeout(m_env.settings.idleTimeoutMs);
    m_downloader->SetCaFile(m_env.settings.caFile);
    m_downloader->SetRateLimit(m_env.settings.rateLimit);
    m_downloader->SetListener(m_intake.Listen());
  }
  return m_downloader.get();
}

void CPatchSequence::ReleaseDownloader() {
  // Deleting stops the transfer and waits for the engine's threads, which meanwhile report
  // only into the download's queue; its records then reach nobody.
  m_downloader.reset();
  m_intake.Detach();
}

bool CPatchSequence::StartPatchDownload(const std::string& server, const PlannedPatch& patch,
                                        bool restart) {
  CDownloadMTR* downloader = RecreateDownloader();
  if (downloader == nullptr) {
    if (m_env.box->IsClosed()) return false;
    m_env.run.ShowMessage(kMsgNetworkError, "", MessageIcon::None, true);
    m_env.run.Halt(true);
    return false;
  }
  const std::string& patchName = patch.name;
  // Checked when sizing; the folder may have changed since (a link made meanwhile).
  if (!IsSafePatchName(patchName) || !IsPatchNameUsableHere(patchName, &PartialFilePath)) {
    platform::Trace("Refused patch name: " + patchName);
    m_env.run.Halt(false);
    return false;
  }
  if (platform::IsRegularFile(patchName)) platform::RemoveFile(patchName);
  downloader->SetThreadCount(patch.threads);
  const std::string url = ServerFileUrl(server, patchName);
  for (size_t slash = patchName.find('/'); slash != std::string::npos;
       slash = patchName.find('/', slash + 1)) {
    platform::MakeDirectory(patchName.substr(0, slash + 1));
  }
  const std::string local = std::string(kPatchDir) + "/" + patch.fileName;
  if (platform::PathExists(local)) platform::RemoveFile(local);
  m_patchLocalPath = local;
  m_patchDiskFull = false;
  m_patchHasDigest = patch.hasDigest;
  if (patch.hasDigest) m_patchDigest = patch.digest;
  m_downloadServer = server;
  m_downloadPatch = patch;
  m_paused = false;
  m_rateMeter.Clear();
  m_env.run.SetRunState(RunState::Downloading);
  if (!downloader->Download(url.c_str(), kPatchDir, patch.fileName.c_str(), "", "", restart)) {
    // No thread, so no finished notification will come: the run stops here.
    m_env.run.Halt(false);
  }
  return true;
}

void CPatchSequence::HandleNotification(const _DownloadNotifyPara& record) {
  if (record.nKind != DNK_FINISHED && record.nKind != DNK_RANGE_DONE &&
      record.nKind != DNK_RANGE_LENGTH && record.nKind != DNK_WRITE_FAILED) {
    return;
  }
  // Only the current download's listener is attached: its records are the current download's.
  CDownloadMTR* source = m_downloader.get();
  if (source == nullptr) return;
  if (record.nKind == DNK_WRITE_FAILED) {
    // Remembered for the download's end, which follows once every worker has stopped.
    if (IsDiskFullError(static_cast<int>(record.nValue))) m_patchDiskFull = true;
    return;
  }
  if (record.nKind != DNK_FINISHED && StopOversizedDownload(*source)) return;
  if (record.nKind == DNK_RANGE_LENGTH) return;
  if (record.nKind == DNK_FINISHED) {
    OnDownloadFinished(*source, record.nValue);
  } else {
    OnDownloadProgress(*source);
  }
}

void CPatchSequence::OnDownloadFinished(CDownloadMTR& source, intptr_t result) {
  const std::string finishedFile = source.GetFileName();
  switch (result) {
    case DR_SUCCESS:
      if (finishedFile.rfind(kManifestFileName, 0) == 0) {
        m_env.run.Halt(false);  // a patch named like the manifest is never installed
      } else {
        StartInstallation(std::string(kPatchDir) + "/" + finishedFile);
      }
      break;
    case DR_FAILED:
      if (m_patchDiskFull) {
        OnPatchDiskFull();
      } else {
        OnPatchDownloadFailed(false);
      }
      break;
    default:  // cancelled: only the window's end cancels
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
  platform::TraceF("%s: the disk is full", m_patchLocalPath.c_str());
  m_env.run.CancelScheduledCheck();
  m_env.run.ShowMessage(platform::FormatC(kMsgDiskFullFormat, InGameFolder(kPatchDir).c_str()),
                        kCaptionError, MessageIcon::Error);
  ReleaseDownloader();
  m_env.run.Halt(true);
}

bool CPatchSequence::StopOversizedDownload(CDownloadMTR& source) {
  if (!m_patchHasDigest) return false;
  const int announced = source.GetFileSize();
  const int held = source.GetCompletedSize();
  const bool otherSize = announced > 0 && announced != m_patchDigest.size;
  if (!otherSize && held <= m_patchDigest.size) return false;
  platform::TraceF("%s: the mirror sends %d bytes (%d so far), listed as %lld: stopped",
                   m_patchLocalPath.c_str(), announced, held,
                   static_cast<long long>(m_patchDigest.size));
  const std::string enginePath = source.GetLocalPath();
  // Stops the transfer and waits for the engine's threads; their last records name a
  // downloader that is gone and are passed over.
  ReleaseDownloader();
  if (!enginePath.empty()) DiscardPatchDownload(enginePath);
  DiscardPatchDownload(m_patchLocalPath);
  OnPatchDownloadFailed(true);
  return true;
}

void CPatchSequence::DiscardPatchDownload(const std::string& localPath) {
  if (localPath.empty()) return;
  platform::RemoveFile(localPath);
  platform::RemoveFile(PartialFilePath(localPath));
}

void CPatchSequence::OnDownloadProgress(CDownloadMTR& source) {
  // The record's own values are not used; the downloader's totals are.
  int fileSize = source.GetFileSize();
  int held = source.GetCompletedSize();
  if (fileSize <= 0 || held <= 0) return;
  // The file bar only moves on: were it to go back and forward again, the total bar would
  // count the same bytes twice and run ahead of the download.
  if (held <= fileSize && held > m_barFile.Position()) m_barTotal.Advance(m_barFile.SetPos(held));
  m_rateMeter.Add(m_env.Now(), held);
  m_env.view.ShowTransferRate(m_rateMeter.Rate(), m_env.settings.rateLimit);
  int written = source.GetWrittenSize();
  unsigned ms = source.GetElapsedTime();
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
