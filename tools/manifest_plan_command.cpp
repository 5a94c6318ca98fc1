// quillon-tool manifest plan: what the updater would do with a manifest for a player at a given
// version, read with the updater's own parsers and name rules, and every line it would ignore
// or refuse. Operators check a release with it before players do.
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "platform/file_io.h"
#include "data/config_store.h"
#include "data/manifest.h"
#include "data/manifest_trust.h"
#include "data/patch_install.h"
#include "launcher/config_keys.h"
#include "launcher/controller.h"
#include "launcher/controller_host.h"
#include "platform/c_locale.h"
#include "platform/encoding.h"
#include "tools/tool_common.h"

namespace {

struct PlanOptions {
  std::string source;
  std::string installed;
  std::string gameDir;
};

const char kManifestName[] = "update.txt";

std::string Show(const std::string& gbk) { return platform::GbkToUtf8Lossy(gbk); }

std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// What the parsers make of each line, for the lines they pass over.
std::vector<std::string> IgnoredLines(const std::vector<std::string>& lines, int32_t installed) {
  std::vector<std::string> out;
  bool seenHeader = false, inNewer = false;
  for (size_t k = 0; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    const std::string where = "line " + std::to_string(k + 1) + " \"" + Show(line) + "\": ";
    if (line.empty()) continue;
    if (line.find('>') != std::string::npos) {
      const bool trustLine =
          line.rfind(kTrustDigestMarker, 0) == 0 || line.rfind(kTrustSequenceMarker, 0) == 0 ||
          line.rfind(kTrustExpiresMarker, 0) == 0 || line.rfind(kTrustSignatureMarker, 0) == 0 ||
          line.rfind(kTrustKeysMarker, 0) == 0;
      if (!trustLine && line.find(kManifestDisplayMarker) == std::string::npos &&
          line.find(kManifestServerMarker) == std::string::npos) {
        out.push_back(where + "holds \">\" but neither \"DispInfo>\" nor \"DownIp>\": ignored");
      }
      continue;
    }
    float number = 0;
    if (ReadVersionHeader(line, &number)) {
      seenHeader = true;
      const std::string text = platform::FormatC("%.4f", static_cast<double>(number));
      if (HeaderVersionUnits(number) <= installed) {
        inNewer = false;
        out.push_back(where + "not newer than the installed version: its block is skipped");
      } else if (text.size() >= PatchVersionInfo::kVersionSize) {
        inNewer = false;
        out.push_back(where + "version text \"" + text +
                      "\" is longer than 7 characters: the block is ignored");
      } else {
        inNewer = true;
      }
      continue;
    }
    if (!seenHeader) {
      out.push_back(where + "before the first version header: ignored");
    } else if (!inNewer) {
      out.push_back(where + "in a block that is not installed: ignored");
    } else if (line.size() >= PatchFileInfo::kLineSize) {
      out.push_back(where + "longer than 255 characters: left out");
    }
  }
  return out;
}

bool LoadManifest(const std::string& source, std::string* text) {
  if (source.rfind("http://", 0) == 0 || source.rfind("https://", 0) == 0) {
    std::string body;
    int size = DefaultControllerHost()->FetchToMemory(source, body, true, 0, "");
    if (size <= 0) {
      ToolError(kExitFailure, "no usable answer from " + source);
      return false;
    }
    *text = body;
    return true;
  }
  if (!ReadWholeFile(source, text)) {
    ToolError(kExitFailure, WithErrno("cannot read " + source));
    return false;
  }
  return true;
}

// The manifest servers of the game folder's configuration, as the update check loads them.
std::vector<std::string> ConfiguredServers() {
  ConfigReload();
  std::vector<std::string> servers;
  LoadManifestServers(servers);
  return servers;
}

int Plan(const PlanOptions& o) {
  std::string fetched;
  if (!LoadManifest(o.source, &fetched)) return kExitFailure;
  if (!o.gameDir.empty() && !platform::ChangeDirectory(o.gameDir)) {
    return ToolError(kExitFailure, WithErrno("cannot enter " + o.gameDir));
  }
  std::string installed = o.installed;
  if (installed.empty() && !o.gameDir.empty()) {
    ConfigReload();
    char version[8] = {};
    if (ReadInstalledVersion(version)) installed = version;
  }
  if (installed.empty()) {
    return ToolError(kExitUsage, "give --installed V (or --game-dir with a configuration holding Ver)");
  }
  installed = installed.substr(0, 7);  // the updater reads at most 7 characters
  std::vector<std::string> problems;

  // The controller appends a line end to what it fetched before parsing.
  const std::string text = fetched + "\r\n";
  if (fetched.find('\n') != std::string::npos && fetched.find("\r\n") == std::string::npos) {
    problems.push_back("the lines end with bare line feeds: the updater reads the whole text as one line");
  }
  const std::string display = CollectDisplayInfo(text);
  std::vector<std::string> mirrors;
  LoadPatchServers(text, mirrors);
  CReadFile parsed;
  const int count = parsed.ParseManifest(installed.c_str(), text);

  printf("installed version: %s\n", installed.c_str());
  printf("display text (DispInfo>): %s\n", display.empty() ? "(none)" : Show(display).c_str());
  if (display.empty()) {
    problems.push_back("no \"DispInfo>\" text: the updater ignores this manifest and halts without a message");
  }
  printf("patch servers (DownIp>), asked at once:");
  for (const std::string& m : mirrors) printf(" %s", Show(m).c_str());
  printf("%s\n", mirrors.empty() ? " (none)" : "");
  if (!o.gameDir.empty()) {
    printf("configured servers (DownIp0...), asked 2 s later:");
    std::vector<std::string> configured = ConfiguredServers();
    for (const std::string& s : configured) printf(" %s", Show(s).c_str());
    printf("%s\n", configured.empty() ? " (none)" : "");
  } else {
    printf("configured servers (DownIp0...): asked 2 s later (give --game-dir to list them)\n");
  }
  printf("each archive comes from the first server that reports its size\n");

  std::map<std::string, int> uses;
  for (const auto& v : parsed.Versions()) {
    for (const auto& f : v->files) ++uses[CQuillonDlg::PatchNameOf(f->line)];
  }
  if (count <= 0 || display.empty()) {
    printf("plan: nothing to install%s\n",
           display.empty() ? "" : ": the start button is enabled (up to date)");
    if (!parsed.Versions().empty() && !display.empty()) {
      printf("  newer versions without patch lines are not recorded:");
      for (const auto& v : parsed.Versions()) printf(" %s", v->version);
      printf("\n");
    }
  } else {
    printf("plan: %d patch%s in %zu version%s, in this order:\n", count, count == 1 ? "" : "es",
           parsed.Versions().size(), parsed.Versions().size() == 1 ? "" : "s");
    int step = 0;
    for (const auto& v : parsed.Versions()) {
      printf("  version %s\n", v->version);
      // A version's lines are downloaded and installed from its last line to its first.
      for (auto f = v->files.rbegin(); f != v->files.rend(); ++f) {
        const std::string line = (*f)->line;
        const std::string name = CQuillonDlg::PatchNameOf(line);
        const std::string file = CQuillonDlg::FileNameOf(name);
        printf("    %d. %s  threads %d  into patch/%s\n", ++step, Show(name).c_str(),
               CQuillonDlg::ThreadCountOf(line), Show(file).c_str());
        const std::string where = "patch \"" + Show(name) + "\" of " + v->version + ": ";
        if (!CQuillonDlg::IsSafePatchName(name)) {
          problems.push_back(where + "an unsafe name (absolute, \"..\", a drive or control "
                             "characters): the updater refuses it and halts before any download");
        } else if (!o.gameDir.empty() && !CQuillonDlg::IsPatchNameUsableHere(name)) {
          problems.push_back(where + "in this game folder it reaches outside the folder or the "
                             "configuration: the updater halts before any download");
        }
        if (uses[name] > 1) {
          problems.push_back(where + "listed " + std::to_string(uses[name]) +
                             " times: the second size query finds nothing and the run halts");
          uses[name] = 1;
        }
        if (file.rfind(kManifestName, 0) == 0) {
          problems.push_back(where + "a file name that begins with \"update.txt\": the run stops "
                             "silently once it is downloaded");
        } else if (!IsInstallableArchiveName("patch/" + file)) {
          problems.push_back(where + "the name does not end in its only \".\" with \".zip\": it "
                             "is downloaded but never installed, and the version is recorded anyway");
        }
      }
      printf("    then Ver=%s is recorded\n", v->version);
    }
  }
  for (const std::string& line : IgnoredLines(CrLfLines(text), InstalledVersionUnits(installed.c_str()))) {
    printf("ignored: %s\n", line.c_str());
  }
  for (const std::string& p : problems) printf("problem: %s\n", p.c_str());
  fflush(stdout);
  return problems.empty() ? kExitOk : kExitFailure;
}

}  // namespace

void AddManifestCommand(CLI::App& app, ToolAction& action) {
  auto o = std::make_shared<PlanOptions>();
  CLI::App* manifest = app.add_subcommand("manifest", "Check an update manifest (update.txt)");
  manifest->require_subcommand(1);
  CLI::App* plan = manifest->add_subcommand(
      "plan", "Print what the updater would do with the manifest for a player at version V");
  plan->add_option("SOURCE", o->source, "update.txt as a file or an http:// URL")->required();
  plan->add_option("--installed", o->installed, "The player's installed version (\"Ver\")")
      ->type_name("V");
  plan->add_option("--game-dir", o->gameDir,
                   "A game folder: its configured servers, its Ver when --installed is not "
                   "given, and the folder rules for patch names")
      ->type_name("DIR");
  plan->callback([&action, o] { action = [o] { return Plan(*o); }; });
  AddManifestTrustCommands(manifest, action);
}
