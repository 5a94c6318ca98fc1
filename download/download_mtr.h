// CDownloadMTR: downloads one remote file into one local file with up to 16 parallel worker
// transfers, and resumes an interrupted download where it stopped.
//
// Its work runs on a download thread of its own and on one thread per worker; the caller learns
// the outcome through the listener it gives the download (download_notify.h) and the queries.
// Deleting the object is the only way to stop a download: the destructor stops everything and
// waits, and a download in progress ends with DNK_FINISHED (DR_CANCELLED once workers run,
// DR_FAILED while the probe still runs) before it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "download/download_notify.h"
#include "download/download_request.h"

namespace platform {
class Thread;
}
class CDownloadJob;
class CDownloadPub;

// Makes the transfer (probe or worker) for a URL scheme ("http", "ftp"); nullptr for a scheme
// the engine cannot fetch.
using TransferFactory = std::function<std::shared_ptr<CDownloadPub>(const std::string& protocol)>;

class CDownloadMTR {
 public:
  static constexpr uint32_t kThreadWaitMs = 100000;

  CDownloadMTR();
  // Transfers come from factory instead of the engine's own HTTP and FTP transfers: tests
  // inject faults into the probe and the workers this way. Called on the caller's thread (the
  // probe) and the download thread (workers).
  explicit CDownloadMTR(TransferFactory factory);
  virtual ~CDownloadMTR();
  CDownloadMTR(const CDownloadMTR&) = delete;
  CDownloadMTR& operator=(const CDownloadMTR&) = delete;

  // Download and ChangeRateLimit are virtual so a caller's tests can stand in a scripted
  // download.
  // Starts the download the request describes, reporting to listener (nullptr: nowhere), and
  // returns at once; see download_notify.h for what follows. Every setting of the download
  // comes from the request, which is copied once: its URL as RemoteUrl::Parse left it, 1 to 16
  // connections (a run may lower the count), the idle time-out, the CA file, the account and
  // the rate limit. False, without a thread, for an empty save folder, a connection count
  // outside 1..16 or a URL without a path; for a scheme the engine cannot fetch it sends
  // DNK_FINISHED / DR_FAILED on the calling thread first.
  virtual bool Download(const DownloadRequest& request, std::shared_ptr<DownloadListener> listener);
  // Changes the limit of the running download (bytes per second all its connections share; 0:
  // none); it holds within a second. The next download takes its request's limit instead.
  // The caller's thread, while the object exists.
  virtual void ChangeRateLimit(int64_t bytesPerSecond);
  // The limit in force (the request's or the last change); 0 for none.
  int64_t GetRateLimit() const;

  // Callable from any thread while the object exists. Every notification record carries the
  // first four as they were when it was sent (download_notify.h).
  int GetFileSize() const;
  int GetCompletedSize() const;
  int GetWrittenSize() const;
  unsigned int GetElapsedTime() const;
  const std::string& GetFileName() const;
  // Why the last download failed at once instead of being retried: a server certificate that
  // does not verify (with OpenSSL's reason), a redirect from https to plain http, a CA file
  // that cannot be read. "" when it did not. Callable from any thread.
  std::string GetRefusal() const;
  // The destination path once the download thread has formed it ("" before).
  std::string GetLocalPath() const;

 protected:
  // For a scripted stand-in of a download: sends a record with the totals it says.
  void Notify(DownloadListener* listener, int index, int kind, intptr_t value,
              const DownloadTotals& totals) {
    _DownloadNotifyPara para{index, kind, value, this, totals};
    if (listener != nullptr) listener->OnDownloadNotify(para);
  }

 private:
  // Everything the download thread touches, shared with that thread so that a thread which
  // outlives the destructor's bounded wait never touches freed memory.
  std::shared_ptr<CDownloadJob> m_job;
  std::unique_ptr<platform::Thread> m_hThread;
};
