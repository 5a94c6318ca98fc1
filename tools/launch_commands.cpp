// quillon-tool token and signal: the two halves of a game launch an operator may need to see
// or play by hand.
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>

#include "data/config_store.h"
#include "launcher/launch_settings.h"
#include "platform/encoding.h"
#include "platform/named.h"
#include "platform/ticks.h"
#include "tools/tool_common.h"

namespace {

// Options of the token command; gameDir starts as "." so the configuration of the current folder
// is read when --game-dir is not given, and an empty date means today.
struct TokenOptions {
  std::string gameDir = ".";
  std::string date;  // YYYY-MM-DD; empty: today
};

// Builds the local calendar day (today through LocalTimeOf, or the parsed --date), loads the
// launch settings from the game folder's configuration, and prints the day, token and command line
// of the DailyLaunch that MakeDailyLaunch returns for the game client.
int Token(const TokenOptions& o) {
  struct tm local {};
  if (o.date.empty()) {
    time_t now = time(nullptr);
    platform::LocalTimeOf(now, &local);
  } else {
    int y = 0, m = 0, d = 0;
    // The trailing %c only converts when text follows the day, so "1-2-3x" gives 4 conversions
    // instead of 3 and is refused.
    char extra = 0;
    if (sscanf(o.date.c_str(), "%d-%d-%d%c", &y, &m, &d, &extra) != 3 || m < 1 || m > 12 ||
        d < 1 || d > 31) {
      return ToolError(kExitUsage, "--date wants YYYY-MM-DD");
    }
    local.tm_year = y - 1900;
    local.tm_mon = m - 1;
    local.tm_mday = d;
    // Noon rather than midnight keeps the day in place when mktime moves the hour for daylight
    // saving, and tm_isdst -1 lets mktime decide whether saving applies.
    local.tm_hour = 12;
    local.tm_isdst = -1;
    // mktime carries an impossible day into the next month: April 31 becomes May 1, so tm_mday no
    // longer equals d and the date is refused.
    if (mktime(&local) == -1 || local.tm_mday != d) {
      return ToolError(kExitUsage, "no such date: " + o.date);
    }
  }
  // The salt and the mask are settings of the game folder's configuration.
  CConfigStore store(ProgramPath(o.gameDir + "/" + kConfigPath));
  store.Reload();
  CLaunchSettings settings = CLaunchSettings::FromStore(store);
  DailyLaunch launch = MakeDailyLaunch(local, settings, kGameClientExe);
  printf("day: %d\n", launch.day);
  printf("token: %s\n", launch.token.c_str());
  printf("command: %s\n", launch.commandLine.c_str());
  return kExitOk;
}

// The name is converted to GBK before it reaches the named-event layer. ENXIO or ENOENT is
// reported as no process holding the event; any other errno is reported with its text.
int Signal(const std::string& name) {
  std::string gbk;
  if (!platform::Utf8ToGbk(name, &gbk)) return ToolError(kExitUsage, "NAME is not UTF-8");
  if (!platform::SignalNamedEvent(gbk)) {
    if (errno == ENXIO || errno == ENOENT) {
      return ToolError(kExitFailure, "no process holds the event " + name);
    }
    return ToolError(kExitFailure, WithErrno("cannot signal " + name));
  }
  return kExitOk;
}

}  // namespace

// The options live in shared_ptrs held by the lambdas, so they outlive this function; a callback
// only stores the action, which main runs after parsing.
void AddLaunchCommands(CLI::App& app, ToolAction& action) {
  auto token = std::make_shared<TokenOptions>();
  CLI::App* tokenCmd = app.add_subcommand(
      "token", "Print the day number, the daily token and the game client's command line");
  tokenCmd->add_option("--game-dir", token->gameDir, "Game folder whose configuration holds "
                       "LaunchSalt and LaunchDayMask (default: the current folder)")
      ->type_name("DIR");
  tokenCmd->add_option("--date", token->date, "Another local date than today")
      ->type_name("YYYY-MM-DD");
  tokenCmd->callback([&action, token] { action = [token] { return Token(*token); }; });

  auto name = std::make_shared<std::string>();
  CLI::App* signalCmd = app.add_subcommand(
      "signal", "Signal a named event such as StopEvent, as the game client does");
  signalCmd->add_option("NAME", *name, "Event name")->required();
  signalCmd->callback([&action, name] { action = [name] { return Signal(*name); }; });
}
