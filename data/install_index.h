// The index of one published version: every file of the game tree with its size and SHA-256,
// and for every resource pack each entry's id, size and SHA-256, so that a player's folder can
// be checked and repaired file by file and entry by entry. Each file and entry is also an
// object of the content store, named by its digest (data/store_object.h).
//
// Text form, lines ended by CR LF, the first two lines fixed:
//   Quillon-Index 1
//   Version V                          the version text as players record it ("%.4f")
//   F SIZE HEX STORED PATH             a file: size, SHA-256, the object's stored size, its path
//   P COUNT PATH                       a resource pack, checked entry by entry: COUNT E lines
//   E ID SIZE HEX STORED               follow, one per entry of the pack
// PATH is the rest of the line: the name as patch archives carry it (GBK, "/" separated).
// STORED is 0 exactly for empty data, which has no object.
//
// ParseInstallIndex is a pure function over bytes and refuses, with a reason, every index a
// player must not act on: a path that leaves the game folder or names the updater's own files,
// a path listed twice (letter case aside, as on Windows), sizes that cannot be true.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/manifest_trust.h"

inline constexpr char kIndexMagicLine[] = "Quillon-Index 1";
// The manifest line that lists a version's index: "Index>VERSION SIZE HEX". A marker line,
// passed over by updaters that do not know it; inside the signed part of a signed manifest.
inline constexpr char kIndexMarker[] = "Index>";
// Index texts larger than this are refused before they are read (a real one for 100,000 files
// has about 12 MiB).
inline constexpr uint64_t kMaxIndexSize = 64ull << 20;
// A file larger than this cannot be in a game folder the updater looks after (1 TiB).
inline constexpr uint64_t kMaxIndexedFileSize = 1ull << 40;

// One object of the content store: the data's size and digest, and how many bytes its
// compressed form has in the store (what a repair fetches).
struct StoreObject {
  uint64_t size = 0;
  Sha256Digest sha256{};
  uint64_t stored = 0;
};

struct IndexEntry {
  uint32_t id = 0;
  StoreObject object;
};

struct IndexFile {
  std::string path;  // GBK, "/" separated, relative to the game folder
  bool pack = false;
  StoreObject object;               // files only
  std::vector<IndexEntry> entries;  // packs only, in the pack's table order
};

struct InstallIndex {
  std::string version;
  std::vector<IndexFile> files;  // sorted by path
};

// False with a one-line reason (English) when the text is not an index a player may act on.
bool ParseInstallIndex(std::string_view text, InstallIndex* index, std::string* why);
std::string FormatInstallIndex(const InstallIndex& index);

// Whether a path may be in an index: relative, staying in the game folder, no empty, "." or
// ".." component, and none of the updater's own files (its configuration, its download folder,
// the updater and its hand-over copy, "_bak" backups, temporary and journal files). False with
// the reason otherwise.
bool IsIndexablePath(const std::string& path, std::string* why);

// The largest compressed size the store's compression (zlib) can give for size bytes.
uint64_t StoredSizeBound(uint64_t size);

// The manifest's index line for a version: "Index>VERSION SIZE HEX" with "\r\n".
std::string IndexMarkerLine(const std::string& version, uint64_t size, const Sha256Digest& sha);

struct IndexListing {
  uint64_t size = 0;
  Sha256Digest sha256{};
};
// The index line of the version in a manifest text (CR LF lines; the marker only at the start
// of a line). False when there is none; a malformed or repeated line for the version is none.
bool FindIndexListing(std::string_view manifest, const std::string& version, IndexListing* out);

// Paths in the content store, relative to a mirror's root.
std::string StoreObjectPath(const Sha256Digest& sha);
std::string StoreIndexPath(const Sha256Digest& sha);
