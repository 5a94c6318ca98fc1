// CSocketClient on POSIX: BSD sockets, non-blocking, and every wait a poll() on the socket with
// the stop and cancel events' descriptors.
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <vector>

#include "download/socket_client.h"
#include "download/socket_client_os.h"
#include "download/socket_sys.h"
#include "platform/file_utils.h"
#include "platform/trace.h"
#include "platform/wait_deadline.h"

namespace {

// Converts the client's stored intptr_t back to the plain int descriptor that the POSIX calls
// take.
int Fd(std::intptr_t fd) { return socket_os::ToSystem(fd); }

}  // namespace

namespace socket_os {

// POSIX sockets need no process-wide start-up, so there is nothing to fail.
bool Started() { return true; }

int LastError() { return errno; }

std::string ErrorText(int code) { return GetSystemErrorText(code); }

Io SendOnce(std::intptr_t socket, const char* data, int length, int* count) {
  // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE failure (kFailed) rather than a
  // SIGPIPE that would end the process.
  const ssize_t sent = ::send(Fd(socket), data, static_cast<size_t>(length), MSG_NOSIGNAL);
  if (sent >= 0) {
    *count = static_cast<int>(sent);
    return Io::kDone;
  }
  // errno is read straight after send, before any other call can overwrite it.
  if (errno == EINTR) return Io::kInterrupted;
  return errno == EAGAIN || errno == EWOULDBLOCK ? Io::kWouldBlock : Io::kFailed;
}

Io ReceiveOnce(std::intptr_t socket, char* buffer, int size, int* count) {
  // MSG_DONTWAIT keeps this receive from blocking, on top of the SOCK_NONBLOCK set at creation.
  const ssize_t n = ::recv(Fd(socket), buffer, static_cast<size_t>(size), MSG_DONTWAIT);
  if (n > 0) {
    *count = static_cast<int>(n);
    return Io::kDone;
  }
  if (n == 0) return Io::kClosed;
  if (errno == EINTR) return Io::kInterrupted;
  return errno == EAGAIN || errno == EWOULDBLOCK ? Io::kWouldBlock : Io::kFailed;
}

}  // namespace socket_os

// The TLS session is freed before its descriptor closes; m_fd becomes -1, so a second call leaves
// every descriptor alone.
void CSocketClient::CloseSocket() {
  FreeTls();
  if (m_fd >= 0) ::close(Fd(m_fd));
  m_fd = -1;
}

CSocketClient::WaitResult CSocketClient::WaitReady(Want want, platform::Event* other,
                                                   const platform::WaitDeadline& deadline) {
  // The slots are fixed: 0 is the socket or the other event, 1 is cancel, 2 is stop. The checks
  // below depend on this order, so a cancel wins over a stop, and both win over readiness or a
  // time-out.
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
  // Zero means the deadline passed with nothing signalled; IdleTimedOut chooses the result.
  if (r == 0) return IdleTimedOut();
  return WaitResult::kReady;  // readable, writable, or an error the next call will report
}

bool CSocketClient::ConnectHelper(uint32_t address, unsigned short port) {
  // With the socket non-blocking, connect returns EINPROGRESS instead of blocking, so the wait
  // below can honour stop, cancel and the deadline.
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (m_fd < 0) {
    platform::TraceF("[%d] socket() failed. %s", m_nIndex, GetSystemErrorText(errno).c_str());
    return false;
  }
  const sockaddr_in sa = socket_os::Ipv4(address, port);
  if (::connect(Fd(m_fd), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return true;
  int error = errno;
  // An interrupted connect still completes in the background, so EINTR is waited on just like
  // EINPROGRESS.
  if (error == EINPROGRESS || error == EINTR) {
    switch (WaitSocket(Want::kWrite)) {
      case WaitResult::kReady: {
        socklen_t len = sizeof error;
        // Once the socket is writable, SO_ERROR holds the connect's outcome; a refused connection,
        // for example, gives ECONNREFUSED, which is traced below.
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

// Each open connection whose peer has not closed adds its socket and its cancel event. The wait
// ends at the first readable descriptor or after ms, and the caller then reads every connection
// itself.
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
