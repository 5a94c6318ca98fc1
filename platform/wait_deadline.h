// Time-outs for poll(): a deadline on the monotonic clock, and a poll() that restarts after
// a signal with the time that is left. For the platform layer's own waits.
#pragma once

#include <poll.h>
#include <chrono>
#include <cstdint>

namespace platform {

class WaitDeadline {
 public:
  // ms == kInfinite: no deadline.
  explicit WaitDeadline(uint32_t ms);
  // Time left as a poll() time-out: -1 without a deadline, 0 once it has passed, otherwise
  // the milliseconds left rounded up (a wait never ends before its time), at most INT_MAX.
  int PollTimeout() const;
  bool Passed() const;

 private:
  bool m_infinite;
  std::chrono::steady_clock::time_point m_end;
};

// poll() until a descriptor is ready or the deadline passes: > 0 ready, 0 timed out, < 0 a
// poll error (errno set). EINTR and time-outs longer than one poll() can take are absorbed.
int PollUntil(pollfd* fds, nfds_t count, const WaitDeadline& deadline);

}  // namespace platform
