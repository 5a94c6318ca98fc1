// Real and fault-injecting HTTP servers for the download engine's tests, each started on
// loopback by the test and stopped by process id; every one also ends by itself.
#pragma once

#include <sys/types.h>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/download_notify.h"
#include "download/download_request.h"

namespace dltest {

// A program started in the background with a pipe on its standard input (closing it tells
// our own servers to end) and one on its standard output.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Start(const std::vector<std::string>& argv, const std::string& stdoutFile = "");
  // First line of standard output, waiting at most ms; "" when none came.
  std::string ReadLine(int ms);
  bool Running();
  void Signal(int sig);
  // Signals (SIGTERM) the child's process group and waits; then SIGKILL to the group if it
  // does not end in time. What is left of the group afterwards is killed too.
  void Stop();
  // Waits for the exit; the exit code, or -1 when it did not end within ms or was killed.
  int Wait(int ms);
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  bool m_reaped = false;
  int m_status = 0;
};

// nginx in the foreground with a configuration of its own in dir: root dir/www, access log
// with the Range header of each request in dir/access.log, request targets in
// dir/requests.log; ".html" files are served as HTML. Locations: "/" unthrottled and
// "/slow/" (the same files) at rateLimit per connection, in small steps so that even the
// first bytes of an answer are paced; "/attachment/" (the same files) sent with
// "Content-Disposition: attachment".
//
// With a certificate (tls), it also listens with TLS on a second port (TlsUrl) over the same
// files, and each side redirects to the other: "/to-https/X" on the plain port answers 301
// with https://127.0.0.1:TLSPORT/X, "/to-http/X" on the TLS port 301 with the plain port's X.
struct NginxTls {
  std::string certificate;  // PEM files
  std::string key;
};

class Nginx {
 public:
  explicit Nginx(const std::string& dir, const std::string& rateLimit = "1m",
                 const NginxTls* tls = nullptr);
  ~Nginx();
  bool ok() const { return m_port != 0; }
  int port() const { return m_port; }
  int tlsPort() const { return m_tlsPort; }
  std::string Url(const std::string& path) const;
  std::string TlsUrl(const std::string& path) const;
  std::string www() const { return m_dir + "/www"; }
  // Lines of the access log: "PATH RANGE STATUS BYTES_SENT".
  std::vector<std::string> AccessLog() const;
  void ClearAccessLog() const;
  // The request target of every request (path and query), one a line.
  std::vector<std::string> RequestUris() const;

 private:
  std::string m_dir;
  int m_port = 0;
  int m_tlsPort = 0;
  ChildProcess m_process;
};

// vsftpd in the foreground with a configuration of its own in dir: anonymous logins (no
// password asked), passive data connections on loopback, files under dir/www, read only.
// Runs as root (vsftpd drops to the "ftp" user for anonymous sessions).
class Vsftpd {
 public:
  explicit Vsftpd(const std::string& dir);
  ~Vsftpd();
  bool ok() const { return m_port != 0; }
  std::string Url(const std::string& path) const;
  std::string www() const { return m_dir + "/www"; }

 private:
  std::string m_dir;
  int m_port = 0;
  ChildProcess m_process;
};

// The test certificates of tests/download/make_test_certs.sh, made in dir (created); false
// when the openssl command line failed.
bool MakeTestCertificates(const std::string& dir);

// tests/servers/fault_http_server.py on two loopback ports.
class FaultServer {
 public:
  FaultServer(const std::string& dataFile, const std::string& logFile,
              const std::vector<std::string>& extraArgs = {});
  bool ok() const { return m_port != 0; }
  int port() const { return m_port; }
  std::string Url(const std::string& path) const;
  // One entry per request: "PATH|RANGE|COOKIE|RAW HEADER".
  std::vector<std::string> Requests() const;

 private:
  std::string m_log;
  int m_port = 0;
  ChildProcess m_process;
};

// Collects every notification of the downloads and transfers it is given to (Listener()).
class NotifyRecorder {
 public:
  NotifyRecorder();
  // The listener to give a download or a transfer; it outlives the recorder while the engine
  // holds it.
  std::shared_ptr<DownloadListener> Listener() const { return m_sink; }
  std::vector<_DownloadNotifyPara> Records() const;
  std::vector<std::string> FileNames() const;
  bool Finished() const;
  int Result() const;  // the DNK_FINISHED value, -1 before
  // Each of the workers 0..workers-1 has reported a range with written bytes.
  bool EveryWorkerWrote(int workers) const;

 private:
  struct Sink : DownloadListener {
    void OnDownloadNotify(const _DownloadNotifyPara& record) override;
    mutable std::mutex lock;
    std::vector<_DownloadNotifyPara> records;
    std::vector<std::string> names;
  };
  std::shared_ptr<Sink> m_sink;
};

// The request of a test download: url into dir (under its own name for ""), over threads
// connections; the other settings as a request has them by default.
inline DownloadRequest RequestFor(const std::string& url, const std::string& dir, int threads,
                                  const std::string& fileName = "") {
  DownloadRequest request;
  request.url.Parse(url);
  request.strSaveDir = dir;
  request.strFileName = fileName;
  request.nThreadCount = threads;
  return request;
}

// Random (incompressible) bytes.
std::string RandomBytes(size_t size, unsigned seed);
void WriteRandomFile(const std::string& path, size_t size, unsigned seed);
// Compares two files chunk by chunk; describes the first difference.
::testing::AssertionResult SameFiles(const std::string& a, const std::string& b);
int FreeLoopbackPort();

// A request for url (split as the engine splits it) with the default settings.
inline DownloadRequest RequestFor(const std::string& url) {
  DownloadRequest request;
  request.url.Parse(url);
  return request;
}

}  // namespace dltest
