// quillon-tool install: installs one downloaded patch archive by hand, exactly as the updater
// does after a download, for when the network is what stands in the way.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "data/patch_install.h"
#include "platform/encoding.h"
#include "platform/file_io.h"
#include "platform/trace.h"
#include "tools/tool_common.h"

namespace {

struct InstallOptions {
  std::string archive;
  std::string gameDir;
};

// The installer's view on a terminal: its texts (GBK) on stderr as UTF-8.
class TerminalInstallView : public IInstallView {
 public:
  void SetStatusText(const std::string& text) override { Print(text); }
  void FileBarSetRange(int) override {}
  void FileBarAdvance(int) override {}
  void ShowInstallMessage(const std::string& text) override { Print(text); }
  void OnExit() override {}
  void SetSelfUpdateFlags() override {
    fprintf(stderr,
            "quillon-tool: the archive holds the updater; it was written as %s, "
            "which replaces %s when the updater next starts it\n",
            kNewUpdaterExeName, kUpdaterExeName);
  }

  static void Print(const std::string& gbk) {
    std::string line = platform::GbkToUtf8Lossy(gbk);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) fprintf(stderr, "%s\n", line.c_str());
  }
};

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int Install(const InstallOptions& o) {
  // The updater applies its name rule to "patch/" + the archive's name: only the name counts.
  if (!IsInstallableArchiveName(BaseName(o.archive))) {
    return ToolError(kExitFailure, o.archive +
                                       ": not installed; the updater installs only archives named "
                                       "NAME.zip with no other '.' (it reports any other name as "
                                       "installed and leaves the file alone)");
  }
  // Resolved before changing into the game folder, which relative paths are taken from.
  const std::string resolved = platform::ResolvedPath(o.archive);
  if (resolved.empty()) return ToolError(kExitFailure, WithErrno("cannot read " + o.archive));
  std::string archive;
  if (!platform::Utf8ToGbk(resolved, &archive)) {
    return ToolError(kExitUsage, "ARCHIVE is not a UTF-8 path that GBK can hold");
  }
  if (!o.gameDir.empty() && !platform::ChangeDirectory(o.gameDir)) {
    return ToolError(kExitFailure, WithErrno("cannot enter " + o.gameDir));
  }

  // Without --trace the installer's trace lines are what tells which file went where.
  const bool ownSink = !platform::TraceEnabled();
  if (ownSink) platform::SetTraceSink(TerminalInstallView::Print);
  TerminalInstallView view;
  const bool installed = InstallZipArchive(view, archive);
  if (ownSink) platform::SetTraceSink(nullptr);
  if (!installed) {
    return ToolError(kExitFailure, "installation failed; " + o.archive + " was kept");
  }
  return kExitOk;
}

}  // namespace

void AddInstallCommand(CLI::App& app, ToolAction& action) {
  auto o = std::make_shared<InstallOptions>();
  CLI::App* install = app.add_subcommand(
      "install",
      "Install one downloaded patch archive into the game folder as the updater does; the "
      "archive is deleted when it was installed");
  install->add_option("ARCHIVE", o->archive, "Patch archive (NAME.zip)")->required();
  install->add_option("--game-dir", o->gameDir, "Game folder (default: the current folder)");
  install->callback([&action, o] { action = [o] { return Install(*o); }; });
}
