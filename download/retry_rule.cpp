/*
 * Tracks one run of retries: each Next counts an attempt and doubles the pause from the rule's
 * first up to its maximum, until the count or the time since construction runs out.
 */
#include "download/retry_rule.h"

#include <algorithm>

#include "platform/ticks.h"

CRetryRun::CRetryRun(const RetryRule& rule) : m_rule(rule), m_nStartTick(platform::GetTickMs()) {}

bool CRetryRun::Next(uint32_t* pauseMs) {
  if (m_rule.nAttemptLimit > 0 && m_nAttempts >= m_rule.nAttemptLimit) return false;
  m_nPauseMs =
      m_nPauseMs == 0 ? m_rule.nFirstPauseMs : std::min(m_nPauseMs * 2, m_rule.nMaxPauseMs);
  uint32_t pause = m_nPauseMs;
  if (m_rule.nTimeLimitMs > 0) {
    const uint32_t spent = platform::TicksSince(m_nStartTick);
    if (spent > m_rule.nTimeLimitMs) return false;
    // With a 10000 ms limit and 9990 ms spent, a 4000 ms pause becomes 11 ms, so the next attempt
    // starts just past the limit.
    pause = std::min(pause, m_rule.nTimeLimitMs + 1 - spent);
  }
  ++m_nAttempts;
  *pauseMs = pause;
  return true;
}
