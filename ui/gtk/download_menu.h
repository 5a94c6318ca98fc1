// The download's entries of the window's right-click menu: the rate limit choices (no limit and
// a few rates) and pause / resume of the running download. The window only shows them; what
// they do is the controller's, reached through DownloadMenuActions.
//
// Threads: the GTK thread (the main loop's) only.
#pragma once

#include <gtk/gtk.h>

#include "ui/shared/maintenance_menu.h"

// Appends a separator and the entries to menu. The actions are copied; they are
// called from the menu's signals, on the GTK thread.
void AppendDownloadMenu(GtkWidget* menu, const DownloadMenuActions& actions);
