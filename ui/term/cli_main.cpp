// quillon-cli: the updater with a terminal front end. It works in the current directory (the
// game folder), like the window, and reports how the run ended in its exit code.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <CLI/CLI.hpp>

#include "download/rate_limit.h"
#include "launcher/app.h"
#include "launcher/controller.h"
#include "platform/console.h"
#include "platform/encoding.h"
#include "platform/file_io.h"
#include "platform/trace.h"
#include "ui/term/cli_exit.h"
#include "ui/term/term_main_loop.h"
#include "ui/term/term_view.h"

namespace {

struct Options {
  bool launch = false;
  bool verify = false;
  bool repair = false;
  std::string traceFile;
  std::string limitRate;  // "" for the configuration's
};

// --limit-rate's check: a rate as curl and aria2c take it.
CLI::Validator RateValidator() {
  return CLI::Validator(
      [](std::string& text) {
        int64_t rate = 0;
        return ParseRateText(text, &rate) ? std::string()
                                          : "RATE '" + text + "' is not " + kRateTextHelp;
      },
      // No description: the help would print it after the type name ("RATE:RATE").
      "");
}

// Turns the states of the run into the end of the terminal session: the window would stay open
// after a halt or in a Ready state; the terminal reports and exits.
class CRunFollower {
 public:
  CRunFollower(CQuillonDlg& dlg, CTermMainLoop& loop, bool launch)
      : m_dlg(dlg), m_loop(loop), m_launch(launch) {}

  void OnState(RunState state, RunOutcome outcome) {
    switch (state) {
      case RunState::ReadyCurrent:
      case RunState::ReadyUpdated:
        if (outcome == RunOutcome::LaunchFailed) {
          Finish(kCliLaunchFailed);
        } else if (outcome == RunOutcome::Damaged) {
          Finish(kCliDamaged);
        } else if (m_launch && !m_pressed) {
          m_pressed = true;
          m_loop.Post([this] { m_dlg.OnStartGame(); });
        } else if (!m_launch) {
          Finish(kCliOk);
        }
        break;
      case RunState::Launched:
        m_launched = true;
        break;
      case RunState::SelfReplacing:
        m_code = kCliHandedOver;
        break;
      case RunState::Halted:
        Finish(outcome == RunOutcome::HaltedWithMessage ? kCliHaltedWithMessage
                                                        : kCliHaltedSilently);
        break;
      case RunState::Ended:
        if (m_code < 0) m_code = EndCode(outcome);
        break;
      default:
        break;
    }
  }

  void Interrupt() {
    if (m_code < 0) m_code = kCliInterrupted;
    m_dlg.OnExit();
  }

  int Code() const { return m_code < 0 ? kCliHaltedSilently : m_code; }

 private:
  int EndCode(RunOutcome outcome) const {
    switch (outcome) {
      case RunOutcome::GameClientRunning:
        return kCliGameClientRunning;
      case RunOutcome::HaltedWithMessage:
        return kCliHaltedWithMessage;
      case RunOutcome::LaunchFailed:
        return kCliLaunchFailed;
      default:
        return m_launched ? kCliOk : kCliHaltedSilently;
    }
  }
  void Finish(int code) {
    if (m_code < 0) m_code = code;
    m_loop.Post([this] { m_dlg.OnExit(); });
  }

