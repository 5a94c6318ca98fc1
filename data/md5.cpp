/*
 * Computes MD5 digests incrementally. Init loads the starting state. Update keeps a partial block
 * in m_buffer and passes each full 64-byte block to Transform, which folds it into m_state. Final
 * pads the message, appends its bit length, writes the 16-byte digest and calls Init again, so one
 * object can hash message after message. Md5HexDigest runs the whole sequence once and writes
 * lowercase hex into a single shared buffer.
 */
#include "data/md5.h"

#include <cstdio>
#include <cstring>

namespace {

// Shared by every Md5HexDigest call; each call overwrites it.
char s_md5Result[33];

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Every kShift value lies between 4 and 23, so neither shift count is ever 0 or 32.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void CMd5A::Init() {
  m_state[0] = 0x67452301;
  m_state[1] = 0xefcdab89;
  m_state[2] = 0x98badcfe;
  m_state[3] = 0x10325476;
  m_bitCount = 0;
  memset(m_buffer, 0, sizeof m_buffer);
}

void CMd5A::Transform(const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    // Words are read little-endian: bytes 01 02 03 04 give 0x04030201.
    x[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
           static_cast<uint32_t>(block[i * 4 + 2]) << 16 |
           static_cast<uint32_t>(block[i * 4 + 3]) << 24;
  }
  uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    // Four rounds of 16 steps, each with its own mixing function and order of message words; for
    // example, step 17 takes x[(85 + 1) % 16] = x[6].
    switch (i / 16) {
      case 0:
        f = (b & c) | (~b & d);
        g = i;
        break;
      case 1:
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
        break;
    }
    uint32_t next = b + RotateLeft(a + f + kSine[i] + x[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // Adding this block's result to the incoming state chains the blocks together.
  m_state[0] += a;
  m_state[1] += b;
  m_state[2] += c;
  m_state[3] += d;
}

void CMd5A::Update(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Bytes already buffered, taken from the count before this call adds to it: after 100 bytes, 800
  // bits give 100 % 64 = 36.
  size_t used = static_cast<size_t>((m_bitCount / 8) % 64);
  m_bitCount += static_cast<uint64_t>(length) * 8;
  if (used > 0) {
    size_t take = 64 - used < length ? 64 - used : length;
    memcpy(m_buffer + used, p, take);
    p += take;
    length -= take;
    // The buffer is still short of a full block, so nothing more can be processed yet.
    if (used + take < 64) return;
    Transform(m_buffer);
  }
  for (; length >= 64; p += 64, length -= 64) Transform(p);
  if (length > 0) memcpy(m_buffer, p, length);
}

void CMd5A::Final(uint8_t digest[16]) {
  uint8_t lengthBytes[8];
  // The length is captured before padding, because the Update calls below advance m_bitCount.
  for (int i = 0; i < 8; ++i) lengthBytes[i] = static_cast<uint8_t>(m_bitCount >> (8 * i));
  size_t used = static_cast<size_t>((m_bitCount / 8) % 64);
  // Padding leaves used at 56 modulo 64, room for the 8 length bytes: used 60 takes 60 bytes (120
  // = 64 + 56), used 56 takes a full 64.
  size_t padLength = used < 56 ? 56 - used : 120 - used;
  static const uint8_t kPadding[64] = {0x80};
  Update(kPadding, padLength);
  Update(lengthBytes, 8);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest[i * 4 + j] = static_cast<uint8_t>(m_state[i] >> (8 * j));
  }
  Init();  // leave no trace of the message in the object
}

const char* Md5HexDigest(const char* text, size_t length) {
  if (length == 0) length = strlen(text);
  CMd5A md5;
  md5.Update(text, length);
  uint8_t digest[16];
  md5.Final(digest);
  char hex[33];
  // Size 3 covers two hex digits plus the zero that snprintf always writes.
  for (int i = 0; i < 16; ++i) snprintf(hex + i * 2, 3, "%02x", digest[i]);
  memcpy(s_md5Result, hex, 32);
  s_md5Result[32] = '\0';
  return s_md5Result;
}
