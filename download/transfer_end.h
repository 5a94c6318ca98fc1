// CTransferEnd: how the current run of one transfer (a probe, the attempts at a range, a fetch
// into memory) ended, as one value with one place that changes it.
//
// Invariant: a reason that no retry can mend (refused, disk full, source changed) stands for
// the rest of the run once it is found: a later attempt's end, success or failure, never
// replaces it, and of two such reasons the first stands. Only a new run (Begin) clears it.
// Every change is traced "[index] end: old -> new".
//
// Threads: changed on the transfer's own thread (or the caller's, for a run without a thread:
// a probe, a fetch into memory, a range done at once); read from any thread. The downloader
// reads a worker's end once that worker's thread has ended.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

enum class TransferEnd {
  kPending,        // not ended: no run yet, or a new run has begun
  kSucceeded,      // the last attempt fetched what the run asked for
  kFailed,         // the last attempt failed; a retry (or a later run) may succeed
  kRefused,        // refused for a reason no retry mends: a certificate that does not verify,
                   // a redirect from https to plain http, an unreadable CA file
  kDiskFull,       // a write to the local file failed for lack of space
  kSourceChanged,  // an answer named another version of the file than the expected one
};

const char* TransferEndName(TransferEnd end);
// Whether the run is over for good: no retry of this transfer can mend it.
bool EndsWithoutRetry(TransferEnd end);
// Whether a run may go from one end to another. Any end may go to kPending (a new run). An
// attempt's end (succeeded or failed) may follow the pending state or another attempt's end;
// a reason that no retry mends may follow the pending state or a failed attempt, never a
// success (nothing is written or refused after a run succeeded) nor another such reason.
bool IsEndChangeAllowed(TransferEnd from, TransferEnd to);

class CTransferEnd {
 public:
  // The index that prefixes the trace lines (the transfer's worker index, -1 for none).
  void SetIndex(int index) { m_nIndex.store(index); }

  // A new run: forgets the last run's end and refusal.
  void Begin();
  // An attempt ended with or without the run's bytes. After a reason that no retry mends
  // the run keeps that reason.
  void EndAttempt(bool succeeded);
  // The reasons no retry mends; the first of a run stands (see the invariant).
  void Refuse(const std::string& reason);
  void DiskFull();
  void SourceChanged();

  TransferEnd Get() const { return m_end.load(); }
  bool Succeeded() const { return Get() == TransferEnd::kSucceeded; }
  bool EndsWithoutRetry() const { return ::EndsWithoutRetry(Get()); }
  // Why the run was refused ("" unless the end is kRefused).
  std::string GetRefusal() const;

 private:
  // The one place the end changes; false (and traced) for a change IsEndChangeAllowed refuses.
  bool MoveTo(TransferEnd next);

  std::atomic<int> m_nIndex{-1};
  std::atomic<TransferEnd> m_end{TransferEnd::kPending};
  mutable std::mutex m_refusalLock;  // m_strRefusal; the end's own changes are made under it too
  std::string m_strRefusal;
};
