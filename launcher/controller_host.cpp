#include "launcher/controller_host.h"

#include "download/download_http.h"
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

void ControllerHost::Pause(uint32_t ms) { platform::SleepMs(ms); }

int ControllerHost::FetchToMemory(const std::string& url, std::string& body, bool wantBody,
                                  uint32_t idleTimeoutMs, const std::string& caFile) {
  auto http = std::make_shared<CDownloadHttp>();
  http->SetAccount(nullptr, nullptr);
  http->SetIdleTimeout(idleTimeoutMs);
  http->SetCaFile(caFile);
  if (!http->SetURL(url.c_str())) return -1;
  return http->FetchToMemory(body, wantBody);
}

std::unique_ptr<CDownloadMTR> ControllerHost::CreateDownloader() {
  return std::make_unique<CDownloadMTR>();
}

std::shared_ptr<ControllerHost> DefaultControllerHost() {
  static const std::shared_ptr<ControllerHost> s_host = std::make_shared<ControllerHost>();
  return s_host;
}
