#include "data/pack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "data/pack_file.h"
#include "platform/byte_order.h"

// Every change of an installed pack goes through one PackFile (data/pack_file.h), which lets
// the writers below read and write as if alone with the file and decides when their bytes reach
// it: data appended past the pack's old end at once, everything below it (blocks rewritten in
// place, the table, the header) only once a note beside the pack holds all of it, in that order.
//
// The invariant: at every point of a change, the pack together with its note reads as either
// the old or the new content, whatever the moment the process is killed or the disk fills up.
// Before the note is complete, every byte the old table and header describe is untouched, and
// cutting off what was appended gives the old pack byte for byte; once it is complete, replaying
// it gives the new pack byte for byte. The next change of the pack (or RecoverPack) settles an
// interrupted one first, so a merge run again after any number of interruptions ends exactly
// where an undisturbed merge ends, and the file does not grow from one attempt to the next.
// Undisturbed, the resulting bytes are the same as without the note: it changes when bytes
// reach the file, never which bytes.

namespace {

constexpr uint64_t kOffsetLimit = uint64_t{1} << 32;  // every block must end below 4 GiB

using platform::GetLE32;
using platform::PutLE32;

const unsigned char* Bytes(std::string_view image) {
  return reinterpret_cast<const unsigned char*>(image.data());
}

// The patch pack's magic text (up to and including its zero byte) and version go into the
// installed header; the other header bytes keep their value.
void TakePatchIdentity(unsigned char* header, std::string_view image) {
  size_t magicLength = strnlen(image.data(), kPackMagicSize);
  memcpy(header, image.data(), std::min(magicLength + 1, kPackMagicSize));
  memcpy(header + kPackMagicSize, image.data() + kPackMagicSize, 4);
}

void SetHeaderCount(unsigned char* header, uint32_t count) {
  PutLE32(header + kPackMagicSize + 4, count);
}

uint64_t TableEnd(uint64_t count) { return kPackHeaderSize + kPackEntrySize * count; }

bool FitsBelowOffsetLimit(uint64_t position, uint64_t length) {
  return position + length <= kOffsetLimit;
}

// The bytes of a new pack holding one entry: header, entry, spare slot (zero), data.
std::vector<unsigned char> NewPackBytes(uint32_t id, const void* data, uint32_t length,
                                        std::string_view image) {
  std::vector<unsigned char> bytes(kNewPackDataOffset + size_t{length}, 0);
  TakePatchIdentity(bytes.data(), image);
  SetHeaderCount(bytes.data(), 1);
  EncodePackEntry(PackEntry{id, length, kNewPackDataOffset}, bytes.data() + kPackHeaderSize);
  if (length > 0) memcpy(bytes.data() + kNewPackDataOffset, data, length);
  return bytes;
}

bool WriteNewPack(PackFile& file, uint32_t id, const void* data, uint32_t length,
                  std::string_view image) {
  std::vector<unsigned char> bytes = NewPackBytes(id, data, length, image);
  return file.Truncate() && file.WriteAt(0, bytes.data(), bytes.size());
}

std::vector<unsigned char> EncodeTable(const std::vector<PackEntry>& entries, size_t first) {
  std::vector<unsigned char> bytes((entries.size() - first) * kPackEntrySize);
  for (size_t k = first; k < entries.size(); ++k) {
    EncodePackEntry(entries[k], bytes.data() + (k - first) * kPackEntrySize);
  }
  return bytes;
}

// Moves entry i to the last slot, the entries after it one slot toward the start, and
// writes slots i .. n-1.
bool RotateToLast(PackFile& file, std::vector<PackEntry>& table, size_t i) {
  std::rotate(table.begin() + static_cast<ptrdiff_t>(i),
              table.begin() + static_cast<ptrdiff_t>(i) + 1, table.end());
  std::vector<unsigned char> bytes = EncodeTable(table, i);
  return file.WriteAt(TableEnd(i), bytes.data(), bytes.size());
}

}  // namespace

PackHeader DecodePackHeader(const unsigned char* bytes) {
  PackHeader header;
  memcpy(header.magic, bytes, kPackMagicSize);
  header.version = static_cast<int32_t>(GetLE32(bytes + kPackMagicSize));
  header.count = GetLE32(bytes + kPackMagicSize + 4);
  return header;
}

