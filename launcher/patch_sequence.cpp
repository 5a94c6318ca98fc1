// The patch sequence: ask the size of every patch, download the patches one at a time,
// install each on a thread of its own, record every installed version, and finish with the
// start button or the hand-over to a new updater.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "data/config_store.h"
#include "data/patch_install.h"
#include "download/download_info.h"
#include "download/download_mtr.h"
#include "launcher/config_keys.h"
#include "launcher/controller.h"
#include "launcher/controller_internal.h"
#include "launcher/install_relay.h"
#include "launcher/messages.h"
#include "platform/c_locale.h"
#include "platform/file_utils.h"
#include "platform/fs.h"
#include "platform/text_utils.h"
#include "platform/ticks.h"
#include "platform/trace.h"

// ---- places

std::string CQuillonDlg::InGameFolder(const std::string& relative) {
  // The player looks for the place in a file manager: the whole path, not one relative to a
  // folder they cannot see.
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  if (error) return relative;
  return (here / relative).string();
}

// ---- sizing

void CQuillonDlg::BuildPatchQueue(const UpdatePlan& plan) {
  m_patchByName.clear();
  m_versions.clear();
  for (const PlannedVersion& version : plan.versions) {
    VersionStep step{version.version, {}};
    for (const PlannedPatch& patch : version.patches) step.patches.push_back({patch, 0, ""});
    m_versions.push_back(std::move(step));
  }
  m_nextVersion = 0;
  m_nextPatch = 0;
  // Sizes are asked from the last patch line of the manifest back to its first (the queue is
  // taken from its end); a later line of the same name takes the place of an earlier one.
  for (VersionStep& version : m_versions) {
    for (auto patch = version.patches.rbegin(); patch != version.patches.rend(); ++patch) {
      m_sizeQueue.push_back(patch->patch.name);
      m_patchByName[patch->patch.name] = &*patch;
    }
  }
}

bool CQuillonDlg::QueryNextPatchSize() {
  m_currentQueryName.clear();
  if (m_sizeQueue.empty()) return false;
  m_queryStartTick = Now();
  m_sizeRetries = 0;
  m_sizeRefused = false;
  std::string name = m_sizeQueue.back();
  if (!IsSafePatchName(name) || !IsPatchNameUsableHere(name, &PartialFilePath)) {
    // A name that could reach outside the game folder, or the updater's own configuration, is
    // never asked for nor downloaded.
    platform::Trace("Refused patch name: " + name);
    m_sizeQueue.clear();
    ShowMessage(kMsgNetworkTimeout, "", MessageIcon::None);
    Halt(true);
    return true;
  }
  m_currentQueryName = name;
  QueryAllServers(m_currentQueryName);
  m_sizeQueue.pop_back();
  return true;
}

void CQuillonDlg::OnSizeReply(const std::shared_ptr<CheckRequest>& request) {
  TakePending(request);
  if (request->size > 0 && request->remoteFile == m_currentQueryName) {
    auto entry = m_patchByName.find(request->remoteFile);
    const PatchDigest* digest = FindPatchDigest(m_trust, request->remoteFile);
    if (entry != m_patchByName.end() && digest != nullptr && digest->size != request->size) {
      // A mirror that reports another size than the listed one would send other bytes, or
      // more of them: its answer is not used, another server's may be. Signed or not, the
      // listed size is the publisher's: without it one mirror's answer would decide alone.
      platform::TraceF("%s reports %d bytes for %s, listed as %lld: not used",
                       request->server.c_str(), static_cast<int>(request->size),
                       request->remoteFile.c_str(), static_cast<long long>(digest->size));
      m_sizeRefused = true;
    } else if (entry != m_patchByName.end()) {
      m_totalPatchBytes += request->size;
      entry->second->size = request->size;
      entry->second->server = request->server;
      m_patchByName.erase(entry);
      if (!QueryNextPatchSize()) AllSizesKnown();
    }
  }
  if (m_pendingQueries.empty() && !m_currentQueryName.empty()) {
    ++m_sizeRetries;
    if (m_sizeRetries > 3) {
      if (m_sizeRefused) {
        ShowMessage(kMsgPatchUnverified, kCaptionError, MessageIcon::Error);
      } else {
        ShowMessage(kMsgNetworkTimeout, "", MessageIcon::None);
      }
      Halt(true);
    } else {
      m_loop.SetTimer(TIMER_SIZE_RETRY, kSizeRetryPauseMs);
    }
  }
}

