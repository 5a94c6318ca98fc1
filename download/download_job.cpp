#include "download/download_job.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "download/download_ftp.h"
#include "download/download_http.h"
#include "download/download_mtr.h"
#include "platform/file_io.h"
#include "platform/file_utils.h"
#include "platform/fs.h"
#include "platform/text_utils.h"
#include "platform/ticks.h"
#include "platform/trace.h"

namespace {

// Workers' progress is written here while the download thread reads it for the saved info.
void StoreDone(DownloadTask& task, int32_t done) {
  std::atomic_ref<int32_t>(task.nDone).store(done);
}

}  // namespace

CDownloadJob::CDownloadJob(CDownloadMTR* owner, TransferFactory factory)
    : m_pPublic(owner), m_makeTransfer(std::move(factory)), m_dwStartTick(platform::GetTickMs()) {}

CDownloadJob::~CDownloadJob() { FreeWorkers(); }

void CDownloadJob::Notify(int kind, intptr_t value) {
  if (!m_link->Enter()) return;
  NotifyDownload(-1, kind, value, m_pPublic);
  m_link->Leave();
}

void CDownloadJob::ResetStartTick() { m_dwStartTick.store(platform::GetTickMs()); }

bool CDownloadJob::SetThreadCount(int n) {
  if (n < 1 || n > kMaxThreads) {
    platform::TraceF("Thread count %d refused (1 to %d)", n, kMaxThreads);
    return false;
  }
  m_nThreadCount.store(n);
  return true;
}

std::shared_ptr<CDownloadPub> CDownloadJob::CreateTransfer() const {
  if (m_makeTransfer) return m_makeTransfer(m_strProtocol);
  if (m_strProtocol == "http" || m_strProtocol == "https") return std::make_shared<CDownloadHttp>();
  if (m_strProtocol == "ftp") return std::make_shared<CDownloadFtp>();
  return nullptr;
}

CDownloadJob::BeginResult CDownloadJob::BeginDownload(const char* url, const char* saveDir,
                                                      const char* fileName, const char* user,
                                                      const char* password, bool restart) {
  m_strSaveDir = saveDir;
  m_strFileName = fileName != nullptr ? fileName : "";
  m_bRestart = restart;
  std::string host, path;
  unsigned short port = 0;
  if (!CDownloadPub::ParseURL(url, host, path, port, m_strProtocol)) {
    return BeginResult::kRefused;
  }
  m_strURL = url;
  SetRefusal("");
  if (!m_pProbe) {
    std::shared_ptr<CDownloadPub> probe = CreateTransfer();
    if (!probe) {
      platform::TraceF("No transfer for the scheme %s", m_strProtocol.c_str());
      Finish(DR_FAILED, false);
      return BeginResult::kRefusedFailed;
    }
    std::lock_guard<std::mutex> lock(m_workersLock);
    m_pProbe = probe;
  }
  m_pProbe->SetIdleTimeout(m_nIdleTimeoutMs.load());
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pProbe->SetCaFile(m_strCaFile);
  }
  m_pProbe->SetAccount(user, password);
  m_pProbe->SetOwner(m_pPublic, m_link);
  m_pProbe->SetURL(url);
  return BeginResult::kReady;
}

void CDownloadJob::RequestStop() {
  m_hStopEvent.Set();
  std::lock_guard<std::mutex> lock(m_workersLock);
  for (auto& worker : m_pWorkers) worker->RequestStop();
  if (m_pProbe) m_pProbe->RequestStop();
}

void CDownloadJob::DownloadThread() {
  int result = DR_FAILED;
  PrepareResult prepared = Prepare();
  switch (prepared) {
    case PrepareResult::kRunning:
      result = WaitForWorkers();
      if (result == DR_SUCCESS && !AllWorkersSucceeded()) result = DR_FAILED;
      break;
    case PrepareResult::kComplete:
      result = DR_SUCCESS;
      break;
    case PrepareResult::kCancelled:
      result = DR_CANCELLED;
      break;
    case PrepareResult::kFailed:
      // A stop that made the probe fail leaves the run failed too.
      result = DR_FAILED;
      break;
  }
  Finish(result, prepared != PrepareResult::kComplete);
}