void EncodePackHeader(const PackHeader& header, unsigned char* bytes) {
  memcpy(bytes, header.magic, kPackMagicSize);
  PutLE32(bytes + kPackMagicSize, static_cast<uint32_t>(header.version));
  PutLE32(bytes + kPackMagicSize + 4, header.count);
}

PackEntry DecodePackEntry(const unsigned char* bytes) {
  return PackEntry{GetLE32(bytes), GetLE32(bytes + 4), GetLE32(bytes + 8)};
}

void EncodePackEntry(const PackEntry& entry, unsigned char* bytes) {
  PutLE32(bytes, entry.id);
  PutLE32(bytes + 4, entry.size);
  PutLE32(bytes + 8, entry.offset);
}

bool IsPatchPack(std::string_view image) {
  if (image.size() <= kPackHeaderSize) return false;
  PackHeader header = DecodePackHeader(Bytes(image));
  // Equal as zero-terminated texts means the 15 characters and the zero byte after them.
  return static_cast<int32_t>(header.count) > 0 &&
         memcmp(header.magic, kPackMagic, sizeof kPackMagic) == 0 && header.version == kPackVersion;
}

bool CheckPatchPackBounds(std::string_view image, std::string* why) {
  auto fail = [why](std::string reason) {
    if (why != nullptr) *why = std::move(reason);
    return false;
  };
  if (image.size() < kPackHeaderSize) return fail("shorter than a pack header");
  const uint32_t count = DecodePackHeader(Bytes(image)).count;
  if (count > kMaxPatchPackEntries) {
    return fail(std::to_string(count) + " entries, more than " +
                std::to_string(kMaxPatchPackEntries));
  }
  if (TableEnd(count) > image.size()) return fail("the entry table runs past the end");
  for (uint32_t k = 0; k < count; ++k) {
    PackEntry e = DecodePackEntry(Bytes(image) + TableEnd(k));
    if (uint64_t{e.offset} + e.size > image.size()) {
      return fail("entry " + std::to_string(k) + " (id " + std::to_string(e.id) +
                  ") has its data outside the file");
    }
  }
  return true;
}

