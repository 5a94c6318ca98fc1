// The controller's timers. Each timer is an object that carries its own handler, owned by the
// phase that starts it, so a tick goes straight to its owner. They share the loop's single
// timer handler through CTimerSet, which finds the timer by its id; ids only have to differ.
// Loop thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "launcher/view.h"

enum ControllerTimer {
  TIMER_CHECK = 1,          // an update check is due (first at start-up, then for a retry)
  TIMER_CHECK_START = 3,    // the short pause before the check starts
  TIMER_SIZE_RETRY = 4,     // the pause before a size query is repeated
  TIMER_UPDATED_PAUSE = 5,  // the pause between the two texts at the end of an update
  TIMER_FADE = 11,          // the window's fade-in steps
  TIMER_WATCHDOG = 19,      // looks for a server query that has run too long
  TIMER_LAUNCH_WAIT = 99,   // the Loading splash's steps and the wait for the game client
};

class CTimer;

class CTimerSet {
 public:
  // Becomes the loop's timer handler.
  explicit CTimerSet(MainLoop& loop);
  ~CTimerSet();
  CTimerSet(const CTimerSet&) = delete;
  CTimerSet& operator=(const CTimerSet&) = delete;

 private:
  friend class CTimer;
  void Dispatch(int id);

  MainLoop& m_loop;
  std::map<int, CTimer*> m_timers;
};

class CTimer {
 public:
  enum Kind {
    kRepeating,
    kOneShot,  // stops itself before its handler runs
  };
  CTimer(CTimerSet& set, ControllerTimer id, Kind kind, std::function<void()> onTick);
  ~CTimer();
  CTimer(const CTimer&) = delete;
  CTimer& operator=(const CTimer&) = delete;

  // Starts the timer with the period, or starts it again from now when it runs.
  void Start(uint32_t periodMs);
  void Stop();

 private:
  friend class CTimerSet;
  void Tick();

  CTimerSet& m_set;
  ControllerTimer m_id;
  Kind m_kind;
  std::function<void()> m_onTick;
};
