// The content store and index that `publish` writes for a version beside the patch archives:
// every file and pack entry of the version's whole tree as an object named by its digest
// (data/store_object.h), written once and never changed, and the index that lists them
// (data/install_index.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/install_index.h"

struct StoreSummary {
  InstallIndex index;
  std::string indexText;
  Sha256Digest indexSha{};
  uint64_t objectsWritten = 0;
  uint64_t objectsReused = 0;  // already in the store from an earlier version
  uint64_t bytesWritten = 0;   // stored bytes of the new objects
  std::vector<std::string> warnings;
};

// Indexes the tree (the updater's own files left out, with a warning) and writes every object
// the store under serverRoot lacks, then the index. dryRun: only the index is made. False with
// a message when a file cannot be read or written.
bool WriteStoreAndIndex(const std::string& tree, const std::string& serverRoot,
                        const std::string& versionText, bool dryRun, StoreSummary* summary,
                        std::string* error);

// The manifest with the version's index line: an earlier index line of the same version is
// replaced, otherwise the line is added at the end.
std::string WithIndexLine(const std::string& manifest, const std::string& versionText,
                          const std::string& line);