namespace {

// Whether a new slot at tableEnd would lie over the end of the file (where the new block goes)
// or over a block of the table.
bool SlotCoversData(const std::vector<PackEntry>& table, uint64_t tableEnd, uint64_t fileSize) {
  const uint64_t slotEnd = tableEnd + kPackEntrySize;
  if (fileSize < slotEnd) return true;
  return std::any_of(table.begin(), table.end(), [&](const PackEntry& e) {
    return e.size > 0 && e.offset < slotEnd && e.offset + uint64_t{e.size} > tableEnd;
  });
}

// WritePackEntry on an open pack; the change is committed by the caller.
bool WriteEntry(PackFile& file, uint32_t id, const void* data, uint32_t length,
                std::string_view image) {
  unsigned char header[kPackHeaderSize];
  if (file.ReadAt(0, header, sizeof header) < sizeof header) {
    return WriteNewPack(file, id, data, length, image);
  }
  const uint32_t n = DecodePackHeader(header).count;
  // A header that counts no entry has no table whose first block could say where the free
  // space ends; nothing is lost by starting the pack anew.
  if (n == 0) return WriteNewPack(file, id, data, length, image);

  if (TableEnd(n) > file.Size()) return false;
  std::vector<unsigned char> raw(size_t{n} * kPackEntrySize);
  if (file.ReadAt(kPackHeaderSize, raw.data(), raw.size()) != raw.size()) return false;
  std::vector<PackEntry> table(n);
  for (uint32_t k = 0; k < n; ++k) table[k] = DecodePackEntry(raw.data() + k * kPackEntrySize);

  auto existing =
      std::find_if(table.begin(), table.end(), [id](const PackEntry& e) { return e.id == id; });
  if (existing != table.end()) {
    const size_t i = static_cast<size_t>(existing - table.begin());
    // In a damaged pack a block may lie over the table or past the end of the file: written in
    // place, the data would land on the table, or the file would first be filled with zeros up
    // to the block (gigabytes for a wild offset). It is appended like a larger block instead.
    const bool placeable = length == 0 || (existing->offset >= TableEnd(n) &&
                                           existing->offset + uint64_t{length} <= file.Size());
    if (length <= existing->size && placeable) {
      // In place: the old block keeps its slot; its idle tail stays in the file.
      existing->size = length;
      unsigned char slot[kPackEntrySize];
      EncodePackEntry(*existing, slot);
      if (!file.WriteAt(existing->offset, data, length) ||
          !file.WriteAt(TableEnd(i), slot, sizeof slot)) {
        return false;
      }
    } else {
      const uint64_t end = file.Size();
      if (!FitsBelowOffsetLimit(end, length) || !file.WriteAt(end, data, length)) return false;
      existing->offset = static_cast<uint32_t>(end);
      existing->size = length;
      if (!RotateToLast(file, table, i)) return false;
    }
  } else {
    const uint64_t tableEnd = TableEnd(n);
    // Make room for one more slot by moving the lowest blocks to the end of the file.
    while (static_cast<uint32_t>(table[0].offset - static_cast<uint32_t>(tableEnd)) <
           kPackEntrySize) {
      PackEntry& first = table[0];
      if (first.size == 0) return false;
      const uint64_t end = file.Size();
      if (!FitsBelowOffsetLimit(end, first.size) ||
          !file.CopyWithin(first.offset, first.size, end)) {
        return false;
      }
      first.offset = static_cast<uint32_t>(end);
      if (!RotateToLast(file, table, 0)) return false;
    }
    // The first block bounds the free space only in a pack whose table is in order. In a
    // damaged one (a first block beyond the end of the file or over the table) the new slot
    // could cover the new block, which goes to the end of the file, or another block: no room.
    if (SlotCoversData(table, tableEnd, file.Size())) return false;
    SetHeaderCount(header, n + 1);
    TakePatchIdentity(header, image);
    const uint64_t end = file.Size();
    if (!FitsBelowOffsetLimit(end, length)) return false;
    unsigned char slot[kPackEntrySize];
    EncodePackEntry(PackEntry{id, length, static_cast<uint32_t>(end)}, slot);
    return file.WriteAt(0, header, sizeof header) && file.WriteAt(end, data, length) &&
           file.WriteAt(tableEnd, slot, sizeof slot);
  }
  TakePatchIdentity(header, image);
  return file.WriteAt(0, header, sizeof header);
}

}  // namespace

bool WritePackEntry(const std::string& packPath, uint32_t id, const void* data, uint32_t length,
                    std::string_view image) {
  if (data == nullptr || image.size() < kPackHeaderSize) return false;
  PackFile file;
  if (!file.Open(packPath)) return false;
  // An entry that cannot be written for want of room keeps what was done before the step that
  // failed (blocks moved to make room: the same content in another valid layout); a write that
  // did not reach the file undoes the whole change.
  const bool written = WriteEntry(file, id, data, length, image);
  return file.Commit() && written;
}

bool MergePatchPackByEntry(const std::string& packPath, std::string_view image) {
  if (!IsPatchPack(image) || !CheckPatchPackBounds(image)) return false;
  const uint32_t count = DecodePackHeader(Bytes(image)).count;
  PackFile file;
  if (!file.Open(packPath)) return false;
  // One change for the whole merge: each entry sees what the ones before it wrote, exactly as
  // if it had opened the file anew, and the pack changes from the old content to the new at
  // once.
  bool all = true;
  for (uint32_t k = 0; k < count && !file.Failed(); ++k) {
    PackEntry e = DecodePackEntry(Bytes(image) + TableEnd(k));
    all &= WriteEntry(file, e.id, image.data() + e.offset, e.size, image);
  }
  return file.Commit() && all;
}

namespace {

// Writes at or beyond the end of the installed pack collect in memory and reach the file in
// large pieces, instead of one system call per appended block; reads see them. A block lies
// wholly in the file or wholly in the buffer, which is flushed whole.
class TailBuffer {
 public:
  explicit TailBuffer(PackFile& file) : m_file(file) {}

  void Reset(uint64_t fileSize) {
    m_base = fileSize;
    m_pending.clear();
    // One allocation for the life of the merge: a buffer that grows as it goes copies what it
    // holds at every step and faults in new pages each time.
    m_pending.reserve(kFlushSize + kReserveSlack);
  }
  uint64_t Base() const { return m_base; }
  uint64_t End() const { return m_base + m_pending.size(); }

