// Time-outs for the platform layer's own waits and the socket layer's: a deadline on the
// monotonic clock. On POSIX, also a poll() that restarts after a signal with the time that is
// left.
#pragma once

#include <chrono>
#include <cstdint>

#ifndef _WIN32
#include <poll.h>
#endif

namespace platform {

class WaitDeadline {
 public:
  // ms == kInfinite: no deadline.
  explicit WaitDeadline(uint32_t ms);
  // Time left as a poll() time-out: -1 without a deadline, 0 once it has passed, otherwise
  // the milliseconds left rounded up (a wait never ends before its time), at most INT_MAX.
  int PollTimeout() const;
  // Time left for WaitForMultipleObjects and the like: kInfinite (INFINITE) without a
  // deadline, otherwise as PollTimeout.
  uint32_t TimeoutMs() const;
  bool Passed() const;

 private:
  bool m_infinite;
  std::chrono::steady_clock::time_point m_end;
};

#ifndef _WIN32
// poll() until a descriptor is ready or the deadline passes: > 0 ready, 0 timed out, < 0 a
// poll error (errno set). EINTR and time-outs longer than one poll() can take are absorbed.
int PollUntil(pollfd* fds, nfds_t count, const WaitDeadline& deadline);
#endif

}  // namespace platform
