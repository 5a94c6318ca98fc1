// What the window's buttons and right-click menu ask of the controller, the same for every
// window, and their binding to the controller that quillon runs.
#pragma once

#include <functional>

#include "ui/shared/maintenance_menu.h"

class CQuillonDlg;

struct WindowCommands {
  // The exit button and the start button.
  std::function<void()> onExit;
  std::function<void()> onStartGame;
  // The download's entries of the right-click menu.
  DownloadMenuActions downloadMenu;
  // The menu's repair item: a check first (onCheckFiles); once the player agreed to the size
  // it will fetch, the repair (onRepairFiles).
  std::function<void()> onCheckFiles;
  std::function<void()> onRepairFiles;
};

// Every command bound to dlg, which must outlive the window that holds them.
WindowCommands CommandsFor(CQuillonDlg& dlg);