  bool Write(uint64_t offset, const char* data, size_t length) {
    if (offset < m_base) {
      const size_t below = static_cast<size_t>(std::min<uint64_t>(length, m_base - offset));
      if (!m_file.WriteAt(offset, data, below)) return false;
      offset += below;
      data += below;
      length -= below;
      if (length == 0) return true;
    }
    const size_t at = static_cast<size_t>(offset - m_base);
    if (at > m_pending.size()) return false;  // never a gap: blocks are appended at the end
    const size_t overlap = std::min(length, m_pending.size() - at);
    memcpy(m_pending.data() + at, data, overlap);
    // Past the end the bytes are appended, not zero-filled first and then overwritten.
    m_pending.append(data + overlap, length - overlap);
    return m_pending.size() < kFlushSize || Flush();
  }

  bool Read(uint64_t offset, char* buffer, size_t length) const {
    if (offset < m_base) {
      const size_t below = static_cast<size_t>(std::min<uint64_t>(length, m_base - offset));
      if (m_file.ReadAt(offset, buffer, below) != below) return false;
      offset += below;
      buffer += below;
      length -= below;
      if (length == 0) return true;
    }
    const uint64_t at = offset - m_base;
    if (at + length > m_pending.size()) return false;
    memcpy(buffer, m_pending.data() + at, length);
    return true;
  }

  bool Flush() {
    if (!m_file.WriteAt(m_base, m_pending.data(), m_pending.size())) return false;
    m_base += m_pending.size();
    m_pending.clear();
    return true;
  }

 private:
  static constexpr size_t kFlushSize = size_t{8} << 20;
  static constexpr size_t kReserveSlack = size_t{1} << 20;

  PackFile& m_file;
  uint64_t m_base = 0;  // the file's size up to which everything has been written
  std::string m_pending;
};

// The installed pack's table in memory while a patch pack is merged into it. Its order is the
// order of the slots on disk; moving an entry to the last slot, the operation every append
// needs, costs O(1) on the linked list, and ids are found through a hash map. Appended data
// collects in a TailBuffer; data written in place over blocks already in the file is kept
// aside and written at the end in file order (scattered writes in file order cost a third of
// the same writes in arrival order); the table and the header are written once at the end.
//
// That gives the bytes of one WritePackEntry per entry because no two writes ever overlap
// except in-place writes to the same block, which keep their order: Load only accepts packs
// whose blocks are disjoint, lie in slot order and start at or after the table end, and every
// step keeps that so (the table grows only into free space below the first block, blocks move
// and grow only at the end of the file).
class PackMerger {
 public:
  PackMerger(PackFile& file, std::string_view image) : m_file(file), m_image(image), m_data(file) {}

  // Reads the installed pack. False when it is one the merger does not model; the caller then
  // merges entry by entry.
  bool Load();
  // One entry, with the result WritePackEntry would give. Sets m_ioFailed on an I/O error.
  bool Write(uint32_t id, const char* data, uint32_t length);
  bool IoFailed() const { return m_ioFailed; }
  // Writes the buffered data, the table and, when an entry was written, the header.
  bool Flush();

 private:
  struct Node {
    PackEntry entry;
    uint32_t prev, next;
    // The block's current data when it was last written in place below the tail; the file
    // itself has it only once the deferred writes are flushed.
    const char* written;
  };
  struct DeferredWrite {
    uint64_t offset;
    const char* data;
    uint32_t length;
  };
  static constexpr uint32_t kNone = UINT32_MAX;

  bool StartNewPack(uint32_t id, const char* data, uint32_t length);
  uint32_t PushBack(const PackEntry& entry);
  void MoveToBack(uint32_t node);
  bool Append(const char* data, uint32_t length, uint32_t* position);
  bool MoveBlockToEnd(uint32_t node);
  bool IoError() {
    m_ioFailed = true;
    return false;
  }

