// The About box: a small modal dialog with a read-only text about the download component and
// its authors. It closes with its close box, Enter or Escape.
#pragma once

#include <gtk/gtk.h>

// The entry of the window's menu that opens it (the mnemonic marked with "_").
inline constexpr char kAboutMenuText[] = "_About Quillon...";
inline constexpr char kAboutTitle[] = "About Quillon";

// Runs the box modally over parent; timers and posts of the main loop go on meanwhile.
void ShowAboutBox(GtkWindow* parent);