  CQuillonDlg& m_dlg;
  CTermMainLoop& m_loop;
  bool m_launch;
  bool m_pressed = false;
  bool m_launched = false;
  int m_code = -1;
};

// The options and the help's footer.
void DeclareOptions(CLI::App& cli, Options& options) {
  cli.add_flag("--launch", options.launch, "Start the game client once the game is up to date");
  cli.add_flag("--verify", options.verify,
               "Check the installed version's files against its published index; exit code 9 "
               "when something is damaged")
      ->excludes("--launch");
  cli.add_flag("--repair", options.repair,
               "Check the installed version's files and fetch what is damaged")
      ->excludes("--launch", "--verify");
  cli.add_option("--trace", options.traceFile, "Write diagnostic trace lines to FILE ('-': stderr)")
      ->type_name("FILE");
  cli.add_option("--limit-rate", options.limitRate,
                 "Download at most RATE bytes per second over all connections (500K, 2M; 0: no "
                 "limit), instead of the configuration's MaxDownloadRate")
      ->type_name("RATE")
      ->check(RateValidator());
  cli.footer(kCliExitCodeHelp);
}

}  // namespace

int main(int argc, char** argv) {
  // Ctrl-C and SIGTERM end the run like the exit button: the download stops and keeps its
  // resume information. Before the window runs (for instance while waiting for another
  // updater) and after it closed, they end the process.
  platform::InterruptWatcher signals([] {
    fflush(stdout);
    std::_Exit(kCliInterrupted);
  });
  platform::PrepareConsoleOutput();
  // UTF-8 arguments on every system; argv keeps pointing into them for the rest of main.
  std::vector<std::string> arguments = platform::ProgramArguments(argc, argv);
  std::vector<char*> utf8Argv;
  for (std::string& a : arguments) utf8Argv.push_back(a.data());
  utf8Argv.push_back(nullptr);
  argc = static_cast<int>(arguments.size());
  argv = utf8Argv.data();

  CLI::App cli{"quillon-cli: the Quillon updater in a terminal. Run it in the game folder.",
               "quillon-cli"};
  // A "/x/y" argument is a file name, never a Windows-style "/option".
  cli.allow_windows_style_options(false);
  Options options;
  DeclareOptions(cli, options);
  // Arguments are ours only when they look like options: the self-update hand-over starts the
  // updater with a bare name that must not be refused.
  try {
    cli.allow_extras();
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return cli.exit(e);
  } catch (const CLI::ParseError& e) {
    cli.exit(e);
    return kCliUsage;
  }

  if (!options.traceFile.empty() && !platform::SendTraceTo(options.traceFile)) {
    perror(options.traceFile.c_str());
    return kCliUsage;
  }

  int code = kCliHaltedSilently;
  CQuillonApp app;
  CQuillonApp::Host host;
  host.showMessage = [](const std::string& text) {
    fprintf(stderr, "[Quillon] %s\n", platform::GbkToUtf8Lossy(text).c_str());
  };
  host.runWindow = [&] {
    CTermMainLoop loop;
    CTermView view(stdout, platform::StdoutIsTerminal());
    CQuillonDlg dlg(view, loop);
    int64_t rate = 0;
    if (!options.limitRate.empty() && ParseRateText(options.limitRate, &rate))
      dlg.SetRateLimit(rate, false);
    CRunFollower follower(dlg, loop, options.launch);
    view.onStateChanged = [&follower](RunState s, RunOutcome o) { follower.OnState(s, o); };
    if (options.verify || options.repair) {
      dlg.StartMaintenance(options.repair ? MaintenanceMode::kRepair : MaintenanceMode::kVerify);
    }
    signals.SetHandler([&loop, &follower] { loop.Post([&follower] { follower.Interrupt(); }); });
    dlg.OnInitDialog();
    loop.Run();
    signals.SetHandler(nullptr);
    dlg.OnDestroy();
    code = follower.Code();
  };
  switch (app.InitInstance(ProcessCommandLine(argc, argv), host)) {
    case AppResult::AnotherInstance:
      code = kCliAnotherUpdater;
      break;
    case AppResult::SelfReplaced:
      code = kCliHandedOver;
      break;
    case AppResult::WindowClosed:
      break;
  }
  fflush(stdout);
  fflush(stderr);
  // Check threads may still wait on a silent server: _Exit ends the process without joining
  // them or running the destructors of what they use, so they cannot hold it up.
  std::_Exit(code);
}
