// MD5 as published in RFC 1321. Used for the daily launch token, nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

class CMd5A {
 public:
  CMd5A() { Init(); }
  virtual ~CMd5A() = default;

  void Init();
  void Update(const void* data, size_t length);
  void Final(uint8_t digest[16]);

 private:
  void Transform(const uint8_t block[64]);
  uint32_t m_state[4];
  uint64_t m_bitCount;
  uint8_t m_buffer[64];
};

// Lower-case hexadecimal MD5 of length bytes of text (length 0: up to the text's zero byte).
// Returns one process-wide 33-byte buffer that the next call overwrites: copy the result at
// once, and never call from two threads at the same time.
const char* Md5HexDigest(const char* text, size_t length);