  PackFile& m_file;
  std::string_view m_image;
  TailBuffer m_data;
  bool m_isPack = false;  // the file holds a header and at least one entry
  unsigned char m_header[kPackHeaderSize] = {};
  std::vector<Node> m_nodes;
  uint32_t m_head = kNone, m_tail = kNone;
  std::unordered_map<uint32_t, uint32_t> m_byId;
  std::vector<DeferredWrite> m_deferred;
  bool m_tableDirty = false, m_headerDirty = false, m_ioFailed = false;
};

bool PackMerger::Load() {
  const uint64_t fileSize = m_file.Size();
  m_data.Reset(fileSize);
  if (m_file.ReadAt(0, m_header, sizeof m_header) < sizeof m_header) return true;
  const uint32_t n = DecodePackHeader(m_header).count;
  if (n == 0) return true;
  if (TableEnd(n) > fileSize) return false;
  std::vector<unsigned char> raw(size_t{n} * kPackEntrySize);
  if (m_file.ReadAt(kPackHeaderSize, raw.data(), raw.size()) != raw.size()) return false;
  m_nodes.reserve(n);
  m_byId.reserve(n);
  uint64_t lowest = TableEnd(n);
  for (uint32_t k = 0; k < n; ++k) {
    PackEntry e = DecodePackEntry(raw.data() + k * kPackEntrySize);
    if (e.offset < lowest || e.offset + uint64_t{e.size} > fileSize) return false;
    if (!m_byId.emplace(e.id, PushBack(e)).second) return false;
    lowest = e.offset + uint64_t{e.size};
  }
  m_isPack = true;
  return true;
}

uint32_t PackMerger::PushBack(const PackEntry& entry) {
  const uint32_t node = static_cast<uint32_t>(m_nodes.size());
  m_nodes.push_back(Node{entry, m_tail, kNone, nullptr});
  if (m_tail != kNone) m_nodes[m_tail].next = node;
  m_tail = node;
  if (m_head == kNone) m_head = node;
  return node;
}

void PackMerger::MoveToBack(uint32_t node) {
  if (node == m_tail) return;
  Node& n = m_nodes[node];
  if (n.prev != kNone) {
    m_nodes[n.prev].next = n.next;
  } else {
    m_head = n.next;
  }
  m_nodes[n.next].prev = n.prev;
  n.prev = m_tail;
  n.next = kNone;
  m_nodes[m_tail].next = node;
  m_tail = node;
}

bool PackMerger::Append(const char* data, uint32_t length, uint32_t* position) {
  const uint64_t end = m_data.End();
  if (!FitsBelowOffsetLimit(end, length)) return false;
  if (!m_data.Write(end, data, length)) return IoError();
  *position = static_cast<uint32_t>(end);
  return true;
}

bool PackMerger::MoveBlockToEnd(uint32_t node) {
  Node& n = m_nodes[node];
  PackEntry& e = n.entry;
  std::vector<char> block;
  const char* data = n.written;
  if (data == nullptr) {
    block.resize(e.size);
    if (!m_data.Read(e.offset, block.data(), block.size())) return IoError();
    data = block.data();
  }
  uint32_t position = 0;
  if (!Append(data, e.size, &position)) return false;
  e.offset = position;
  n.written = nullptr;
  MoveToBack(node);
  m_tableDirty = true;
  return true;
}

bool PackMerger::StartNewPack(uint32_t id, const char* data, uint32_t length) {
  if (!WriteNewPack(m_file, id, data, length, m_image)) return IoError();
  std::vector<unsigned char> bytes = NewPackBytes(id, data, length, m_image);
  memcpy(m_header, bytes.data(), sizeof m_header);
  m_nodes.clear();
  m_byId.clear();
  m_head = m_tail = kNone;
  m_byId.emplace(id, PushBack(PackEntry{id, length, kNewPackDataOffset}));
  m_data.Reset(bytes.size());
  m_isPack = true;
  return true;
}

bool PackMerger::Write(uint32_t id, const char* data, uint32_t length) {
  if (!m_isPack) return StartNewPack(id, data, length);
  auto found = m_byId.find(id);
  if (found != m_byId.end()) {
    Node& n = m_nodes[found->second];
    PackEntry& e = n.entry;
    if (length <= e.size) {
      if (e.offset < m_data.Base()) {
        m_deferred.push_back(DeferredWrite{e.offset, data, length});
        n.written = data;
      } else if (!m_data.Write(e.offset, data, length)) {
        return IoError();
      }
      e.size = length;
    } else {
      uint32_t position = 0;
      if (!Append(data, length, &position)) return false;
      e.offset = position;
      e.size = length;
      n.written = nullptr;
      MoveToBack(found->second);
    }
  } else {
    const uint32_t tableEnd = static_cast<uint32_t>(TableEnd(m_nodes.size()));
    while (m_nodes[m_head].entry.offset - tableEnd < kPackEntrySize) {
      if (m_nodes[m_head].entry.size == 0 || !MoveBlockToEnd(m_head)) return false;
    }
    uint32_t position = 0;
    if (!Append(data, length, &position)) return false;
    m_byId.emplace(id, PushBack(PackEntry{id, length, position}));
  }
  m_tableDirty = true;
  m_headerDirty = true;
  return true;
}

bool PackMerger::Flush() {
  // Writes to the same block keep their order, so the last one wins where they overlap.
  std::stable_sort(
      m_deferred.begin(), m_deferred.end(),
      [](const DeferredWrite& a, const DeferredWrite& b) { return a.offset < b.offset; });
  for (const DeferredWrite& w : m_deferred) {
    if (!m_file.WriteAt(w.offset, w.data, w.length)) return false;
  }
  m_deferred.clear();
  if (!m_data.Flush()) return false;
  if (!m_isPack) return true;
  if (m_tableDirty) {
    std::vector<unsigned char> bytes(m_nodes.size() * kPackEntrySize);
    size_t k = 0;
    for (uint32_t node = m_head; node != kNone; node = m_nodes[node].next, ++k) {
      EncodePackEntry(m_nodes[node].entry, bytes.data() + k * kPackEntrySize);
    }
    if (!m_file.WriteAt(kPackHeaderSize, bytes.data(), bytes.size())) return false;
  }
  if (m_headerDirty) {
    SetHeaderCount(m_header, static_cast<uint32_t>(m_nodes.size()));
    TakePatchIdentity(m_header, m_image);
    if (!m_file.WriteAt(0, m_header, sizeof m_header)) return false;
  }
  return true;
}

}  // namespace

