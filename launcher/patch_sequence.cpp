// The patch sequence: ask the size of every patch, download the patches one at a time,
// install each on a thread of its own, record every installed version, and finish with the
// start button or the hand-over to a new updater.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/file_utils.h"
#include "data/text_utils.h"
#include "download/download_mtr.h"
#include "launcher/config_keys.h"
#include "launcher/controller.h"
#include "launcher/marshalling_view.h"
#include "launcher/controller_internal.h"
#include "launcher/messages.h"
#include "platform/fs.h"
#include "platform/process.h"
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
  m_queryStartTick = platform::GetTickMs();
  m_sizeRetries = 0;
  std::string name = m_sizeQueue.back();
  if (!IsSafePatchName(name)) {
    // A name that could reach outside the game folder is never asked for nor downloaded.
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

void CQuillonDlg::OnSizeReply(CheckRequest* request) {
  auto pending = std::find(m_pendingQueries.begin(), m_pendingQueries.end(), request);
  if (pending != m_pendingQueries.end()) m_pendingQueries.erase(pending);

  if (request->value > 0 && request->remoteFile == m_currentQueryName) {
    auto entry = m_patchByName.find(request->remoteFile);
    if (entry != m_patchByName.end()) {
      m_totalPatchBytes += request->value;
      entry->second->size = request->value;
      entry->second->server = request->server;
      m_patchByName.erase(entry);
      if (!QueryNextPatchSize()) AllSizesKnown();
    }
  }
  if (m_pendingQueries.empty() && !m_currentQueryName.empty()) {
    ++m_sizeRetries;
    if (m_sizeRetries > 3) {
      ShowMessage(kMsgNetworkTimeout, "", MessageIcon::None);
      Halt(true);
    } else {
      platform::SleepMs(100);
      QueryAllServers(m_currentQueryName);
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
      m_view->EnableStartButton(StartButtonSkin::ReadyAfterUpdate);
      if (m_selfUpdatePending) {
        SetRunState(RunState::SelfReplacing);
        pid_t pid = 0;
        int error = 0;
        if (!platform::StartProcess(kNewUpdaterExeName, "", &pid, &error)) {
          platform::TraceF("Cannot start %s: error %d", kNewUpdaterExeName, error);
        }
        OnExit();
      } else {
        m_barFile.SetRange(100);
        m_barFile.SetPos(100);
        m_barTotal.SetRange(100);
        m_barTotal.SetPos(100);
        m_view->SetStatusText(kStatusUpdated);
        platform::SleepMs(1000);
        m_view->SetStatusText(kStatusLatest);
        SetRunState(RunState::ReadyUpdated);
      }
      return false;
    }
    PatchVersionInfo& version = *versions.back();
    if (version.files.empty()) {
      WriteInstalledVersion(version.version);
      snprintf(m_installedVersion, sizeof m_installedVersion, "%s", version.version);
      SetVersionCaptionFor(version.version, false);
      versions.pop_back();
      continue;
    }
    PatchFileInfo& file = *version.files.back();
    m_barFile.SetRange(file.size);
    if (!StartPatchDownload(file.server, file.line, false)) return false;
    version.files.pop_back();
    return true;
  }
}

CDownloadMTR* CQuillonDlg::RecreateDownloader() {
  ReleaseDownloader();
  std::lock_guard<std::mutex> lock(m_downloaderLock);
  if (m_postBox->IsClosed()) return nullptr;  // the window is gone: start nothing new
  m_downloader = std::make_unique<CDownloadMTR>();
  return m_downloader.get();
}

void CQuillonDlg::ReleaseDownloader() {
  std::unique_ptr<CDownloadMTR> old;
  {
    std::lock_guard<std::mutex> lock(m_downloaderLock);
    old = std::move(m_downloader);
  }
  // Deleting stops the transfer and waits for the engine's threads; not under the lock, since
  // they report through the notification queue meanwhile.
  old.reset();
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
  if (!IsSafePatchName(patchName)) {  // checked when sizing; never download one
    Halt(false);
    return false;
  }
  if (platform::IsRegularFile(patchName)) platform::RemoveFile(patchName);
  downloader->SetThreadCount(ThreadCountOf(line));
  const std::string url = "http://" + server + "/" + patchName;
  for (size_t slash = patchName.find('/'); slash != std::string::npos;
       slash = patchName.find('/', slash + 1)) {
    platform::MakeDirectory(patchName.substr(0, slash + 1));
  }
  const std::string fileName = FileNameOf(patchName);
  const std::string local = std::string(kPatchDir) + "/" + fileName;
  if (platform::PathExists(local)) platform::RemoveFile(local);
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
  if (record.nKind != DNK_FINISHED && record.nKind != DNK_RANGE_DONE) return;
  std::unique_lock<std::mutex> lock(m_downloaderLock);
  // Records of a downloader that was replaced meanwhile are left alone: it is gone.
  CDownloadMTR* source = record.pOwner;
  if (source == nullptr || source != m_downloader.get()) return;

  if (record.nKind == DNK_FINISHED) {
    ControllerProcessState& process = ProcessState();
    process.finishedFile = source->GetFileName();
    lock.unlock();
    switch (record.nValue) {
      case DR_SUCCESS:
        if (process.finishedFile.rfind(kManifestFileName, 0) == 0) {
          m_loop.SetTimer(TIMER_UPDATE_TXT, 100);
          Halt(false);
        } else {
          std::string path = std::string(kPatchDir) + "/" + process.finishedFile;
          SetRunState(RunState::Installing);
          CQuillonDlg* self = this;
          m_installThread = platform::Thread::Start([self, path] { self->InstallThreadProc(path); });
          if (!m_installThread) Halt(false);
        }
        break;
      case DR_FAILED:
        m_loop.KillTimer(TIMER_CHECK);
        m_loop.KillTimer(TIMER_UPDATE_TXT);
        if (process.downloadFailures < 3) {
          m_loop.SetTimer(TIMER_CHECK, 10);
          SetRunState(RunState::Checking);
        } else {
          ShowMessage(kMsgDownloadFailed, kCaptionNetworkTimeout, MessageIcon::Error);
          ReleaseDownloader();
          Halt(true);
        }
        ++process.downloadFailures;
        break;
      default:  // cancelled: only the window's end cancels
        Halt(false);
        break;
    }
    return;
  }

  // DNK_RANGE_DONE: the record's own values are not used; the downloader's totals are.
  int fileSize = source->GetFileSize();
  int held = source->GetCompletedSize();
  if (fileSize <= 0 || held <= 0) return;
  if (held <= fileSize) m_barTotal.Advance(m_barFile.SetPos(held));
  int written = source->GetWrittenSize();
  unsigned ms = source->GetElapsedTime();
  lock.unlock();
  if (!(ms > 5000 || (ms > 2000 && written > 10240))) return;
  float kb = static_cast<float>(held) / 1024.0f;
  char text[64];
  if (kb < 1024) {
    snprintf(text, sizeof text, kStatusDownloadKb, kb);
  } else {
    snprintf(text, sizeof text, kStatusDownloadMb, kb / 1024);
  }
  m_view->SetStatusText(std::string(44, ' '));
  m_view->SetStatusText(text);
  if (written > 0 && ms > 0) {
    double rate = written / (ms / 1000.0);
    m_view->AppendStatusText("   " + FormatSize(rate) + "/S");
  }
}

void CQuillonDlg::InstallThreadProc(const std::string& path) {
  m_installShowedMessage = false;
  if (InstallPatchArchive(*this, path)) {
    AdvancePatchSequence();
  } else {
    Halt(m_installShowedMessage);
  }
}

// ---- IInstallView: called on the installation thread

void CQuillonDlg::SetStatusText(const std::string& text) { m_view->SetStatusText(text); }

void CQuillonDlg::FileBarSetRange(int maximum) { m_barFile.SetRange(maximum); }

void CQuillonDlg::FileBarAdvance(int delta) { m_barFile.Advance(delta); }

void CQuillonDlg::ShowInstallMessage(const std::string& text) {
  m_installShowedMessage = true;
  ShowMessage(text, "", MessageIcon::None, true);
}

void CQuillonDlg::SetSelfUpdateFlags() {
  m_selfUpdatePending = true;
  m_restartRequired = true;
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
