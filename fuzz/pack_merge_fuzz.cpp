// The merge of a patch pack into an installed pack, both from the input, on files in a scratch
// folder. The fast merge and the entry-by-entry merge must leave the same bytes, every entry
// of a merge that succeeded must read back as the patch gave it, and no note is left behind.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "data/pack.h"
#include "data/pack_file.h"
#include "fuzz/fuzz_support.h"

namespace {

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The block of the first entry with id in a pack file's bytes; false when there is none or
// it lies outside the file (an empty block reads as empty wherever it points).
bool FindEntry(const std::string& pack, uint32_t id, std::string* block) {
  if (pack.size() < kPackHeaderSize) return false;
  uint32_t count = DecodePackHeader(Bytes(pack)).count;
  for (uint64_t k = 0; k < count; ++k) {
    uint64_t at = kPackHeaderSize + k * kPackEntrySize;
    if (at + kPackEntrySize > pack.size()) return false;
    PackEntry e = DecodePackEntry(Bytes(pack) + at);
    if (e.id != id) continue;
    if (e.size == 0) {
      block->clear();
      return true;
    }
    if (uint64_t{e.offset} + e.size > pack.size()) return false;
    *block = pack.substr(e.offset, e.size);
    return true;
  }
  return false;
}

// Whether every entry of the installed pack can read back what the merge writes: each id
// once, and no two blocks sharing a byte with each other or with the header and table (a pack
// damaged that way loses data to its own writes whatever the merge does). Entries may be out
// of order, and empty ones or ones past the end of the file are allowed. Not a pack at all
// (short, no entry, a table past the end) is fine too: the merge makes a new one or fails.
bool BlocksApart(const std::string& pack) {
  if (pack.size() < kPackHeaderSize) return true;
  uint32_t count = DecodePackHeader(Bytes(pack)).count;
  uint64_t tableEnd = kPackHeaderSize + uint64_t{count} * kPackEntrySize;
  if (count == 0 || tableEnd > pack.size()) return true;
  std::map<uint32_t, int> seen;
  std::map<uint64_t, uint64_t> blocks;  // start -> end of the non-empty blocks
  for (uint64_t k = 0; k < count; ++k) {
    PackEntry e = DecodePackEntry(Bytes(pack) + kPackHeaderSize + k * kPackEntrySize);
    if (++seen[e.id] > 1) return false;
    if (e.size == 0) continue;
    uint64_t start = e.offset, end = e.offset + uint64_t{e.size};
    if (start < tableEnd) return false;
    auto next = blocks.lower_bound(start);
    if (next != blocks.end() && next->first < end) return false;
    if (next != blocks.begin() && std::prev(next)->second > start) return false;
    blocks[start] = end;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // The installed pack (may be missing, short or damaged), then the patch pack.
  bool installedExists = input.ConsumeBool();
  std::string installed = input.ConsumeRandomLengthString(size);
  std::string patch = input.ConsumeRemainingBytesAsString();
  if (!IsPatchPack(patch) || !CheckPatchPackBounds(patch)) {
    // Refused before the pack is touched.
    fuzz::ScratchDir dir;
    std::string path = dir.Path() + "/a.dat";
    if (installedExists) fuzz::WriteFile(path, installed);
    FUZZ_CHECK(!MergePatchPack(path, patch));
    std::string after;
    FUZZ_CHECK(fuzz::ReadFile(path, &after) == installedExists);
    FUZZ_CHECK(after == (installedExists ? installed : std::string()));
    return 0;
  }

  fuzz::ScratchDir dir;
  std::string fast = dir.Path() + "/fast.dat";
  std::string byEntry = dir.Path() + "/by_entry.dat";
  if (installedExists) {
    fuzz::WriteFile(fast, installed);
    fuzz::WriteFile(byEntry, installed);
  }
  bool fastOk = MergePatchPack(fast, patch);
  bool byEntryOk = MergePatchPackByEntry(byEntry, patch);
  std::string fastBytes, byEntryBytes;
  fuzz::ReadFile(fast, &fastBytes);
  fuzz::ReadFile(byEntry, &byEntryBytes);
  FUZZ_CHECK(fastOk == byEntryOk);
  FUZZ_CHECK(fastBytes == byEntryBytes);
  FUZZ_CHECK(access(PackNotePath(fast).c_str(), F_OK) != 0);
  FUZZ_CHECK(access(PackNotePath(byEntry).c_str(), F_OK) != 0);

  if (fastOk && BlocksApart(installed)) {
    std::map<uint32_t, std::string> expected;  // a repeated id: the last block wins
    uint32_t count = DecodePackHeader(Bytes(patch)).count;
    for (uint32_t k = 0; k < count; ++k) {
      PackEntry e = DecodePackEntry(Bytes(patch) + kPackHeaderSize + size_t{k} * kPackEntrySize);
      expected[e.id] = patch.substr(e.offset, e.size);
    }
    for (const auto& [id, block] : expected) {
      std::string got;
      FUZZ_CHECK(FindEntry(fastBytes, id, &got));
      FUZZ_CHECK(got == block);
    }
  }
  return 0;
}
