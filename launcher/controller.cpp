// The controller's state, start-up sequence, timers and exit paths. The update check, the
// patch sequence and the launch have files of their own.
#include "launcher/controller.h"

#include <cassert>

#include "data/config_store.h"
#include "download/download_mtr.h"
#include "launcher/config_keys.h"
#include "launcher/controller_internal.h"
#include "launcher/messages.h"
#include "platform/c_locale.h"
#include "platform/fs.h"
#include "platform/ticks.h"
#include "platform/trace.h"

const char* RunStateName(RunState state) {
  switch (state) {
    case RunState::Opening: return "Opening";
    case RunState::Checking: return "Checking";
    case RunState::Sizing: return "Sizing";
    case RunState::Downloading: return "Downloading";
    case RunState::Installing: return "Installing";
    case RunState::ReadyCurrent: return "ReadyCurrent";
    case RunState::ReadyUpdated: return "ReadyUpdated";
    case RunState::SelfReplacing: return "SelfReplacing";
    case RunState::Launched: return "Launched";
    case RunState::Halted: return "Halted";
    case RunState::Ended: return "Ended";
  }
  return "?";
}

ControllerProcessState& ProcessState() {
  static ControllerProcessState s_state;
  return s_state;
}

void ResetControllerProcessState() { ProcessState() = ControllerProcessState{}; }

CQuillonDlg::CQuillonDlg(View& view, MainLoop& loop, std::shared_ptr<ControllerHost> host)
    : m_view(view),
      m_loop(loop),
      m_host(host ? std::move(host) : DefaultControllerHost()),
      m_postBox(std::make_shared<CPostBox>(&loop)),
      m_barFile(view, BarId::File),
      m_barTotal(view, BarId::Total) {
  ConfigReload();
  m_launchSettings = CLaunchSettings::FromConfig();
  m_idleTimeoutMs = ReadIdleTimeoutMs();
  m_caFile = ReadCaFile();
  const std::string keys = ConfigGetValue(kKeyUpdateKey);
  m_trustRequired = !keys.empty();
  if (m_trustRequired && !ParsePublicKeys(keys, &m_trustKeys)) {
    platform::Trace("UpdateKey does not hold public keys: no manifest can be used");
  }
  m_stopEvent = platform::NamedEvent::Create(kStopEventName);
  if (!m_stopEvent) platform::TraceF("Cannot create the event %s", kStopEventName);
  m_loop.SetTimerHandler([this](int id) { OnTimer(id); });
}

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

void CQuillonDlg::Halt(bool withMessage) {
  SetRunState(RunState::Halted,
              withMessage ? RunOutcome::HaltedWithMessage : RunOutcome::HaltedSilently);
}

void CQuillonDlg::ShowMessage(const std::string& text, const std::string& caption,
                              MessageIcon icon, bool emptyCaption) {
  platform::Trace("message: " + text);
  m_loop.MessageBox(text, caption, icon, emptyCaption);
}

bool CQuillonDlg::OnInitDialog() {
  platform::MakeDirectory(kPatchDir);  // an existing folder is fine
  m_view.SetUpWindow();
  char version[8] = {};
  SetVersionCaptionFor(ReadInstalledVersion(version) ? version : nullptr, true);
  m_loop.SetTimer(TIMER_FADE, 30);
  m_loop.SetTimer(TIMER_WATCHDOG, 50);
  m_loop.SetTimer(TIMER_CHECK, 100);
  return true;
}

void CQuillonDlg::SetVersionCaptionFor(const char* version, bool withLabel) {
  if (version == nullptr) {
    m_view.SetVersionCaption(kVersionCaptionReading);
    return;
  }
  // The small addition keeps a value such as 1.0023, stored in binary just below itself,
  // from printing as 1.0022. Versions are read and printed with "." whatever the locale.
  m_view.SetVersionCaption(platform::FormatC(withLabel ? kVersionCaptionFormat : "[%.4f]",
                                             platform::ParseDoubleC(version) + 0.000001));
}

void CQuillonDlg::OnTimer(int id) {
  switch (id) {
    case TIMER_CHECK:
      // The check itself starts after a short pause of its own.
      m_loop.KillTimer(TIMER_CHECK);
      m_loop.SetTimer(TIMER_CHECK_START, kCheckStartPauseMs);
      break;
    case TIMER_CHECK_START:
      m_loop.KillTimer(TIMER_CHECK_START);
      StartUpdateCheck();
      break;
    case TIMER_SIZE_RETRY:
      m_loop.KillTimer(TIMER_SIZE_RETRY);
      // The watchdog may have given up on the query meanwhile.
      if (!m_currentQueryName.empty()) QueryAllServers(m_currentQueryName);
      break;
    case TIMER_UPDATED_PAUSE:
      m_loop.KillTimer(TIMER_UPDATED_PAUSE);
      m_view.SetStatusText(kStatusLatest);
      SetRunState(RunState::ReadyUpdated);
      break;
    case TIMER_FADE:
      if (m_view.FadeInStep()) m_loop.KillTimer(TIMER_FADE);
      break;
    case TIMER_WATCHDOG:
      OnWatchdogTick();
      break;
    case TIMER_LAUNCH_WAIT:
      OnLaunchWaitTick();
      break;
    default:
      break;  // timer 2 ticks without effect
  }
}

void CQuillonDlg::OnWatchdogTick() {
  if (m_currentQueryName.empty()) return;
  if (Now() - m_queryStartTick <= kQueryTimeoutMs) return;
  m_currentQueryName.clear();
  ShowMessage(kMsgWatchdogTimeout, "", MessageIcon::None);
}

void CQuillonDlg::OnExit() {
  assert(m_loop.IsLoopThread());
  ReleaseDownloader();
  SetRunState(RunState::Ended, m_runOutcome);
  m_loop.Quit();
}

void CQuillonDlg::OnDestroy() {
  ReleaseDownloader();
  // An installation in progress is let finish: stopping it half-way could leave a resource
  // pack half merged. Its posts are dropped from here on and its message box returns.
  m_postBox->Close();
  if (m_installThread) {
    m_installThread->Wait(platform::kInfinite);
    m_installThread.reset();
  }
}