CDownloadJob::PrepareResult CDownloadJob::Prepare() {
  m_bSourceChanged = false;
  ResetStartTick();
  Notify(DNK_STARTED, 0);
  if (!m_pProbe->Probe()) {
    if (m_pProbe->Refused()) SetRefusal(m_pProbe->GetRefusal());
    return PrepareResult::kFailed;
  }
  m_nFileSize.store(m_pProbe->GetFileSize());
  BuildLocalPath();
  const int size = m_pProbe->GetFileSize();
  const bool resumable = m_pProbe->IsResumable();
  std::string partial = GetPartialPath();
  if (m_bRestart) {
    platform::RemoveFile(m_strLocalPath);
    platform::RemoveFile(partial);
  } else if (platform::IsRegularFile(m_strLocalPath)) {
    time_t local = platform::FileModifiedTime(m_strLocalPath);
    time_t remote = m_pProbe->GetLastModified();
    if (llabs(static_cast<long long>(local) - remote) <= 2 &&
        platform::FileSize(m_strLocalPath) == size) {
      platform::TraceF("[%s] is complete and up to date", m_strLocalPath.c_str());
      return PrepareResult::kComplete;
    }
  }
  m_bPrepared = false;
  if (!ReusableInfo()) {
    // The data and the download info after it: longer than the 32-bit sizes for the largest
    // files, which only the file's own length (never a field of the info) has to hold.
    long long length =
        resumable && size >= 0 ? static_cast<long long>(size) + GetDownloadInfoSize() : 0;
    if (!CreateFileOfSize(partial, length)) return PrepareResult::kFailed;
    if (length > 0) {
      StoreSourceIdentity(
          partial, SourceIdentity(size, m_pProbe->GetLastModifiedText(), m_pProbe->GetETag()));
    }
    m_nTaskCount = 0;
    std::fill(m_pTasks.begin(), m_pTasks.end(), DownloadTask{0, 0, 0});
  }
  m_bPrepared = true;
  m_lastSaved.clear();
  if (!AssignTasks()) {
    platform::Trace("Assigning the ranges failed");
    return m_hStopEvent.IsSet() ? PrepareResult::kCancelled : PrepareResult::kFailed;
  }
  ResetStartTick();
  return PrepareResult::kRunning;
}

bool CDownloadJob::CreateWorkers() {
  FreeWorkers();
  std::vector<std::shared_ptr<CDownloadPub>> workers;
  const int count = m_nThreadCount;
  std::string partial = GetPartialPath();
  for (int i = 0; i < count; ++i) {
    std::shared_ptr<CDownloadPub> w = CreateTransfer();
    if (!w) break;
    w->SetIndex(i);
    w->SetIdleTimeout(m_nIdleTimeoutMs.load());
    w->SetCaFile(m_pProbe->GetCaFile());
    // One TLS context for the whole run: its trust store is read once.
    w->SetTlsContext(m_pProbe->GetTlsContext());
    w->SetOwner(m_pPublic, m_link);
    w->SetNotify(&CDownloadMTR::OnWorkerWritten, m_pPublic);
    w->SetAccount(m_pProbe->GetUser().c_str(), m_pProbe->GetPassword().c_str());
    w->SetURL(m_strURL.c_str());
    w->SetExpectedVersion(RemoteVersion{m_pProbe->GetFileSize(), m_pProbe->GetLastModifiedText(),
                                        m_pProbe->GetETag()});
    if (!w->SetLocalFile(partial.c_str())) return false;
    workers.push_back(std::move(w));
  }
  m_pTasks.assign(static_cast<size_t>(count), DownloadTask{0, 0, 0});
  {
    std::lock_guard<std::mutex> lock(m_workersLock);
    // Workers made after a stop request would never be told to stop.
    if (m_hStopEvent.IsSet()) return false;
    m_pWorkers = std::move(workers);
  }
  if (m_pWorkers.empty()) {
    platform::Trace("No workers could be created");
    return false;
  }
  return true;
}

