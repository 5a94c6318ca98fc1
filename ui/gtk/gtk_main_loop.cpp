#include "ui/gtk/gtk_main_loop.h"

#include "platform/encoding.h"

// A timer's GLib source carries its id and loop; the loop's map points at the live one.
struct CGtkMainLoop::TimerSource {
  CGtkMainLoop* loop;
  int id;
  guint sourceId = 0;
};

CGtkMainLoop::CGtkMainLoop()
    : m_owner_thread(std::this_thread::get_id()), m_loop(g_main_loop_new(nullptr, FALSE)) {}

CGtkMainLoop::~CGtkMainLoop() {
  while (!m_timers.empty()) KillTimer(m_timers.begin()->first);
  if (m_posts.Close()) g_source_remove(m_dispatchSource);
  g_main_loop_unref(m_loop);
}

bool CGtkMainLoop::IsLoopThread() const { return std::this_thread::get_id() == m_owner_thread; }

void CGtkMainLoop::Run() {
  if (!m_quitLoop) g_main_loop_run(m_loop);
}

void CGtkMainLoop::Post(std::function<void()> task) {
  m_posts.Post(std::move(task), [this] {
    // Below input and drawing: however fast the download engine reports, the window keeps
    // answering the mouse and redrawing its bars.
    m_dispatchSource =
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &CGtkMainLoop::DispatchPosts, this, nullptr);
  });
}

gboolean CGtkMainLoop::DispatchPosts(gpointer self) {
  static_cast<CGtkMainLoop*>(self)->m_posts.RunPosts();
  return G_SOURCE_REMOVE;
}

void CGtkMainLoop::SetTimer(int id, uint32_t periodMs) {
  if (m_quitLoop) return;
  KillTimer(id);
  auto* timer = new TimerSource{this, id};
  timer->sourceId = g_timeout_add_full(G_PRIORITY_DEFAULT, periodMs, &CGtkMainLoop::OnTimerTick,
                                       timer, [](gpointer p) { delete static_cast<TimerSource*>(p); });
  m_timers[id] = timer;
}

void CGtkMainLoop::KillTimer(int id) {
  auto it = m_timers.find(id);
  if (it == m_timers.end()) return;
  guint sourceId = it->second->sourceId;
  m_timers.erase(it);
  g_source_remove(sourceId);  // frees the TimerSource (also from inside its own tick)
}

gboolean CGtkMainLoop::OnTimerTick(gpointer data) {
  auto* timer = static_cast<TimerSource*>(data);
  CGtkMainLoop* loop = timer->loop;
  const int id = timer->id;
  auto it = loop->m_timers.find(id);
  if (it == loop->m_timers.end() || it->second != timer) return G_SOURCE_REMOVE;
  if (loop->m_timerHandler) loop->m_timerHandler(id);
  // The handler may have killed or replaced this timer; its source is then gone already.
  it = loop->m_timers.find(id);
  if (it != loop->m_timers.end() && it->second == timer) return G_SOURCE_CONTINUE;
  return G_SOURCE_REMOVE;
}

void CGtkMainLoop::SetTimerHandler(std::function<void(int id)> handler) {
  m_timerHandler = std::move(handler);
}

namespace {

// GTK 3 gives an error box no picture of its own; the theme's error sign is set as the box's
// image (a property GTK still draws, though no longer recommends).
void ShowErrorImage(GtkWidget* box) {
  GtkWidget* image = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
  gtk_widget_show(image);
  g_object_set(box, "image", image, nullptr);
}

}  // namespace

void CGtkMainLoop::MessageBox(const std::string& text, const std::string& caption,
                              MessageIcon icon, bool emptyCaption) {
  if (m_quitLoop) return;
  // A box with a deliberately empty caption also has no owner window.
  GtkWindow* owner = emptyCaption ? nullptr : m_owner;
  GtkWidget* box = gtk_message_dialog_new(
      owner, GTK_DIALOG_MODAL, icon == MessageIcon::Error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_OTHER,
      GTK_BUTTONS_NONE, "%s", platform::GbkToUtf8Lossy(text).c_str());
  if (icon == MessageIcon::Error) ShowErrorImage(box);
  gtk_dialog_add_button(GTK_DIALOG(box), "确定", GTK_RESPONSE_OK);  // OK
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  std::string title = !caption.empty()  ? platform::GbkToUtf8Lossy(caption)
                      : emptyCaption    ? std::string()
                                        : std::string(kAppCaption);
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  gtk_window_set_position(GTK_WINDOW(box),
                          owner != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  m_openBoxes.push_back(box);
  // gtk_dialog_run runs a nested main loop: timers and posts go on while the box is open.
  gtk_dialog_run(GTK_DIALOG(box));
  std::erase(m_openBoxes, box);
  gtk_widget_destroy(box);
}

void CGtkMainLoop::Quit() {
  m_posts.Close();
  if (m_quitLoop) return;
  m_quitLoop = true;
  while (!m_timers.empty()) KillTimer(m_timers.begin()->first);
  // Boxes still open end with the window; their nested loops return first.
  for (GtkWidget* box : m_openBoxes) gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_NONE);
  g_main_loop_quit(m_loop);
}
