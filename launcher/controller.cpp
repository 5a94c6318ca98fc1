// The controller's run state, its start-up sequence, the watchdog and the ways the window
// ends. The phases have files of their own.
#include "launcher/controller.h"

#include <cassert>

#include "data/config_store.h"
#include "data/patch_line.h"
#include "launcher/config_keys.h"
#include "launcher/messages.h"
#include "platform/c_locale.h"
#include "platform/fs.h"
#include "platform/trace.h"

namespace {

constexpr uint32_t kFadeStepMs = 30;
constexpr uint32_t kWatchdogPeriodMs = 50;
constexpr uint32_t kFirstCheckMs = 100;

// Loads the configuration store (the phases read their settings from it as they are built)
// and reads what every server request and download uses.
TransferSettings LoadConfiguration() {
  ConfigReload();
  return TransferSettings{ReadIdleTimeoutMs(), ReadCaFile(), ReadMaxDownloadRate()};
}

}  // namespace

const char* RunStateName(RunState state) {
  switch (state) {
    case RunState::Opening:
      return "Opening";
    case RunState::Checking:
      return "Checking";
    case RunState::Sizing:
      return "Sizing";
    case RunState::Downloading:
      return "Downloading";
    case RunState::Installing:
      return "Installing";
    case RunState::ReadyCurrent:
      return "ReadyCurrent";
    case RunState::ReadyUpdated:
      return "ReadyUpdated";
    case RunState::SelfReplacing:
      return "SelfReplacing";
    case RunState::Launched:
      return "Launched";
    case RunState::Halted:
      return "Halted";
    case RunState::Ended:
      return "Ended";
    case RunState::Verifying:
      return "Verifying";
    case RunState::Repairing:
      return "Repairing";
  }
  return "?";
}

void ShowVersionCaption(View& view, const char* version, bool withLabel) {
  if (version == nullptr) {
    view.SetVersionCaption(kVersionCaptionReading);
    return;
  }
  // The small addition keeps a value such as 1.0023, stored in binary just below itself,
  // from printing as 1.0022. Versions are read and printed with "." whatever the locale.
  view.SetVersionCaption(platform::FormatC(withLabel ? kVersionCaptionFormat : "[%.4f]",
                                           platform::ParseDoubleC(version) + 0.000001));
}

CQuillonDlg::CQuillonDlg(View& view, MainLoop& loop, std::shared_ptr<ControllerHost> host)
    : m_view(view),
      m_loop(loop),
      m_timers(loop),
      m_env{view,
            loop,
            m_timers,
            *this,
            host ? std::move(host) : DefaultControllerHost(),
            std::make_shared<CPostBox>(&loop),
            LoadConfiguration()},
      m_barFile(view, BarId::File),
      m_barTotal(view, BarId::Total),
      m_fadeTimer(m_timers, TIMER_FADE, CTimer::kRepeating,
                  [this] {
                    if (m_view.FadeInStep()) m_fadeTimer.Stop();
                  }),
      m_watchdogTimer(m_timers, TIMER_WATCHDOG, CTimer::kRepeating, [this] { OnWatchdogTick(); }),
      m_manifestQuery(m_env),
      m_patchSequence(m_env, m_manifestQuery.Servers(), m_barFile, m_barTotal),
      m_gameLaunch(m_env),
      m_repairRun(m_env, m_manifestQuery.Servers(), m_barFile, m_barTotal) {}

CQuillonDlg::~CQuillonDlg() { OnDestroy(); }

void CQuillonDlg::SetRunState(RunState state, RunOutcome outcome) {
  assert(m_loop.IsLoopThread());
  if (state == m_runState && outcome == m_runOutcome) return;
  // Once the window ends, nothing revives the run.
  if (m_runState == RunState::Ended) return;
  platform::TraceF("run: %s -> %s", RunStateName(m_runState), RunStateName(state));
  m_runState = state;
  m_runOutcome = outcome;
  m_view.RunStateChanged(state, outcome);
}

void CQuillonDlg::ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
                              bool emptyCaption) {
  platform::Trace("message: " + text);
  m_loop.MessageBox(text, caption, icon, emptyCaption);
}

bool CQuillonDlg::OnInitDialog() {
  // Downloads go there; a folder without the configuration is no game folder and is left as
  // it is (an existing download folder is fine).
  if (platform::PathExists(kConfigPath)) platform::MakeDirectory(kPatchDir);
  m_view.SetUpWindow();
  char version[8] = {};
  ShowVersionCaption(m_view, ReadInstalledVersion(version) ? version : nullptr, true);
  m_fadeTimer.Start(kFadeStepMs);
  m_watchdogTimer.Start(kWatchdogPeriodMs);
  m_manifestQuery.ScheduleCheck(kFirstCheckMs);
  return true;
}

void CQuillonDlg::OnWatchdogTick() {
  for (CServerQuery* query : {&m_manifestQuery.Query(), &m_patchSequence.Query()}) {
    if (!query->Overdue(m_env.Now())) continue;
    query->End();
    ShowMessage(kMsgWatchdogTimeout, "", MessageIcon::None);
  }
}

void CQuillonDlg::BeginPatchSequence(const UpdatePlan& plan) { m_patchSequence.Begin(plan); }

void CQuillonDlg::StartMaintenance(MaintenanceMode mode) {
  m_maintenance = mode;
  if (m_runState == RunState::ReadyCurrent || m_runState == RunState::ReadyUpdated) {
    m_manifestQuery.ScheduleCheck(10);
  }
}

void CQuillonDlg::BeginMaintenance(const std::string& manifest, const std::string& installed) {
  const bool repair = m_maintenance == MaintenanceMode::kRepair;
  m_maintenance = MaintenanceMode::kNone;  // one check or repair per request
  m_repairRun.Begin(repair, manifest, installed);
}

void CQuillonDlg::ScheduleCheck(uint32_t ms) { m_manifestQuery.ScheduleCheck(ms); }

void CQuillonDlg::CancelScheduledCheck() { m_manifestQuery.CancelScheduledCheck(); }

void CQuillonDlg::StopWatchdog() { m_watchdogTimer.Stop(); }

void CQuillonDlg::OnStartGame() {
  // Not while the game's files are checked or put back.
  if (m_runState == RunState::Verifying || m_runState == RunState::Repairing) return;
  m_gameLaunch.OnStartGame(m_patchSequence.RestartRequired());
}

void CQuillonDlg::OnExit() {
  if (m_runState == RunState::Installing) {
    // Ending now would drop the installation's result (its posts go nowhere once the window
    // is gone): the version it completes would not be recorded although its archive is
    // installed and deleted. The run ends as soon as that result is in.
    platform::Trace("exit asked for: the run ends once the installation is done");
    m_patchSequence.EndAfterInstallation();
    return;
  }
  EndRun(m_runOutcome);
}

void CQuillonDlg::EndRun(RunOutcome outcome) {
  assert(m_loop.IsLoopThread());
  m_patchSequence.ReleaseDownloader();
  m_repairRun.Stop();
  SetRunState(RunState::Ended, outcome);
  m_loop.Quit();
}

void CQuillonDlg::OnDestroy() {
  m_patchSequence.ReleaseDownloader();
  m_repairRun.Stop();
  // An installation in progress is let finish: stopping it half-way could leave a resource
  // pack half merged. Its posts are dropped from here on and its message box returns.
  m_env.box->Close();
  m_patchSequence.WaitForInstallation();
}
