// What the phases of one update run share: the controller that owns the run (RunContext), the
// front end, the host and the settings every server request uses (PhaseEnv), and the rule for
// retries (CRetryLimit). Loop thread only, except where a member says otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "launcher/controller_host.h"
#include "launcher/controller_timer.h"
#include "launcher/post_box.h"
#include "launcher/view.h"

struct UpdatePlan;

// What a run does once its manifest was accepted: the update, or a check (and a repair) of
// the installed version's files instead.
enum class MaintenanceMode { kNone, kVerify, kRepair };

// The controller as its phases see it: the run's state and the hand-overs between phases.
class RunContext {
 public:
  virtual ~RunContext() = default;
  // Every change of the run's state goes through here.
  virtual void SetRunState(RunState state, RunOutcome outcome = RunOutcome::None) = 0;
  virtual RunState GetRunState() const = 0;
  virtual RunOutcome GetRunOutcome() const = 0;
  // The window ends: a running download is stopped, the run ends with outcome, the loop quits.
  virtual void EndRun(RunOutcome outcome) = 0;
  virtual void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
                           bool emptyCaption = false) = 0;
  // The update check found patches to install: the patch sequence takes over.
  virtual void BeginPatchSequence(const UpdatePlan& plan) = 0;
  // The update check runs again after ms (a patch download failed); Cancel drops a check that
  // is due but has not started.
  virtual void ScheduleCheck(uint32_t ms) = 0;
  virtual void CancelScheduledCheck() = 0;
  // The game client was started: server queries are over for good.
  virtual void StopWatchdog() = 0;
  // A verify or repair was asked for: the accepted manifest goes to it instead of the update.
  virtual MaintenanceMode Maintenance() const { return MaintenanceMode::kNone; }
  virtual void BeginMaintenance(const std::string& /*manifest*/, const std::string& /*installed*/) {
  }

  void Halt(bool withMessage) {
    SetRunState(RunState::Halted,
                withMessage ? RunOutcome::HaltedWithMessage : RunOutcome::HaltedSilently);
  }
};

// The settings of every server request and download: seconds without a byte before an attempt
// fails, the CA file trusted for https besides the system's CAs ("" for none), and the rate
// limit of patch downloads in bytes per second (0: none; server queries are never limited).
struct TransferSettings {
  uint32_t idleTimeoutMs = 0;
  std::string caFile;
  int64_t rateLimit = 0;
};

// What each phase is built with. Everything here outlives the phases.
struct PhaseEnv {
  View& view;
  MainLoop& loop;
  CTimerSet& timers;
  RunContext& run;
  std::shared_ptr<ControllerHost> host;
  std::shared_ptr<CPostBox> box;  // posts from other threads; closed when the window goes
  TransferSettings settings;

  uint32_t Now() const { return loop.GetTickMs(); }
};

// What the process list says about the game client.
enum class GameClientCheck { NotRunning, Running, Unknown };
GameClientCheck FindRunningGameClient(const PhaseEnv& env);
// False when the game client runs (the run ends, the player told) or the process list
// cannot be read (the run halts): files must not be written then. Asked when a run decides to
// write, and again right before the first write when reading and fetching came in between.
bool GameClientAllowsInstall(const PhaseEnv& env);

// The retry rule of the run: a failed attempt may be followed by at most kTries more.
class CRetryLimit {
 public:
  static constexpr int kTries = 3;
  // Counts a failed attempt; true when another may follow.
  bool TryAgain() { return ++m_failures <= kTries; }
  void Reset() { m_failures = 0; }

 private:
  int m_failures = 0;
};

// Shows a version in the version caption ("[%.4f]", with the label in front when withLabel),
// or the "reading" text for nullptr.
void ShowVersionCaption(View& view, const char* version, bool withLabel);
