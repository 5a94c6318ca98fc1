#include "platform/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>

#include "platform/wait_deadline.h"

namespace platform {

// The eventfd counter is non-zero exactly while the event is set. A read drains the whole
// counter, which is why several Set() calls before a wait count once.

Event::Event(bool manualReset, bool initiallySet) : m_manual(manualReset) {
  m_fd = ::eventfd(initiallySet ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Event::~Event() {
  if (m_fd >= 0) ::close(m_fd);
}

void Event::Set() {
  if (m_fd < 0) return;
  uint64_t one = 1;
  // EAGAIN would mean the counter is at its maximum: the event is set either way.
  while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool Event::IsValid() const { return m_fd >= 0; }

void Event::Reset() { TryConsume(); }

bool Event::TryConsume() {
  if (m_fd < 0) return false;
  uint64_t value;
  for (;;) {
    ssize_t n = ::read(m_fd, &value, sizeof value);
    if (n == static_cast<ssize_t>(sizeof value)) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;  // EAGAIN: not set, or another waiter took it first
  }
}

bool Event::Wait(uint32_t ms) {
  if (m_fd < 0) return false;
  WaitDeadline deadline(ms);
  pollfd p{m_fd, POLLIN, 0};
  for (;;) {
    if (PollUntil(&p, 1, deadline) <= 0) return false;
    // Every waiter wakes; for an auto-reset event only the one whose read succeeds is
    // released, the others wait on for the rest of their time.
    if (m_manual || TryConsume()) return true;
  }
}

bool Event::IsSet() const {
  if (m_fd < 0) return false;
  pollfd p{m_fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & POLLIN) != 0;
}

int WaitAny(const std::vector<Event*>& events, uint32_t ms) {
  if (events.empty()) return kWaitFailed;
  std::vector<pollfd> fds;
  fds.reserve(events.size());
  for (Event* e : events) {
    if (e == nullptr || e->Fd() < 0) return kWaitFailed;
    fds.push_back({e->Fd(), POLLIN, 0});
  }
  WaitDeadline deadline(ms);
  for (;;) {
    int r = PollUntil(fds.data(), fds.size(), deadline);
    if (r < 0) return kWaitFailed;
    if (r == 0) return kWaitTimeout;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents & POLLNVAL) return kWaitFailed;
      if (!(fds[i].revents & POLLIN)) continue;
      // The lowest set index wins; an auto-reset event another waiter emptied first does not.
      if (events[i]->IsManualReset() || events[i]->Wait(0)) return static_cast<int>(i);
    }
  }
}

}  // namespace platform
