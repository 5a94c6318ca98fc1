#include "platform/wait_deadline.h"

#include <cerrno>

namespace platform {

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
