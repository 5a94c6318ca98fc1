// CQuillonDlg: the update controller, the non-visual half of the main window. It owns the
// state of one update run and hands every event to the phase that owns it: the update check
// (CManifestQuery: the manifest query, its servers, retries and trust checks), the patch
// sequence (CPatchSequence: size queries, the download, digests, the installation thread) and
// the game launch (CGameLaunch: the launch wait and the splash). It reaches the window only
// through View and MainLoop, so the GTK window, the terminal front end and the tests drive the
// same controller.
//
// Threads. One thread owns the controller: the main loop's. Every member of CQuillonDlg and of
// its phases is read and written on that thread only, and every public operation must be
// called there. The other threads never touch the controller; they hand their results to the
// loop:
// - check threads (detached, one per server per query) own their shared CheckRequest and post
//   it back through the post box;
// - the download engine's threads only queue notification records in the listener of their
//   download (CDownloadIntake, the one locked piece of controller state) and post a wake-up;
// - the installation thread installs one archive through CInstallRelay, which posts its view
//   calls in order and finally posts the result; the loop then decides what comes next.
// Nothing sleeps on the loop: every pause of the run is a timer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "launcher/controller_host.h"
#include "launcher/controller_timer.h"
#include "launcher/game_launch.h"
#include "launcher/manifest_query.h"
#include "launcher/patch_sequence.h"
#include "launcher/post_box.h"
#include "launcher/progress_bar.h"
#include "launcher/repair_run.h"
#include "launcher/run_context.h"
#include "launcher/server_query.h"
#include "launcher/view.h"

class CQuillonDlg : private RunContext {
 public:
  // Reads the configuration and creates "StopEvent". view and loop outlive the controller;
  // host defaults to the real one.
  CQuillonDlg(View& view, MainLoop& loop, std::shared_ptr<ControllerHost> host = nullptr);
  ~CQuillonDlg() override;
  CQuillonDlg(const CQuillonDlg&) = delete;
  CQuillonDlg& operator=(const CQuillonDlg&) = delete;

  // ---- what the front ends call (on the loop's thread)
  bool OnInitDialog();
  // The exit button and every other way the window ends.
  void OnExit();
  // The start button.
  void OnStartGame();
  // The window is going away: stops a running download, waits for an installation to finish
  // and releases the post box. Called by the front end after its loop ended (also by the
  // destructor).
  void OnDestroy();
  // The downloads' rate limit in bytes per second (0: none), for the running download (a
  // patch, or a repair's file) at once and every later one; remember: also written to the
  // configuration for later runs (false when that write failed). The configuration's
  // "MaxDownloadRate" is the start value.
  bool SetRateLimit(int64_t bytesPerSecond, bool remember);
  int64_t GetRateLimit() const { return m_env.settings.rateLimit; }
  // Pause stops the running download (a patch, or a file a verify or repair fetches) and
  // closes its connections, keeping the partial file and its resume data; resume starts it
  // again from there. False when there is nothing to pause (no download running) or to resume.
  bool PauseDownload();
  bool ResumeDownload();
  bool IsDownloadPaused() const { return m_patchSequence.IsPaused() || m_repairRun.IsPaused(); }
  // A download runs that PauseDownload would pause.
  bool CanPauseDownload() const {
    return (m_runState == RunState::Downloading && !m_patchSequence.IsPaused()) ||
           m_repairRun.CanPause();
  }
  RunState GetRunState() const override { return m_runState; }
  RunOutcome GetRunOutcome() const override { return m_runOutcome; }

  // A check of the installed files (and with kRepair their repair) instead of the update: the
  // next accepted manifest goes to it. Before OnInitDialog, the first check does it; on a
  // window that is ready, a check starts for it at once.
  void StartMaintenance(MaintenanceMode mode);

  // ---- read-only views for tests
  const std::vector<std::string>& ManifestServers() const {
    return m_manifestQuery.Servers().configured;
  }
  const std::vector<std::string>& PatchServers() const { return m_manifestQuery.Servers().patch; }
  const CProgressBar& FileBar() const { return m_barFile; }
  const CProgressBar& TotalBar() const { return m_barTotal; }

 private:
  // ---- RunContext: what the phases ask of the run
  void SetRunState(RunState state, RunOutcome outcome = RunOutcome::None) override;
  void EndRun(RunOutcome outcome) override;
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
                   bool emptyCaption = false) override;
  void BeginPatchSequence(const UpdatePlan& plan) override;
  void ScheduleCheck(uint32_t ms) override;
  void CancelScheduledCheck() override;
  void StopWatchdog() override;
  MaintenanceMode Maintenance() const override { return m_maintenance; }
  void BeginMaintenance(const std::string& manifest, const std::string& installed) override;

  void OnWatchdogTick();

  View& m_view;
  MainLoop& m_loop;
  CTimerSet m_timers;
  PhaseEnv m_env;

  RunState m_runState = RunState::Opening;
  RunOutcome m_runOutcome = RunOutcome::None;

  CProgressBar m_barFile;
  CProgressBar m_barTotal;
  CTimer m_fadeTimer;
  CTimer m_watchdogTimer;

  // The phases, in the order a run meets them.
  CManifestQuery m_manifestQuery;
  CPatchSequence m_patchSequence;
  CGameLaunch m_gameLaunch;
  MaintenanceMode m_maintenance = MaintenanceMode::kNone;
  CRepairRun m_repairRun;
};