void CQuillonDlg::AllSizesKnown() {
  m_barTotal.SetRange(m_totalPatchBytes);
  m_barTotal.SetPos(1);
  m_totalPatchBytes = 0;
  AdvancePatchSequence();
  m_patchByName.clear();
}

// ---- downloading and installing

bool CQuillonDlg::AdvancePatchSequence() {
  for (;;) {
    if (m_nextVersion == m_versions.size()) {
      FinishSequence();
      return false;
    }
    const VersionStep& version = m_versions[m_nextVersion];
    if (m_nextPatch == version.patches.size()) {
      if (!WriteInstalledVersion(version.version)) {
        // Reporting success now would install the same release on every start (and, with a
        // new updater in it, hand over for ever): the player must make the file writable.
        platform::TraceF("Cannot record version %s in %s", version.version.c_str(), kConfigPath);
        ShowMessage(
            platform::FormatC(kMsgVersionNotRecordedFormat, InGameFolder(kConfigPath).c_str()),
            kCaptionError, MessageIcon::Error);
        Halt(true);
        return false;
      }
      snprintf(m_installedVersion, sizeof m_installedVersion, "%s", version.version.c_str());
      SetVersionCaptionFor(version.version.c_str(), false);
      ++m_nextVersion;
      m_nextPatch = 0;
      continue;
    }
    // The patch is passed before its download starts: a download that ends at once finds the
    // sequence already past it.
    const PatchStep& patch = version.patches[m_nextPatch++];
    m_barFile.SetRange(patch.size);
    return StartPatchDownload(patch.server, patch.patch.line, false);
  }
}

void CQuillonDlg::FinishSequence() {
  m_view.EnableStartButton(StartButtonSkin::ReadyAfterUpdate);
  if (m_selfUpdatePending) {
    SetRunState(RunState::SelfReplacing);
    platform::ProcessId pid = 0;
    int error = 0;
    if (!m_host->StartProcess(kNewUpdaterExeName, &pid, &error)) {
      platform::TraceF("Cannot start %s: error %d", kNewUpdaterExeName, error);
    }
    OnExit();
    return;
  }
  m_barFile.SetRange(100);
  m_barFile.SetPos(100);
  m_barTotal.SetRange(100);
  m_barTotal.SetPos(100);
  m_view.SetStatusText(kStatusUpdated);
  // The second text follows after a pause (TIMER_UPDATED_PAUSE), which also makes the run
  // ready.
  m_loop.SetTimer(TIMER_UPDATED_PAUSE, kUpdatedPauseMs);
}

CDownloadMTR* CQuillonDlg::RecreateDownloader() {
  ReleaseDownloader();
  if (m_postBox->IsClosed()) return nullptr;  // the window is gone: start nothing new
  m_downloader = m_host->CreateDownloader();
  if (m_downloader) {
    m_downloader->SetIdleTimeout(m_idleTimeoutMs);
    m_downloader->SetCaFile(m_caFile);
  }
  return m_downloader.get();
}

void CQuillonDlg::ReleaseDownloader() {
  // Deleting stops the transfer and waits for the engine's threads, which meanwhile report
  // only into the notification queue.
  m_downloader.reset();
}

