// What the right-click menus of both windows say about the download and about repair: the rate
// limits offered and their labels, pause / resume, the repair item, and the texts of the boxes
// around a repair. Plain UTF-8 strings; each window converts them for its own widgets and adds
// its own mnemonic marker.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/view.h"

// What the download's entries ask of the controller; an empty function leaves its entries out.
struct DownloadMenuActions {
  std::function<int64_t()> getLimit;      // bytes per second, 0: none
  std::function<void(int64_t)> setLimit;  // the choice, kept for later runs too
  std::function<bool()> canPause;         // a download runs and is not paused
  std::function<bool()> isPaused;
  std::function<void()> pause;
  std::function<void()> resume;
};

// The limits offered, in bytes per second (0: no limit).
inline constexpr int64_t kMenuRateLimits[] = {0,           128 * 1024,      512 * 1024,
                                              1024 * 1024, 2 * 1024 * 1024, 5 * 1024 * 1024};

// The limits a menu shows, in order: the choices, then current when it is none of them (a limit
// from the configuration or the command line).
std::vector<int64_t> MenuRateLimits(int64_t current);

// The pause entry as the download stands: its text, and whether it can be chosen (while paused,
// or while a download runs).
struct PauseEntry {
  bool paused;
  bool enabled;
  const char* text;
};
PauseEntry PauseEntryNow(const DownloadMenuActions& actions);
// The pause entry chosen: resumes a download that was paused, else pauses it.
void ChoosePauseEntry(const DownloadMenuActions& actions, bool paused);

// The label of a limit: "不限速" for none, else "限速 N KB/s" or "限速 N MB/s".
std::string RateLimitLabel(int64_t bytesPerSecond);

inline constexpr char kPauseDownloadText[] = "暂停下载";
inline constexpr char kResumeDownloadText[] = "继续下载";
// Buttons of the repair's boxes.
inline constexpr char kYesText[] = "是";
inline constexpr char kNoText[] = "否";
inline constexpr char kOkText[] = "确定";

// The repair item, "修复客户端(xR)..." where x is the toolkit's mnemonic marker ('_' for GTK,
// '&' for Win32).
std::string RepairMenuLabel(char mnemonicMarker);
// The repair boxes' title.
std::string RepairBoxTitle();

// The damage in the words of the windows' boxes (Chinese, like every other text there).
const char* DamageWordsForPlayer(Damage what);

// What a check found, for the box after it: without damage, that the files are intact; with
// damage, the question whether to repair, naming how many items and how many bytes a repair
// fetches, and the first few damaged names.
std::string CheckResultText(const MaintenanceReport& report);
// What a repair put back, or what it could not.
std::string RepairResultText(const MaintenanceReport& report);
