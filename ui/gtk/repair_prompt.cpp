/*
 * Runs the two modal boxes around a repair: one after a check and one after the repair itself.
 * Both go through RunBox. It builds a GTK message dialog with the given buttons, makes the first
 * button the default, sets the repair title, centres the box on the owner and keeps it above. It
 * then runs it in a nested loop and destroys it before returning the response.
 */
#include "ui/gtk/repair_prompt.h"

#include <string>
#include <utility>
#include <vector>

namespace {

// A modal box over owner with the given buttons; the response.
int RunBox(GtkWindow* owner, GtkMessageType type, const std::string& utf8,
           const std::vector<std::pair<const char*, int>>& buttons) {
  GtkWidget* box =
      gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", utf8.c_str());
  for (const auto& [label, response] : buttons) {
    gtk_dialog_add_button(GTK_DIALOG(box), label, response);
  }
  // buttons.front() needs at least one button, and every caller here passes one or two.
  gtk_dialog_set_default_response(GTK_DIALOG(box), buttons.front().second);
  gtk_window_set_title(GTK_WINDOW(box), RepairBoxTitle().c_str());
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  // A box closed without choosing a button returns a response such as GTK_RESPONSE_DELETE_EVENT,
  // which AskRepair counts as no.
  const int response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  return response;
}

}  // namespace

bool AskRepair(GtkWindow* owner, const MaintenanceReport& report) {
  if (report.damaged.empty()) {
    // The answer to the lone OK button is ignored.
    RunBox(owner, GTK_MESSAGE_INFO, CheckResultText(report), {{kOkText, GTK_RESPONSE_OK}});
    return false;
  }
  return RunBox(owner, GTK_MESSAGE_QUESTION, CheckResultText(report),
                {{kYesText, GTK_RESPONSE_YES}, {kNoText, GTK_RESPONSE_NO}}) == GTK_RESPONSE_YES;
}

void ShowRepairResult(GtkWindow* owner, const MaintenanceReport& report) {
  RunBox(owner, report.failed.empty() ? GTK_MESSAGE_INFO : GTK_MESSAGE_ERROR,
         RepairResultText(report), {{kOkText, GTK_RESPONSE_OK}});
}
