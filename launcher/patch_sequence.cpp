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

// ---- names of a patch line ("count-path")

std::string CQuillonDlg::PatchNameOf(const std::string& line) {
  size_t dash = line.find('-');
  return dash == std::string::npos ? line : line.substr(dash + 1);
}

std::string CQuillonDlg::FileNameOf(const std::string& patchName) {
  size_t slash = patchName.rfind('/');
  return slash == std::string::npos ? patchName : patchName.substr(slash + 1);
}

int CQuillonDlg::ThreadCountOf(const std::string& line) {
  int count = atoi(line.c_str());
  return std::clamp(count, 1, 8);
}

bool CQuillonDlg::IsSafePatchName(const std::string& patchName) {
  // The same rule as for the members of an archive, and no control bytes: the name also
  // becomes part of a request line.
  return !patchName.empty() && !HasControlBytes(patchName) && IsRelativeMemberName(patchName);
}

namespace {

// The name as the file system reads it: native separators, no empty and no "." parts.
std::string NormalisedName(const std::string& name) {
  const std::string native = platform::NativePath(name);
  std::string out;
  for (size_t start = 0; start <= native.size();) {
    size_t end = native.find('/', start);
    if (end == std::string::npos) end = native.size();
    std::string part = native.substr(start, end - start);
    if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + part;
    start = end + 1;
  }
  return out;
}

// Whether path names the updater's configuration, by its name or, when both exist, as the
// same file reached some other way (a link inside the game folder).
bool IsConfigurationFile(const std::string& path) {
  if (NormalisedName(path) == kConfigPath) return true;
  return platform::SameFile(path, kConfigPath);
}

}  // namespace

std::string CQuillonDlg::InGameFolder(const std::string& relative) {
  // The player looks for the place in a file manager: the whole path, not one relative to a
  // folder they cannot see.
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  if (error) return relative;
  return (here / relative).string();
}

bool CQuillonDlg::IsPatchNameUsableHere(const std::string& patchName) {
  // The patch name reaches three places: the file of that name in the game folder (deleted),
  // the folders on its path (made), and the download under "patch".
  const std::string download = std::string(kPatchDir) + "/" + FileNameOf(patchName);
  for (const std::string& path : {patchName, download, PartialFilePath(download)}) {
    if (!StaysInGameFolder(path) || IsConfigurationFile(path)) return false;
  }
  return true;
}

// ---- sizing

void CQuillonDlg::BuildPatchQueue() {
  m_patchByName.clear();
  for (auto& version : m_readFile.Versions()) {
    for (auto& file : version->files) {
      std::string name = PatchNameOf(file->line);
      m_sizeQueue.push_back(name);
      m_patchByName[name] = file.get();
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
  if (!IsSafePatchName(name) || !IsPatchNameUsableHere(name)) {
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
  std::reverse(m_readFile.Versions().begin(), m_readFile.Versions().end());
  m_totalPatchBytes = 0;
  AdvancePatchSequence();
  m_patchByName.clear();
}

// ---- downloading and installing

bool CQuillonDlg::AdvancePatchSequence() {
  auto& versions = m_readFile.Versions();
  for (;;) {
    if (versions.empty()) {
      FinishSequence();
      return false;
    }
    PatchVersionInfo& version = *versions.back();
    if (version.files.empty()) {
      if (!WriteInstalledVersion(version.version)) {
        // Reporting success now would install the same release on every start (and, with a
        // new updater in it, hand over for ever): the player must make the file writable.
        platform::TraceF("Cannot record version %s in %s", version.version, kConfigPath);
        ShowMessage(
            platform::FormatC(kMsgVersionNotRecordedFormat, InGameFolder(kConfigPath).c_str()),
            kCaptionError, MessageIcon::Error);
        Halt(true);
        return false;
      }
      snprintf(m_installedVersion, sizeof m_installedVersion, "%s", version.version);
      SetVersionCaptionFor(version.version, false);
      versions.pop_back();
      continue;
    }
    // The line leaves the list before its download starts: a download that ends at once
    // finds the sequence already past it.
    std::unique_ptr<PatchFileInfo> file = std::move(version.files.back());
    version.files.pop_back();
    m_barFile.SetRange(file->size);
    return StartPatchDownload(file->server, file->line, false);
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
    // Each download reports into a queue of its own.
    m_notifyQueue = std::make_shared<CNotifyQueue>(m_postBox);
    m_notifyQueue->Attach(this);
    m_downloader->SetListener(m_notifyQueue);
  }
  return m_downloader.get();
}

void CQuillonDlg::ReleaseDownloader() {
  // Deleting stops the transfer and waits for the engine's threads, which meanwhile report
  // only into the download's queue; its records then reach nobody.
  m_downloader.reset();
  if (m_notifyQueue) m_notifyQueue->Detach();
  m_notifyQueue.reset();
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
  if (!IsSafePatchName(patchName) || !IsPatchNameUsableHere(patchName)) {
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

void CQuillonDlg::HandleNotification(const _DownloadNotifyPara& record) {
  if (record.nKind != DNK_FINISHED && record.nKind != DNK_RANGE_DONE &&
      record.nKind != DNK_RANGE_LENGTH && record.nKind != DNK_WRITE_FAILED) {
    return;
  }
  // Only the current download's queue is attached: its records are the current download's.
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

void CNotifyQueue::OnDownloadNotify(const _DownloadNotifyPara& record) {
  try {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_dlg == nullptr) return;
    if (m_queue.capacity() == m_queue.size()) m_queue.reserve(m_queue.size() + 160);
    m_queue.push_back(record);
  } catch (const std::bad_alloc&) {
    return;  // this record is lost; the next one still goes through
  }
  m_box->Post([self = shared_from_this()] { self->Deliver(); });
}

void CNotifyQueue::Deliver() {
  std::vector<_DownloadNotifyPara> records;
  CQuillonDlg* dlg = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    records.swap(m_queue);
    dlg = m_dlg;
  }
  for (const _DownloadNotifyPara& record : records) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_dlg == nullptr) return;  // the download was let go while handling a record
    }
    dlg->HandleNotification(record);
  }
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
