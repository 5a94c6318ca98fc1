#include "tests/download/ftp_fake_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>

namespace dltest {

namespace {

// Pause between two packets of one scripted reply, so that they arrive separately.
constexpr int kPacketGapMs = 60;
// Each poll waits at most this long, so the thread notices a stop within about 100 ms.
constexpr int kPollMs = 100;
constexpr int kDataAcceptMs = 5000;

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Returns the listening socket or -1; port 0 lets the kernel pick a free port, which PortOf reads
// back.
int Listen(const char* address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &sa.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Returns 0 on failure, which ok() reports as a server that did not start.
int PortOf(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

// Loops because send may take only part of the bytes; MSG_NOSIGNAL makes a closed peer an error
// return instead of SIGPIPE.
void SendAllBytes(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the client has closed: it had what it wanted
    sent += static_cast<size_t>(n);
  }
}

// The search resumes after the inserted text, so a replacement that contains from is never scanned
// again.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// Each step needs the one before; if any fails, m_port stays 0, no thread starts and ok() is
// false.
FtpFakeServer::FtpFakeServer(FtpFakeScript script, int lifetimeMs)
    : m_script(std::move(script)), m_deadlineMs(NowMs() + lifetimeMs) {
  if (pipe2(m_wake, O_CLOEXEC) != 0) return;
  m_listener = Listen("127.0.0.1", 0);
  if (m_listener < 0) return;
  m_port = PortOf(m_listener);
  m_thread = std::thread([this] { Run(); });
}

// Closing the write end is what stops the thread, and the thread must be joined before the
// descriptors it still polls are closed.
FtpFakeServer::~FtpFakeServer() {
  if (m_wake[1] >= 0) close(m_wake[1]);
  if (m_thread.joinable()) m_thread.join();
  if (m_wake[0] >= 0) close(m_wake[0]);
  if (m_listener >= 0) close(m_listener);
}

std::string FtpFakeServer::Url(const std::string& path) const {
  return "ftp://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<std::string> FtpFakeServer::Commands() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_commands;
}

bool FtpFakeServer::Expired() const {
  if (NowMs() >= m_deadlineMs) return true;
  pollfd p{m_wake[0], POLLIN, 0};
  return poll(&p, 1, 0) > 0;  // the write end closed: the owner wants the server gone
}

void FtpFakeServer::Run() {
  while (!Expired()) {
    pollfd p{m_listener, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    int control = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (control < 0) continue;
    int one = 1;
    setsockopt(control, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The session number is the count of ended sessions, so the first connection is session 0.
    Serve(control, m_sessionsEnded.load());
    close(control);
    ++m_sessionsEnded;
  }
}

// A pause precedes every packet after the first so that the client receives them apart; a short
// send ends the session.
bool FtpFakeServer::SendPackets(int fd, const std::vector<std::string>& packets, int p1, int p2) {
  for (size_t i = 0; i < packets.size(); ++i) {
    if (i > 0) poll(nullptr, 0, kPacketGapMs);
    std::string text = Replace(Replace(packets[i], "{p1}", std::to_string(p1)), "{p2}",
                               std::to_string(p2));
    if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
      return false;
  }
  return true;
}

// Returns one line without its CR LF and keeps later bytes in pending, so several commands in one
// packet are served in turn; returns false on close, error or expiry.
bool FtpFakeServer::ReadLine(int fd, std::string& pending, std::string& line) {
  for (;;) {
    size_t end = pending.find("\r\n");
    if (end != std::string::npos) {
      line = pending.substr(0, end);
      pending.erase(0, end + 2);
      return true;
    }
    if (Expired()) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<size_t>(n));
  }
}

void FtpFakeServer::DrainUntilClosed(int control, std::string& pending) {
  std::string line;
  while (ReadLine(control, pending, line)) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_commands.push_back(line);
  }
}

void FtpFakeServer::Serve(int control, int session) {
  if (!SendPackets(control, m_script.greeting)) return;
  std::string pending, line;
  int dataListener = -1, decoyListener = -1;
  long long restOffset = 0;
  auto closeListeners = [&] {
    if (dataListener >= 0) close(dataListener);
    if (decoyListener >= 0) close(decoyListener);
    dataListener = decoyListener = -1;
  };
  while (ReadLine(control, pending, line)) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_commands.push_back(line);
    }
    std::string verb = line.substr(0, line.find(' '));
    for (char& c : verb) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::string arg = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
    // With silentSessions 1, session 0 falls silent at silentAfter and session 1 is served in
    // full, so a client's retry can succeed.
    if (verb == m_script.silentAfter && session < m_script.silentSessions) {
      DrainUntilClosed(control, pending);
      break;
    }
    auto rule = m_script.replies.find(verb);
    if (rule == m_script.replies.end()) {
      if (!SendPackets(control, {"502 not implemented\r\n"})) break;
      continue;
    }
    const std::vector<std::string>& packets = rule->second;
    if (verb == "REST") restOffset = atoll(arg.c_str());
    // The port goes out as high and low byte: 50000 gives p1 195 and p2 80, since 195 * 256 + 80 =
    // 50000.
    if (verb == "PASV") {
      closeListeners();
      dataListener = Listen("127.0.0.1", 0);
      int port = dataListener >= 0 ? PortOf(dataListener) : 0;
      if (!m_script.decoyAddress.empty()) decoyListener = Listen(m_script.decoyAddress.c_str(), port);
      if (!SendPackets(control, packets, port / 256, port % 256)) break;
      continue;
    }
    if (!SendPackets(control, packets)) break;
    bool opening = !packets.empty() && (packets.front().compare(0, 3, "150") == 0 ||
                                        packets.front().compare(0, 3, "125") == 0);
    if ((verb == "LIST" || verb == "RETR") && opening && dataListener >= 0) {
      std::string bytes = m_script.listing;
      if (verb == "RETR") {
        // A negative offset counts as 0; an offset at or past the end sends nothing.
        size_t from = static_cast<size_t>(std::max(0LL, restOffset));
        bytes = from < m_script.file.size() ? m_script.file.substr(from) : "";
      }
      int data = ServeData(bytes, dataListener, decoyListener);
      closeListeners();
      // No 226 ever comes; only the client closing the control connection ends the session.
      if (data >= 0 && verb == "LIST" && m_script.holdListing) {
        DrainUntilClosed(control, pending);
        close(data);
        break;
      }
      if (data >= 0 && verb == "LIST" && m_script.closingReplyAfterClientClose) {
        shutdown(data, SHUT_WR);
        WaitForPeerClose(data);
      }
      if (data >= 0) close(data);
      if (data >= 0 && !SendPackets(control, {"226 transfer complete\r\n"})) break;
    }
  }
  closeListeners();
}

void FtpFakeServer::WaitForPeerClose(int fd) {
  while (!Expired()) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    char buffer[4096];
    if (recv(fd, buffer, sizeof buffer, 0) <= 0) return;
  }
}

// When both listeners are ready the decoy is taken; the caller gets the accepted descriptor and
// closes it.
int FtpFakeServer::ServeData(const std::string& bytes, int dataListener, int decoyListener) {
  long long until = NowMs() + kDataAcceptMs;
  while (NowMs() < until && !Expired()) {
    pollfd p[2] = {{dataListener, POLLIN, 0}, {decoyListener, POLLIN, 0}};
    if (poll(p, decoyListener >= 0 ? 2 : 1, kPollMs) <= 0) continue;
    bool decoy = decoyListener >= 0 && (p[1].revents & POLLIN);
    int fd = accept4(decoy ? decoyListener : dataListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (decoy) ++m_decoyConnections;
    SendAllBytes(fd, decoy ? m_script.decoyFile : bytes);
    return fd;
  }
  return -1;
}

}  // namespace dltest