bool CQuillonDlg::StartPatchDownload(const std::string& server, const std::string& line,
                                     bool restart) {
  CDownloadMTR* downloader = RecreateDownloader();
  if (downloader == nullptr) {
    if (m_postBox->IsClosed()) return false;
    ShowMessage(kMsgNetworkError, "", MessageIcon::None, true);
    Halt(true);
    return false;
  }
  const std::string patchName = PatchNameOf(line);
  // Checked when sizing; the folder may have changed since (a link made meanwhile).
  if (!IsSafePatchName(patchName) || !IsPatchNameUsableHere(patchName, &PartialFilePath)) {
    platform::Trace("Refused patch name: " + patchName);
    Halt(false);
    return false;
  }
  if (platform::IsRegularFile(patchName)) platform::RemoveFile(patchName);
  downloader->SetThreadCount(ThreadCountOf(line));
  const std::string url = ServerFileUrl(server, patchName);
  for (size_t slash = patchName.find('/'); slash != std::string::npos;
       slash = patchName.find('/', slash + 1)) {
    platform::MakeDirectory(patchName.substr(0, slash + 1));
  }
  const std::string fileName = FileNameOf(patchName);
  const std::string local = std::string(kPatchDir) + "/" + fileName;
  if (platform::PathExists(local)) platform::RemoveFile(local);
  m_patchLocalPath = local;
  m_patchDiskFull = false;
  const PatchDigest* digest = FindPatchDigest(m_trust, patchName);
  m_patchHasDigest = digest != nullptr;
  if (digest != nullptr) m_patchDigest = *digest;
  SetRunState(RunState::Downloading);
  if (!downloader->Download(url.c_str(), kPatchDir, fileName.c_str(), "", "", restart)) {
    // No thread, so no finished notification will come: the run stops here.
    Halt(false);
  }
  return true;
}

void CQuillonDlg::DownloadCallback(const _DownloadNotifyPara* record, void* user) {
  auto* queue = static_cast<CNotifyQueue*>(user);
  queue->Enqueue(record);
  queue->PostNotify();
}

void CQuillonDlg::OnDownloadNotify() {
  std::vector<_DownloadNotifyPara> records;
  m_notifyQueue->Take(records);
  for (const _DownloadNotifyPara& record : records) HandleNotification(record);
}

