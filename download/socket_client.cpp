#include "download/socket_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/text_utils.h"
#include "platform/file_utils.h"
#include "download/framing.h"
#include "platform/thread.h"
#include "platform/ticks.h"
#include "platform/trace.h"
#include "platform/wait_deadline.h"

namespace {

constexpr int kSendFailureLimit = 10;
constexpr uint32_t kSendRetryWaitMs = 100;

// First IPv4 address of a name, through the system's resolver.
bool ResolveByName(const char* host, in_addr* out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) return false;
  *out = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
  freeaddrinfo(list);
  return true;
}

std::atomic<CSocketClient::ResolveProc> g_resolver{&ResolveByName};

// One name lookup, shared by the socket that waits for it and the thread that makes it: a
// socket that gives up (stop, cancel, idle time-out) lets go of its share, and the thread,
// which may stay blocked in the resolver for minutes, ends later touching only this.
struct Lookup {
  std::string host;
  std::mutex lock;
  bool ok = false;
  in_addr address{};
};

}  // namespace

void CSocketClient::SetResolver(ResolveProc proc) {
  g_resolver.store(proc != nullptr ? proc : &ResolveByName);
}

CSocketClient::CSocketClient() = default;

CSocketClient::~CSocketClient() { CloseSocket(); }

void CSocketClient::CloseSocket() {
  FreeTls();
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

void CSocketClient::CloseConnection() {
  CloseSocket();
  m_bConnected = false;
}

void CSocketClient::CancelBlockingCall() { m_cancel.Set(); }

CSocketClient::WaitResult CSocketClient::WaitReady(int fd, short events,
                                                   const platform::WaitDeadline& deadline) {
  pollfd fds[3];
  nfds_t count = 0;
  fds[count++] = {fd, events, 0};
  fds[count++] = {m_cancel.Fd(), POLLIN, 0};
  if (m_hStopEvent != nullptr) fds[count++] = {m_hStopEvent->Fd(), POLLIN, 0};
  int r = platform::PollUntil(fds, count, deadline);
  if (r < 0) return WaitResult::kFailed;
  if (fds[1].revents & POLLIN) return WaitResult::kCancelled;
  if (count > 2 && (fds[2].revents & POLLIN)) return WaitResult::kStopped;
  if (r == 0) {
    m_bTimedOut = true;
    platform::TraceF("[%d] Nothing happened for %u ms", m_nIndex, m_nIdleTimeoutMs);
    return WaitResult::kTimedOut;
  }
  return WaitResult::kReady;  // readable, writable, or an error the next call will report
}

CSocketClient::WaitResult CSocketClient::WaitSocket(short events) {
  return WaitReady(m_fd, events, platform::WaitDeadline(m_nIdleTimeoutMs));
}

bool CSocketClient::Resolve(const char* host, in_addr* out,
                            const platform::WaitDeadline& deadline) {
  if (inet_pton(AF_INET, host, out) == 1) return true;
  auto lookup = std::make_shared<Lookup>();
  lookup->host = host;
  ResolveProc resolve = g_resolver.load();
  std::unique_ptr<platform::Thread> thread = platform::Thread::Start([lookup, resolve] {
    in_addr address{};
    bool ok = resolve(lookup->host.c_str(), &address);
    std::lock_guard<std::mutex> lock(lookup->lock);
    lookup->ok = ok;
    lookup->address = address;
  });
  if (!thread) {
    platform::TraceF("[%d] No thread for the name lookup", m_nIndex);
    return false;
  }
  // A lookup that has not ended is left to end on its own when the handle goes.
  if (WaitReady(thread->EndEvent().Fd(), POLLIN, deadline) != WaitResult::kReady) return false;
  std::lock_guard<std::mutex> lock(lookup->lock);
  *out = lookup->address;
  return lookup->ok;
}

bool CSocketClient::ConnectTo(const char* host, unsigned short port) {
  if (host == nullptr || *host == '\0' || port == 0) return false;
  CloseConnection();
  m_bTimedOut = false;
  m_bPeerClosed = false;
  // A cancel belongs to the connection it was aimed at; a stop of the owner stays in force
  // through the stop event.
  m_cancel.Reset();
  platform::TraceF("[%d] Connecting to %s:%u", m_nIndex, host, port);
  in_addr address{};
  if (!Resolve(host, &address, platform::WaitDeadline(m_nIdleTimeoutMs))) {
    platform::TraceF("[%d] Cannot resolve %s", m_nIndex, host);
    return false;
  }
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (m_fd < 0) {
    platform::TraceF("[%d] socket() failed. %s", m_nIndex, GetSystemErrorText(errno).c_str());
    return false;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr = address;
  m_bConnected = ConnectHelper(sa);
  if (!m_bConnected) {
    platform::TraceF("[%d] Connect to %s:%u failed. %s", m_nIndex, host, port,
                     GetSystemErrorText(errno).c_str());
    CloseSocket();
  }
  return m_bConnected;
}

bool CSocketClient::ConnectHelper(const sockaddr_in& address) {
  if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    return true;
  if (errno != EINPROGRESS && errno != EINTR) return false;
  for (;;) {
    switch (WaitSocket(POLLOUT)) {
      case WaitResult::kReady: {
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return false;
        errno = error;
        return error == 0;
      }
      case WaitResult::kStopped:
      case WaitResult::kCancelled:
        errno = EINTR;
        return false;
      case WaitResult::kTimedOut:
        errno = ETIMEDOUT;
        return false;
      case WaitResult::kFailed:
        return false;
    }
  }
}

bool CSocketClient::SendAll(const void* data, int length) {
  if (data == nullptr || length < 1) return true;
  m_bTimedOut = false;
  if (m_ssl != nullptr) return TlsSendAll(static_cast<const char*>(data), length);
  const char* p = static_cast<const char*>(data);
  int failures = 0;
  while (length > 0) {
    ssize_t sent = -1;
    if (m_fd >= 0) {
      WaitResult w = WaitSocket(POLLOUT);
      // A cancel, or a peer that takes nothing for the idle time, ends the send for good; the
      // stop event is looked at below.
      if (w == WaitResult::kCancelled || w == WaitResult::kTimedOut) {
        m_bConnected = false;
        return false;
      }
      if (w == WaitResult::kReady)
        sent = ::send(m_fd, p, static_cast<size_t>(length), MSG_NOSIGNAL);
      if (sent < 0 && (errno == EAGAIN || errno == EINTR) && w == WaitResult::kReady) continue;
    }
    if (sent < 0) {
      if (++failures > kSendFailureLimit) {
        platform::TraceF("[%d] Send failed. %s", m_nIndex, GetSystemErrorText(errno).c_str());
        m_bConnected = false;
        return false;
      }
      if (m_hStopEvent != nullptr) {
        if (m_hStopEvent->Wait(kSendRetryWaitMs)) return false;
      } else {
        platform::SleepMs(kSendRetryWaitMs);
      }
      continue;
    }
    failures = 0;
    p += sent;
    length -= static_cast<int>(sent);
  }
  return true;
}

bool CSocketClient::SendCommand(const char* format, ...) {
  std::vector<char> buffer(kBlockSize, '\0');
  va_list args;
  va_start(args, format);
  vsnprintf(buffer.data(), buffer.size(), format, args);
  va_end(args);
  int length = static_cast<int>(strnlen(buffer.data(), buffer.size() - 1));
  // FTP commands carry a password in PASS; it never reaches the trace.
  if (strncmp(buffer.data(), "PASS ", 5) == 0) {
    platform::TraceF("[%d] > PASS ****", m_nIndex);
  } else {
    platform::TraceF("[%d] > %.*s", m_nIndex, length, buffer.data());
  }
  return SendAll(buffer.data(), length);
}

int CSocketClient::ReceiveSome(void* buffer, int size, bool blocking) {
  m_bTimedOut = false;
  if (buffer == nullptr || size < 0) return -1;
  if (m_fd < 0) {
    m_bConnected = false;
    return -1;
  }
  if (m_ssl != nullptr) return TlsReceiveSome(static_cast<char*>(buffer), size, blocking);
  for (;;) {
    ssize_t n = ::recv(m_fd, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
      if (size > 0) m_bPeerClosed = true;
      if (blocking || size == 0) break;
      return 0;  // polling: a closed peer reads as "nothing"
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    if (!blocking) return 0;
    if (WaitSocket(POLLIN) != WaitResult::kReady) break;
  }
  m_bConnected = false;
  return -1;
}

void CSocketClient::WaitAnyReadable(std::initializer_list<CSocketClient*> sockets,
                                    platform::Event* stop, uint32_t ms) {
  std::vector<pollfd> fds;
  for (CSocketClient* socket : sockets) {
    if (socket->m_fd < 0 || socket->m_bPeerClosed) continue;
    fds.push_back({socket->m_fd, POLLIN, 0});
    fds.push_back({socket->m_cancel.Fd(), POLLIN, 0});
  }
  if (stop != nullptr && stop->Fd() >= 0) fds.push_back({stop->Fd(), POLLIN, 0});
  platform::PollUntil(fds.data(), fds.size(), platform::WaitDeadline(ms));
}

int CSocketClient::ReadReply(std::string* line, bool blocking) {
  if (line != nullptr) line->clear();
  std::vector<char> buffer(kBlockSize);
  std::string_view received;
  for (;;) {
    std::string text;
    // A line longer than one receive block is not a reply line this engine can use.
    switch (TakeReplyLine(m_strPending, received, kBlockSize, &text)) {
      case ReplyLineStatus::kLine:
        if (text.empty()) {
          platform::TraceF("[%d] Empty reply line", m_nIndex);
          return -1;
        }
        platform::TraceF("[%d] < %s", m_nIndex, text.c_str());
        if (line != nullptr) *line = text;
        return atoi(GetReplyCode(text.c_str()).c_str());
      case ReplyLineStatus::kTooLong:
        platform::TraceF("[%d] Reply line too long", m_nIndex);
        return -1;
      case ReplyLineStatus::kIncomplete:
        break;
    }
    int n = ReceiveSome(buffer.data(), kBlockSize, blocking);
    if (n == 0) return 0;
    if (n < 0) {
      platform::TraceF("[%d] Receive of a reply failed", m_nIndex);
      return -1;
    }
    received = std::string_view(buffer.data(), static_cast<size_t>(n));
  }
}

std::string CSocketClient::GetPeerAddress() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (m_fd < 0 || ::getpeername(m_fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
      sa.sin_family != AF_INET) {
    return "";
  }
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text) == nullptr) return "";
  return text;
}

bool CSocketClient::ExpectReply(int code, std::string* line) {
  return ReadReply(line, true) == code;
}

std::string CSocketClient::GetReplyCode(const char* line) {
  if (line == nullptr) return "";
  std::string text = TrimBlanks(line);
  size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return text.substr(0, n);
}

bool CSocketClient::ParsePassiveReply(const char* reply, std::string& address,
                                      unsigned short& port) {
  if (reply == nullptr) return false;
  const char* open = strchr(reply, '(');
  if (open == nullptr) return false;
  std::string rest = open + 1;
  int high = 0;
  int fields = 0;
  for (;;) {
    size_t comma = rest.find(',');
    if (comma == std::string::npos) break;
    std::string field = TrimBlanks(rest.substr(0, comma));
    rest.erase(0, comma + 1);
    ++fields;
    if (fields <= 4) {
      if (!address.empty()) address += ".";
      address += field;
    } else if (fields == 5) {
      high = atoi(field.c_str());
    } else {
      return false;  // a seventh field
    }
  }
  if (fields != 5) return false;
  int low = atoi(rest.substr(0, rest.find(')')).c_str());
  // The fields are not checked as numbers: any value gives the port it names modulo 65,536,
  // computed without a signed overflow.
  port = static_cast<unsigned short>(static_cast<unsigned>(high) * 256u +
                                     static_cast<unsigned>(low));
  return true;
}
