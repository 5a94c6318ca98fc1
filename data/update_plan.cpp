/*
 * Builds an UpdatePlan from one fetched manifest. PlanUpdate appends a CRLF, collects the display
 * text and servers, and has CReadFile parse the newer versions. PlanVersions turns each version's
 * file lines into PlannedPatch values in install order. SkippedLines walks the same lines again to
 * record why each unused line was passed over. Fates are set only after every version is planned,
 * because the repeat count needs the name tallies of all newer versions.
 */
#include "data/update_plan.h"

#include <map>

#include "data/install_index.h"
#include "data/manifest.h"
#include "data/patch_install.h"
#include "data/patch_line.h"
#include "platform/c_locale.h"

namespace {

// Splits only at "\r\n" and drops whatever follows the last one: "a\r\nb" yields just "a", which
// is why PlanUpdate appends a CRLF first.
std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

bool IsTrustLine(const std::string& line) {
  for (const char* marker : {kTrustDigestMarker, kTrustSequenceMarker, kTrustExpiresMarker,
                             kTrustSignatureMarker, kTrustKeysMarker, kIndexMarker}) {
    // rfind with position 0 is a prefix test, so a trust marker counts only at the start of the
    // line.
    if (line.rfind(marker, 0) == 0) return true;
  }
  return false;
}

bool IsReadMarkerLine(const std::string& line) {
  // Unlike trust markers, the display and server markers count anywhere in the line.
  return IsTrustLine(line) || line.find(kManifestDisplayMarker) != std::string::npos ||
         line.find(kManifestServerMarker) != std::string::npos;
}

// The lines the version parser passes over, and why; the same walk as CReadFile's.
std::vector<SkippedManifestLine> SkippedLines(const std::string& text, int32_t installedUnits) {
  std::vector<SkippedManifestLine> out;
  bool seenHeader = false, inNewer = false;
  const std::vector<std::string> lines = CrLfLines(text);
  for (size_t k = 0; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    auto skip = [&](SkippedLine why) { out.push_back({static_cast<int>(k + 1), line, why}); };
    if (line.empty()) continue;
    // A line holding ">" is always treated as a marker line, so it is never read as a header or a
    // patch line.
    if (line.find('>') != std::string::npos) {
      if (!IsReadMarkerLine(line)) skip(SkippedLine::kUnknownMarker);
      continue;
    }
    float number = 0;
    if (ReadVersionHeader(line, &number)) {
      seenHeader = true;
      // Four decimals: 1.5 becomes "1.5000", six characters, and that length is checked against
      // kVersionSize.
      const std::string version = platform::FormatC("%.4f", static_cast<double>(number));
      // Reset at every header so a skipped header also skips each line below it, up to the next
      // header.
      inNewer = false;
      if (HeaderVersionUnits(number) <= installedUnits) {
        skip(SkippedLine::kNotNewer);
      } else if (version.size() >= PatchVersionInfo::kVersionSize) {
        skip(SkippedLine::kVersionTooLong);
      } else {
        inNewer = true;
      }
      continue;
    }
    if (!seenHeader) {
      skip(SkippedLine::kBeforeFirstHeader);
    } else if (!inNewer) {
      skip(SkippedLine::kInSkippedBlock);
    } else if (line.size() >= PatchFileInfo::kLineSize) {
      skip(SkippedLine::kLineTooLong);
    }
  }
  return out;
}

// The checks run in PatchFate's declared order, so the first fate that applies wins.
PatchFate FateOf(const PlannedPatch& patch) {
  if (!patch.safeName) return PatchFate::kUnsafeName;
  if (patch.timesListed > 1) return PatchFate::kRepeatedName;
  if (patch.namedLikeManifest) return PatchFate::kNamedLikeManifest;
  if (!patch.installable) return PatchFate::kNotAnArchive;
  return PatchFate::kInstalled;
}

PlannedPatch PlanPatch(const std::string& line, const ManifestTrust& trust) {
  PlannedPatch patch;
  patch.line = line;
  patch.name = PatchNameOf(line);
  patch.fileName = FileNameOf(patch.name);
  patch.threads = ThreadCountOf(line);
  if (const PatchDigest* digest = FindPatchDigest(trust, patch.name)) {
    patch.hasDigest = true;
    patch.digest = *digest;
  }
  patch.safeName = IsSafePatchName(patch.name);
  patch.namedLikeManifest = patch.fileName.rfind(kManifestFileName, 0) == 0;
  patch.installable = IsInstallableArchiveName(std::string(kPatchDir) + "/" + patch.fileName);
  return patch;
}

// The newer versions with their patches in install order, and the plan's outcome.
void PlanVersions(const CReadFile& parsed, const ManifestTrust& trust, bool keysRequired,
                  UpdatePlan* plan) {
  // Tallies each patch name across all newer versions; the tally is complete only after the first
  // loop, hence the second pass.
  std::map<std::string, int> uses;
  for (const auto& version : parsed.Versions()) {
    PlannedVersion planned;
    planned.version = version->version;
    // A version's lines are downloaded and installed from its last line to its first.
    for (auto file = version->files.rbegin(); file != version->files.rend(); ++file) {
      planned.patches.push_back(PlanPatch((*file)->line, trust));
      ++uses[planned.patches.back().name];
    }
    plan->versions.push_back(std::move(planned));
  }
  for (PlannedVersion& version : plan->versions) {
    for (PlannedPatch& patch : version.patches) {
      patch.timesListed = uses[patch.name];
      patch.fate = FateOf(patch);
      // Keeps just the first patch without a digest, in install order across versions.
      if (keysRequired && !patch.hasDigest && plan->uncheckedPatch.empty()) {
        plan->uncheckedPatch = patch.name;
      }
    }
  }
}

}  // namespace

UpdatePlan PlanUpdate(const std::string& fetched, const std::string& installedVersion,
                      const ManifestTrust& trust, bool keysRequired) {
  UpdatePlan plan;
  // The updater appends a line end to what it fetched before parsing.
  const std::string text = fetched + "\r\n";
  // True only when there is a line feed but no CRLF anywhere.
  plan.bareLineFeeds =
      fetched.find('\n') != std::string::npos && fetched.find("\r\n") == std::string::npos;
  plan.displayText = CollectDisplayInfo(text);
  LoadPatchServers(text, plan.patchServers);
  CReadFile parsed;
  plan.patchCount = parsed.ParseManifest(installedVersion.c_str(), text);
  PlanVersions(parsed, trust, keysRequired, &plan);
  plan.skipped = SkippedLines(text, InstalledVersionUnits(installedVersion.c_str()));
  // Missing display text decides the outcome even when newer patches exist.
  if (plan.displayText.empty()) {
    plan.outcome = PlanOutcome::kNoDisplayText;
  } else if (plan.patchCount <= 0) {
    plan.outcome = PlanOutcome::kUpToDate;
  } else if (!plan.uncheckedPatch.empty()) {
    plan.outcome = PlanOutcome::kUncheckedPatch;
  } else {
    plan.outcome = PlanOutcome::kUpdate;
  }
  return plan;
}
