// The window accepts dragged plain text and discards it, so a text dropped on it does not end
// up anywhere by accident.
#pragma once

#include <gtk/gtk.h>

void AttachTextDropTarget(GtkWidget* window);
