/*
 * Passes each host operation straight to the platform layer or the download engine, so a real run
 * uses real processes, threads, sleeps and fetches, while tests override these virtual methods
 * instead.
 */
#include "launcher/controller_host.h"

#include "download/download_mtr.h"
#include "platform/thread.h"
#include "platform/ticks.h"

bool ControllerHost::StartProcess(const std::string& commandLine, platform::ProcessId* pid,
                                  int* error) {
  return platform::StartProcess(commandLine, "", pid, error);
}

std::vector<platform::ProcessEntry> ControllerHost::ListProcesses() {
  return platform::ListProcesses();
}

bool ControllerHost::StartDetached(std::function<void()> body) {
  std::unique_ptr<platform::Thread> thread = platform::Thread::Start(std::move(body));
  if (!thread) return false;
  thread->Abandon();  // it reports back through the post box
  return true;
}

// This blocks the calling thread, so it is only for check threads, never for the loop.
void ControllerHost::Pause(uint32_t ms) { platform::SleepMs(ms); }

MemoryFetch ControllerHost::FetchToMemory(const DownloadRequest& request, bool wantBody) {
  return ::FetchToMemory(request, wantBody);
}

std::unique_ptr<CDownloadMTR> ControllerHost::CreateDownloader() {
  return std::make_unique<CDownloadMTR>();
}

std::shared_ptr<ControllerHost> DefaultControllerHost() {
  // Built on the first call, and every caller then shares the same host; each check thread's
  // shared_ptr keeps it alive.
  static const std::shared_ptr<ControllerHost> s_host = std::make_shared<ControllerHost>();
  return s_host;
}
