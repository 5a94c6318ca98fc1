/*
 * Builds the two key tables at compile time and XORs a buffer with them in place. Table A's index
 * moves on with every byte, and table B's index moves on each time A's index wraps from 255 to 0,
 * so the key stream repeats only after 65536 bytes.
 */
#include "data/config_scrambler.h"

#include <array>

namespace {

// Built at compile time, so the tables exist before any configuration access whatever the
// order of static initialisation.
constexpr std::array<uint8_t, 256> BuildTableA() {
  std::array<uint8_t, 256> t{};
  unsigned x = 0x9E;
  for (int n = 0; n < 256; ++n) {
    t[n] = static_cast<uint8_t>(x);
    x = (141u * x + 59u) & 0xFFu;
  }
  return t;
}

constexpr std::array<uint8_t, 256> BuildTableB() {
  std::array<uint8_t, 256> t{};
  unsigned x = 0xC5;
  for (int n = 0; n < 256; ++n) {
    t[n] = static_cast<uint8_t>(x);
    x = (x >> 1) ^ ((x & 1u) ? 0xB8u : 0u);
  }
  return t;
}

constexpr std::array<uint8_t, 256> s_tableA = BuildTableA();
constexpr std::array<uint8_t, 256> s_tableB = BuildTableB();

}  // namespace

const uint8_t* CConfigScrambler::TableA() { return s_tableA.data(); }
const uint8_t* CConfigScrambler::TableB() { return s_tableB.data(); }

void CConfigScrambler::Apply(uint8_t* bytes, size_t length, bool keepPosition) {
  int first = m_first;
  int second = m_second;
  for (size_t i = 0; i < length; ++i) {
    bytes[i] ^= s_tableA[first];
    bytes[i] ^= s_tableB[second];
    if (++first == 256) {
      first = 0;
      if (++second == 256) second = 0;
    }
  }
  // Without keepPosition the members are left untouched, so repeated calls each start from the
  // same key position.
  if (keepPosition) {
    m_first = first;
    m_second = second;
  }
}
