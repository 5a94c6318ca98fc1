// The terminal front end's main loop: posted tasks and periodic timers on one thread, message
// boxes printed to stderr.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/view.h"
#include "platform/event.h"

class CTermMainLoop : public MainLoop {
 public:
  CTermMainLoop();

  // Runs until Quit(). Call on the thread that owns the loop (the one that constructed it).
  void Run();

  void Post(std::function<void()> task) override;
  void SetTimer(int id, uint32_t periodMs) override;
  void KillTimer(int id) override;
  void SetTimerHandler(std::function<void(int id)> handler) override;
  // Prints "caption: text" (UTF-8) on stderr and returns at once, as if OK had been pressed.
  void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                  bool emptyCaption) override;
  void Quit() override;
  bool IsLoopThread() const override;

  int MessagesShown() const { return m_messagesShown; }

 private:
  struct Timer {
    uint32_t period;
    uint32_t due;  // tick of the next run
  };

  std::thread::id m_owner;
  std::mutex m_mutex;  // guards m_tasks and m_quit
  std::deque<std::function<void()>> m_tasks;
  bool m_quit = false;
  platform::Event m_wake{false, false};
  std::map<int, Timer> m_timers;  // loop thread only
  std::function<void(int)> m_timerHandler;
  int m_messagesShown = 0;
};
