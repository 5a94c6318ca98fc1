// The window's main loop: the GLib main loop that GTK runs on. Posts are idle callbacks, timers
// are GLib timeouts, message boxes are modal GTK dialogs whose nested loop keeps timers and
// posts running.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "launcher/view.h"
#include "ui/shared/post_queue.h"
#include "ui/shared/window_layout.h"

// The caption of message boxes that bring none of their own.
using layout::kAppCaption;

class CGtkMainLoop : public MainLoop {
 public:
  // On the thread that runs GTK (the one that called gtk_init).
  CGtkMainLoop();
  ~CGtkMainLoop() override;
  CGtkMainLoop(const CGtkMainLoop&) = delete;
  CGtkMainLoop& operator=(const CGtkMainLoop&) = delete;

  // Runs until Quit().
  void Run();
  // The window that owns message boxes (centred over it, modal to it); nullptr for none.
  void SetOwnerWindow(GtkWindow* owner) { m_owner = owner; }

  void Post(std::function<void()> task) override;
  void SetTimer(int id, uint32_t periodMs) override;
  void KillTimer(int id) override;
  void SetTimerHandler(std::function<void(int id)> handler) override;
  void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                  bool emptyCaption) override;
  void Quit() override;
  bool IsLoopThread() const override;

  bool HasQuit() const { return m_quitLoop; }

 private:
  struct TimerSource;
  static gboolean DispatchPosts(gpointer self);
  static gboolean OnTimerTick(gpointer source);

  std::thread::id m_owner_thread;
  GMainLoop* m_loop = nullptr;
  GtkWindow* m_owner = nullptr;

  CPostQueue m_posts;
  guint m_dispatchSource = 0;  // the idle source of the wake-up on its way (set under its lock)

  bool m_quitLoop = false;                 // loop thread only, from here on
  std::map<int, TimerSource*> m_timers;    // id -> its live source
  std::function<void(int)> m_timerHandler;
  std::vector<GtkWidget*> m_openBoxes;     // message boxes on screen, innermost last
};
