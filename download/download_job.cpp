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

CDownloadJob::CDownloadJob(CDownloadMTR* owner, TransferFactory factory)
    : m_pPublic(owner), m_makeTransfer(std::move(factory)), m_dwStartTick(platform::GetTickMs()) {}

CDownloadJob::~CDownloadJob() { FreeWorkers(); }

void CDownloadJob::Notify(int kind, intptr_t value) {
  if (!m_link->Enter()) return;
  NotifyDownload(m_listener.get(), -1, kind, value, m_pPublic);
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
  const std::string& protocol = m_request.url.strProtocol;
  if (m_makeTransfer) return m_makeTransfer(protocol);
  if (protocol == "http" || protocol == "https") return std::make_shared<CDownloadHttp>();
  if (protocol == "ftp") return std::make_shared<CDownloadFtp>();
  return nullptr;
}

CDownloadJob::BeginResult CDownloadJob::BeginDownload(const DownloadRequest& request,
                                                      std::shared_ptr<DownloadListener> listener) {
  m_request = request;
  m_listener = std::move(listener);
  if (m_request.url.strPath.empty()) return BeginResult::kRefused;
  m_nThreadCount.store(m_request.nThreadCount);
  m_limit->SetRate(m_request.nRateLimit);
  if (m_request.nRateLimit > 0) {
    platform::TraceF("%s: at most %lld bytes/s", m_request.url.strText.c_str(),
                     static_cast<long long>(m_request.nRateLimit));
  }
  SetRefusal("");
  if (!m_pProbe) {
    std::shared_ptr<CDownloadPub> probe = CreateTransfer();
    if (!probe) {
      platform::TraceF("No transfer for the scheme %s", m_request.url.strProtocol.c_str());
      Finish(DR_FAILED, false);
      return BeginResult::kRefusedFailed;
    }
    std::lock_guard<std::mutex> lock(m_workersLock);
    m_pProbe = probe;
  }
  m_pProbe->Configure(m_request);
  m_pProbe->SetOwner(m_pPublic, m_link, m_listener);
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
  m_runEnd = TransferEnd::kPending;
  ResetStartTick();
  Notify(DNK_STARTED, 0);
  if (!m_pProbe->Probe()) {
    if (m_pProbe->GetEnd() == TransferEnd::kRefused) SetRefusal(m_pProbe->GetRefusal());
    return PrepareResult::kFailed;
  }
  m_nFileSize.store(m_pProbe->GetFileSize());
  BuildLocalPath();
  const int size = m_pProbe->GetFileSize();
  const bool resumable = m_pProbe->IsResumable();
  std::string partial = GetPartialPath();
  if (m_request.bRestart) {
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
    ClearTasks();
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
  // A new book for every set of workers: a worker of an earlier set that is still ending
  // writes into its own set's book, never into this one.
  auto book = std::make_shared<CRangeBook>(count);
  std::string partial = GetPartialPath();
  for (int i = 0; i < count; ++i) {
    std::shared_ptr<CDownloadPub> w = CreateTransfer();
    if (!w) break;
    w->SetIndex(i);
    w->UseRangeBook(book, i);
    w->UseRateLimit(m_limit);
    // Each worker follows redirects itself, from the URL the download was asked for.
    w->Configure(m_request);
    // One TLS context for the whole run: its trust store is read once.
    w->SetTlsContext(m_pProbe->GetTlsContext());
    w->SetOwner(m_pPublic, m_link, m_listener);
    w->SetExpectedVersion(RemoteVersion{m_pProbe->GetFileSize(), m_pProbe->GetLastModifiedText(),
                                        m_pProbe->GetETag()});
    if (!w->SetLocalFile(partial.c_str())) return false;
    workers.push_back(std::move(w));
  }
  {
    std::lock_guard<std::mutex> lock(m_workersLock);
    if (m_book) m_nWrittenEarlier += m_book->Written();
    m_book = std::move(book);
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
    // A worker that does not end in time runs on with its own share of itself and of its
    // book, but must no longer reach the public object.
    if (!worker->Stop()) worker->CutOwnerLink();
  }
  std::lock_guard<std::mutex> lock(m_workersLock);
  if (m_book) m_nWrittenEarlier += m_book->Written();
  m_book.reset();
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
  if (!HasResumableTasks() || m_pWorkers.empty() || !m_book) {
    if (!CreateWorkers()) return false;
  }
  if (!HasResumableTasks()) {
    std::vector<DownloadTask> split = SplitTasks(size, m_nThreadCount);
    for (size_t i = 0; i < split.size(); ++i) {
      platform::TraceF("Range %zu: start %d, length %d", i, split[i].nStart, split[i].nLength);
    }
    m_book->SetTasks(split);
  }
  // Every range is checked out before the first worker can report progress, so the completed
  // size counts them all from then on.
  const std::vector<DownloadTask> tasks = m_book->Tasks();
  for (size_t i = 0; i < m_pWorkers.size(); ++i) {
    m_book->Place(static_cast<int>(i), tasks[i].nStart, tasks[i].nLength, tasks[i].nDone);
  }
  for (size_t i = 0; i < m_pWorkers.size(); ++i) {
    const DownloadTask t = tasks[i];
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
    const TransferEnd end = worker.GetEnd();
    if (end == TransferEnd::kSourceChanged) {
      // The file was replaced on the server while this run fetched it. Every answer is
      // checked against the probe's size, Last-Modified and ETag before its bytes are
      // written, so the partial file holds the old version's bytes only; but that version
      // is gone, and what is missing of it can no longer be fetched. The run fails here,
      // rather than starting over from byte 0 with the new version inside this run (a second
      // probe and a new partial file while workers still run): the caller retries a failed
      // download anyway, and the next run, finding no partial file, fetches the new version
      // whole.
      platform::Trace("The remote file changed during the download; giving up this run");
      m_runEnd = end;
      for (auto& w : m_pWorkers) w->RequestStop();
      result = DR_FAILED;
      break;
    }
    if (end == TransferEnd::kRefused) {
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
  for (const auto& worker : m_pWorkers) left.push_back(worker->Range().Remaining());
  return FindBusiest(left, remaining);
}

bool CDownloadJob::HelpBusiestWorker(int idle) {
  if (m_nThreadCount <= 1 || m_book->Task(idle).nLength == -1) return false;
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
  // set aside: the busy worker receives nothing of it, never gives away what it has received,
  // and, should the helper not start, gets the tail back and fetches it itself.
  const DownloadTask finished = m_book->Task(idle);
  int start = 0;
  const int taken = m_book->Split(busy, idle, share, &start);
  if (taken == 0) return false;
  to.Reset();
  platform::TraceF("Worker %d takes %d bytes from %d of worker %d", idle, taken, start, busy);
  if (!to.Start(start, taken, 0)) {
    m_book->EndSplit(busy, idle, false, finished);
    to.SetFinishedRange(finished.nStart, finished.nLength);
    platform::TraceF("Worker %d could not start; worker %d keeps its range", idle, busy);
    return false;
  }
  m_book->EndSplit(busy, idle, true, finished);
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
  int setupMs = idle.Rate().SetupMs() >= 0 ? idle.Rate().SetupMs() : busy.Rate().SetupMs();
  double rate = busy.Rate().ReceiveRate();
  if (::HelperPaysOff(share, rate, setupMs)) return true;
  platform::TraceF("Not worth a helper: %d bytes take %.0f ms, a new connection %d ms", share,
                   share / rate, setupMs);
  return false;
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
  if (m_runEnd == TransferEnd::kSourceChanged) {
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
  if (!m_pProbe || size <= 0 || m_pWorkers.empty() || !m_book) return -1;
  return m_book->Completed(size);
}

int CDownloadJob::GetWrittenSize() const {
  std::lock_guard<std::mutex> lock(m_workersLock);
  long long written = m_nWrittenEarlier + (m_book ? m_book->Written() : 0);
  return static_cast<int>(std::min<long long>(written, INT_MAX));
}

unsigned int CDownloadJob::GetElapsedTime() const {
  return platform::GetTickMs() - m_dwStartTick.load();
}

std::vector<DownloadTask> CDownloadJob::Tasks() const {
  std::lock_guard<std::mutex> lock(m_workersLock);
  return m_book ? m_book->Tasks() : std::vector<DownloadTask>();
}

void CDownloadJob::ClearTasks() {
  std::lock_guard<std::mutex> lock(m_workersLock);
  if (m_book) m_book->SetTasks({});
}
