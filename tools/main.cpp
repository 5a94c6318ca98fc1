// quillon-tool: operator commands on top of the updater's libraries.
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/console.h"

#include "platform/trace.h"
#include "tools/tool_common.h"

int main(int argc, char** argv) {
  CLI::App app{"quillon-tool: operator commands for the Quillon updater", "quillon-tool"};
  // File names such as "/games/kesta/c0.txt" are arguments, not "/c0.txt"-style options, on
  // every system. Set before the subcommands are added: each takes the setting when created.
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  std::string traceFile;
  app.add_option("--trace", traceFile, "Write diagnostic trace lines to FILE ('-' for stderr)")
      ->type_name("FILE");

  ToolAction action;
  AddConfigCommand(app, action);
  AddMd5Command(app, action);
  AddFetchCommand(app, action);
  AddPackCommand(app, action);
  AddInstallCommand(app, action);
  AddLaunchCommands(app, action);
  AddPublishCommand(app, action);
  AddManifestCommand(app, action);
  AddKeygenCommand(app, action);

  // UTF-8 arguments on every system (Windows hands them over in UTF-16).
  std::vector<std::string> arguments = platform::ProgramArguments(argc, argv);
  std::vector<char*> utf8Argv;
  for (std::string& a : arguments) utf8Argv.push_back(a.data());
  platform::PrepareConsoleOutput();
  try {
    app.parse(static_cast<int>(utf8Argv.size()), utf8Argv.data());
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }

  if (!traceFile.empty() && !platform::SendTraceTo(traceFile)) {
    return ToolError(kExitFailure, WithErrno("cannot open " + traceFile));
  }
  int code = action ? action() : kExitUsage;
  platform::SetTraceSink(nullptr);
  return code;
}
