/*
 * A deadline fixed at construction on steady_clock, read back as the time left in the forms that
 * poll() and Win32 waits take.
 */
#include "platform/wait_deadline.h"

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
  // ceil rounds 1.2 ms left up to 2, so a wait never returns before the deadline.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

uint32_t WaitDeadline::TimeoutMs() const {
  const int ms = PollTimeout();
  return ms < 0 ? kInfinite : static_cast<uint32_t>(ms);
}

// Without a deadline the wait never counts as passed.
bool WaitDeadline::Passed() const {
  return !m_infinite && std::chrono::steady_clock::now() >= m_end;
}

}  // namespace platform
