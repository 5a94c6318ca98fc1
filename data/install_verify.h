// Checks the game folder (the working directory) against a version's index, and repairs what
// is damaged from objects of the content store.
//
// Only what the index lists is looked at or written: the player's own files (saves,
// screenshots, anything else) are never reported or touched, and neither are pack entries the
// index does not list.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/damage.h"
#include "data/install_index.h"
#include "data/pack.h"
#include "platform/types.h"

struct DamagedItem {
  size_t file = 0;  // in InstallIndex::files
  int entry = -1;   // in the file's entries; -1: the file (or the pack) as a whole
  Damage what = Damage::kMissing;
};

struct VerifyReport {
  std::vector<DamagedItem> damaged;  // by file, then entry
  uint64_t checkedBytes = 0;         // bytes read and hashed
};

// Checks every file and pack entry of index with threads hashing threads (0: one per core).
// False only when stop was set on the way (the report is then incomplete).
bool VerifyInstallation(const InstallIndex& index, unsigned threads, VerifyReport* report,
                        const std::atomic<bool>* stop = nullptr);

// An installed pack's header and table as the merge and the game read them: its magic text and
// version, then its table (in its order), which must lie in the file of fileSize bytes. False
// when the pack is not one.
bool ReadPackTable(platform::FileHandle fd, uint64_t fileSize, std::vector<PackEntry>* table);

// Whether a pack's table (in its order) lists an id twice, or a block that lies over the header,
// the table or another block: a table no entry of which can be written in place safely.
bool IsTangledPackTable(const std::vector<PackEntry>& table);

// The objects a repair fetches for a report: each digest once.
struct FetchList {
  std::vector<StoreObject> objects;
  uint64_t storedBytes = 0;  // what a repair downloads
  uint64_t dataBytes = 0;    // what it writes
};
FetchList ObjectsToFetch(const InstallIndex& index, const VerifyReport& report);

// The name of one damaged item for people: the path, and for a pack entry its id.
std::string DamagedItemName(const InstallIndex& index, const DamagedItem& item);

struct RepairResult {
  int filesWritten = 0;
  int entriesWritten = 0;
  std::vector<std::string> failed;  // paths that could not be repaired, with the reason
  // The first folder (relative to the game folder, "" for itself) a file could not be written
  // in for want of space or because the file system is read-only; empty when there was none.
  bool noRoom = false;
  std::string noRoomFolder;
  // The first listed path whose write failed for another reason than room (a held or
  // read-only file, an I/O error); empty when there was none.
  std::string writeFailedPath;
};

// Native path of the fetched (compressed) object with a digest.
using ObjectLocator = std::function<std::string(const Sha256Digest&)>;

// Writes every damaged file whole (a temporary file beside it renamed over it) and every
// damaged pack entry through the pack's journal (one merge per pack), from the objects that
// locate finds; each object is checked against its digest before any byte of it is used. A pack
// missing or unreadable as a whole is written anew, one whose table is tangled is built anew
// from its sound entries and the fetched ones (both streamed: memory does not grow with the
// pack). A folder that stands where a file belongs is removed when empty and otherwise renamed
// to its name with "_bak". True when everything was repaired and a check of everything written
// finds nothing. Killed at any point, the folder holds for every item either the old or the new
// bytes, and a repair run again completes it. Once stop is set, the repair ends after the file
// or pack it is writing: false then, with the stop among the failures.
bool RepairInstallation(const InstallIndex& index, const VerifyReport& report,
                        const ObjectLocator& locate, RepairResult* result,
                        const std::atomic<bool>* stop = nullptr);
