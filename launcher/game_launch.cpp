// The start button: the game client is started with the day number and the daily token, the
// window becomes the Loading splash and ends when the client signals "StopEvent" or after
// 24 seconds.
#include <ctime>

#include "launcher/controller.h"
#include "launcher/launch_settings.h"
#include "launcher/messages.h"
#include "platform/ticks.h"
#include "platform/encoding.h"
#include "platform/file_utils.h"
#include "platform/trace.h"

void CQuillonDlg::OnStartGame() {
  if (m_restartRequired) {
    ShowMessage(kMsgRestartNewUpdater, "", MessageIcon::None);
    m_stopEvent.reset();
    OnExit();
    return;
  }
  LaunchGame(kGameClientExe);
}

std::string CQuillonDlg::LaunchGame(const std::string& exeName) {
  // The day and the token come from one reading of the clock, so they never straddle
  // midnight.
  time_t now = time(nullptr);
  struct tm local {};
  platform::LocalTimeOf(now, &local);
  DailyLaunch launch = MakeDailyLaunch(local, m_launchSettings, exeName);
  platform::ProcessId pid = 0;
  int error = 0;
  if (m_host->StartProcess(launch.commandLine, &pid, &error)) {
    platform::TraceF("started the game client, pid %d", static_cast<int>(pid));
    m_view.ShowLaunchSplash();
    m_loop.SetTimer(TIMER_LAUNCH_WAIT, 300);
    m_queryStartTick = Now();
    m_loop.KillTimer(TIMER_WATCHDOG);
    SetRunState(RunState::Launched);
  } else {
    // The system's text is in the locale's encoding; the message is GBK.
    ShowMessage(platform::LocaleTextToGbk(GetSystemErrorText(error)) + kMsgReinstallClient, "",
                MessageIcon::None);
    // The window stays as it was and the start button may be pressed again.
    RunState state = m_runState;
    SetRunState(state, RunOutcome::LaunchFailed);
  }
  return launch.commandLine;
}

void CQuillonDlg::OnLaunchWaitTick() {
  bool signalled = m_stopEvent && m_stopEvent->Wait(0);
  if (Now() - m_queryStartTick > kLaunchWaitMs || signalled) {
    m_stopEvent.reset();
    OnExit();
    return;
  }
  m_view.LoadingStep();
}
