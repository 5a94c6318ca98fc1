#include "launcher/game_launch.h"

#include <ctime>

#include "launcher/messages.h"
#include "platform/encoding.h"
#include "platform/error_text.h"
#include "platform/file_utils.h"
#include "platform/ticks.h"
#include "platform/trace.h"

namespace {

constexpr uint32_t kLoadingStepMs = 300;

}  // namespace

CGameLaunch::CGameLaunch(const PhaseEnv& env)
    : m_env(env),
      m_launchSettings(CLaunchSettings::FromConfig()),
      m_launchWaitTimer(env.timers, TIMER_LAUNCH_WAIT, CTimer::kRepeating,
                        [this] { OnLaunchWaitTick(); }) {
  m_stopEvent = platform::NamedEvent::Create(kStopEventName);
  if (!m_stopEvent) platform::TraceF("Cannot create the event %s", kStopEventName);
}

void CGameLaunch::OnStartGame(bool restartRequired) {
  if (restartRequired) {
    m_env.run.ShowMessage(kMsgRestartNewUpdater, "", MessageIcon::None);
    m_stopEvent.reset();
    m_env.run.EndRun(m_env.run.GetRunOutcome());
    return;
  }
  LaunchGame(kGameClientExe);
}

std::string CGameLaunch::LaunchGame(const std::string& exeName) {
  // The day and the token come from one reading of the clock, so they never straddle
  // midnight.
  time_t now = time(nullptr);
  struct tm local {};
  platform::LocalTimeOf(now, &local);
  DailyLaunch launch = MakeDailyLaunch(local, m_launchSettings, exeName);
  platform::ProcessId pid = 0;
  int error = 0;
  if (m_env.host->StartProcess(launch.commandLine, &pid, &error)) {
    platform::TraceF("started the game client, pid %d", static_cast<int>(pid));
    m_env.view.ShowLaunchSplash();
    m_launchWaitTimer.Start(kLoadingStepMs);
    m_launchTick = m_env.Now();
    m_env.run.StopWatchdog();
    m_env.run.SetRunState(RunState::Launched);
  } else {
    // The system's text in the player's language, before the advice.
    m_env.run.ShowMessage(platform::SystemErrorTextGbk(error) + kMsgReinstallClient, "",
                          MessageIcon::None);
    // The window stays as it was and the start button may be pressed again.
    m_env.run.SetRunState(m_env.run.GetRunState(), RunOutcome::LaunchFailed);
  }
  return launch.commandLine;
}

void CGameLaunch::OnLaunchWaitTick() {
  bool signalled = m_stopEvent && m_stopEvent->Wait(0);
  if (m_env.Now() - m_launchTick > kLaunchWaitMs || signalled) {
    m_stopEvent.reset();
    m_env.run.EndRun(m_env.run.GetRunOutcome());
    return;
  }
  m_env.view.LoadingStep();
}
