// What the updater does with one fetched manifest, as a value: the newer versions and their
// patches in the order they are sized, downloaded and installed, what becomes of each, and
// why any line is passed over. PlanUpdate is the one place these rules are applied: the
// controller runs its update from the plan and `quillon-tool manifest plan` prints it, so the
// two cannot disagree.
#pragma once

#include <string>
#include <vector>

#include "data/manifest_trust.h"

// Why a manifest line takes no part in the plan.
enum class SkippedLine {
  kUnknownMarker,      // holds ">" but is neither a marker the updater reads nor a trust line
  kNotNewer,           // a version header not above the installed version: its block is skipped
  kVersionTooLong,     // a newer header whose "%.4f" text needs more than 7 characters
  kBeforeFirstHeader,  // a line before any version header
  kInSkippedBlock,     // a line in a block that is not installed
  kLineTooLong,        // a patch line of more than 255 characters: left out
};

struct SkippedManifestLine {
  int number = 0;    // from 1
  std::string text;  // as in the manifest (GBK)
  SkippedLine why = SkippedLine::kUnknownMarker;
};

// What becomes of a patch once the run reaches it; the first that applies, in this order.
enum class PatchFate {
  kUnsafeName,         // refused before any download (IsSafePatchName): the run halts
  kRepeatedName,       // listed more than once: a later size query for it finds nothing to size
  kNamedLikeManifest,  // its download's name begins with "update.txt": the run stops there
  kNotAnArchive,       // downloaded but never installed; its version is recorded anyway
  kInstalled,          // sized, downloaded, checked against its digest line if any, installed
};

struct PlannedPatch {
  std::string line;        // as in the manifest
  std::string name;        // PatchNameOf(line): its path on the servers and in the game folder
  std::string fileName;    // FileNameOf(name): its download under "patch"
  int threads = 1;         // ThreadCountOf(line)
  bool hasDigest = false;  // a digest line lists its size and SHA-256
  PatchDigest digest;
  bool safeName = true;
  int timesListed = 1;  // lines of the newer versions with the same patch name
  bool namedLikeManifest = false;
  bool installable = true;  // IsInstallableArchiveName of its download
  PatchFate fate = PatchFate::kInstalled;
};

struct PlannedVersion {
  std::string version;                // "%.4f", recorded as "Ver" once its patches are in
  std::vector<PlannedPatch> patches;  // in the order they are installed: last line first
};

enum class PlanOutcome {
  kNoDisplayText,   // no "DispInfo>" text: the manifest is ignored and the run halts silently
  kUpToDate,        // no patch line of a newer version: the start button is enabled
  kUncheckedPatch,  // keys are configured and a patch has no digest line: the run halts
  kUpdate,          // the patches are sized, downloaded and installed as planned
};

struct UpdatePlan {
  PlanOutcome outcome = PlanOutcome::kNoDisplayText;
  // The text ends lines with bare line feeds only: it is one single line to the parsers.
  bool bareLineFeeds = false;
  std::string displayText;                // the "DispInfo>" texts, joined
  std::vector<std::string> patchServers;  // the "DownIp>" servers, in manifest order
  int patchCount = 0;                     // patch lines of newer versions; -1 for an empty text
  std::string uncheckedPatch;             // kUncheckedPatch: the first patch without a digest
  // The newer versions in the order they are installed (manifest order).
  std::vector<PlannedVersion> versions;
  std::vector<SkippedManifestLine> skipped;  // in manifest order
};

// The plan for a manifest as fetched (a line end is appended first, so a last line without
// one is read too) and the installed version text ("" when there is none: every version is
// newer). trust holds the manifest's digest lines; with keysRequired every patch of a newer
// version needs one. Pure: it reads no file and no setting.
UpdatePlan PlanUpdate(const std::string& fetched, const std::string& installedVersion,
                      const ManifestTrust& trust, bool keysRequired);
