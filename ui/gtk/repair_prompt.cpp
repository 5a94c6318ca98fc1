#include "ui/gtk/repair_prompt.h"

#include <string>

#include "launcher/messages.h"
#include "platform/c_locale.h"
#include "platform/encoding.h"
#include "platform/file_utils.h"

namespace {

// A modal box over owner with the given buttons; the response.
int RunBox(GtkWindow* owner, GtkMessageType type, const std::string& utf8,
           const std::vector<std::pair<const char*, int>>& buttons) {
  GtkWidget* box =
      gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", utf8.c_str());
  for (const auto& [label, response] : buttons) {
    gtk_dialog_add_button(GTK_DIALOG(box), label, response);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(box), buttons.front().second);
  gtk_window_set_title(GTK_WINDOW(box), platform::GbkToUtf8Lossy(kMenuRepair).c_str());
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  const int response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  return response;
}

}  // namespace

bool AskRepair(GtkWindow* owner, const MaintenanceReport& report) {
  if (report.damaged.empty()) {
    RunBox(owner, GTK_MESSAGE_INFO, platform::GbkToUtf8Lossy(kStatusIntact),
           {{"确定", GTK_RESPONSE_OK}});  // OK
    return false;
  }
  std::string text = platform::GbkToUtf8Lossy(
      platform::FormatC(kAskRepairFormat, static_cast<int>(report.damaged.size()),
                        FormatSize(static_cast<double>(report.fetchBytes)).c_str()));
  // The first few names, so the player sees what is meant.
  const size_t shown = std::min<size_t>(report.damaged.size(), 8);
  text += "\n";
  for (size_t k = 0; k < shown; ++k) text += "\n" + platform::GbkToUtf8Lossy(report.damaged[k]);
  if (shown < report.damaged.size()) text += "\n...";
  // Yes, No
  return RunBox(owner, GTK_MESSAGE_QUESTION, text,
                {{"是", GTK_RESPONSE_YES}, {"否", GTK_RESPONSE_NO}}) == GTK_RESPONSE_YES;
}

void ShowRepairResult(GtkWindow* owner, const MaintenanceReport& report) {
  std::string text =
      platform::GbkToUtf8Lossy(report.failed.empty() ? kStatusIntact : kMsgRepairFailed);
  for (const std::string& f : report.failed) text += "\n" + platform::GbkToUtf8Lossy(f);
  RunBox(owner, report.failed.empty() ? GTK_MESSAGE_INFO : GTK_MESSAGE_ERROR, text,
         {{"确定", GTK_RESPONSE_OK}});
}
