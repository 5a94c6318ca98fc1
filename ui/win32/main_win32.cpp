// quillon.exe: the updater with its window on Windows. Run it in the game folder.
// --trace FILE writes diagnostic lines there, among them every view operation and event of the
// window ("view: ..."), which the window's tests read.
#include <objbase.h>
#include <ole2.h>
#include <windows.h>
#undef MessageBox  // the main loop's own operation of that name

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/app.h"
#include "launcher/controller.h"
#include "platform/console.h"
#include "platform/encoding.h"
#include "platform/trace.h"
#include "ui/shared/window_layout.h"
#include "ui/win32/main_window_win32.h"
#include "ui/win32/win32_main_loop.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "Usage: quillon [--trace FILE]\n"
    "Run it in the game folder: it checks for updates, installs them and starts the game from\n"
    "its window.\n"
    "  --trace FILE   diagnostic lines (no passwords) into FILE\n";

void ShowText(const std::string& utf8, UINT icon) {
  MessageBoxW(nullptr, WideFromUtf8(utf8).c_str(), WideFromUtf8(layout::kAppCaption).c_str(),
              MB_OK | icon);
}

// The options; false (with a message shown) when they cannot be used.
bool ReadOptions(const std::vector<std::string>& args, int* code) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      ShowText(kUsage, MB_ICONINFORMATION);
      *code = kExitOk;
      return false;
    }
    if (args[i] == "--trace") {
      if (i + 1 >= args.size()) {
        ShowText(kUsage, MB_ICONERROR);
        *code = kExitUsage;
        return false;
      }
      if (!platform::SendTraceTo(args[++i])) {
        ShowText("Cannot write the trace to " + args[i], MB_ICONERROR);
        *code = kExitUsage;
        return false;
      }
    }
    // Anything else is not ours: the self-update hand-over starts the updater with a bare name.
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments = platform::ProgramArguments(argc, argv);
  int code = kExitOk;
  if (!ReadOptions(arguments, &code)) return code;
  std::vector<char*> utf8Argv;
  for (std::string& a : arguments) utf8Argv.push_back(a.data());
  utf8Argv.push_back(nullptr);
  const std::string commandLine =
      ProcessCommandLine(static_cast<int>(arguments.size()), utf8Argv.data());

  // COM and OLE in the window's single-threaded apartment: the web views, the drop target and
  // the image decoder need them.
  const bool oleStarted = SUCCEEDED(OleInitialize(nullptr));
  CQuillonApp app;
  CQuillonApp::Host host;
  host.showMessage = [](const std::string& text) { ShowText(platform::GbkToUtf8Lossy(text), 0); };
  host.runWindow = [&] {
    CWin32MainLoop loop;
    CMainWindow window(loop);
    CQuillonDlg dlg(window, loop);
    window.Commands() = CommandsFor(dlg);
    dlg.OnInitDialog();
    loop.Run();
    window.Hide();
    dlg.OnDestroy();
    platform::Trace("view: window closed");
  };
  app.InitInstance(commandLine, host);
  fflush(stdout);
  fflush(stderr);
  if (oleStarted) OleUninitialize();
  // Check threads may still wait on a silent server; they go with the process instead of
  // holding it up.
  std::_Exit(code);
}
