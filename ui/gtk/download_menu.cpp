/*
 * Builds the download entries of a right-click menu; each item owns a heap copy of the actions
 * plus one number, freed with the item, and its handler reads only that copy.
 */
#include "ui/gtk/download_menu.h"

#include <string>

namespace {

// Every entry's share of the actions, freed with the entry.
struct EntryData {
  DownloadMenuActions actions;
  // The rate of a limit choice; for the pause entry, 1 when the download was paused as the menu
  // was built, else 0.
  int64_t limit = 0;
};

EntryData* NewEntryData(GtkWidget* item, const DownloadMenuActions& actions, int64_t limit) {
  auto* data = new EntryData{actions, limit};
  g_object_set_data_full(G_OBJECT(item), "quillon-download", data,
                         [](gpointer p) { delete static_cast<EntryData*>(p); });
  return data;
}

void AppendLimitChoices(GtkWidget* menu, const DownloadMenuActions& actions) {
  const int64_t current = actions.getLimit ? actions.getLimit() : 0;
  // All choices join one radio group, so GTK keeps one marked; the group list is fetched again
  // after each append because it grows.
  GSList* group = nullptr;
  for (int64_t limit : MenuRateLimits(current)) {
    GtkWidget* item = gtk_radio_menu_item_new_with_label(group, RateLimitLabel(limit).c_str());
    group = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(item));
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), limit == current);
    EntryData* data = NewEntryData(item, actions, limit);
    // Connected after the current choice is marked: only a choice of the player calls it.
    g_signal_connect(item, "toggled", G_CALLBACK(+[](GtkCheckMenuItem* self, EntryData* d) {
                       // Radio items also emit toggled when switched off, so only the newly active
                       // one sets its limit.
                       if (gtk_check_menu_item_get_active(self)) d->actions.setLimit(d->limit);
                     }),
                     data);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
}

void AppendPauseEntry(GtkWidget* menu, const DownloadMenuActions& actions) {
  const PauseEntry entry = PauseEntryNow(actions);
  GtkWidget* item = gtk_menu_item_new_with_label(entry.text);
  gtk_widget_set_sensitive(item, entry.enabled);
  // The paused state the label was built from is kept, so activation acts on what the player saw.
  EntryData* data = NewEntryData(item, actions, entry.paused ? 1 : 0);
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, EntryData* d) {
                     ChoosePauseEntry(d->actions, d->limit != 0);
                   }),
                   data);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

}  // namespace

void AppendDownloadMenu(GtkWidget* menu, const DownloadMenuActions& actions) {
  if (actions.setLimit) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    AppendLimitChoices(menu, actions);
  }
  if (actions.pause || actions.resume) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    AppendPauseEntry(menu, actions);
  }
}
