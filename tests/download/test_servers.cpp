/*
 * Starts helper programs for the download tests (nginx, vsftpd, a Python fault server, a
 * certificate script) and supplies test data helpers. ChildProcess spawns a program in a process
 * group of its own, with pipes on its standard input and output, and reaps it. Each server class
 * writes a configuration under its directory, picks a free loopback port, starts the program and
 * polls until it accepts connections. It retries with a new port up to five times, and a port of 0
 * means the server did not come up. NotifyRecorder's sink appends notifications under a mutex, and
 * every query returns a copy.
 */
#include "tests/download/test_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/support/test_support.h"

// Passed to posix_spawnp so the child inherits the test's environment.
extern char** environ;

namespace dltest {

// Stop closes m_in itself; the check here only covers the output pipe's read end.
ChildProcess::~ChildProcess() {
  Stop();
  if (m_in >= 0) close(m_in);
  if (m_out >= 0) close(m_out);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& stdoutFile) {
  int in[2], out[2];
  // O_CLOEXEC keeps these ends out of other children; dup2 in the child clears the flag on
  // descriptors 0 and 1.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  if (stdoutFile.empty()) {
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  } else {
    // The output pipe still exists, but nothing writes to it, so ReadLine sees end of file and
    // returns "".
    posix_spawn_file_actions_addopen(&fa, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  std::vector<char*> args;
  // posix_spawnp wants non-const char*; the strings of argv outlive the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // A group of its own, so that Stop reaches what the child started too: a wrapper such as
  // `timeout` or `sh -c` must not leave the program under it behind (a sanitizer build can sit
  // stopped in its leak check long after its wrapper was killed).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's group id equal its pid, which the kill(-m_pid, ...) calls in Stop
  // rely on.
  posix_spawnattr_setpgroup(&attr, 0);
  int rc = posix_spawnp(&m_pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop the child's ends, or the child never sees end of file on stdin and
  // ReadLine never sees it on stdout.
  close(in[0]);
  close(out[1]);
  m_in = in[1];
  m_out = out[0];
  // The pipe ends are kept even on failure so the destructor closes them.
  if (rc != 0) {
    m_pid = -1;
    return false;
  }
  m_reaped = false;
  return true;
}

// Reads one byte at a time so nothing after the newline is consumed; "8080\n" gives "8080". A
// partial line cut off by the deadline or end of file is dropped and "" returned.
std::string ChildProcess::ReadLine(int ms) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (m_out >= 0) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) break;
    pollfd p{m_out, POLLIN, 0};
    // A timeout or an interrupted poll loops back and recomputes the time left.
    if (poll(&p, 1, left) <= 0) continue;
    char c;
    if (read(m_out, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return "";
}

bool ChildProcess::Running() {
  if (m_pid <= 0 || m_reaped) return false;
  // The status is kept for Wait; once reaped, the pid is not waited on again.
  pid_t r = waitpid(m_pid, &m_status, WNOHANG);
  if (r == m_pid) m_reaped = true;
  return !m_reaped;
}

void ChildProcess::Signal(int sig) {
  // Only the leader is signalled, not the group as in Stop.
  if (Running()) kill(m_pid, sig);
}

int ChildProcess::Wait(int ms) {
  if (m_pid <= 0) return -1;
  // -1 also when the child ended by a signal, since WIFEXITED is then false.
  testsupport::WaitFor([this] { return !Running(); }, std::chrono::milliseconds(ms));
  if (!m_reaped) return -1;
  return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

void ChildProcess::Stop() {
  // Closing stdin first lets a child that watches its input end by itself.
  if (m_in >= 0) {
    close(m_in);
    m_in = -1;
  }
  if (m_pid <= 0) return;
  const bool running = Running();
  if (running) {
    // A negative pid addresses the whole group.
    kill(-m_pid, SIGTERM);
    if (Wait(5000) == -1 && Running()) {
      kill(-m_pid, SIGKILL);
      Wait(5000);
    }
  }
  // Whatever is left of the group once its leader is gone (the leader's pid cannot have been
  // reused as a group id while members of the group live).
  if (kill(-m_pid, 0) == 0) kill(-m_pid, SIGKILL);
}

// Binding port 0 lets the kernel choose; the socket is closed before returning, so the port may be
// taken again by the time it is used, hence the callers' retries. 0 when the bind or lookup fails.
int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
    port = ntohs(sa.sin_port);
  }
  close(fd);
  return port;
}

namespace {

// A blocking connect that succeeds only while something listens on the port.
bool CanConnect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

// A missing file gives an empty list; a last line without a newline is still returned.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

Nginx::Nginx(const std::string& dir, const std::string& rateLimit, const NginxTls* tls)
    : m_dir(dir) {
  // Errors are ignored, so an existing directory is reused.
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/www").c_str(), 0755);
  mkdir((dir + "/tmp").c_str(), 0755);
  // nginx runs under timeout(1), so it ends even when the test never gets to stop it.
  // Several tests start their own nginx at once: a port taken meanwhile is tried again.
  for (int attempt = 0; attempt < 5 && m_port == 0; ++attempt) {
    int port = FreeLoopbackPort();
    int tlsPort = tls != nullptr ? FreeLoopbackPort() : 0;
    // Both ports come from closed sockets, so the kernel can hand out the same one twice.
    if (tls != nullptr && tlsPort == port) continue;
    // The same locations go into both servers. sendfile_max_chunk makes limit_rate apply in 64k
    // steps, not after one large send.
    std::string slow = "    location /slow/ {\n      alias " + dir + "/www/;\n      limit_rate " +
                       rateLimit + ";\n      sendfile_max_chunk 64k;\n    }\n" +
                       "    location /attachment/ {\n      alias " + dir +
                       "/www/;\n      add_header Content-Disposition attachment;\n    }\n";
    std::ostringstream conf;
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log;\n"
         << "events { worker_connections 512; }\n"
         << "http {\n  log_format ranges '$uri \"$http_range\" $status $bytes_sent';\n"
         << "  access_log " << dir << "/access.log ranges;\n"
         << "  log_format uris '$request_uri';\n"
         << "  access_log " << dir << "/requests.log uris;\n"
         << "  types { text/html html htm; }\n"
         << "  client_body_temp_path " << dir << "/tmp;\n  proxy_temp_path " << dir << "/tmp;\n"
         << "  fastcgi_temp_path " << dir << "/tmp;\n  uwsgi_temp_path " << dir << "/tmp;\n"
         << "  scgi_temp_path " << dir << "/tmp;\n  sendfile on;\n"
         << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << dir << "/www;\n"
         << slow;
    if (tls != nullptr) {
      conf << "    location ~ ^/to-https(/.*)$ {\n      return 301 https://127.0.0.1:" << tlsPort
           << "$1;\n    }\n  }\n"
           << "  server {\n    listen 127.0.0.1:" << tlsPort << " ssl;\n    root " << dir
           << "/www;\n    ssl_certificate " << tls->certificate << ";\n    ssl_certificate_key "
           << tls->key << ";\n    ssl_protocols TLSv1.2 TLSv1.3;\n"
           << slow << "    location ~ ^/to-http(/.*)$ {\n      return 301 http://127.0.0.1:"
           << port << "$1;\n    }\n";
    }
    // Closes the last server block and the http block.
    conf << "  }\n}\n";
    testsupport::WriteFileBytes(dir + "/nginx.conf", conf.str());
    // -e points the error log at dir before the configuration is read; -p makes dir the prefix.
    if (!m_process.Start({"timeout", "600", "nginx", "-c", dir + "/nginx.conf", "-p", dir, "-e",
                          dir + "/error.log"})) {
      break;
    }
    bool up = testsupport::WaitFor(
        [&] {
          // An exit counts as done, so a failed start ends the wait early and the next attempt
          // begins.
          return (CanConnect(port) && (tlsPort == 0 || CanConnect(tlsPort))) ||
                 !m_process.Running();
        },
        std::chrono::seconds(10));
    // up is also true when the process exited, so Running decides between success and a retry.
    if (up && m_process.Running()) {
      m_port = port;
      m_tlsPort = tlsPort;
    } else {
      // Kills what is left before the next port is tried.
      m_process.Stop();
    }
  }
}

Nginx::~Nginx() { m_process.Stop(); }

std::string Nginx::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::string Nginx::TlsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(m_tlsPort) + path;
}

Vsftpd::Vsftpd(const std::string& dir) : m_dir(dir) {
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/www").c_str(), 0755);
  mkdir((dir + "/empty").c_str(), 0755);
  // The anonymous root must not be writable by the session's user.
  chmod((dir + "/www").c_str(), 0755);
  chmod(dir.c_str(), 0755);
  for (int attempt = 0; attempt < 5 && m_port == 0; ++attempt) {
    int port = FreeLoopbackPort();
    std::ostringstream conf;
    conf << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port
         << "\nbackground=NO\nanonymous_enable=YES\nanon_root=" << dir
         << "/www\nno_anon_password=YES\nlocal_enable=NO\nwrite_enable=NO\npasv_enable=YES\n"
         << "pasv_address=127.0.0.1\nftp_username=ftp\nnopriv_user=ftp\nsecure_chroot_dir=" << dir
         << "/empty\nseccomp_sandbox=NO\nxferlog_enable=NO\nmax_clients=200\n"
         << "max_per_ip=200\nvsftpd_log_file=" << dir << "/vsftpd.log\n";
    testsupport::WriteFileBytes(dir + "/vsftpd.conf", conf.str());
    // Under timeout(1), so it ends even when the test never gets to stop it.
    if (!m_process.Start({"timeout", "600", "vsftpd", dir + "/vsftpd.conf"})) break;
    bool up = testsupport::WaitFor([&] { return CanConnect(port) || !m_process.Running(); },
                                   std::chrono::seconds(10));
    if (up && m_process.Running()) {
      m_port = port;
    } else {
      m_process.Stop();
    }
  }
}

Vsftpd::~Vsftpd() { m_process.Stop(); }

std::string Vsftpd::Url(const std::string& path) const {
  return "ftp://127.0.0.1:" + std::to_string(m_port) + path;
}

bool MakeTestCertificates(const std::string& dir) {
  mkdir(dir.c_str(), 0755);
  ChildProcess openssl;
  if (!openssl.Start({"/bin/sh", std::string(QUILLON_SOURCE_DIR) +
                                      "/tests/download/make_test_certs.sh", dir})) {
    return false;
  }
  // Only exit code 0 counts; a timeout or a signal gives -1.
  return openssl.Wait(60000) == 0;
}

std::vector<std::string> Nginx::AccessLog() const { return ReadLines(m_dir + "/access.log"); }

// Truncates the file in place; nginx keeps appending to the same file.
void Nginx::ClearAccessLog() const { testsupport::WriteFileBytes(m_dir + "/access.log", ""); }

std::vector<std::string> Nginx::RequestUris() const { return ReadLines(m_dir + "/requests.log"); }

FaultServer::FaultServer(const std::string& dataFile, const std::string& logFile,
                         const std::vector<std::string>& extraArgs)
    : m_log(logFile) {
  std::vector<std::string> argv = {
      "/usr/bin/python3",
      std::string(QUILLON_SOURCE_DIR) + "/tests/servers/fault_http_server.py",
      "--data",
      dataFile,
      "--log",
      logFile,
      "--lifetime",
      "150"};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  // On a failed spawn m_port stays 0 and ok() is false.
  if (!m_process.Start(argv)) return;
  // The server's first output line is its port; a timeout gives "", which atoi turns into 0.
  std::string line = m_process.ReadLine(15000);
  m_port = atoi(line.c_str());
}

std::string FaultServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<std::string> FaultServer::Requests() const { return ReadLines(m_log); }

// The sink is shared so the engine can keep delivering to it after the recorder is gone.
NotifyRecorder::NotifyRecorder() : m_sink(std::make_shared<Sink>()) {}

void NotifyRecorder::Sink::OnDownloadNotify(const _DownloadNotifyPara& record) {
  std::lock_guard<std::mutex> guard(lock);
  records.push_back(record);
  // For DNK_FILE_NAME, nValue carries a C string pointer; the name is copied into a std::string
  // while the notification is delivered.
  if (record.nKind == DNK_FILE_NAME) names.push_back(reinterpret_cast<const char*>(record.nValue));
}

std::vector<_DownloadNotifyPara> NotifyRecorder::Records() const {
  std::lock_guard<std::mutex> guard(m_sink->lock);
  return m_sink->records;
}

std::vector<std::string> NotifyRecorder::FileNames() const {
  std::lock_guard<std::mutex> guard(m_sink->lock);
  return m_sink->names;
}

bool NotifyRecorder::Finished() const { return Result() != -1; }

// A worker counts only for a DNK_RANGE_DONE with positive nValue and an index in range; other
// indexes are ignored. With 0 workers both vectors are empty and the result is true.
bool NotifyRecorder::EveryWorkerWrote(int workers) const {
  std::vector<bool> wrote(workers, false);
  for (const auto& r : Records()) {
    if (r.nKind == DNK_RANGE_DONE && r.nValue > 0 && r.nIndex >= 0 && r.nIndex < workers)
      wrote[r.nIndex] = true;
  }
  return wrote == std::vector<bool>(workers, true);
}

int NotifyRecorder::Result() const {
  for (const auto& r : Records()) {
    // The first DNK_FINISHED wins if more than one arrived.
    if (r.nKind == DNK_FINISHED) return static_cast<int>(r.nValue);
  }
  return -1;
}

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string bytes(size, '\0');
  size_t i = 0;
  // Size 10: one draw fills bytes 0-7, then two more draws give one byte each. For sizes that are
  // multiples of 8, WriteRandomFile writes the same bytes for the same seed.
  for (; i + 8 <= size; i += 8) {
    uint64_t v = gen();
    memcpy(&bytes[i], &v, 8);
  }
  for (; i < size; ++i) bytes[i] = static_cast<char>(gen());
  return bytes;
}

void WriteRandomFile(const std::string& path, size_t size, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // 65536 values, 512 KiB per write.
  std::vector<uint64_t> block(1 << 16);
  for (size_t left = size; left > 0;) {
    for (auto& v : block) v = gen();
    // Size 1 MiB + 3: two full blocks, then 3 bytes of a third.
    size_t n = std::min(left, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

::testing::AssertionResult SameFiles(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  // When a opened, b is the one that failed.
  if (!fa || !fb) return ::testing::AssertionFailure() << "cannot open " << (fa ? b : a);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  long long offset = 0;
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    std::streamsize na = fa.gcount(), nb = fb.gcount();
    // Only the bytes both reads returned are compared.
    size_t n = static_cast<size_t>(std::min(na, nb));
    for (size_t i = 0; i < n; ++i) {
      if (ba[i] != bb[i]) {
        return ::testing::AssertionFailure() << "files differ at byte " << offset + i;
      }
    }
    // Equal so far, but one file ended first.
    if (na != nb) return ::testing::AssertionFailure() << "sizes differ after byte " << offset + n;
    // na equals nb here, so both files ended together.
    if (na == 0) return ::testing::AssertionSuccess();
    offset += na;
  }
}

}  // namespace dltest
