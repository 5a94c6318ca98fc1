// The scrambling of the configuration file: byte i is XORed with A[i mod 256] and
// B[(i div 256) mod 256]. Scrambling and unscrambling are the same operation.
//
// The two tables are part of the file format: changing either makes every existing file
// unreadable. A is the linear congruential sequence x' = (141 x + 59) mod 256 from seed 0x9E;
// B is the Galois LFSR x' = (x >> 1) ^ (x & 1 ? 0xB8 : 0) from seed 0xC5. Entry n is the
// generator's value after n steps (entry 0 is the seed).
#pragma once

#include <cstddef>
#include <cstdint>

class CConfigScrambler {
 public:
  CConfigScrambler() { Reset(); }

  void Reset() {
    m_first = 0;
    m_second = 0;
  }
  // Scrambles (or unscrambles) length bytes in place. With keepPosition the counters stay
  // advanced, so a following call continues the key stream; otherwise they are restored.
  void Apply(uint8_t* bytes, size_t length, bool keepPosition);

  static const uint8_t* TableA();
  static const uint8_t* TableB();

 private:
  int m_first;   // index into table A
  int m_second;  // index into table B
};
