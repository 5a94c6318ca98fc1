// "publish" where patch archives cannot be written (no libzip in the Windows build): the
// command is listed, and says where to run it instead of failing without a word.
#include <cstdio>
#include <memory>

#include "tools/tool_common.h"

void AddPublishCommand(CLI::App& app, ToolAction& action) {
  CLI::App* cmd =
      app.add_subcommand("publish",
                         "Not in this build: publishing writes patch archives with libzip; run "
                         "quillon-tool publish on Linux");
  cmd->allow_extras();
  cmd->callback([&action] {
    action = [] {
      fprintf(stderr,
              "quillon-tool: publish is not part of the Windows build (it writes patch archives "
              "with libzip); run quillon-tool publish on Linux\n");
      return kExitUsage;
    };
  });
}
