// The download engine's one channel to its caller: the notification records of one download,
// handed to the listener given when that download starts.
#pragma once

#include <cstdint>

class CDownloadMTR;

enum DownloadNotifyKind {
  DNK_FILE_NAME = 0,     // nValue: address of the new remote file name (valid during the call)
  DNK_REMOTE_SIZE = 1,   // nValue: remote size from an FTP listing line
  DNK_STARTED = 2,       // nValue: 0; first notification of a download
  DNK_FINISHED = 3,      // nValue: a DownloadResult; last notification of a download
  DNK_RANGE_LENGTH = 4,  // nIndex: worker; nValue: its range length (-1: unknown file size)
  DNK_RANGE_DONE = 5,    // nIndex: worker; nValue: bytes of its range written to the file
  // nIndex: worker; nValue: the errno of a write to the partial file that failed. Sent before
  // the worker's attempt ends; when IsDiskFullError(nValue) the worker does not retry, and the
  // partial file and its resume data stay for a run after space was freed.
  DNK_WRITE_FAILED = 6,
};

enum DownloadResult {
  DR_SUCCESS = 0,
  DR_FAILED = 1,
  DR_CANCELLED = 2,
};

// A download's totals at one moment, as its queries (download_mtr.h) give them.
struct DownloadTotals {
  int32_t nFileSize = -1;       // the remote size the probe found; 0 or -1: none (yet)
  int32_t nCompletedSize = -1;  // bytes of the file held, earlier runs' included; -1: unknown
  int32_t nWrittenSize = 0;     // bytes this downloader's workers wrote since it was made
  uint32_t nElapsedMs = 0;      // since the download (or its workers) started
};

// Built on the sender's stack and valid only during the callback; receivers copy it. Every
// record of a download carries the download's totals as they were when it was sent, so a
// listener needs no call into the engine per record; a stand-alone transfer's carry none.
struct _DownloadNotifyPara {
  int32_t nIndex;        // worker index, or -1 for the download as a whole and the probe
  int32_t nKind;         // a DownloadNotifyKind
  intptr_t nValue;       // kind-dependent value
  CDownloadMTR* pOwner;  // sending downloader; null for a stand-alone transfer
  DownloadTotals totals;
};

// Receives the records of one download (or of one stand-alone transfer), given to it when it
// starts. Called on engine threads, possibly several at once, with no engine lock held: it must
// be thread-safe and short, must not block on the engine and must never delete the sending
// CDownloadMTR. The engine shares the listener's ownership with its caller, so a listener lives
// as long as a thread can call it; once its CDownloadMTR is deleted, no call comes any more.
class DownloadListener {
 public:
  virtual ~DownloadListener() = default;
  // The record is valid only during the call; a listener that keeps it copies it.
  virtual void OnDownloadNotify(const _DownloadNotifyPara& record) = 0;
};

// A write that failed for lack of space (ENOSPC, EDQUOT): no retry can succeed until the user
// frees some, so it is no network fault.
bool IsDiskFullError(int error);

// Fills a record and hands it to listener (nothing without one) on the calling thread.
void NotifyDownload(DownloadListener* listener, int index, int kind, intptr_t value,
                    CDownloadMTR* owner);
