/*
 * Makes a window accept dragged text and discard it: motion replies choose the offered action,
 * drop requests the data, and data-received reads and frees it before finishing the drag. A flag
 * stored on the drag context, set at the first motion and cleared on leave, tells a first entry
 * from later moves.
 */
#include "ui/gtk/drop_target.h"

namespace {

bool CtrlHeld(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkModifierType mask = static_cast<GdkModifierType>(0);
  // Without a realised window or a pointer device the mask stays empty and Ctrl counts as not
  // held.
  if (window != nullptr && seat != nullptr) {
    gdk_window_get_device_position(window, gdk_seat_get_pointer(seat), nullptr, nullptr, &mask);
  }
  return (mask & GDK_CONTROL_MASK) != 0;
}

bool CarriesText(GtkWidget* widget, GdkDragContext* context) {
  return gtk_drag_dest_find_target(widget, context, nullptr) != GDK_NONE;
}

// Entering: copy with Ctrl held, move otherwise. Moving over the window: move, or nothing
// while Ctrl is held.
gboolean OnMotion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!CarriesText(widget, context)) {
    // Action 0 refuses the drop for any drag that offers no text target.
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return FALSE;
  }
  const bool entering = g_object_get_data(G_OBJECT(context), "quillon-entered") == nullptr;
  g_object_set_data(G_OBJECT(context), "quillon-entered", GINT_TO_POINTER(1));
  GdkDragAction action = GDK_ACTION_MOVE;
  if (CtrlHeld(widget)) action = entering ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0);
  gdk_drag_status(context, action, time);
  return TRUE;
}

void OnLeave(GtkWidget*, GdkDragContext* context, guint, gpointer) {
  // Clearing the flag makes a later re-entry of the same drag count as entering again.
  g_object_set_data(G_OBJECT(context), "quillon-entered", nullptr);
}

gboolean OnDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  GdkAtom target = gtk_drag_dest_find_target(widget, context, nullptr);
  if (target == GDK_NONE) return FALSE;
  gtk_drag_get_data(widget, context, target, time);
  return TRUE;
}

// The text is read and thrown away.
void OnDataReceived(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                    guint, guint time, gpointer) {
  guchar* text = gtk_selection_data_get_text(data);
  g_free(text);
  // Success only when text could be read; delete is FALSE, so even a move leaves the source's data
  // in place.
  gtk_drag_finish(context, text != nullptr, FALSE, time);
}

}  // namespace

void AttachTextDropTarget(GtkWidget* window) {
  // No default behaviour is set: the handlers connected below answer motion and drop themselves.
  gtk_drag_dest_set(window, static_cast<GtkDestDefaults>(0), nullptr, 0,
                    static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE));
  gtk_drag_dest_add_text_targets(window);
  g_signal_connect(window, "drag-motion", G_CALLBACK(OnMotion), nullptr);
  g_signal_connect(window, "drag-leave", G_CALLBACK(OnLeave), nullptr);
  g_signal_connect(window, "drag-drop", G_CALLBACK(OnDrop), nullptr);
  g_signal_connect(window, "drag-data-received", G_CALLBACK(OnDataReceived), nullptr);
}
