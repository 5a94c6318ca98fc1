// quillon: the updater with its window. Run it in the game folder; it needs an X11 display
// (under Wayland, XWayland). Without a display, quillon-cli is the same updater in a terminal.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "launcher/app.h"
#include "launcher/controller.h"
#include "platform/encoding.h"
#include "platform/trace.h"
#include "ui/gtk/gtk_main_loop.h"
#include "ui/gtk/main_window.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNoDisplay = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "Usage: quillon [--trace FILE]\n"
    "Run it in the game folder: it checks for updates, installs them and starts the game from\n"
    "its window. It needs an X11 display (under Wayland, XWayland); without one, quillon-cli is\n"
    "the same updater in a terminal.\n"
    "  --trace FILE   diagnostic lines (no passwords) into FILE ('-': standard error)\n";

// GTK starts once, on first need: the self-update hand-over needs no display at all.
bool StartGtk(int* argc, char*** argv) {
  static int s_state = 0;  // 0 not tried, 1 running, -1 failed
  if (s_state == 0) {
    // The window's position and shape need X11.
    gdk_set_allowed_backends("x11");
    s_state = gtk_init_check(argc, argv) ? 1 : -1;
    if (s_state < 0) {
      const char* display = getenv("DISPLAY");
      fprintf(stderr,
              "quillon: cannot open the display%s%s%s. The window needs an X11 display (under\n"
              "Wayland, XWayland). Without a display, run quillon-cli: the same updater in a\n"
              "terminal.\n",
              display != nullptr ? " \"" : "", display != nullptr ? display : "",
              display != nullptr ? "\"" : "");
    }
  }
  return s_state > 0;
}

// SIGINT and SIGTERM end the run as the exit button does: a download stops and keeps its
// resume information.
gboolean OnStopSignal(gpointer dlg) {
  static_cast<CQuillonDlg*>(dlg)->OnExit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  // The self-update test looks at the whole command line, as given.
  const std::string commandLine = ProcessCommandLine(argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      fputs(kUsage, stdout);
      return kExitOk;
    }
    if (arg == "--trace") {
      if (i + 1 >= argc) {
        fputs(kUsage, stderr);
        return kExitUsage;
      }
      if (!platform::SendTraceTo(argv[++i])) {
        perror(argv[i]);
        return kExitUsage;
      }
    }
    // Anything else is not ours: the self-update hand-over starts the updater with a bare name.
  }

  int code = kExitOk;
  CQuillonApp app;
  CQuillonApp::Host host;
  host.showMessage = [&](const std::string& text) {
    if (!StartGtk(&argc, &argv)) {
      fprintf(stderr, "[%s] %s\n", kAppCaption, platform::GbkToUtf8Lossy(text).c_str());
      return;
    }
    CGtkMainLoop loop;
    loop.MessageBox(text, "", MessageIcon::None, false);
  };
  host.runWindow = [&] {
    if (!StartGtk(&argc, &argv)) {
      code = kExitNoDisplay;
      return;
    }
    CGtkMainLoop loop;
    CMainWindow window(loop);
    CQuillonDlg dlg(window, loop);
    window.Commands() = CommandsFor(dlg);
    guint sigint = g_unix_signal_add(SIGINT, OnStopSignal, &dlg);
    guint sigterm = g_unix_signal_add(SIGTERM, OnStopSignal, &dlg);
    dlg.OnInitDialog();
    loop.Run();
    g_source_remove(sigint);
    g_source_remove(sigterm);
    window.Hide();
    gdk_display_flush(gdk_display_get_default());
    dlg.OnDestroy();
    // The window is gone for the player and the run has nothing left to do: another updater
    // may start now, not after the web engine's teardown and the process's end.
    app.ReleaseInstance();
  };
  app.InitInstance(commandLine, host);
  fflush(stdout);
  fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
  // The process ends without running destructors (below), so the leak check runs here.
  __lsan_do_leak_check();
#endif
  // Check threads may still wait on a silent server; they go with the process instead of
  // holding it up.
  _exit(code);
}
