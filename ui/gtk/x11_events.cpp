/*
 * Tests X11 windows and Expose events, keeping the X headers in this file.
 */
#include "ui/gtk/x11_events.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

bool IsX11Window(GdkWindow* window) { return GDK_IS_X11_WINDOW(window); }

bool IsX11ExposeEvent(const GdkXEvent* xevent) {
  return reinterpret_cast<const XEvent*>(xevent)->type == Expose;
}
