// CRateMeter: the current rate of a download, from samples of its byte count: bytes per second
// over the last few seconds, so the figure follows a change of limit or of the network within
// that time, yet one slow or quick write does not make it jump.
//
// Threads: one owner (a front end's loop, the patch sequence); no lock.
#pragma once

#include <cstdint>
#include <deque>

class CRateMeter {
 public:
  static constexpr uint32_t kWindowMs = 3000;
  // The rate needs samples this far apart before it says anything.
  static constexpr uint32_t kLeastSpanMs = 1000;

  // The byte count at a millisecond tick (32-bit, wrapping); counts that go back (another
  // download) start the meter again.
  void Add(uint32_t tick, int64_t bytes);
  // Bytes per second over the samples of the last kWindowMs up to the newest; -1 while they
  // span less than kLeastSpanMs.
  int64_t Rate() const;
  void Clear() { m_samples.clear(); }

 private:
  struct Sample {
    uint32_t tick;
    int64_t bytes;
  };
  std::deque<Sample> m_samples;
};
