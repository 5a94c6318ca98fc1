// quillon-tool manifest plan: what the updater would do with a manifest for a player at a given
// version, and every line it would ignore or refuse. The plan is the updater's own (PlanUpdate,
// data/update_plan.h); this file only words it. Operators check a release with it before
// players do.
#include <cstdio>
#include <memory>
#include <set>

#include "data/config_store.h"
#include "data/manifest.h"
#include "data/manifest_trust.h"
#include "data/patch_line.h"
#include "data/update_plan.h"
#include "download/download_info.h"
#include "launcher/check_request.h"
#include "launcher/config_keys.h"
#include "launcher/controller_host.h"
#include "platform/c_locale.h"
#include "platform/encoding.h"
#include "platform/file_io.h"
#include "tools/tool_common.h"

namespace {

// Options of manifest plan. installed overrides the folder's Ver; an empty gameDir means no
// configured servers and no folder checks on patch names.
struct PlanOptions {
  std::string source;
  std::string installed;
  std::string gameDir;
};

// Manifest and configuration texts are GBK; they are shown as UTF-8, lossily, so a byte that
// cannot be converted does not stop the report.
std::string Show(const std::string& gbk) { return platform::GbkToUtf8Lossy(gbk); }

// One wording for each SkippedLine value; the trailing "" is reached only for a value that none of
// the cases names.
const char* SkippedReason(SkippedLine why) {
  switch (why) {
    case SkippedLine::kUnknownMarker:
      return "holds \">\" but neither \"DispInfo>\" nor \"DownIp>\": ignored";
    case SkippedLine::kNotNewer:
      return "not newer than the installed version: its block is skipped";
    case SkippedLine::kVersionTooLong:
      return "is longer than 7 characters: the block is ignored";
    case SkippedLine::kBeforeFirstHeader:
      return "before the first version header: ignored";
    case SkippedLine::kInSkippedBlock:
      return "in a block that is not installed: ignored";
    case SkippedLine::kLineTooLong:
      return "longer than 255 characters: left out";
  }
  return "";
}

// Prefixes the manifest line number and its text. For an over-long version header, the header is
// read again with ReadVersionHeader so the number the updater takes from it is shown with four
// decimals.
std::string SkippedText(const SkippedManifestLine& s) {
  std::string text = "line " + std::to_string(s.number) + " \"" + Show(s.text) + "\": ";
  if (s.why == SkippedLine::kVersionTooLong) {
    float number = 0;
    ReadVersionHeader(s.text, &number);
    text += "version text \"" + platform::FormatC("%.4f", static_cast<double>(number)) + "\" ";
  }
  return text + SkippedReason(s.why);
}

bool LoadManifest(const std::string& source, std::string* text) {
  if (source.rfind("http://", 0) == 0 || source.rfind("https://", 0) == 0) {
    DownloadRequest request;
    request.url.Parse(source);
    MemoryFetch fetched = DefaultControllerHost()->FetchToMemory(request, true);
    if (fetched.nSize <= 0) {
      ToolError(kExitFailure, "no usable answer from " + source);
      return false;
    }
    *text = std::move(fetched.strBody);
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
  // Reloaded first so LoadManifestServers sees the configuration of the current folder; Plan has
  // already changed into --game-dir before this runs.
  ConfigReload();
  std::vector<std::string> servers;
  LoadManifestServers(servers);
  return servers;
}

// When a server is asked for a patch's size after the query starts, as the update check
// delays it.
std::string AskedWhen(uint32_t delayMs) {
  // A delay of 0 reads "asked at once"; any other is shown in seconds with %g, so 1500 gives
  // "asked 1.5 s later".
  if (delayMs == 0) return "asked at once";
  return platform::FormatC("asked %g s later", delayMs / 1000.0);
}

// Lists the manifest's DownIp> servers, then the configured servers only when a game folder was
// given. If any planned patch has a digest line, the last sentence names the listed size instead
// of the plain size.
void PrintServers(const UpdatePlan& plan, const PlanOptions& o) {
  printf("patch servers (DownIp>), %s:", AskedWhen(kManifestServerSizeDelayMs).c_str());
  for (const std::string& m : plan.patchServers) printf(" %s", Show(m).c_str());
  printf("%s\n", plan.patchServers.empty() ? " (none)" : "");
  const std::string when = AskedWhen(kConfiguredServerSizeDelayMs);
  if (!o.gameDir.empty()) {
    printf("configured servers (DownIp0...), %s:", when.c_str());
    std::vector<std::string> configured = ConfiguredServers();
    for (const std::string& s : configured) printf(" %s", Show(s).c_str());
    printf("%s\n", configured.empty() ? " (none)" : "");
  } else {
    printf("configured servers (DownIp0...): %s (give --game-dir to list them)\n", when.c_str());
  }
  bool listedSizes = false;
  for (const PlannedVersion& v : plan.versions) {
    for (const PlannedPatch& p : v.patches) listedSizes = listedSizes || p.hasDigest;
  }
  printf("each archive comes from the first server that reports its %s\n",
         listedSizes ? "listed size (a digest line's)" : "size");
}

// The problems of one patch; each repeated name is reported once.
void PatchProblems(const PlannedVersion& v, const PlannedPatch& p, const PlanOptions& o,
                   std::set<std::string>* reported, std::vector<std::string>* problems) {
  const std::string where = "patch \"" + Show(p.name) + "\" of " + v.version + ": ";
  // The unsafe-name problem comes first; the folder check runs only for names that pass it and
  // only with a game folder, where PartialFilePath decides where the name would land.
  if (!p.safeName) {
    problems->push_back(where +
                        "an unsafe name (absolute, \"..\", a drive or control "
                        "characters): the updater refuses it and halts before any download");
  } else if (!o.gameDir.empty() && !IsPatchNameUsableHere(p.name, &PartialFilePath)) {
    problems->push_back(where +
                        "in this game folder it reaches outside the folder or the "
                        "configuration: the updater halts before any download");
  }
  // insert(...).second is true only the first time a name enters reported, so a patch listed three
  // times yields one problem, not three.
  if (p.timesListed > 1 && reported->insert(p.name).second) {
    problems->push_back(where + "listed " + std::to_string(p.timesListed) +
                        " times: the second size query finds nothing and the run halts");
  }
  // The manifest-like name is tested before installability, so one patch raises at most one of
  // these two problems.
  if (p.namedLikeManifest) {
    problems->push_back(where + "a file name that begins with \"" + kManifestFileName +
                        "\": the run stops silently once it is downloaded");
  } else if (!p.installable) {
    problems->push_back(where +
                        "the name does not end in its only \".\" with \".zip\": it "
                        "is downloaded but never installed, and the version is recorded anyway");
  }
}

// Nothing is installed when there are no patches or no DispInfo> text; the up-to-date wording
// appears only when the text exists. With text and newer versions that carry no patch lines, those
// versions are listed as not recorded.
void PrintSteps(const UpdatePlan& plan, const PlanOptions& o, std::vector<std::string>* problems) {
  const bool display = !plan.displayText.empty();
  if (plan.patchCount <= 0 || !display) {
    printf("plan: nothing to install%s\n",
           display ? ": the start button is enabled (up to date)" : "");
    if (!plan.versions.empty() && display) {
      printf("  newer versions without patch lines are not recorded:");
      for (const PlannedVersion& v : plan.versions) printf(" %s", v.version.c_str());
      printf("\n");
    }
    return;
  }
  printf("plan: %d patch%s in %zu version%s, in this order:\n", plan.patchCount,
         plan.patchCount == 1 ? "" : "es", plan.versions.size(),
         plan.versions.size() == 1 ? "" : "s");
  // Steps are numbered across all versions, so the numbers follow the order the patches are
  // downloaded in.
  int step = 0;
  std::set<std::string> reported;
  for (const PlannedVersion& v : plan.versions) {
    printf("  version %s\n", v.version.c_str());
    for (const PlannedPatch& p : v.patches) {
      printf("    %d. %s  threads %d  into %s/%s\n", ++step, Show(p.name).c_str(), p.threads,
             kPatchDir, Show(p.fileName).c_str());
      PatchProblems(v, p, o, &reported, problems);
    }
    printf("    then Ver=%s is recorded\n", v.version.c_str());
  }
}

// The installed version: --installed, or the game folder's "Ver"; "" when neither gives one.
std::string InstalledVersion(const PlanOptions& o) {
  // --installed wins; the folder's Ver is read only when it is empty and a game folder was given.
  std::string installed = o.installed;
  if (installed.empty() && !o.gameDir.empty()) {
    ConfigReload();
    // Eight bytes hold the at most 7 characters plus the terminator.
    char version[8] = {};
    if (ReadInstalledVersion(version)) installed = version;
  }
  return installed.substr(0, 7);  // the updater reads at most 7 characters
}

// The manifest is loaded before changing into the game folder, so a relative SOURCE is taken from
// the starting folder. The plan is made with the trust data parsed but not checked, and any
// problem found turns the exit code into a failure.
int Plan(const PlanOptions& o) {
  std::string fetched;
  if (!LoadManifest(o.source, &fetched)) return kExitFailure;
  if (!o.gameDir.empty() && !platform::ChangeDirectory(o.gameDir)) {
    return ToolError(kExitFailure, WithErrno("cannot enter " + o.gameDir));
  }
  const std::string installed = InstalledVersion(o);
  if (installed.empty()) {
    return ToolError(kExitUsage, "give --installed V (or --game-dir with a configuration holding Ver)");
  }
  // Without the player's keys the signature is not checked here (`manifest verify` does).
  const UpdatePlan plan = PlanUpdate(fetched, installed, ParseManifestTrust(fetched), false);
  std::vector<std::string> problems;
  // Collected before anything is printed; every problem is printed after the plan and the ignored
  // lines.
  if (plan.bareLineFeeds) {
    problems.push_back("the lines end with bare line feeds: the updater reads the whole text as one line");
  }
  printf("installed version: %s\n", installed.c_str());
  printf("display text (DispInfo>): %s\n",
         plan.displayText.empty() ? "(none)" : Show(plan.displayText).c_str());
  // A missing DispInfo> text also makes PrintSteps report nothing to install.
  if (plan.displayText.empty()) {
    problems.push_back("no \"DispInfo>\" text: the updater ignores this manifest and halts without a message");
  }
  PrintServers(plan, o);
  PrintSteps(plan, o, &problems);
  for (const SkippedManifestLine& line : plan.skipped) {
    printf("ignored: %s\n", SkippedText(line).c_str());
  }
  for (const std::string& p : problems) printf("problem: %s\n", p.c_str());
  fflush(stdout);
  // The report is printed in full either way; only the exit code tells whether problems were
  // found.
  return problems.empty() ? kExitOk : kExitFailure;
}

}  // namespace

// manifest needs exactly one subcommand; plan and the trust commands added by
// AddManifestTrustCommands all store into the same action.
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
