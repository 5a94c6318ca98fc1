/*
 * Fills each WindowCommands slot with a lambda that captures the dialog by reference and forwards
 * to one of its methods; calling any of them after the dialog is gone reaches a dead object.
 */
#include "ui/shared/window_commands.h"

#include "launcher/controller.h"

WindowCommands CommandsFor(CQuillonDlg& dlg) {
  WindowCommands commands;
  commands.onExit = [&dlg] { dlg.OnExit(); };
  commands.onStartGame = [&dlg] { dlg.OnStartGame(); };
  commands.downloadMenu.getLimit = [&dlg] { return dlg.GetRateLimit(); };
  // Passes true as the second argument, where the terminal's --limit-rate passes false.
  commands.downloadMenu.setLimit = [&dlg](int64_t rate) { dlg.SetRateLimit(rate, true); };
  commands.downloadMenu.canPause = [&dlg] { return dlg.CanPauseDownload(); };
  commands.downloadMenu.isPaused = [&dlg] { return dlg.IsDownloadPaused(); };
  commands.downloadMenu.pause = [&dlg] { dlg.PauseDownload(); };
  commands.downloadMenu.resume = [&dlg] { dlg.ResumeDownload(); };
  commands.onCheckFiles = [&dlg] { dlg.StartMaintenance(MaintenanceMode::kVerify); };
  commands.onRepairFiles = [&dlg] { dlg.StartMaintenance(MaintenanceMode::kRepair); };
  return commands;
}
