// The controller's side effects outside the window: processes, the check threads and their
// fetch, and the download engine object. The real host does the real thing; tests give the
// controller a host of their own so a whole run can be scripted without servers or processes.
//
// Threads: StartProcess, ListProcesses, StartDetached and CreateDownloader are called on the
// main loop's thread; Pause and FetchToMemory on a check thread. Check threads hold the host through a
// shared_ptr, so a host outlives every thread that can still call it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/memory_fetch.h"
#include "platform/process.h"

class CDownloadMTR;

class ControllerHost {
 public:
  virtual ~ControllerHost() = default;

  // Starts a command line in the current directory; false with *error (an errno value).
  virtual bool StartProcess(const std::string& commandLine, platform::ProcessId* pid, int* error);
  virtual std::vector<platform::ProcessEntry> ListProcesses();
  // Runs body on a thread of its own that nobody waits for; false when none could be started
  // (body is then never run).
  virtual bool StartDetached(std::function<void()> body);
  // A check thread's wait before it asks (pacing, and the later turn of configured servers).
  virtual void Pause(uint32_t ms);
  // One server query: a download of request.url into memory (memory_fetch.h), with the
  // request's idle time-out and CA file; only the size is asked for without wantBody.
  virtual MemoryFetch FetchToMemory(const DownloadRequest& request, bool wantBody);
  // A new download engine object; nullptr when none can be made.
  virtual std::unique_ptr<CDownloadMTR> CreateDownloader();
};

// The host of a real run.
std::shared_ptr<ControllerHost> DefaultControllerHost();
