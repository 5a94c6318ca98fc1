// What the controller needs from a front end: the view operations of the main window and the
// main loop it runs in. The GTK window, the terminal front end and the tests' fake each
// implement both.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/damage.h"
#include "platform/ticks.h"

enum class StartButtonSkin {
  ReadyAfterUpdate,  // ready look, and the button takes the keyboard focus
  ReadyNoUpdate,
};

enum class BarId { File, Total };

// The states of one update run. Every change goes through CQuillonDlg::SetRunState.
enum class RunState {
  Opening,        // window created, the first check not started yet
  Checking,       // asking the servers for the manifest
  Sizing,         // asking the servers for patch sizes
  Downloading,    // one patch download running
  Installing,     // one patch being installed on the installation thread
  ReadyCurrent,   // nothing newer: the start button is enabled
  ReadyUpdated,   // every patch installed: the start button is enabled
  SelfReplacing,  // the new updater was started; this one ends
  Launched,       // the game client was started; waiting for "StopEvent" or the time-out
  Halted,         // stopped after a message or silently; only the exit button is left
  Ended,          // the window is closing
  Verifying,      // checking the installed files against the version's index
  Repairing,      // fetching and putting back the damaged files and pack entries
};

// Why a run halted or ended, for front ends that report an outcome (the terminal's exit code).
enum class RunOutcome {
  None,
  HaltedWithMessage,
  HaltedSilently,
  GameClientRunning,
  LaunchFailed,  // the game client could not be started (the window stays usable)
  Damaged,       // a verify found damaged files (the window stays usable)
};

// One damaged item of a check: each front end words the damage for its own readers.
struct DamagedName {
  std::string name;  // GBK: the path as the index names it, "PATH #ID" for a pack entry
  Damage what = Damage::kMissing;
};

// What a verify found or a repair did. Texts are GBK (paths as the index names them).
struct MaintenanceReport {
  bool repairFinished = false;       // false: the result of a check, before any repair
  std::vector<DamagedName> damaged;  // by file, then entry
  uint64_t fetchBytes = 0;           // what a repair of the damaged items downloads
  uint64_t checkedBytes = 0;
  int filesWritten = 0;  // repairFinished: what was put back
  int entriesWritten = 0;
  std::vector<std::string> failed;  // repairFinished: what could not be
};

const char* RunStateName(RunState state);

// Texts are GBK; front ends convert what they show. Called on the main loop's thread only.
class View {
 public:
  virtual ~View() = default;
  // The window's own set-up before the update starts: web views, skin, buttons, both bars at
  // range 100 and position 100, the start button in its updating look and disabled.
  virtual void SetUpWindow() {}
  // One step of the fade-in; returns true once the window is fully opaque.
  virtual bool FadeInStep() { return true; }
  virtual void SetVersionCaption(const std::string& text) = 0;
  virtual void SetStatusText(const std::string& text) = 0;
  virtual void AppendStatusText(const std::string& text) = 0;
  virtual void EnableStartButton(StartButtonSkin skin) = 0;
  virtual void ShowLaunchSplash() = 0;
  virtual void LoadingStep() = 0;
  // Redraw a bar after its range or position changed.
  virtual void DrawBar(BarId bar, int position, int maximum) = 0;
  // The run moved to another state (for front ends that follow it; the window does not).
  virtual void RunStateChanged(RunState /*state*/, RunOutcome /*outcome*/) {}
  // The patch download's current rate (bytes per second over the last seconds; -1 not known
  // yet) and its limit (0: none), with each progress step and when the download is paused
  // (rate 0) or resumed. For front ends that show it; the window shows the average in its
  // status text instead.
  virtual void ShowTransferRate(int64_t /*bytesPerSecond*/, int64_t /*limit*/) {}
  // A verify or a repair ended (the run state follows).
  virtual void ShowMaintenanceReport(const MaintenanceReport& /*report*/) {}
};

enum class MessageIcon { None, Error };

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Any thread. Runs task on the loop's thread, in posting order; dropped once the loop quit.
  virtual void Post(std::function<void()> task) = 0;
  // Loop thread. Starts timer id with the period, replacing a timer of the same id; each tick
  // calls the handler given to SetTimerHandler.
  virtual void SetTimer(int id, uint32_t periodMs) = 0;
  virtual void KillTimer(int id) = 0;
  virtual void SetTimerHandler(std::function<void(int id)> handler) = 0;
  // Loop thread. A modal message box with an OK button; timers and posted tasks go on being
  // handled while it is open. An empty caption is the application's default caption unless
  // emptyCaption says the caption is deliberately empty.
  virtual void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                          bool emptyCaption = false) = 0;
  // Loop thread. Ends the loop; posted tasks and timers are dropped from now on.
  virtual void Quit() = 0;
  virtual bool IsLoopThread() const = 0;
  // The clock that timers run on and that the controller measures elapsed times with: a
  // wrapping millisecond tick.
  virtual uint32_t GetTickMs() const { return platform::GetTickMs(); }
};