void CDownloadJob::FreeWorkers() {
  std::vector<std::shared_ptr<CDownloadPub>> workers;
  {
    std::lock_guard<std::mutex> lock(m_workersLock);
    workers.swap(m_pWorkers);
  }
  for (auto& worker : workers) {
    // A worker that does not end in time runs on with its own share of itself, but must no
    // longer reach this job's table or the public object.
    if (!worker->Stop()) worker->CutOwnerLink();
  }
  m_pTasks.clear();
}

bool CDownloadJob::AssignTasks() {
  const int size = m_pProbe->GetFileSize();
  const bool resumable = m_pProbe->IsResumable();
  if (!resumable) {
    platform::Trace("The site does not support resuming");
    FreeWorkers();
  }
  if ((size <= 0 || !resumable) && m_nThreadCount != 1) {
    FreeWorkers();
    m_nThreadCount.store(1);
  }
  if (!HasResumableTasks() || m_pWorkers.empty() || m_pTasks.empty()) {
    if (!CreateWorkers()) return false;
  }
  if (!HasResumableTasks()) {
    m_pTasks = SplitTasks(size, m_nThreadCount);
    for (size_t i = 0; i < m_pTasks.size(); ++i) {
      platform::TraceF("Range %zu: start %d, length %d", i, m_pTasks[i].nStart,
                       m_pTasks[i].nLength);
    }
  }
  {
    // Every range is in place before the first worker can report progress.
    std::lock_guard<std::mutex> lock(m_workersLock);
    for (size_t i = 0; i < m_pWorkers.size(); ++i) {
      const DownloadTask t = m_pTasks[i];
      m_pWorkers[i]->PlaceRange(t.nStart, t.nLength, t.nDone);
    }
  }
  for (size_t i = 0; i < m_pWorkers.size(); ++i) {
    const DownloadTask t = m_pTasks[i];
    if (!m_pWorkers[i]->Start(t.nStart, t.nLength, t.nDone)) return false;
  }
  m_nTaskCount = m_nThreadCount;
  return true;
}

int CDownloadJob::WaitForWorkers() {
  int result = DR_FAILED;
  for (;;) {
    std::vector<platform::Event*> events;
    std::vector<int> owners;
    for (size_t i = 0; i < m_pWorkers.size(); ++i) {
      platform::Event* end = m_pWorkers[i]->GetThreadEndEvent();
      if (end == nullptr) continue;
      events.push_back(end);
      owners.push_back(static_cast<int>(i));
    }
    if (events.empty()) {
      if (m_hStopEvent.IsSet()) {
        result = DR_CANCELLED;
        break;
      }
      result = GetCompletedSize() < m_pProbe->GetFileSize() ? DR_FAILED : DR_SUCCESS;
      break;
    }
    events.push_back(&m_hStopEvent);
    int r = platform::WaitAny(events, kSaveIntervalMs);
    if (r == platform::kWaitTimeout) {
      SaveProgress();
      continue;
    }
    // A stop also ends the workers, whose end events come first in the list: the stop decides.
    if (r < 0 || r >= static_cast<int>(owners.size()) || m_hStopEvent.IsSet()) {
      result = DR_CANCELLED;
      break;
    }
    int index = owners[static_cast<size_t>(r)];
    CDownloadPub& worker = *m_pWorkers[static_cast<size_t>(index)];
    if (worker.SourceChanged()) {
      // The file was replaced on the server while this run fetched it. Every answer is
      // checked against the probe's size, Last-Modified and ETag before its bytes are
      // written, so the partial file holds the old version's bytes only; but that version
      // is gone, and what is missing of it can no longer be fetched. The run fails here,
      // rather than starting over from byte 0 with the new version inside this run (a second
      // probe and a new partial file while workers still run): the caller retries a failed
      // download anyway, and the next run, finding no partial file, fetches the new version
      // whole.
      platform::Trace("The remote file changed during the download; giving up this run");
      m_bSourceChanged = true;
      for (auto& w : m_pWorkers) w->RequestStop();
      result = DR_FAILED;
      break;
    }
    if (worker.Refused()) {
      // Every other worker talks to the same server with the same settings: it would be
      // refused in the same way.
      SetRefusal(worker.GetRefusal());
      for (auto& w : m_pWorkers) w->RequestStop();
      result = DR_FAILED;
      break;
    }
    if (!worker.GetResult() || !HelpBusiestWorker(index)) worker.ReleaseThread();
  }
  if (result != DR_SUCCESS) WaitForWorkerThreads(kWorkersWaitMs);
  return result;
}