void CQuillonDlg::HandleNotification(const _DownloadNotifyPara& record) {
  if (record.nKind != DNK_FINISHED && record.nKind != DNK_RANGE_DONE &&
      record.nKind != DNK_RANGE_LENGTH && record.nKind != DNK_WRITE_FAILED) {
    return;
  }
  // Records of a downloader that was replaced meanwhile are left alone: it is gone.
  CDownloadMTR* source = record.pOwner;
  if (source == nullptr || source != m_downloader.get()) return;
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

void CQuillonDlg::OnDownloadFinished(CDownloadMTR& source, intptr_t result) {
  ControllerProcessState& process = ProcessState();
  process.finishedFile = source.GetFileName();
  switch (result) {
    case DR_SUCCESS:
      if (process.finishedFile.rfind(kManifestFileName, 0) == 0) {
        m_loop.SetTimer(TIMER_UPDATE_TXT, 100);
        Halt(false);
      } else {
        StartInstallation(std::string(kPatchDir) + "/" + process.finishedFile);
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
      Halt(false);
      break;
  }
}

void CQuillonDlg::OnPatchDownloadFailed(bool refusedContent) {
  ControllerProcessState& process = ProcessState();
  m_loop.KillTimer(TIMER_CHECK);
  m_loop.KillTimer(TIMER_CHECK_START);
  m_loop.KillTimer(TIMER_UPDATE_TXT);
  if (process.downloadFailures < 3) {
    m_loop.SetTimer(TIMER_CHECK, 10);
    SetRunState(RunState::Checking);
  } else {
    if (refusedContent) {
      ShowMessage(kMsgPatchUnverified, kCaptionError, MessageIcon::Error);
    } else {
      ShowMessage(kMsgDownloadFailed, kCaptionNetworkTimeout, MessageIcon::Error);
    }
    ReleaseDownloader();
    Halt(true);
  }
  ++process.downloadFailures;
}

void CQuillonDlg::OnPatchDiskFull() {
  // Another check would fetch the same bytes into the same full disk: the player frees space
  // and starts again, and the download resumes from its partial file, which stays.
  platform::TraceF("%s: the disk is full", m_patchLocalPath.c_str());
  m_loop.KillTimer(TIMER_CHECK);
  m_loop.KillTimer(TIMER_UPDATE_TXT);
  ShowMessage(platform::FormatC(kMsgDiskFullFormat, InGameFolder(kPatchDir).c_str()), kCaptionError,
              MessageIcon::Error);
  ReleaseDownloader();
  Halt(true);
}

bool CQuillonDlg::StopOversizedDownload(CDownloadMTR& source) {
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

void CQuillonDlg::DiscardPatchDownload(const std::string& localPath) {
  if (localPath.empty()) return;
  platform::RemoveFile(localPath);
  platform::RemoveFile(PartialFilePath(localPath));
}

void CQuillonDlg::OnDownloadProgress(CDownloadMTR& source) {
  // The record's own values are not used; the downloader's totals are.
  int fileSize = source.GetFileSize();
  int held = source.GetCompletedSize();
  if (fileSize <= 0 || held <= 0) return;
  // The file bar only moves on: were it to go back and forward again, the total bar would
  // count the same bytes twice and run ahead of the download.
  if (held <= fileSize && held > m_barFile.Position()) m_barTotal.Advance(m_barFile.SetPos(held));
  int written = source.GetWrittenSize();
  unsigned ms = source.GetElapsedTime();
  if (!(ms > 5000 || (ms > 2000 && written > 10240))) return;
  float kb = static_cast<float>(held) / 1024.0f;
  std::string text = kb < 1024 ? platform::FormatC(kStatusDownloadKb, kb)
                               : platform::FormatC(kStatusDownloadMb, kb / 1024);
  m_view.SetStatusText(std::string(44, ' '));
  m_view.SetStatusText(text);
  if (written > 0 && ms > 0) {
    double rate = written / (ms / 1000.0);
    m_view.AppendStatusText("   " + FormatSize(rate) + "/S");
  }
}

void CQuillonDlg::StartInstallation(const std::string& path) {
  // One installation at a time: the next download, and with it the next installation, starts
  // only from OnInstallFinished, after this thread's result has arrived.
  if (m_installThread) {
    m_installThread->Wait(platform::kInfinite);  // it has posted its result: it is ending
    m_installThread.reset();
  }
  SetRunState(RunState::Installing);
  auto relay = std::make_shared<CInstallRelay>(m_postBox, this);
  if (m_patchHasDigest) relay->ExpectDigest(m_patchDigest);
  m_installThread = platform::Thread::Start([relay, path] { relay->Run(path); });
  if (!m_installThread) {
    platform::Trace("Cannot start the installation thread");
    Halt(false);
  }
}

void CQuillonDlg::OnInstallFinished(const InstallOutcome& outcome) {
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
    if (outcome.showedMessage) m_runOutcome = RunOutcome::HaltedWithMessage;
    OnExit();
    return;
  }
  if (!outcome.installed) {
    Halt(outcome.showedMessage);
    return;
  }
  AdvancePatchSequence();
}

// ---- the notification queue

bool CNotifyQueue::Enqueue(const _DownloadNotifyPara* record) {
  if (record == nullptr) return false;
  try {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_queue.capacity() == m_queue.size()) m_queue.reserve(m_queue.size() + 160);
    m_queue.push_back(*record);
  } catch (const std::bad_alloc&) {
    return false;  // this record is lost; the next one still goes through
  }
  return true;
}

void CNotifyQueue::Take(std::vector<_DownloadNotifyPara>& out) {
  std::lock_guard<std::mutex> lock(m_lock);
  out.insert(out.end(), m_queue.begin(), m_queue.end());
  m_queue.clear();
}

bool CNotifyQueue::PostNotify() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_dlg == nullptr) return false;
  CQuillonDlg* dlg = m_dlg;
  return m_box->Post([dlg] { dlg->OnDownloadNotify(); });
}

void CNotifyQueue::Attach(CQuillonDlg* dlg) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_dlg = dlg;
}

void CNotifyQueue::Detach() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_dlg = nullptr;
  m_queue.clear();
}

void KeepNotifyQueueAlive(std::shared_ptr<CNotifyQueue> queue) {
  // The engine may call the registered callback until the process ends; the queue it names
  // must never be freed while it is registered.
  static std::mutex s_lock;
  static std::vector<std::shared_ptr<CNotifyQueue>> s_registered;
  std::lock_guard<std::mutex> lock(s_lock);
  s_registered.push_back(std::move(queue));
}
