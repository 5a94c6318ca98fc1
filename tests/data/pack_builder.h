// Resource packs written and read byte by byte for the tests, independently of data/pack.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace packtest {

inline std::string LE32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

inline uint32_t ReadLE32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return v;
}

// A 40-byte header: the magic field is the text, its zero byte and then filler up to 32 bytes.
inline std::string Header(uint32_t count, const std::string& magic = "Kesta.VemraPack",
                          uint32_t version = 2008, char filler = '\0') {
  std::string field = magic;
  field.push_back('\0');
  field.resize(32, filler);
  return field.substr(0, 32) + LE32(version) + LE32(count);
}

inline std::string Slot(uint32_t id, uint32_t size, uint32_t offset) {
  return LE32(id) + LE32(size) + LE32(offset);
}

struct Entry {
  uint32_t id;
  std::string data;
};

// Header, table, spareSlots zero slots, then the blocks in table order.
inline std::string BuildPack(const std::vector<Entry>& entries, size_t spareSlots = 0,
                             const std::string& magic = "Kesta.VemraPack",
                             uint32_t version = 2008) {
  std::string table, blocks;
  uint32_t offset = static_cast<uint32_t>(40 + 12 * (entries.size() + spareSlots));
  for (const Entry& e : entries) {
    table += Slot(e.id, static_cast<uint32_t>(e.data.size()), offset);
    blocks += e.data;
    offset += static_cast<uint32_t>(e.data.size());
  }
  return Header(static_cast<uint32_t>(entries.size()), magic, version) + table +
         std::string(12 * spareSlots, '\0') + blocks;
}

struct ParsedEntry {
  uint32_t id, size, offset;
  bool operator==(const ParsedEntry&) const = default;
};

inline std::vector<ParsedEntry> Table(const std::string& pack) {
  std::vector<ParsedEntry> out;
  const uint32_t count = ReadLE32(pack, 36);
  for (uint32_t k = 0; k < count; ++k) {
    size_t at = 40 + 12 * size_t{k};
    out.push_back({ReadLE32(pack, at), ReadLE32(pack, at + 4), ReadLE32(pack, at + 8)});
  }
  return out;
}

// The data of every entry by id (the first entry of an id wins).
inline std::map<uint32_t, std::string> Contents(const std::string& pack) {
  std::map<uint32_t, std::string> out;
  for (const ParsedEntry& e : Table(pack)) out.emplace(e.id, pack.substr(e.offset, e.size));
  return out;
}

}  // namespace packtest