bool CDownloadJob::WaitForWorkerThreads(uint32_t ms) {
  uint32_t started = platform::GetTickMs();
  for (auto& worker : m_pWorkers) {
    platform::Event* end = worker->GetThreadEndEvent();
    if (end == nullptr) continue;
    uint32_t spent = platform::TicksSince(started);
    if (spent >= ms || !end->Wait(ms - spent)) return false;
  }
  return true;
}

int CDownloadJob::FindBusiestWorker(int* remaining) const {
  std::vector<int> left;
  for (const auto& worker : m_pWorkers) left.push_back(worker->GetRemaining());
  return FindBusiest(left, remaining);
}

bool CDownloadJob::HelpBusiestWorker(int idle) {
  if (m_nThreadCount <= 1 || m_pTasks[static_cast<size_t>(idle)].nLength == -1) return false;
  int remaining = 0;
  int busy = FindBusiestWorker(&remaining);
  if (busy < 0 || busy == idle) return false;
  CDownloadPub& from = *m_pWorkers[static_cast<size_t>(busy)];
  CDownloadPub& to = *m_pWorkers[static_cast<size_t>(idle)];
  const bool busyRunning = from.IsRunning();
  int share = ShareToTake(remaining, busyRunning);
  if (share == 0) return false;
  if (busyRunning && !HelperPaysOff(from, to, share)) return false;
  // The helper is started before the busy worker's range is cut. Until then the tail is only
  // reserved: the busy worker receives nothing of it, never gives away what it has received,
  // and, should the helper not start, gets the tail back and fetches it itself.
  const DownloadTask finished = m_pTasks[static_cast<size_t>(idle)];
  int taken = 0;
  int start = 0;
  {
    // The reserved tail leaves the busy worker's outstanding bytes and joins the helper's in
    // one step, as the completed size sees them: it is never counted twice nor as held.
    std::lock_guard<std::mutex> lock(m_workersLock);
    taken = from.ReserveTail(share);
    if (taken == 0) return false;
    start = from.GetRangeStart() + from.GetRangeLength() - taken;
    to.Reset();
    to.PlaceRange(start, taken, 0);
  }
  // The record is in place before the helper's thread can report progress into it.
  m_pTasks[static_cast<size_t>(idle)] = DownloadTask{start, taken, 0};
  platform::TraceF("Worker %d takes %d bytes from %d of worker %d", idle, taken, start, busy);
  if (!to.Start(start, taken, 0)) {
    {
      std::lock_guard<std::mutex> lock(m_workersLock);
      from.ReturnReserved();
      to.PlaceRange(finished.nStart, finished.nLength, finished.nLength);
    }
    m_pTasks[static_cast<size_t>(idle)] = finished;
    to.SetFinishedRange(finished.nStart, finished.nLength);
    platform::TraceF("Worker %d could not start; worker %d keeps its range", idle, busy);
    return false;
  }
  from.CommitReserved();
  m_pTasks[static_cast<size_t>(busy)].nLength -= taken;
  from.NotifyRangeLength();
  platform::TraceF("Worker %d now ends at %d", busy, start);
  return true;
}

bool CDownloadJob::HelperPaysOff(const CDownloadPub& busy, const CDownloadPub& idle, int share) {
  // A helper spends a new connection's setup (on FTP a whole login) before its first byte,
  // while the busy worker goes on fetching. When the busy worker would have the share
  // before the helper's first byte comes, handing it over only adds a connection: on a fast
  // link the tail of a download would otherwise be cut into ever smaller shares, each paying
  // a setup. What the idle worker's own last setup took is the best guess of the next one.
  int setupMs = idle.GetSetupMs() >= 0 ? idle.GetSetupMs() : busy.GetSetupMs();
  double rate = busy.GetReceiveRate();
  if (::HelperPaysOff(share, rate, setupMs)) return true;
  platform::TraceF("Not worth a helper: %d bytes take %.0f ms, a new connection %d ms", share,
                   share / rate, setupMs);
  return false;
}

