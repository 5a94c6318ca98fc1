// Resource packs (".dat"): a 40-byte header, a table of 12-byte entries and the entries' data
// blocks, all integers little-endian, offsets absolute. Entries are known only by their id; the
// data is opaque. A patch archive may carry a small pack (a patch pack) that is merged entry by
// entry into the installed pack of the same path.
//
// The writer keeps three invariants and relies on them: entries are ordered by increasing data
// offset (so the free space after the table is the first entry's offset minus the table end),
// every id occurs once, and a pack it creates has one spare slot after its table. The file
// only grows: replaced data that does not fit in place, and blocks moved to make room for a
// table slot, are appended at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char kPackMagic[] = "Kesta.VemraPack";
inline constexpr int32_t kPackVersion = 2008;
inline constexpr size_t kPackMagicSize = 32;
inline constexpr size_t kPackHeaderSize = 40;
inline constexpr size_t kPackEntrySize = 12;
// Offset of the first block in a pack made by the writer: header, one entry, one spare slot.
inline constexpr uint32_t kNewPackDataOffset = 64;
// A patch pack's entries are counted with a 16-bit index.
inline constexpr uint32_t kMaxPatchPackEntries = 65535;

struct PackHeader {
  char magic[kPackMagicSize];  // zero-terminated; bytes after the zero are not significant
  int32_t version;
  uint32_t count;
};

struct PackEntry {
  uint32_t id;
  uint32_t size;
  uint32_t offset;
};

// Decoding and encoding of the on-disk records (little-endian whatever the host).
PackHeader DecodePackHeader(const unsigned char* bytes);
void EncodePackHeader(const PackHeader& header, unsigned char* bytes);
PackEntry DecodePackEntry(const unsigned char* bytes);
void EncodePackEntry(const PackEntry& entry, unsigned char* bytes);

// True when the image is longer than 40 bytes, its count (signed) is above 0, its magic reads
// "Kesta.VemraPack" as a zero-terminated text and its version is 2008.
bool IsPatchPack(std::string_view image);

// A patch pack is only merged when its whole table and every entry's block lie inside the
// image and it has at most 65,535 entries. False with a reason (for the tools) otherwise.
bool CheckPatchPackBounds(std::string_view image, std::string* why = nullptr);

// Inserts or replaces one entry of the installed pack at packPath (a program path, created when
// missing); image is the patch pack that gives the header its magic and version. Opens and
// closes the pack. False when nothing was written: data absent, the pack cannot be opened, its
// table runs past the end of the file, room for a new slot cannot be made (a first block of
// size 0, or a damaged table whose new slot would lie over a block or past the end of the
// file), or a block would end beyond the 4 GiB that 32-bit offsets reach. A file shorter than
// a header, or one whose header counts no entry, is replaced by a new pack holding this entry.
// The change is made whole or not at all (data/pack_file.h), also when the process is killed:
// an interrupted one is completed or undone by the next change of the pack.
bool WritePackEntry(const std::string& packPath, uint32_t id, const void* data, uint32_t length,
                    std::string_view image);

// Merges every entry of a patch pack into the installed pack, in table order, with one open
// file and the table held in memory; the resulting file is byte for byte the one that
// WritePackEntry gives when called once per entry. False when the image fails
// CheckPatchPackBounds (nothing is written then) or when any entry could not be written (the
// others still are, unless a write failed: then the pack stays as it was). The whole merge is one
// change of the pack, made whole or not at all.
bool MergePatchPack(const std::string& packPath, std::string_view image);

// The same merge as one WritePackEntry call per entry (made as one change of the file): the
// reference the fast merge must match, and the path taken for installed packs the fast merge
// does not model (a table that is out of order, overlaps its blocks or repeats an id).
bool MergePatchPackByEntry(const std::string& packPath, std::string_view image);

// Receives bytes in order; false stops the writing.
using PackSink = std::function<bool(const char* data, size_t length)>;

// One entry of a pack written by WritePackImage: its id, its data's size, and what hands the
// data to a sink in order (false when it cannot be had whole).
struct PackImageEntry {
  uint32_t id = 0;
  uint32_t size = 0;
  std::function<bool(const PackSink&)> fill;
};

// Writes a pack of the entries, in their order, to out: the header (the magic text with zero
// bytes after it, version 2008, the count), the table, and the blocks one after the other,
// laid out as a patch pack is. Each entry's data passes straight from its fill to out, so what
// the writing holds in memory does not grow with the pack. False when the blocks would not end
// below 4 GiB, a fill fails or hands over more or fewer bytes than its size, or out fails.
bool WritePackImage(const std::vector<PackImageEntry>& entries, const PackSink& out);
