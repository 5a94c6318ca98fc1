#include "platform/wait_deadline.h"

#include <cerrno>
#include <climits>

#include "platform/event.h"

namespace platform {

WaitDeadline::WaitDeadline(uint32_t ms)
    : m_infinite(ms == kInfinite),
      m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {}

int WaitDeadline::PollTimeout() const {
  if (m_infinite) return -1;
  auto left = m_end - std::chrono::steady_clock::now();
  if (left <= left.zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

bool WaitDeadline::Passed() const {
  return !m_infinite && std::chrono::steady_clock::now() >= m_end;
}

int PollUntil(pollfd* fds, nfds_t count, const WaitDeadline& deadline) {
  for (;;) {
    int r = ::poll(fds, count, deadline.PollTimeout());
    if (r < 0 && errno == EINTR) continue;
    // A time-out longer than INT_MAX ms is waited in pieces.
    if (r == 0 && !deadline.Passed()) continue;
    return r;
  }
}

}  // namespace platform
