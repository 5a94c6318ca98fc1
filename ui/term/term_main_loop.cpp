/*
 * Runs a single-threaded event loop. Post queues tasks under a mutex from any thread and sets a
 * wake event. Run drains that queue, then fires due timers through one shared handler, then sleeps
 * on the event until the nearest timer is due. Timers live in a map touched only by the loop
 * thread. Quit sets a flag and drops queued tasks, and Run checks that flag after each task and
 * each timer callback. MessageBox prints to stderr and never blocks.
 */
#include "ui/term/term_main_loop.h"

#include <cstdio>
#include <vector>

#include "platform/encoding.h"
#include "platform/ticks.h"

CTermMainLoop::CTermMainLoop() : m_owner(std::this_thread::get_id()) {}

bool CTermMainLoop::IsLoopThread() const { return std::this_thread::get_id() == m_owner; }

void CTermMainLoop::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // After Quit, posts are dropped, so the deque stays empty and Run leaves at its next check.
    if (m_quit) return;
    m_tasks.push_back(std::move(task));
  }
  // The event is set outside the lock; it wakes Run even from a wait with no timeout.
  m_wake.Set();
}

void CTermMainLoop::SetTimer(int id, uint32_t periodMs) {
  // The first run comes one full period from now; setting an existing id again restarts its
  // period.
  m_timers[id] = Timer{periodMs, platform::GetTickMs() + periodMs};
}

void CTermMainLoop::KillTimer(int id) { m_timers.erase(id); }

void CTermMainLoop::SetTimerHandler(std::function<void(int id)> handler) {
  m_timerHandler = std::move(handler);
}

void CTermMainLoop::MessageBox(const std::string& text, const std::string& caption,
                               MessageIcon icon, bool /*emptyCaption*/) {
  ++m_messagesShown;
  std::string title = caption.empty() ? std::string("Quillon") : platform::GbkToUtf8Lossy(caption);
  if (icon == MessageIcon::Error) title += " (error)";
  fprintf(stderr, "[%s] %s\n", title.c_str(), platform::GbkToUtf8Lossy(text).c_str());
  fflush(stderr);
}

void CTermMainLoop::Quit() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_quit = true;
  m_tasks.clear();
}

void CTermMainLoop::Run() {
  for (;;) {
    // Posted tasks first, in order; a task may quit the loop.
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_quit) return;
        if (m_tasks.empty()) break;
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
      }
      task();
    }
    // Then every timer that is due, once each.
    uint32_t now = platform::GetTickMs();
    // Ids are collected first because the handler may call SetTimer or KillTimer, which would
    // invalidate map iterators.
    std::vector<int> due;
    for (const auto& [id, timer] : m_timers) {
      // This is a wrap-safe comparison: with due 0xFFFFFFF0 and now 0x10, now - due is 0x20, so
      // the timer counts as due.
      if (static_cast<int32_t>(now - timer.due) >= 0) due.push_back(id);
    }
    for (int id : due) {
      auto it = m_timers.find(id);
      if (it == m_timers.end()) continue;  // killed by an earlier tick
      // The timer is rescheduled from the current tick before the handler runs, so a late timer
      // fires once rather than catching up. A SetTimer inside the handler overrides this.
      it->second.due = platform::GetTickMs() + it->second.period;
      if (m_timerHandler) m_timerHandler(id);
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_quit) return;
    }
    // Sleep until the next timer or a post.
    uint32_t wait = platform::kInfinite;
    now = platform::GetTickMs();
    for (const auto& [id, timer] : m_timers) {
      int32_t left = static_cast<int32_t>(timer.due - now);
      // An overdue timer gives a wait of 0, so Wait returns at once; with no timers, only a Post
      // wakes the loop.
      uint32_t ms = left > 0 ? static_cast<uint32_t>(left) : 0;
      if (ms < wait) wait = ms;
    }
    m_wake.Wait(wait);
  }
}
