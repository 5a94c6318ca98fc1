// The resource-pack half of `publish`: a changed pack travels as patch packs that carry only
// its new and changed entries, and is checked by merging them, as the updater will, into a
// copy of the old pack.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct PackDiff {
  // Patch pack images, in the order they must be merged; each holds at most 65,535 entries
  // (the merge's limit) and stays below 2 GiB (a member's limit). Empty when no entry changed.
  std::vector<std::string> patches;
  size_t added = 0;
  size_t changed = 0;
  size_t unchanged = 0;
  std::vector<uint32_t> removed;   // ids of the old pack the new one lacks: a merge never removes
  std::vector<uint32_t> repeated;  // ids the new pack lists twice: only the first is ever read
  bool sameBytes = false;          // the merged pack equals the new pack byte for byte
};

// True when image is a pack the updater would merge: longer than the header, entries counted,
// the pack magic and version. (Such a ".dat" member is merged; any other is written whole.)
bool IsMergeablePack(std::string_view image);

// Builds the patch packs that turn the old pack (oldImage; hasOld false when the old tree has
// no such file) into newImage, entry by entry, and merges them into a copy of the old pack in
// scratchDir with the updater's own merge. False with a message when the new pack is damaged
// or when the merged pack would not hold every entry of the new one with the same data.
bool DiffPack(bool hasOld, std::string_view oldImage, std::string_view newImage,
              const std::string& scratchDir, PackDiff* diff, std::string* error);
