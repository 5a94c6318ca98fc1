/*
 * Renders launcher view events as text on a FILE stream. In interactive mode, every change to a
 * bar, the status or the rate redraws one progress line in place with a carriage return. In log
 * mode, lines are printed only when the total bar crosses a tenth, a status changes (downloads at
 * most once a second) or the rate drops to zero. Line ends any standing progress line first, so a
 * printed line never shares it, and the destructor does the same. Both bars' position and maximum
 * are kept, so each redraw shows the two together.
 */
#include "ui/term/term_view.h"

#include "platform/encoding.h"
#include "platform/file_utils.h"
#include "platform/text_utils.h"
#include "platform/ticks.h"

namespace {

// The result is clamped to 0..100 and computed in 64 bits so position*100 cannot overflow.
// Percent(150, 200) is 75; with maximum ≤ 0, any positive position counts as 100.
int Percent(int position, int maximum) {
  if (maximum <= 0) return position > 0 ? 100 : 0;
  long long p = static_cast<long long>(position) * 100 / maximum;
  return static_cast<int>(p < 0 ? 0 : (p > 100 ? 100 : p));
}

}  // namespace

CTermView::CTermView(FILE* out, bool interactive) : m_out(out), m_interactive(interactive) {}

CTermView::~CTermView() {
  EndProgressLine();
  fflush(m_out);
}

std::string CTermView::BarText(int position, int maximum, int width) {
  int percent = Percent(position, maximum);
  // With percent 50 and width 20, this gives 10 '#' and 10 spaces. The tail " 100%" needs 6 bytes
  // with its terminator, which fits in 8.
  int filled = percent * width / 100;
  char tail[8];
  snprintf(tail, sizeof tail, " %3d%%", percent);
  return "[" + std::string(filled, '#') + std::string(width - filled, ' ') + "]" + tail;
}

void CTermView::EndProgressLine() {
  if (m_progressShown) {
    fputc('\n', m_out);
    m_progressShown = false;
  }
}

void CTermView::Line(const std::string& text) {
  EndProgressLine();
  fprintf(m_out, "%s\n", text.c_str());
  fflush(m_out);
}

void CTermView::DrawProgress() {
  std::string line = "file " + BarText(m_pos[0], m_max[0], 20) + "  total " +
                     BarText(m_pos[1], m_max[1], 20);
  if (!m_rate.empty()) line += "  " + m_rate;
  std::string status = TrimBlanks(m_status);
  if (!status.empty()) line += "  " + platform::GbkToUtf8Lossy(status);
  // Padding to 140 columns blanks out what a longer earlier line left on the terminal.
  fprintf(m_out, "\r%-140s", line.c_str());
  fflush(m_out);
  m_progressShown = true;
}

void CTermView::SetVersionCaption(const std::string& text) {
  Line("version: " + platform::GbkToUtf8Lossy(text));
}

void CTermView::SetStatusText(const std::string& text) {
  m_status = text;
  if (m_interactive) {
    DrawProgress();
    return;
  }
  // Download texts change with every write: one line a second is plenty in a log.
  std::string status = TrimBlanks(m_status);
  unsigned now = platform::GetTickMs();
  // Blank statuses, and statuses that repeat the last printed one, print nothing.
  if (status.empty() || status == m_printedStatus) return;
  // Only statuses that begin with that byte prefix are held to one a second; any other new status
  // prints at once.
  if (now - m_lastStatusTick < 1000 && status.rfind("\xCF\xC2\xD4\xD8", 0) == 0) return;  // 下载
  m_printedStatus = status;
  m_lastStatusTick = now;
  Line("status: " + platform::GbkToUtf8Lossy(status));
}

void CTermView::AppendStatusText(const std::string& text) { SetStatusText(m_status + text); }

void CTermView::EnableStartButton(StartButtonSkin skin) {
  Line(skin == StartButtonSkin::ReadyAfterUpdate ? "ready: the game is up to date (updated)"
                                                  : "ready: the game is up to date");
}

void CTermView::ShowLaunchSplash() { Line("Loading"); }

void CTermView::LoadingStep() {
  if (!m_interactive) return;
  // The dot count cycles 0..6, then back to 0; the %-6s padding erases the dots of a longer
  // earlier frame.
  m_loadingDots = m_loadingDots >= 6 ? 0 : m_loadingDots + 1;
  fprintf(m_out, "\rLoading %-6s", std::string(m_loadingDots, '.').c_str());
  fflush(m_out);
  m_progressShown = true;
}

void CTermView::DrawBar(BarId bar, int position, int maximum) {
  int i = bar == BarId::File ? 0 : 1;
  m_pos[i] = position;
  m_max[i] = maximum;
  if (m_interactive) {
    DrawProgress();
    return;
  }
  // In a log: a line each time the total bar passes another tenth, with the file bar beside
  // it. The file bar starts again with every patch; following it too would fill the log with
  // bars that say little.
  if (i == 0) return;
  // At 37% the tenth is 3. A line is printed whenever the tenth changes, also downward; the -1
  // start value makes the first total update print.
  int tenth = Percent(position, maximum) / 10;
  if (tenth == m_printedPercent[1]) return;
  m_printedPercent[1] = tenth;
  Line("total " + BarText(m_pos[1], m_max[1], 20) + "  file " + BarText(m_pos[0], m_max[0], 20));
}

std::string CTermView::RateText(int64_t bytesPerSecond, int64_t limit) {
  // A negative rate means not yet known; a limit of 0 or less means no limit.
  std::string text = bytesPerSecond >= 0 ? FormatSize(static_cast<double>(bytesPerSecond)) + "/s"
                                         : std::string("--");
  return text + ", limit " +
         (limit > 0 ? FormatSize(static_cast<double>(limit)) + "/s" : std::string("none"));
}

void CTermView::ShowTransferRate(int64_t bytesPerSecond, int64_t limit) {
  const std::string text = RateText(bytesPerSecond, limit);
  if (text == m_rate) return;
  // m_rate is kept even in a log, so a later line or redraw uses the latest rate.
  m_rate = text;
  if (m_interactive) {
    DrawProgress();
  } else if (bytesPerSecond == 0) {
    Line("rate: " + m_rate);  // a pause, in a log
  }
}

void CTermView::RunStateChanged(RunState state, RunOutcome outcome) {
  if (onStateChanged) onStateChanged(state, outcome);
}

void CTermView::ShowMaintenanceReport(const MaintenanceReport& report) {
  // After a repair, the report lists the failures and totals; otherwise it lists the damaged items
  // and the check summary.
  if (report.repairFinished) {
    for (const std::string& f : report.failed) {
      Line("not repaired: " + platform::GbkToUtf8Lossy(f));
    }
    Line("repaired: " + std::to_string(report.filesWritten) + " files, " +
         std::to_string(report.entriesWritten) + " pack entries");
    return;
  }
  for (const DamagedName& d : report.damaged) {
    Line("damaged: " + platform::GbkToUtf8Lossy(d.name) + ": " + DamageText(d.what));
  }
  Line("checked: " + std::to_string(report.checkedBytes) + " bytes, " +
       std::to_string(report.damaged.size()) + " damaged; a repair fetches " +
       std::to_string(report.fetchBytes) + " bytes");
}
