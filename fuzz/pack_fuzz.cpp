// A patch pack as it comes out of a downloaded archive: whether it is one, and whether its
// table and blocks lie inside it (what the merge relies on before it reads any entry).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "data/pack.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view image(reinterpret_cast<const char*>(data), size);
  bool patch = IsPatchPack(image);
  std::string why;
  bool bounded = CheckPatchPackBounds(image, &why);
  FUZZ_CHECK(bounded || !why.empty());
  if (patch) FUZZ_CHECK(size > kPackHeaderSize);
  if (!bounded) return 0;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  PackHeader header = DecodePackHeader(bytes);
  FUZZ_CHECK(header.count <= kMaxPatchPackEntries);
  FUZZ_CHECK(kPackHeaderSize + size_t{header.count} * kPackEntrySize <= size);
  for (uint32_t k = 0; k < header.count; ++k) {
    PackEntry e = DecodePackEntry(bytes + kPackHeaderSize + size_t{k} * kPackEntrySize);
    FUZZ_CHECK(uint64_t{e.offset} + e.size <= size);
    // The round trip of the record.
    unsigned char again[kPackEntrySize];
    EncodePackEntry(e, again);
    FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(again), kPackEntrySize) ==
               image.substr(kPackHeaderSize + size_t{k} * kPackEntrySize, kPackEntrySize));
  }
  return 0;
}
