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

  // The operations are virtual so a caller's tests can stand in a scripted download.
  // 1 to 16; anything else is refused and leaves the count unchanged.
  virtual bool SetThreadCount(int n);
  // A transfer that receives nothing for ms fails its attempt and is retried; the probe and
  // every worker take the value when the download starts. 0: the default (idle_timeout.h).
  virtual void SetIdleTimeout(uint32_t ms);
  // A PEM file of CA certificates that https servers' certificates may chain to, besides the
  // system's trust store; "" for none. Taken when a download starts.
  virtual void SetCaFile(const std::string& path);
  // Bytes per second that all connections of the download share (0: no limit). Takes effect
  // at once on a running download, within a second, and holds for the next Download(url, ...).
  // Callable from the caller's thread while the object exists.
  virtual void SetRateLimit(int64_t bytesPerSecond);
  // The limit in force (the last request's or the last set); 0 for none.
  int64_t GetRateLimit() const;
  // Where the next Download(url, ...) reports; nullptr: nowhere.
  void SetListener(std::shared_ptr<DownloadListener> listener) { m_listener = std::move(listener); }
  // Starts one download and returns at once; see download_notify.h for what follows. False,
  // without a thread, for an empty saveDir or a URL that does not split; for a scheme the
  // engine cannot fetch it sends DNK_FINISHED / DR_FAILED on the calling thread first.
  // The request is made of the arguments and the settings above (the thread count as a
  // run may have lowered it).
  virtual bool Download(const char* url, const char* saveDir, const char* fileName,
                        const char* user, const char* password, bool restart);
  // The same from a request made by the caller, its URL as RemoteUrl::Parse left it, reporting
  // to listener.
  bool Download(const DownloadRequest& request, std::shared_ptr<DownloadListener> listener);

  // Callable from any thread while the object exists.
  virtual int GetFileSize() const;
  virtual int GetCompletedSize() const;
  virtual int GetWrittenSize() const;
  virtual unsigned int GetElapsedTime() const;
  virtual const std::string& GetFileName() const;
  // Why the last download failed at once instead of being retried: a server certificate that
  // does not verify (with OpenSSL's reason), a redirect from https to plain http, a CA file
  // that cannot be read. "" when it did not. Callable from any thread.
  std::string GetRefusal() const;
  // The destination path once the download thread has formed it ("" before).
  std::string GetLocalPath() const;

 protected:
  // For a scripted stand-in of a download: sends a record to the listener set with SetListener.
  void Notify(int index, int kind, intptr_t value) {
    NotifyDownload(m_listener.get(), index, kind, value, this);
  }

 private:
  // Everything the download thread touches, shared with that thread so that a thread which
  // outlives the destructor's bounded wait never touches freed memory.
  std::shared_ptr<CDownloadJob> m_job;
  std::unique_ptr<platform::Thread> m_hThread;
  // The settings the next Download(url, ...) takes; the caller's thread only.
  uint32_t m_nIdleTimeoutMs = kDefaultIdleTimeoutMs;
  std::string m_strCaFile;
  int64_t m_nRateLimit = 0;
  std::shared_ptr<DownloadListener> m_listener;
};
