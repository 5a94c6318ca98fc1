// The start button: the game client is started with the day number and the daily token, the
// window becomes the Loading splash and ends when the client signals "StopEvent" or after
// 24 seconds.
#include <ctime>
#include <unistd.h>

#include "data/file_utils.h"
#include "launcher/controller.h"
#include "launcher/marshalling_view.h"
#include "launcher/launch_settings.h"
#include "launcher/messages.h"
#include "platform/process.h"
#include "platform/ticks.h"
#include "platform/trace.h"

namespace {

struct tm LocalNow() {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return local;
}

}  // namespace

void CQuillonDlg::OnStartGame() {
  if (m_restartRequired) {
    ShowMessage(kMsgRestartNewUpdater, "", MessageIcon::None);
    m_stopEvent.reset();
    OnExit();
    return;
  }
  LaunchGame(kGameClientExe);
}

std::string CQuillonDlg::MakeDailyToken() { return DailyToken(LocalNow(), m_launchSettings.salt); }

int CQuillonDlg::GetDayOfYear() { return LocalNow().tm_yday; }

std::string CQuillonDlg::LaunchGame(const std::string& exeName) {
  // The token reads the clock first, then the day number: around midnight the two may
  // belong to different days, which the game client tolerates.
  std::string token = MakeDailyToken();
  int day = static_cast<int>(static_cast<uint32_t>(GetDayOfYear()) & m_launchSettings.dayMask);
  std::string commandLine = LaunchCommandLine(exeName, day, token);
  pid_t pid = 0;
  int error = 0;
  if (platform::StartProcess(commandLine, "", &pid, &error)) {
    platform::TraceF("started the game client, pid %d", static_cast<int>(pid));
    m_view->ShowLaunchSplash();
    m_loop.SetTimer(TIMER_LAUNCH_WAIT, 300);
    m_queryStartTick = platform::GetTickMs();
    m_loop.KillTimer(TIMER_WATCHDOG);
    SetRunState(RunState::Launched);
  } else {
    ShowMessage(GetSystemErrorText(error) + kMsgReinstallClient, "", MessageIcon::None);
    // The window stays as it was and the start button may be pressed again.
    RunState state = m_runState;
    SetRunState(state, RunOutcome::LaunchFailed);
  }
  return commandLine;
}

void CQuillonDlg::OnLaunchWaitTick() {
  bool signalled = m_stopEvent && m_stopEvent->Wait(0);
  if (platform::TicksSince(m_queryStartTick) > kLaunchWaitMs || signalled) {
    m_stopEvent.reset();
    OnExit();
    return;
  }
  m_view->LoadingStep();
}
