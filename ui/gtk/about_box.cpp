#include "ui/gtk/about_box.h"

namespace {

const char kAboutText[] =
    "Quillon 多线程断点续传下载组件\n"
    "Quillon multi-threaded, resumable download component\n"
    "\n"
    "它用最多 16 条连接同时下载一个文件（HTTP 或 FTP），每条连接负责自己的一段；"
    "下载中断后从停下的地方继续，先完成的连接会接过慢连接剩下的一部分。\n"
    "It fetches one file over HTTP or FTP with up to 16 connections at once, each with a byte "
    "range of its own. An interrupted download goes on from where it stopped, and a connection "
    "that finishes early takes over part of a slower one's range.\n"
    "\n"
    "作者 / Authors: the Quillon developers\n"
    "E-mail: quillon@example.org\n"
    "Web: https://quillon.example.org\n";

// The dialog's size: 274 x 177 dialog units, in pixels of an 8-point font (1.5 x 1.63 a unit).
constexpr int kWidth = 411, kHeight = 288;

gboolean OnKeyPress(GtkWidget* dialog, GdkEventKey* event, gpointer) {
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
      event->keyval == GDK_KEY_Escape) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    return TRUE;
  }
  return FALSE;
}

// A box to read and close, nothing more: it asks the window manager for a title bar with a
// close box, and for no minimising, maximising or resizing. Set once the box has its X window
// and before it is mapped, which is when window managers read these hints.
void OnRealize(GtkWidget* dialog, gpointer) {
  GdkWindow* native = gtk_widget_get_window(dialog);
  gdk_window_set_functions(native, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
  gdk_window_set_decorations(native,
                             static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_TITLE));
}

}  // namespace

void ShowAboutBox(GtkWindow* parent) {
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), kAboutTitle);
  gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_set_default_size(GTK_WINDOW(dialog), kWidth, kHeight);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(dialog), GDK_WINDOW_TYPE_HINT_DIALOG);
  g_signal_connect_after(dialog, "realize", G_CALLBACK(OnRealize), nullptr);
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(OnKeyPress), nullptr);

  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  GtkWidget* text = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(text), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(text), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text), GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(text), 6);
  gtk_text_view_set_right_margin(GTK_TEXT_VIEW(text), 6);
  gtk_text_view_set_top_margin(GTK_TEXT_VIEW(text), 6);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(text)), kAboutText, -1);
  gtk_container_add(GTK_CONTAINER(scroller), text);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 10);
  gtk_box_pack_start(GTK_BOX(content), scroller, TRUE, TRUE, 0);
  gtk_widget_show_all(dialog);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}
