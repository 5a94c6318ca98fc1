// The controller's state, start-up sequence, timers, exit paths and the hand-over of work
// between threads. The update check, the patch sequence and the launch have files of their
// own.
#include "launcher/controller.h"

#include <cstdio>
#include <cstdlib>

#include "data/config_store.h"
#include "download/download_mtr.h"
#include "launcher/config_keys.h"
#include "launcher/controller_internal.h"
#include "launcher/marshalling_view.h"
#include "launcher/messages.h"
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

CQuillonDlg::CQuillonDlg(View& view, MainLoop& loop)
    : m_realView(view),
      m_loop(loop),
      m_postBox(std::make_shared<CPostBox>(&loop)),
      m_view(std::make_unique<CMarshallingView>(view, loop, m_postBox)),
      m_notifyQueue(std::make_shared<CNotifyQueue>(m_postBox)),
      m_barFile(*m_view, BarId::File),
      m_barTotal(*m_view, BarId::Total) {
  ConfigReload();
  m_launchSettings = CLaunchSettings::FromConfig();
  m_stopEvent = platform::NamedEvent::Create(kStopEventName);
  if (!m_stopEvent) platform::TraceF("Cannot create the event %s", kStopEventName);
  m_loop.SetTimerHandler([this](int id) { OnTimer(id); });
}

CQuillonDlg::~CQuillonDlg() { OnDestroy(); }

void CQuillonDlg::SetRunState(RunState state, RunOutcome outcome) {
  if (!m_loop.IsLoopThread()) {
    // The state belongs to the window's thread; the installation thread's changes follow its
    // other window calls in order.
    PostWindowMessage([state, outcome](CQuillonDlg* dlg) { dlg->SetRunState(state, outcome); });
    return;
  }
  if (state == m_runState && outcome == m_runOutcome) return;
  // Once the window ends, nothing revives the run.
  if (m_runState == RunState::Ended) return;
  platform::TraceF("run: %s -> %s", RunStateName(m_runState), RunStateName(state));
  m_runState = state;
  m_runOutcome = outcome;
  m_view->RunStateChanged(state, outcome);
}

void CQuillonDlg::Halt(bool withMessage) {
  SetRunState(RunState::Halted,
              withMessage ? RunOutcome::HaltedWithMessage : RunOutcome::HaltedSilently);
}

void CQuillonDlg::ShowMessage(const std::string& text, const std::string& caption,
                              MessageIcon icon, bool emptyCaption) {
  platform::Trace("message: " + text);
  if (m_loop.IsLoopThread()) {
    m_loop.MessageBox(text, caption, icon, emptyCaption);
    return;
  }
  MainLoop* loop = &m_loop;
  m_postBox->RunAndWait([=] { loop->MessageBox(text, caption, icon, emptyCaption); });
}

void CQuillonDlg::PostWindowMessage(std::function<void(CQuillonDlg*)> handler) {
  CQuillonDlg* self = this;
  m_postBox->Post([self, handler = std::move(handler)] { handler(self); });
}

bool CQuillonDlg::OnInitDialog() {
  platform::MakeDirectory(kPatchDir);  // an existing folder is fine
  m_notifyQueue->Attach(this);
  KeepNotifyQueueAlive(m_notifyQueue);
  SetDownloadNotifyCallback(&CQuillonDlg::DownloadCallback, m_notifyQueue.get());
  m_view->SetUpWindow();
  char version[8] = {};
  SetVersionCaptionFor(ReadInstalledVersion(version) ? version : nullptr, true);
  m_loop.SetTimer(TIMER_FADE, 30);
  m_loop.SetTimer(TIMER_WATCHDOG, 50);
  m_loop.SetTimer(TIMER_CHECK, 100);
  return true;
}

void CQuillonDlg::SetVersionCaptionFor(const char* version, bool withLabel) {
  char text[64];
  if (version == nullptr) {
    snprintf(text, sizeof text, "%s", kVersionCaptionReading);
  } else {
    // The small addition keeps a value such as 1.0023, stored in binary just below itself,
    // from printing as 1.0022.
    snprintf(text, sizeof text, withLabel ? kVersionCaptionFormat : "[%.4f]",
             atof(version) + 0.000001);
  }
  m_view->SetVersionCaption(text);
}

void CQuillonDlg::OnTimer(int id) {
  switch (id) {
    case TIMER_CHECK:
      m_loop.KillTimer(TIMER_CHECK);
      platform::SleepMs(100);
      StartUpdateCheck();
      break;
    case TIMER_FADE:
      if (m_view->FadeInStep()) m_loop.KillTimer(TIMER_FADE);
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
  if (platform::TicksSince(m_queryStartTick) <= kQueryTimeoutMs) return;
  m_currentQueryName.clear();
  ShowMessage(kMsgWatchdogTimeout, "", MessageIcon::None);
}

void CQuillonDlg::OnExit() {
  if (!m_loop.IsLoopThread()) {
    // From the installation thread: after a file could not be replaced (its message was
    // shown), or to hand over to the new updater. The window's thread ends the window; this
    // thread returns and finishes.
    RunOutcome outcome = m_installShowedMessage ? RunOutcome::HaltedWithMessage : RunOutcome::None;
    PostWindowMessage([outcome](CQuillonDlg* dlg) {
      if (outcome != RunOutcome::None) dlg->m_runOutcome = outcome;
      dlg->OnExit();
    });
    return;
  }
  ReleaseDownloader();
  SetRunState(RunState::Ended, m_runOutcome);
  m_loop.Quit();
}

void CQuillonDlg::OnDestroy() {
  ReleaseDownloader();
  // An installation in progress is let finish: stopping it half-way could leave a resource
  // pack half merged. Its window calls are dropped from here on and its message boxes return.
  m_postBox->Close();
  if (m_installThread) {
    m_installThread->Wait(platform::kInfinite);
    m_installThread.reset();
  }
  ReleaseDownloader();  // the installation may have started the next download meanwhile
  m_notifyQueue->Detach();
}