bool MergePatchPack(const std::string& packPath, std::string_view image) {
  if (!IsPatchPack(image) || !CheckPatchPackBounds(image)) return false;
  const uint32_t count = DecodePackHeader(Bytes(image)).count;
  {
    PackFile file;
    if (!file.Open(packPath)) return false;
    PackMerger merger(file, image);
    if (merger.Load()) {
      bool all = true;
      for (uint32_t k = 0; k < count && !merger.IoFailed(); ++k) {
        PackEntry e = DecodePackEntry(Bytes(image) + TableEnd(k));
        all &= merger.Write(e.id, image.data() + e.offset, e.size);
      }
      // Nothing of a merge whose writes failed reaches the pack (the file undoes it).
      if (!merger.Flush() || merger.IoFailed()) return false;
      return file.Commit() && all;
    }
  }
  return MergePatchPackByEntry(packPath, image);
}

bool WritePackImage(const std::vector<PackImageEntry>& entries, const PackSink& out) {
  const uint64_t tableEnd = TableEnd(entries.size());
  std::vector<unsigned char> head(static_cast<size_t>(tableEnd), 0);
  PackHeader header{};
  memcpy(header.magic, kPackMagic, sizeof kPackMagic);
  header.version = kPackVersion;
  header.count = static_cast<uint32_t>(entries.size());
  EncodePackHeader(header, head.data());
  uint64_t offset = tableEnd;
  for (size_t k = 0; k < entries.size(); ++k) {
    if (!FitsBelowOffsetLimit(offset, entries[k].size)) return false;
    EncodePackEntry(PackEntry{entries[k].id, entries[k].size, static_cast<uint32_t>(offset)},
                    head.data() + TableEnd(k));
    offset += entries[k].size;
  }
  if (!out(reinterpret_cast<const char*>(head.data()), head.size())) return false;
  for (const PackImageEntry& e : entries) {
    uint64_t given = 0;
    const bool filled = e.fill([&](const char* data, size_t length) {
      given += length;
      return given <= e.size && out(data, length);
    });
    if (!filled || given != e.size) return false;
  }
  return true;
}
