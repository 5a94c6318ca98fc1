// RetryRule: when a transfer asks again after an attempt that failed for a reason a retry may
// mend (a reason that no retry mends ends the run at once, see transfer_end.h), and how long
// it waits before it does. CRetryRun applies one rule to one run.
//
// Two rules, one per target:
//  - a range into a file (kFileRetry): up to kAttemptLimit attempts, kRetryWaitMs apart. A
//    download runs for minutes; a server that is away for a while is waited for.
//  - a small file into memory (kMemoryRetry): as many attempts as fit in kMemoryRetryMs after
//    the first, the pause doubling from 30 ms up to 4 s. The update check asks every mirror
//    at once and must give its answer within seconds; a dead mirror costs a few connection
//    attempts per fetch, not hundreds, and one that comes back soon is still found.
//
// Threads: a rule is a constant; a CRetryRun belongs to the thread that runs its transfer.
#pragma once

#include <cstdint>

struct RetryRule {
  int nAttemptLimit;      // attempts in all; 0: no limit but the time
  uint32_t nTimeLimitMs;  // no new attempt this long after the first; 0: no limit but the count
  uint32_t nFirstPauseMs;
  uint32_t nMaxPauseMs;  // the pause doubles after each failed attempt up to this
};

inline constexpr int kAttemptLimit = 100;
inline constexpr uint32_t kRetryWaitMs = 5000;
inline constexpr uint32_t kMemoryRetryMs = 10000;
inline constexpr RetryRule kFileRetry{kAttemptLimit, 0, kRetryWaitMs, kRetryWaitMs};
inline constexpr RetryRule kMemoryRetry{0, kMemoryRetryMs, 30, 4000};

class CRetryRun {
 public:
  // The run's first attempt starts now.
  explicit CRetryRun(const RetryRule& rule);

  // After a failed attempt: whether to ask again, and the pause before it (cut so that the
  // next attempt starts just after the time limit at the latest).
  bool Next(uint32_t* pauseMs);
  // The server answered: the pause starts again from the first.
  void Answered() { m_nPauseMs = 0; }
  int Attempts() const { return m_nAttempts; }

 private:
  const RetryRule m_rule;
  const uint32_t m_nStartTick;
  int m_nAttempts = 1;
  uint32_t m_nPauseMs = 0;
};
