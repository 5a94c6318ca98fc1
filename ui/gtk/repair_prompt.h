// The window's side of verify and repair: the question before a repair, with the size it will
// fetch, and the word afterwards. Modal boxes over the window; run on the GTK thread, outside
// any controller call (they run a nested loop).
#pragma once

#include <gtk/gtk.h>

#include "launcher/view.h"

#include "ui/shared/maintenance_menu.h"

// Shows what a check found. With damage: asks whether to repair, naming how many items and how
// many bytes a repair fetches; true for yes. Without: says the files are intact; false.
bool AskRepair(GtkWindow* owner, const MaintenanceReport& report);
// Says what a repair put back, or what it could not.
void ShowRepairResult(GtkWindow* owner, const MaintenanceReport& report);
