// Little-endian 32-bit fields, as the resource packs and the partial file's trailer store
// them whatever the machine's own byte order (and 64-bit ones, for the packs' merge notes).
#pragma once

#include <cstdint>

namespace platform {

inline uint32_t GetLE32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void PutLE32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

inline uint64_t GetLE64(const unsigned char* p) {
  return uint64_t{GetLE32(p)} | uint64_t{GetLE32(p + 4)} << 32;
}

inline void PutLE64(unsigned char* p, uint64_t v) {
  PutLE32(p, static_cast<uint32_t>(v));
  PutLE32(p + 4, static_cast<uint32_t>(v >> 32));
}

// The same fields holding signed values (two's complement).
inline int32_t GetLE32Signed(const unsigned char* p) { return static_cast<int32_t>(GetLE32(p)); }
inline void PutLE32Signed(unsigned char* p, int32_t v) { PutLE32(p, static_cast<uint32_t>(v)); }

}  // namespace platform
