#include "tools/publish_pack.h"

#include <climits>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "data/pack.h"
#include "tools/tool_common.h"

namespace {

// A patch pack member must stay below what a 32-bit signed member size holds.
constexpr uint64_t kMaxPatchImage = INT32_MAX;

struct Entries {
  std::vector<PackEntry> table;  // first occurrence of every id, in table order
  std::unordered_map<uint32_t, std::string_view> byId;
  std::vector<uint32_t> repeated;
};

const unsigned char* Bytes(std::string_view image) {
  return reinterpret_cast<const unsigned char*>(image.data());
}

// The entries of a pack whose table and blocks lie inside the image. False with the reason
// otherwise.
bool ReadEntries(std::string_view image, Entries* out, std::string* why) {
  if (image.size() < kPackHeaderSize) {
    *why = "shorter than the 40-byte header";
    return false;
  }
  const uint32_t count = DecodePackHeader(Bytes(image)).count;
  const uint64_t tableEnd = kPackHeaderSize + uint64_t{kPackEntrySize} * count;
  if (tableEnd > image.size()) {
    *why = "its table of " + std::to_string(count) + " entries runs past the end of the file";
    return false;
  }
  out->byId.reserve(count);
  for (uint32_t k = 0; k < count; ++k) {
    PackEntry e = DecodePackEntry(Bytes(image) + kPackHeaderSize + size_t{k} * kPackEntrySize);
    if (uint64_t{e.offset} + e.size > image.size()) {
      *why = "the data of entry " + std::to_string(k) + " (id " + std::to_string(e.id) +
             ") lies outside the file";
      return false;
    }
    if (!out->byId.emplace(e.id, image.substr(e.offset, e.size)).second) {
      out->repeated.push_back(e.id);
      continue;
    }
    out->table.push_back(e);
  }
  return true;
}

// One patch pack: the new pack's header identity, the given entries and their data.
std::string BuildPatchPack(std::string_view newImage, const std::vector<PackEntry>& entries) {
  PackHeader header = DecodePackHeader(Bytes(newImage));
  header.count = static_cast<uint32_t>(entries.size());
  std::string image(kPackHeaderSize + kPackEntrySize * entries.size(), '\0');
  EncodePackHeader(header, reinterpret_cast<unsigned char*>(image.data()));
  uint64_t offset = image.size();
  for (size_t k = 0; k < entries.size(); ++k) {
    PackEntry slot{entries[k].id, entries[k].size, static_cast<uint32_t>(offset)};
    EncodePackEntry(slot, reinterpret_cast<unsigned char*>(image.data()) + kPackHeaderSize +
                              k * kPackEntrySize);
    offset += entries[k].size;
  }
  image.reserve(offset);
  for (const PackEntry& e : entries) image.append(newImage.substr(e.offset, e.size));
  return image;
}

// Splits the entries to carry into patch packs within the merge's and a member's limits.
std::vector<std::string> BuildPatchPacks(std::string_view newImage,
                                         const std::vector<PackEntry>& carry) {
  std::vector<std::string> packs;
  std::vector<PackEntry> chunk;
  uint64_t chunkBytes = kPackHeaderSize;
  for (const PackEntry& e : carry) {
    const uint64_t cost = kPackEntrySize + uint64_t{e.size};
    if (!chunk.empty() &&
        (chunk.size() == kMaxPatchPackEntries || chunkBytes + cost > kMaxPatchImage)) {
      packs.push_back(BuildPatchPack(newImage, chunk));
      chunk.clear();
      chunkBytes = kPackHeaderSize;
    }
    chunk.push_back(e);
    chunkBytes += cost;
  }
  if (!chunk.empty()) packs.push_back(BuildPatchPack(newImage, chunk));
  return packs;
}

bool WriteBytes(const std::string& path, std::string_view bytes) {
  FILE* f = fopen(path.c_str(), "wbe");
  if (f == nullptr) return false;
  const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && written;
}

// Merges the patch packs into a copy of the old pack as installation does and compares the
// result with the new pack, entry by entry.
bool CheckByMerging(bool hasOld, std::string_view oldImage, std::string_view newImage,
                    const Entries& wanted, const std::string& scratchDir, PackDiff* diff,
                    std::string* error) {
  const std::string scratch = scratchDir + "/merge.dat";
  remove(scratch.c_str());
  if (hasOld && !WriteBytes(scratch, oldImage)) {
    *error = WithErrno("cannot write " + scratch);
    return false;
  }
  for (const std::string& patch : diff->patches) {
    if (!MergePatchPack(ProgramPath(scratch), patch)) {
      *error = "the updater's merge into the old pack fails (its table is damaged, or a first "
               "block of size 0 leaves no room for a new entry); installation would stop there "
               "on every player's machine";
      return false;
    }
  }
  MappedFile mapped;
  std::string_view merged = oldImage;
  if (!diff->patches.empty()) {
    if (!mapped.Open(scratch)) {
      *error = WithErrno("cannot read " + scratch);
      return false;
    }
    merged = mapped.View();
  }
  // The mapping keeps the data readable after the name is gone.
  remove(scratch.c_str());
  Entries got;
  std::string why;
  if (!ReadEntries(merged, &got, &why)) {
    *error = "the pack the updater would make is damaged: " + why;
    return false;
  }
  for (const PackEntry& e : wanted.table) {
    auto found = got.byId.find(e.id);
    if (found == got.byId.end() || found->second != wanted.byId.at(e.id)) {
      *error = "after the updater's merge, entry " + std::to_string(e.id) +
               " would not hold the new pack's data";
      return false;
    }
  }
  diff->sameBytes = merged == newImage;
  return true;
}

}  // namespace

bool IsMergeablePack(std::string_view image) { return IsPatchPack(image); }

bool DiffPack(bool hasOld, std::string_view oldImage, std::string_view newImage,
              const std::string& scratchDir, PackDiff* diff, std::string* error) {
  *diff = PackDiff{};
  Entries wanted;
  std::string why;
  if (!ReadEntries(newImage, &wanted, &why)) {
    *error = "the new pack is damaged: " + why;
    return false;
  }
  diff->repeated = wanted.repeated;
  // An old file that is no readable pack has no entries to keep; the merge check below shows
  // whether the updater can still build the new pack over it.
  Entries old;
  if (hasOld && !ReadEntries(oldImage, &old, &why)) old = Entries{};

  std::vector<PackEntry> carry;
  for (const PackEntry& e : wanted.table) {
    auto found = old.byId.find(e.id);
    if (found == old.byId.end()) {
      ++diff->added;
      carry.push_back(e);
    } else if (found->second != wanted.byId.at(e.id)) {
      ++diff->changed;
      carry.push_back(e);
    } else {
      ++diff->unchanged;
    }
  }
  for (const PackEntry& e : old.table) {
    if (wanted.byId.find(e.id) == wanted.byId.end()) diff->removed.push_back(e.id);
  }
  diff->patches = BuildPatchPacks(newImage, carry);
  return CheckByMerging(hasOld, oldImage, newImage, wanted, scratchDir, diff, error);
}
