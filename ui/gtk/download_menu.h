// The download's entries of the window's right-click menu: the rate limit choices (no limit and
// a few rates) and pause / resume of the running download. The window only shows them; what
// they do is the controller's, reached through DownloadMenuActions.
//
// Threads: the GTK thread (the main loop's) only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>

// What the entries ask of the controller; an empty function leaves its entries out.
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

// The label of a limit: "不限速" for none, else "限速 N KB/s" or "限速 N MB/s" (UTF-8).
std::string RateLimitLabel(int64_t bytesPerSecond);

// Appends a separator and the entries to menu. The actions are copied; they are
// called from the menu's signals, on the GTK thread.
void AppendDownloadMenu(GtkWidget* menu, const DownloadMenuActions& actions);
