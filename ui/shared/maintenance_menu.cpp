/*
 * Builds the menu choices and the texts of the repair boxes. Texts taken from launcher messages
 * pass through GbkToUtf8Lossy, while this file's own literals are used as they stand.
 */
#include "ui/shared/maintenance_menu.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "launcher/messages.h"
#include "platform/c_locale.h"
#include "platform/encoding.h"
#include "platform/file_utils.h"

std::vector<int64_t> MenuRateLimits(int64_t current) {
  std::vector<int64_t> limits(std::begin(kMenuRateLimits), std::end(kMenuRateLimits));
  // A current limit outside the offered choices is added once, at the end. For example, 256 KB
  // gives 0, 128K, 512K, 1M, 2M, 5M, 256K.
  if (std::find(limits.begin(), limits.end(), current) == limits.end()) limits.push_back(current);
  return limits;
}

PauseEntry PauseEntryNow(const DownloadMenuActions& actions) {
  // A missing isPaused counts as not paused. The entry is enabled while paused or when canPause
  // returns true.
  const bool paused = actions.isPaused && actions.isPaused();
  return {paused, paused || (actions.canPause && actions.canPause()),
          paused ? kResumeDownloadText : kPauseDownloadText};
}

void ChoosePauseEntry(const DownloadMenuActions& actions, bool paused) {
  // A missing pause or resume function makes the choice do nothing.
  if (paused && actions.resume) actions.resume();
  if (!paused && actions.pause) actions.pause();
}

std::string RateLimitLabel(int64_t bytesPerSecond) {
  // Zero and negative values both mean no limit.
  if (bytesPerSecond <= 0) return "不限速";
  char text[64];
  // Only whole MiB multiples show as MB. Anything else is rounded to the nearest KB: 1572864 gives
  // (1572864+512)/1024 = 1536 KB/s, and 300 bytes gives 0 KB/s.
  if (bytesPerSecond >= 1024 * 1024 && bytesPerSecond % (1024 * 1024) == 0) {
    snprintf(text, sizeof text, "限速 %lld MB/s",
             static_cast<long long>(bytesPerSecond / (1024 * 1024)));
  } else {
    snprintf(text, sizeof text, "限速 %lld KB/s",
             static_cast<long long>((bytesPerSecond + 512) / 1024));
  }
  return text;
}

std::string RepairMenuLabel(char mnemonicMarker) {
  // With '_', this gives "修复客户端(_R)...".
  return std::string("修复客户端(") + mnemonicMarker + "R)...";
}

std::string RepairBoxTitle() { return platform::GbkToUtf8Lossy(kMenuRepair); }

const char* DamageWordsForPlayer(Damage what) {
  switch (what) {
    case Damage::kMissing:
      return "丢失";
    case Damage::kNotAFile:
      return "不是文件";
    case Damage::kTruncated:
      return "不完整";
    case Damage::kSizeDiffers:
      return "大小不符";
    case Damage::kContentDiffers:
      return "已损坏";
    case Damage::kPackUnreadable:
      return "资源包无法读取";
    case Damage::kPackTableDamaged:
      return "资源包索引表已损坏";
    case Damage::kEntryMissing:
      return "条目丢失";
    case Damage::kEntryTruncated:
      return "条目不完整";
    case Damage::kEntrySizeDiffers:
      return "条目大小不符";
    case Damage::kEntryContentDiffers:
      return "条目已损坏";
  }
  // Reached only for a value outside the listed cases.
  return "?";
}

std::string CheckResultText(const MaintenanceReport& report) {
  if (report.damaged.empty()) return platform::GbkToUtf8Lossy(kStatusIntact);
  std::string text = platform::GbkToUtf8Lossy(
      platform::FormatC(kAskRepairFormat, static_cast<int>(report.damaged.size()),
                        FormatSize(static_cast<double>(report.fetchBytes)).c_str()));
  // The first few names, so the player sees what is meant.
  const size_t shown = std::min<size_t>(report.damaged.size(), 8);
  // Together with the "\n" before each name, this leaves a blank line between the question and the
  // list.
  text += "\n";
  for (size_t k = 0; k < shown; ++k) {
    const DamagedName& d = report.damaged[k];
    text += "\n" + platform::GbkToUtf8Lossy(d.name) + ": " + DamageWordsForPlayer(d.what);
  }
  // More than 8 damaged items end the list with a "..." line.
  if (shown < report.damaged.size()) text += "\n...";
  return text;
}

std::string RepairResultText(const MaintenanceReport& report) {
  std::string text =
      platform::GbkToUtf8Lossy(report.failed.empty() ? kStatusIntact : kMsgRepairFailed);
  // Each name that could not be repaired goes on its own line after the failure message.
  for (const std::string& f : report.failed) text += "\n" + platform::GbkToUtf8Lossy(f);
  return text;
}
