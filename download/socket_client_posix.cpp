// CSocketClient on POSIX: BSD sockets, non-blocking, and every wait a poll() on the socket with
// the stop and cancel events' descriptors.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <vector>

#include "download/socket_client.h"
#include "download/socket_client_os.h"
#include "platform/file_utils.h"
#include "platform/ticks.h"
#include "platform/trace.h"
#include "platform/wait_deadline.h"

namespace {

constexpr int kSendFailureLimit = 10;
constexpr uint32_t kSendRetryWaitMs = 100;

int Fd(std::intptr_t fd) { return static_cast<int>(fd); }

}  // namespace

namespace socket_os {

bool ResolveByName(const char* host, uint32_t* networkOrder) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) return false;
  *networkOrder = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(list);
  return true;
}

}  // namespace socket_os

void CSocketClient::CloseSocket() {
  FreeTls();
  if (m_fd >= 0) ::close(Fd(m_fd));
  m_fd = -1;
}

CSocketClient::WaitResult CSocketClient::WaitReady(Want want, platform::Event* other,
                                                   const platform::WaitDeadline& deadline) {
  pollfd fds[3];
  nfds_t count = 0;
  if (other != nullptr) {
    fds[count++] = {other->Fd(), POLLIN, 0};
  } else {
    fds[count++] = {Fd(m_fd), static_cast<short>(want == Want::kRead ? POLLIN : POLLOUT), 0};
  }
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

bool CSocketClient::ConnectHelper(uint32_t address, unsigned short port) {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (m_fd < 0) {
    platform::TraceF("[%d] socket() failed. %s", m_nIndex, GetSystemErrorText(errno).c_str());
    return false;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = address;
  int error = 0;
  if (::connect(Fd(m_fd), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return true;
  error = errno;
  if (error == EINPROGRESS || error == EINTR) {
    switch (WaitSocket(Want::kWrite)) {
      case WaitResult::kReady: {
        socklen_t len = sizeof error;
        if (::getsockopt(Fd(m_fd), SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
        if (error == 0) return true;
        break;
      }
      case WaitResult::kStopped:
      case WaitResult::kCancelled:
        error = EINTR;
        break;
      case WaitResult::kTimedOut:
        error = ETIMEDOUT;
        break;
      case WaitResult::kFailed:
        error = errno;
        break;
    }
  }
  platform::TraceF("[%d] Connect failed. %s", m_nIndex, GetSystemErrorText(error).c_str());
  return false;
}

bool CSocketClient::PlainSendAll(const char* p, int length) {
  int failures = 0;
  while (length > 0) {
    ssize_t sent = -1;
    if (m_fd >= 0) {
      WaitResult w = WaitSocket(Want::kWrite);
      // A cancel, or a peer that takes nothing for the idle time, ends the send for good; the
      // stop event is looked at below.
      if (w == WaitResult::kCancelled || w == WaitResult::kTimedOut) {
        m_bConnected = false;
        return false;
      }
      if (w == WaitResult::kReady)
        sent = ::send(Fd(m_fd), p, static_cast<size_t>(length), MSG_NOSIGNAL);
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

int CSocketClient::PlainReceiveSome(char* buffer, int size, bool blocking) {
  for (;;) {
    ssize_t n = ::recv(Fd(m_fd), buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
      if (size > 0) m_bPeerClosed = true;
      if (blocking || size == 0) break;
      return 0;  // polling: a closed peer reads as "nothing"
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    if (!blocking) return 0;
    if (WaitSocket(Want::kRead) != WaitResult::kReady) break;
  }
  m_bConnected = false;
  return -1;
}

void CSocketClient::WaitAnyReadable(std::initializer_list<CSocketClient*> sockets,
                                    platform::Event* stop, uint32_t ms) {
  std::vector<pollfd> fds;
  for (CSocketClient* socket : sockets) {
    if (socket->m_fd < 0 || socket->m_bPeerClosed) continue;
    fds.push_back({Fd(socket->m_fd), POLLIN, 0});
    fds.push_back({socket->m_cancel.Fd(), POLLIN, 0});
  }
  if (stop != nullptr && stop->Fd() >= 0) fds.push_back({stop->Fd(), POLLIN, 0});
  platform::PollUntil(fds.data(), fds.size(), platform::WaitDeadline(ms));
}

std::string CSocketClient::GetPeerAddress() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (m_fd < 0 || ::getpeername(Fd(m_fd), reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
      sa.sin_family != AF_INET) {
    return "";
  }
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text) == nullptr) return "";
  return text;
}
