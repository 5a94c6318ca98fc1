// CPostQueue: the tasks posted to a window's main loop, from any thread, run in order on the
// loop's thread. The loop wakes itself its own way (an idle source, a message); the queue says
// when a wake-up is due, so there is at most one on its way at a time.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

class CPostQueue {
 public:
  // Any thread. Queues task unless the queue is closed; when no wake-up is on its way, calls
  // wake (with the queue's lock held, so it must not post) and counts one on its way.
  void Post(std::function<void()> task, const std::function<void()>& wake);
  // The loop's thread, on the wake-up: the tasks waiting now, in order. What they post runs in
  // the next round, so a task that opens a message box does not hold up the others longer
  // than the box stays open. Stops at once when the queue is closed meanwhile.
  void RunPosts();
  // Drops the waiting tasks and refuses later ones. True while a wake-up is still on its way
  // (RunPosts on it runs nothing): a loop that goes away must cancel it.
  bool Close();

 private:
  std::mutex m_mutex;  // guards the three members below
  std::deque<std::function<void()>> m_tasks;
  bool m_closed = false;
  bool m_wakePending = false;
};
