/*
 * Sends the loop's single timer callback on to the CTimer registered under the tick's id; each
 * CTimer adds itself to the set's map when built and removes itself when destroyed.
 */
#include "launcher/controller_timer.h"

CTimerSet::CTimerSet(MainLoop& loop) : m_loop(loop) {
  m_loop.SetTimerHandler([this](int id) { Dispatch(id); });
}

CTimerSet::~CTimerSet() {
  // The loop outlives the controller: a tick that is still due must find nothing.
  m_loop.SetTimerHandler([](int) {});
}

void CTimerSet::Dispatch(int id) {
  auto it = m_timers.find(id);
  if (it != m_timers.end()) it->second->Tick();
}

CTimer::CTimer(CTimerSet& set, ControllerTimer id, Kind kind, std::function<void()> onTick)
    : m_set(set), m_id(id), m_kind(kind), m_onTick(std::move(onTick)) {
  m_set.m_timers[m_id] = this;
}

CTimer::~CTimer() { m_set.m_timers.erase(m_id); }

void CTimer::Start(uint32_t periodMs) { m_set.m_loop.SetTimer(m_id, periodMs); }

void CTimer::Stop() { m_set.m_loop.KillTimer(m_id); }

void CTimer::Tick() {
  // Stopping before the handler runs lets the handler start the timer again without a later Stop
  // killing it.
  if (m_kind == kOneShot) Stop();
  m_onTick();
}
