// What the window needs to know of raw X11 events. Kept apart: the X11 headers define names
// (None, Status, ...) that clash with ours.
#pragma once

#include <gdk/gdk.h>

// A window of the X11 backend (the only one the window runs on).
bool IsX11Window(GdkWindow* window);

// An Expose event: the X server asks for part of the window to be drawn again.
bool IsX11ExposeEvent(const GdkXEvent* xevent);
