// Threads with an end event and a bounded wait.
//
// A thread that outlives the wait is never killed: the owner gives up waiting and the thread
// ends on its own. Everything the thread body can reach must therefore be kept alive by the
// body itself (capture shared_ptr, not raw pointers to the owner's members). The Thread
// object's own state is shared with the running body, so destroying a Thread whose body is
// still running is safe: it detaches.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "platform/event.h"

namespace platform {

class Thread {
 public:
  // Starts body on a new thread; nullptr when the thread cannot be created.
  static std::unique_ptr<Thread> Start(std::function<void()> body);
  ~Thread();  // joins an ended thread, detaches a running one
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // True once the body has returned.
  bool Wait(uint32_t ms);
  bool HasEnded() const;
  // Set (manual reset) when the body has returned and what it captured has been released;
  // usable with WaitAny and poll().
  Event& EndEvent();
  // Stop waiting for this thread for good: it runs on and cleans up after itself.
  void Abandon();

 private:
  struct State;
  explicit Thread(std::shared_ptr<State> state);
  std::shared_ptr<State> m_state;
};

}  // namespace platform
