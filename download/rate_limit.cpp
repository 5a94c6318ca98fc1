#include "download/rate_limit.h"

#include <algorithm>
#include <cmath>

#include "platform/event.h"

namespace {

// A waiting connection looks at its stop event at least this often, even if nobody wakes it.
constexpr std::chrono::milliseconds kLongestWait{200};

}  // namespace

CRateLimit::Clock::duration CRateLimit::DurationOf(int64_t bytes, int64_t rate) const {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(bytes * 1000000000LL / std::max<int64_t>(rate, 1)));
}

void CRateLimit::SetRate(int64_t bytesPerSecond) {
  const int64_t rate = std::max<int64_t>(bytesPerSecond, 0);
  std::lock_guard<std::mutex> lock(m_lock);
  // The bucket starts empty at the new rate, and every waiting grant is asked again under it:
  // grants made under a higher rate would otherwise outlast the change.
  m_paidUntil = Clock::now() + std::chrono::milliseconds(kBurstMs);
  ++m_nGeneration;
  m_nRate.store(rate);
  m_changed.notify_all();
}

void CRateLimit::ChargeLocked(int64_t bytes, int64_t rate, Clock::time_point now) {
  // A bucket that has been full for a while holds no more than kBurstMs worth: a time paid
  // for in the past counts as now.
  m_paidUntil = std::max(m_paidUntil, now) + DurationOf(bytes, rate);
}

int CRateLimit::Acquire(int want, const platform::Event& stop) {
  if (want <= 0) return 0;
  if (m_nRate.load(std::memory_order_relaxed) <= 0) return want;
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    const int64_t rate = m_nRate.load();
    if (rate <= 0) return want;
    if (stop.IsSet()) return 0;
    const int grant = static_cast<int>(
        std::min<int64_t>(want, std::max<int64_t>(rate / kGrantDivisor, kMinGrant)));
    ChargeLocked(grant, rate, Clock::now());
    // The grant may go once the bucket, emptied by it, would not be below zero.
    const Clock::time_point due = m_paidUntil - std::chrono::milliseconds(kBurstMs);
    const uint64_t generation = m_nGeneration;
    bool askAgain = false;
    while (!askAgain && Clock::now() < due) {
      m_changed.wait_until(lock, std::min(due, Clock::now() + kLongestWait));
      if (m_nGeneration != generation) {
        askAgain = true;  // the rate changed; the grant was dropped with the old bucket
      } else if (stop.IsSet()) {
        m_paidUntil -= DurationOf(grant, rate);
        return 0;
      }
    }
    if (!askAgain) return grant;
  }
}

void CRateLimit::Refund(int unused) {
  if (unused <= 0 || m_nRate.load(std::memory_order_relaxed) <= 0) return;
  std::lock_guard<std::mutex> lock(m_lock);
  const int64_t rate = m_nRate.load();
  if (rate > 0) m_paidUntil -= DurationOf(unused, rate);
}

void CRateLimit::Charge(int n) {
  if (n <= 0 || m_nRate.load(std::memory_order_relaxed) <= 0) return;
  std::lock_guard<std::mutex> lock(m_lock);
  const int64_t rate = m_nRate.load();
  if (rate > 0) ChargeLocked(n, rate, Clock::now());
}

void CRateLimit::Wake() {
  if (m_nRate.load(std::memory_order_relaxed) <= 0) return;
  std::lock_guard<std::mutex> lock(m_lock);
  m_changed.notify_all();
}

int CRateLimit::FlushSize(int largest) const {
  const int64_t rate = GetRate();
  if (rate <= 0) return largest;
  return static_cast<int>(std::clamp<int64_t>(rate / 8, std::min(kMinFlush, largest), largest));
}

bool ParseRateText(const std::string& text, int64_t* bytesPerSecond) {
  size_t at = 0;
  double value = 0;
  int digits = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits)
    value = value * 10 + (text[at] - '0');
  if (at < text.size() && text[at] == '.') {
    double scale = 0.1;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
      value += (text[at] - '0') * scale;
      scale /= 10;
    }
  }
  if (digits == 0 || digits > 15) return false;
  if (at < text.size()) {
    switch (text[at]) {
      case 'k':
      case 'K':
        value *= 1024.0;
        break;
      case 'm':
      case 'M':
        value *= 1024.0 * 1024;
        break;
      case 'g':
      case 'G':
        value *= 1024.0 * 1024 * 1024;
        break;
      default:
        return false;
    }
    ++at;
  }
  if (at != text.size() || value > 1024.0 * 1024 * 1024 * 1024) return false;
  // Less than a byte a second would read as no limit at all.
  if (value > 0 && value < 0.5) return false;
  *bytesPerSecond = std::llround(value);
  return true;
}
