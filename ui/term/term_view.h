// The terminal front end's view: the two bars as text progress bars, the captions and the
// status as lines. On a terminal the bars are redrawn in place; otherwise lines are printed
// only when something worth a line changed.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "launcher/view.h"

class CTermView : public View {
 public:
  explicit CTermView(FILE* out, bool interactive);
  ~CTermView() override;  // ends a progress line left standing

  void SetVersionCaption(const std::string& text) override;
  void SetStatusText(const std::string& text) override;
  void AppendStatusText(const std::string& text) override;
  void EnableStartButton(StartButtonSkin skin) override;
  void ShowLaunchSplash() override;
  void LoadingStep() override;
  void DrawBar(BarId bar, int position, int maximum) override;
  void RunStateChanged(RunState state, RunOutcome outcome) override;
  void ShowTransferRate(int64_t bytesPerSecond, int64_t limit) override;
  // One line per damaged item ("damaged: PATH: what"), then the bytes a repair fetches, or
  // what the repair put back.
  void ShowMaintenanceReport(const MaintenanceReport& report) override;

  std::function<void(RunState, RunOutcome)> onStateChanged;

  // "[#####     ]  50%" for a position within a range.
  static std::string BarText(int position, int maximum, int width);
  // "250.00 K/s, limit 256.00 K/s" ("limit none"); a rate not known yet is "--".
  static std::string RateText(int64_t bytesPerSecond, int64_t limit);

 private:
  void Line(const std::string& text);
  void DrawProgress();
  void EndProgressLine();

  FILE* m_out;
  bool m_interactive;
  bool m_progressShown = false;  // a progress line stands unfinished on the terminal
  int m_pos[2] = {100, 100};
  int m_max[2] = {100, 100};
  int m_printedPercent[2] = {-1, -1};
  std::string m_rate;  // RateText of the download, "" before the first
  std::string m_status;
  std::string m_printedStatus;
  unsigned m_lastStatusTick = 0;
  int m_loadingDots = 0;
};