void CDownloadJob::SetCaFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_strCaFile = path;
}

void CDownloadJob::SetRefusal(const std::string& reason) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_strRefusal = reason;
}

std::string CDownloadJob::GetRefusal() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_strRefusal;
}

bool CDownloadJob::AllWorkersSucceeded() const {
  for (const auto& worker : m_pWorkers) {
    if (!worker->GetResult()) return false;
  }
  return true;
}

void CDownloadJob::Finish(int result, bool fetched) {
  if (m_bSourceChanged) {
    // Bytes of a version the server no longer has are of no use to any later run.
    std::string partial = GetPartialPath();
    if (!platform::RemoveFile(partial) && platform::PathExists(partial)) {
      platform::TraceF("Removing [%s] failed. %s", partial.c_str(),
                       GetSystemErrorText(errno).c_str());
    }
  } else if (result != DR_SUCCESS) {
    if (m_pProbe && m_bPrepared) SaveDownloadInfo();
  } else if (fetched && m_pProbe) {
    std::string partial = GetPartialPath();
    const int size = m_pProbe->GetFileSize();
    if (m_pProbe->IsResumable() && size > 0 &&
        !platform::TruncateFile(platform::NativePath(partial), static_cast<uint64_t>(size))) {
      platform::TraceF("Cutting [%s] failed. %s", partial.c_str(),
                       GetSystemErrorText(errno).c_str());
      result = DR_FAILED;
    } else if (platform::IsRegularFile(partial) &&
               platform::IsReadable(platform::NativePath(partial))) {
      platform::RemoveFile(m_strLocalPath);
      if (!platform::RenameFile(partial, m_strLocalPath)) {
        platform::TraceF("Renaming [%s] failed. %s", partial.c_str(),
                         GetSystemErrorText(errno).c_str());
        result = DR_FAILED;
      } else {
        ForgetSourceIdentity(m_strLocalPath);
        // Where the tag is a file of its own, it stayed under the partial file's name.
        ForgetSourceIdentity(partial);
        // A time the server did not give in a readable form is not stamped.
        time_t stamp = m_pProbe->GetLastModified();
        if (stamp != -1 && !platform::SetFileModifiedTime(m_strLocalPath, stamp)) {
          platform::TraceF("Stamping [%s] failed", m_strLocalPath.c_str());
          result = DR_FAILED;
        }
      }
    }
  }
  Notify(DNK_FINISHED, result);
}

int CDownloadJob::GetCompletedSize() const {
  std::lock_guard<std::mutex> lock(m_workersLock);
  int size = m_nFileSize.load();
  if (!m_pProbe || size <= 0) return -1;
  // Before the ranges are given out, and while a worker changes ranges, part of the file
  // belongs to no known range: what is held then cannot be told. Counting such a part as
  // held would show bytes nobody has received yet.
  if (m_pWorkers.empty()) return -1;
  long long left = 0;
  for (const auto& worker : m_pWorkers) {
    const int outstanding = worker->GetOutstanding();
    if (outstanding < 0) return -1;
    left += outstanding;
  }
  return static_cast<int>(std::max<long long>(size - left, 0));
}

int CDownloadJob::GetWrittenSize() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return static_cast<int>(std::min<long long>(m_nWritten, INT_MAX));
}

unsigned int CDownloadJob::GetElapsedTime() const {
  return platform::GetTickMs() - m_dwStartTick.load();
}

void CDownloadJob::OnWorkerWritten(int index, int done, int written) {
  if (index < 0 || index >= m_nThreadCount || static_cast<size_t>(index) >= m_pTasks.size()) return;
  StoreDone(m_pTasks[static_cast<size_t>(index)], done);
  if (done > 0) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_nWritten += written;
  }
}
