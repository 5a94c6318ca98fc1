// One fetch of a listed object: a file that a listing (the manifest, the index) names with its
// size, downloaded into "patch" with the download engine from the mirrors in turn. The patch
// sequence fetches its archives with it, the repair its index and its objects.
//
// The fetch owns everything between the phase and the engine: the one request a download is
// started with (made from the run's transfer settings), the download's listener, the stop of
// a download that brings more than listed (its partial file and resume data discarded), the
// next mirror after a failed attempt, pause and resume, the rate limit while it runs and the
// rate meter. What the phase learns is the progress of each record and, once, the end.
//
// Invariant: at most one engine object exists, the current attempt's, and only its listener is
// attached. Every Start that returned true is followed by exactly one end (unless Stop comes
// first, or the window goes), and when the end is handed over no engine object is left.
//
// Threads: the loop's only; engine records reach it through the download intake, on the loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/download_notify.h"
#include "download/rate_meter.h"
#include "launcher/download_intake.h"
#include "launcher/run_context.h"

class CDownloadMTR;

// How a fetch ended.
enum class FetchEnd {
  kDone,       // the file is whole under its local name
  kFailed,     // every attempt the retry rule allows failed; the partial file stays for later
  kDiskFull,   // a write found the disk full: no other mirror can help, the partial file stays
  kRefused,    // the last mirror sent more, or another size, than listed; nothing of it is left
  kCancelled,  // the engine was stopped from outside (only the window's end does that)
};
const char* FetchEndName(FetchEnd end);

// What to fetch, and the retry rule.
struct FetchOrder {
  std::vector<std::string> mirrors;  // servers (as ServerFileUrl takes them), asked in turn
  std::string remote;                // the object's path on every mirror
  std::string fileName;              // its local name under "patch"
  int64_t listedSize = -1;  // the listing's size; -1: none, and no download is stopped for size
  int threads = 1;          // connections, 1 to 16
  bool restart = false;     // the first attempt starts from the first byte
  int extraPasses = 0;      // passes over all mirrors after the first that failed
  // Attempts of each connection at one mirror before the next is asked; 0: the engine's own
  // rule (minutes of retries), for a download that has no other mirror to turn to.
  int attemptsPerMirror = 0;
};

// A progress record's totals (download_notify.h), handed over when the file's size is known
// and some of it is held.
struct FetchProgress {
  int fileSize = 0;
  int held = 0;     // bytes of the file held, earlier runs' included
  int written = 0;  // bytes this attempt's engine object wrote
  uint32_t elapsedMs = 0;
};

class CFileFetch {
 public:
  using EndHandler = std::function<void(FetchEnd)>;
  using ProgressHandler = std::function<void(const FetchProgress&)>;

  // Both handlers run on the loop; onEnd may start the next fetch.
  CFileFetch(const PhaseEnv& env, EndHandler onEnd, ProgressHandler onProgress);
  ~CFileFetch();
  CFileFetch(const CFileFetch&) = delete;
  CFileFetch& operator=(const CFileFetch&) = delete;

  // Starts the first attempt, at the first mirror. False when nothing started: the window is
  // gone or no engine object could be made (no end follows; the caller tells the player).
  bool Start(const FetchOrder& order);
  // Stops the current attempt (its engine threads are waited for); no end follows.
  void Stop();
  // The caller refused what the finished fetch brought (and removed it): the next mirror is
  // asked, within the retry rule, and an end follows as after any attempt.
  void RefuseFetched();

  // Pause deletes the running attempt's engine object, which keeps the partial file and its
  // resume data; false when no attempt runs or it is paused already.
  bool Pause();
  // Starts the paused attempt again at the same mirror from its partial file (not from the
  // first byte). A whole file without a partial file beside it means the download ended just
  // as the pause took it: the fetch ends done. False when it was not paused, or when the
  // attempt could not start (as for Start: no end follows).
  bool Resume();
  bool IsPaused() const { return m_paused; }
  // An attempt runs (not paused, not ended).
  bool IsRunning() const { return m_downloader != nullptr; }
  // The settings' rate limit holds for the running attempt from now on; the next attempts are
  // started with it anyway.
  void ApplyRateLimit();
  // Bytes per second over the last seconds of this attempt (-1 while unknown).
  int64_t Rate() const { return m_rateMeter.Rate(); }
  // Where the object lands: "patch/" + the order's file name.
  std::string LocalPath() const;

 private:
  // Starts the attempt at m_mirror; false when no engine object could be made.
  bool StartAttempt(bool restart);
  void HandleNotification(const _DownloadNotifyPara& record);
  void OnFinished(intptr_t result);
  // The attempt failed or was refused: the next mirror, or another pass, or the end.
  void NextAttempt(FetchEnd endWhenNoneLeft);
  // A download that announces or holds more than listed: true when it was stopped.
  bool StopOversized(const DownloadTotals& totals);
  void ReleaseDownloader();
  void End(FetchEnd end);

  const PhaseEnv& m_env;
  EndHandler m_onEnd;
  ProgressHandler m_onProgress;
  FetchOrder m_order;
  size_t m_mirror = 0;  // in m_order.mirrors
  int m_passesLeft = 0;
  bool m_diskFull = false;  // a write of the current attempt failed for lack of space
  bool m_paused = false;
  unsigned m_serial = 0;  // moves at every stop and end: a continuation posted before does nothing
  std::unique_ptr<CDownloadMTR> m_downloader;
  CDownloadIntake m_intake;  // gives each attempt its listener
  CRateMeter m_rateMeter;    // the current attempt's held bytes
};
