// CDownloadJob: the state and the work of one CDownloadMTR, shared between the public object
// and its download thread (internal to the engine; callers use download_mtr.h).
//
// Threads: the caller's (BeginDownload, queries, RequestStop), the download thread (all the
// rest) and the workers' threads (which reach the job only through the range book they share
// with it). m_workersLock guards the worker array, the book pointer and the probe pointer
// against the queries and RequestStop; they are changed only by the download thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/download_info.h"
#include "download/download_mtr.h"
#include "download/download_pub.h"
#include "download/download_request.h"
#include "download/owner_link.h"
#include "platform/event.h"

class CDownloadJob {
 public:
  static constexpr uint32_t kWorkersWaitMs = 500000;
  // While workers run, the download info is saved this often, so a killed or crashed run
  // loses at most the bytes written since.
  static constexpr uint32_t kSaveIntervalMs = 3000;

  // factory: nullptr for the engine's own transfers.
  CDownloadJob(CDownloadMTR* owner, TransferFactory factory);
  ~CDownloadJob();
  CDownloadJob(const CDownloadJob&) = delete;
  CDownloadJob& operator=(const CDownloadJob&) = delete;

  bool HasStopEvent() const { return m_hStopEvent.IsValid(); }
  bool SetThreadCount(int n);
  // The count the next run starts from: the one set, or the one a run has lowered it to.
  int GetThreadCount() const { return m_nThreadCount.load(); }
  // Why the last run was refused (see CDownloadPub::GetEnd); "" otherwise.
  std::string GetRefusal() const;
  // What the caller's part of Download came to.
  enum class BeginResult {
    kReady,          // the download thread may start
    kRefused,        // the URL does not split; nothing was sent
    kRefusedFailed,  // no transfer for the scheme; DNK_FINISHED / DR_FAILED was sent
  };
  // request.url as RemoteUrl::Parse left it (an empty path: it did not split). The run reports
  // to listener (nothing without one).
  BeginResult BeginDownload(const DownloadRequest& request,
                            std::shared_ptr<DownloadListener> listener);
  void DownloadThread();
  // Sets the stop event and stops the probe and every worker without waiting.
  void RequestStop();
  // After it returns nothing of this job calls the public object again.
  void CutOwner() { m_link->Cut(); }
  void ResetStartTick();
  // The limit of the running download (and of the next, until its request sets one); takes
  // effect at once on every connection. Bytes per second, 0 for none.
  void SetRateLimit(int64_t bytesPerSecond) { m_limit->SetRate(bytesPerSecond); }
  int64_t GetRateLimit() const { return m_limit->GetRate(); }

  int GetFileSize() const { return m_nFileSize.load(); }
  int GetCompletedSize() const;
  int GetWrittenSize() const;
  unsigned int GetElapsedTime() const;
  const std::string& GetFileName() const { return m_request.strFileName; }
  std::string GetLocalPath() const;

 private:
  std::shared_ptr<CDownloadPub> CreateTransfer() const;
  void Notify(int kind, intptr_t value);
  // Where the preparation of a run (probe, local path, partial file, ranges) ended.
  enum class PrepareResult {
    kFailed,     // the probe, the partial file or the ranges failed
    kCancelled,  // stopped after a successful probe, while the ranges were being given out
    kRunning,    // the workers run
    kComplete,   // the destination already is the server's file: nothing to fetch
  };
  PrepareResult Prepare();
  void BuildLocalPath();
  std::string GetPartialPath() const;
  int GetDownloadInfoSize() const { return DownloadInfoSize(m_nThreadCount); }
  bool ReusableInfo();
  bool LoadDownloadInfo();
  bool SaveDownloadInfo();
  void SaveProgress();
  // The current book's table (empty without a book), and zeroing it.
  std::vector<DownloadTask> Tasks() const;
  void ClearTasks();
  bool HasResumableTasks();
  bool CreateWorkers();
  void FreeWorkers();
  bool AssignTasks();
  int WaitForWorkers();
  bool WaitForWorkerThreads(uint32_t ms);
  bool HelpBusiestWorker(int idle);
  int FindBusiestWorker(int* remaining) const;
  // Whether share bytes of busy's range reach the file sooner through a new helper.
  static bool HelperPaysOff(const CDownloadPub& busy, const CDownloadPub& idle, int share);
  bool AllWorkersSucceeded() const;
  void SetRefusal(const std::string& reason);
  void Finish(int result, bool fetched);

  CDownloadMTR* const m_pPublic;
  const TransferFactory m_makeTransfer;
  std::shared_ptr<OwnerLink> m_link = std::make_shared<OwnerLink>();

  mutable std::mutex m_lock;  // m_strRefusal
  // The current run's request: set by BeginDownload before the download thread starts, read
  // only afterwards. Its thread count is the one asked for; m_nThreadCount the one in use.
  DownloadRequest m_request;
  std::shared_ptr<DownloadListener> m_listener;  // the current run's; set like m_request
  std::atomic<uint32_t> m_dwStartTick;
  std::string m_strLocalPath;
  mutable std::mutex m_pathLock;  // m_strLocalPath, for GetLocalPath
  std::string m_strRefusal;       // under m_lock
  std::atomic<int> m_nThreadCount{kDefaultThreadCount};
  std::shared_ptr<CDownloadPub> m_pProbe;
  std::vector<std::shared_ptr<CDownloadPub>> m_pWorkers;
  mutable std::mutex m_workersLock;
  int m_nTaskCount = 0;
  // The ranges of the current set of workers, shared with them; the task table is its table.
  std::shared_ptr<CRangeBook> m_book;
  // The download's rate limit, shared with every worker of every run.
  const std::shared_ptr<CRateLimit> m_limit = std::make_shared<CRateLimit>();
  // Bytes written through the books of earlier sets of workers. The written count counts
  // bytes fetched again too, so it can outgrow the file: kept wide, reported capped.
  long long m_nWrittenEarlier = 0;
  platform::Event m_hStopEvent{true, false};

  std::atomic<int> m_nFileSize{-1};
  bool m_bPrepared = false;  // the partial file of this run exists and may take the info
  // The worker's end that decided the run, when one did (kSourceChanged: an answer named
  // another version of the file, and the partial file goes); kPending otherwise.
  TransferEnd m_runEnd = TransferEnd::kPending;
  std::vector<DownloadTask> m_lastSaved;
};
