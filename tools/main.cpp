// quillon-tool: operator commands on top of the updater's libraries.
#include <cstdio>
#include <memory>

#include "platform/trace.h"
#include "tools/tool_common.h"

namespace {
// Trace lines may carry their own line end; the sink adds exactly one.
std::string Chomp(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}
}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"quillon-tool: operator commands for the Quillon updater", "quillon-tool"};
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

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }

  std::shared_ptr<FILE> trace;
  if (traceFile == "-") {
    platform::SetTraceSink([](const std::string& line) { fprintf(stderr, "%s\n", Chomp(line).c_str()); });
  } else if (!traceFile.empty()) {
    trace.reset(fopen(traceFile.c_str(), "ae"), [](FILE* f) { if (f) fclose(f); });
    if (!trace) return ToolError(kExitFailure, WithErrno("cannot open " + traceFile));
    platform::SetTraceSink([trace](const std::string& line) {
      fprintf(trace.get(), "%s\n", Chomp(line).c_str());
      fflush(trace.get());
    });
  }
  int code = action ? action() : kExitUsage;
  platform::SetTraceSink(nullptr);
  return code;
}
