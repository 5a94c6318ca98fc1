#include "launcher/server_query.h"

#include <algorithm>

#include "launcher/config_keys.h"
#include "launcher/messages.h"
#include "platform/trace.h"

namespace {

// Pause between starting two check threads.
constexpr uint32_t kThreadStartPacingMs = 30;

}  // namespace

CServerQuery::CServerQuery(const PhaseEnv& env, QueryKind kind, ReplyHandler onReply)
    : m_env(env), m_kind(kind), m_onReply(std::move(onReply)) {}

void CServerQuery::QueryAllServers(const std::string& name, const ServerLists& servers) {
  m_pending.clear();
  m_name = name;
  m_inFlight = true;
  m_startTick = m_env.Now();
  const bool manifest = m_kind == QueryKind::kManifest;
  uint32_t pacing = 0;
  auto ask = [&](const std::string& server, uint32_t sizeDelayMs) {
    // The threads ask one after another, a few milliseconds apart; each waits on its own
    // thread, never on the loop.
    auto request = std::make_shared<CheckRequest>();
    request->server = server;
    request->remoteFile = name;
    request->wantBody = manifest;
    request->delayMs = pacing + (manifest ? 0 : sizeDelayMs);
    pacing += kThreadStartPacingMs;
    StartOne(request);
  };
  for (const std::string& server : servers.patch) ask(server, kManifestServerSizeDelayMs);
  for (const std::string& server : servers.configured) ask(server, kConfiguredServerSizeDelayMs);
  if (m_pending.empty()) {
    // Not one thread started: the query ends as if every server had failed, so the retries
    // and their message follow as usual.
    auto none = std::make_shared<CheckRequest>();
    none->remoteFile = name;
    none->size = -1;
    CServerQuery* query = this;
    m_env.box->Post([query, none] { query->m_onReply(none); });
  }
}

void CServerQuery::StartOne(const std::shared_ptr<CheckRequest>& request) {
  std::shared_ptr<CPostBox> box = m_env.box;
  std::shared_ptr<ControllerHost> host = m_env.host;
  CServerQuery* query = this;
  TransferSettings settings = m_env.settings;
  if (!m_env.host->StartDetached([box, host, query, request, settings] {
        CheckThreadProc(box, host, query, request, settings);
      })) {
    // Never pending: the query must not wait for an answer that cannot come.
    platform::Trace("Cannot start a check thread for " + request->server);
    return;
  }
  m_pending.push_back(request);
}

void CServerQuery::CheckThreadProc(std::shared_ptr<CPostBox> box,
                                   std::shared_ptr<ControllerHost> host, CServerQuery* query,
                                   std::shared_ptr<CheckRequest> request,
                                   TransferSettings settings) {
  if (request->delayMs > 0) host->Pause(request->delayMs);
  // A URL that does not split leaves the request without a path, which no fetch takes.
  DownloadRequest fetch;
  fetch.url.Parse(ServerFileUrl(request->server, request->remoteFile));
  fetch.SetIdleTimeout(settings.idleTimeoutMs);
  fetch.strCaFile = settings.caFile;
  MemoryFetch fetched = host->FetchToMemory(fetch, request->wantBody);
  request->size = fetched.nSize;
  request->body = std::move(fetched.strBody);
  // From here on the request is the loop's; the query is reached only while the window is
  // open (the box drops posts after it closed).
  box->Post([query, request] { query->m_onReply(request); });
}

bool CServerQuery::TakePending(const std::shared_ptr<CheckRequest>& request) {
  auto it = std::find(m_pending.begin(), m_pending.end(), request);
  if (it == m_pending.end()) return false;
  m_pending.erase(it);
  return true;
}

bool RetryOrHalt(RunContext& run, CRetryLimit& retries, bool refused, const char* refusedMessage) {
  if (retries.TryAgain()) return true;
  if (refused) {
    run.ShowMessage(refusedMessage, kCaptionError, MessageIcon::Error);
  } else {
    run.ShowMessage(kMsgNetworkTimeout, "", MessageIcon::None);
  }
  run.Halt(true);
  return false;
}
