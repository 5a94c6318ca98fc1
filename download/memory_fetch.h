// FetchToMemory: a download whose target is memory instead of a file: one small file (an
// update manifest, a size query) fetched over HTTP or HTTPS on the calling thread, with the
// engine's transfer, its time-outs and its retry rule for this target (kMemoryRetry in
// retry_rule.h): no answer is asked for again for about ten seconds, the pauses growing, and a
// refusal (certificate, redirect off https, CA file) ends it at once.
//
// Threads: runs wholly on the calling thread; any number of fetches may run at once, each on
// its own thread.
#pragma once

#include <memory>
#include <string>

#include "download/download_notify.h"
#include "download/download_request.h"

// What a fetch into memory came to.
struct MemoryFetch {
  int nSize = -1;          // the file's size; 0: the answer gave no length; -1: no 2xx answer
  std::string strBody;     // with wantBody and a positive size: the whole file; "" otherwise
  std::string strRefusal;  // why it ended without retrying ("" when it was not refused)
};

// Of request only the URL, the account, the idle time-out and the CA file are read: a memory
// target has no folder, file name, connections, restart or rate limit. Without wantBody only
// the size is asked for. listener (may be null) hears the redirects to an absolute path
// (DNK_FILE_NAME, no owner).
MemoryFetch FetchToMemory(const DownloadRequest& request, bool wantBody,
                          std::shared_ptr<DownloadListener> listener = nullptr);
