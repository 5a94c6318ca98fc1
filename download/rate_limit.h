// CRateLimit: the download rate limit of one download, shared by all its connections (the
// workers and the helpers that rebalancing starts). A token bucket that fills at the limit and
// holds at most kBurstMs worth of bytes; every connection asks it for a small grant before
// each receive, and grants are handed out in the order they were asked for, so the
// connections share the limit fairly whatever their number.
//
// Without a limit (rate 0) Acquire is one atomic load: no clock, no lock, no wait.
//
// The rate may change at any time from any thread: waiting connections ask again under the
// new rate at once, and the bucket starts empty at it, so the new rate holds from the change.
//
// Threads: every operation may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace platform {
class Event;
}

class CRateLimit {
 public:
  // Half a second of burst: a full bucket after an idle stretch adds at most 5% to any 10 s
  // window, so the limit holds within 5% however the window falls.
  static constexpr int64_t kBurstMs = 500;
  // A grant is this much of a second's worth (at least kMinGrant bytes): small enough that 16
  // connections take turns several times a second, large enough for few system calls.
  static constexpr int64_t kGrantDivisor = 32;
  static constexpr int kMinGrant = 512;

  CRateLimit() = default;
  CRateLimit(const CRateLimit&) = delete;
  CRateLimit& operator=(const CRateLimit&) = delete;

  // Bytes per second; 0 (or less) for none.
  void SetRate(int64_t bytesPerSecond);
  int64_t GetRate() const { return m_nRate.load(std::memory_order_relaxed); }

  // Waits until the connection may receive and returns how many bytes it may (1 to want).
  // Without a limit: want at once. 0 when stop is set (or want is 0 or less).
  int Acquire(int want, const platform::Event& stop);
  // A receive took fewer bytes than granted: the rest goes back to the bucket.
  void Refund(int unused);
  // Bytes that arrived without a grant (with an answer's header): counted against the limit,
  // never waited for.
  void Charge(int n);
  // How many received bytes a connection collects before it writes them: largest (unlimited)
  // up to an eighth of a second's worth, never under kMinFlush.
  int FlushSize(int largest) const;
  static constexpr int kMinFlush = 16384;
  // Wakes every waiting connection so it looks at its stop event again.
  void Wake();

 private:
  using Clock = std::chrono::steady_clock;
  Clock::duration DurationOf(int64_t bytes, int64_t rate) const;
  void ChargeLocked(int64_t bytes, int64_t rate, Clock::time_point now);

  std::atomic<int64_t> m_nRate{0};
  std::mutex m_lock;
  std::condition_variable m_changed;
  // The time at which everything granted so far is paid for: the bucket is empty while it lies
  // kBurstMs or less ahead of now, and full when it lies in the past. Under m_lock.
  Clock::time_point m_paidUntil{};
  uint64_t m_nGeneration = 0;  // counts rate changes; under m_lock
};

// A rate as people write it for curl and aria2c: a number of bytes per second, with an
// optional fraction and an optional K, M or G (1K = 1024 bytes, either case), such as 500K,
// 1.5M or 65536. "0" is no limit. False, and *bytesPerSecond untouched, for anything else
// (an empty text, a sign, other letters, more than 1024G).
bool ParseRateText(const std::string& text, int64_t* bytesPerSecond);
// What the refusal of a rate text says, for a front end's message.
inline constexpr char kRateTextHelp[] =
    "a number of bytes per second with an optional K or M (1K = 1024), such as 500K or 2M; "
    "0 for no limit";
