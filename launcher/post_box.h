// A way for threads that may outlive the window to hand work to its main loop: posts go
// through while the window is open and are dropped once it closed, also those already waiting
// in the loop. Threads keep the box alive through a shared_ptr, never the window itself.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "launcher/view.h"
#include "platform/event.h"

class CPostBox : public std::enable_shared_from_this<CPostBox> {
 public:
  // Owned by a shared_ptr (posted tasks hold a share of the box).
  explicit CPostBox(MainLoop* loop) : m_loop(loop) {}

  // Any thread. False (and the task dropped) once the box is closed; a task posted before the
  // close that has not run yet is dropped too.
  bool Post(std::function<void()> task);
  // Loop thread, when the window goes away: later posts are dropped and waiters of
  // RunAndWait are released.
  void Close();
  bool IsClosed();
  // Any thread but the loop's: posts task and waits until it ran or the box closed; false
  // when it never ran.
  bool RunAndWait(std::function<void()> task);

 private:
  std::mutex m_mutex;
  MainLoop* m_loop;
  platform::Event m_closed{true, false};
};
