// One question to every server at once: the manifest, or the size of one patch. Each server is
// asked on a check thread of its own; its answer comes back to the loop as the CheckRequest it
// was given, and goes to the handler of the query that asked, whatever file it names.
//
// Threads: everything here runs on the loop's thread except CheckThreadProc, which owns its
// request until it posts it back through the post box.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/check_request.h"
#include "launcher/run_context.h"

// A query still running this long after it started is given up (the watchdog).
inline constexpr uint32_t kQueryTimeoutMs = 3660000;

// The servers asked: the manifest's own ("DownIp>"), then the configured ones ("DownIpN").
struct ServerLists {
  std::vector<std::string> patch;
  std::vector<std::string> configured;
};

enum class QueryKind {
  kManifest,  // asks for the body; every server at once
  kSize,      // asks for the size; configured servers after the manifest's
};

// A round of a query ended and no answer could be used: true when another round may follow
// (within retries); otherwise the run halts with the message that says why: refusedMessage, as
// an error, when an answer was refused as unverified, else the network message.
bool RetryOrHalt(RunContext& run, CRetryLimit& retries, bool refused, const char* refusedMessage);

class CServerQuery {
 public:
  using ReplyHandler = std::function<void(const std::shared_ptr<CheckRequest>&)>;
  CServerQuery(const PhaseEnv& env, QueryKind kind, ReplyHandler onReply);

  // Asks every server for name; earlier requests are no longer waited for (their answers
  // still reach the handler). The query is in flight until End.
  void QueryAllServers(const std::string& name, const ServerLists& servers);
  // Removes request from the pending ones; false when it was not among them (an answer to a
  // query that was superseded).
  bool TakePending(const std::shared_ptr<CheckRequest>& request);
  // Every server of the query in flight has answered, and none ended it.
  bool AllAnswered() const { return m_inFlight && m_pending.empty(); }
  bool InFlight() const { return m_inFlight; }
  const std::string& Name() const { return m_name; }
  void End() { m_inFlight = false; }
  // In flight for longer than kQueryTimeoutMs (ticks wrap: elapsed is an unsigned difference).
  bool Overdue(uint32_t now) const { return m_inFlight && now - m_startTick > kQueryTimeoutMs; }

 private:
  void StartOne(const std::shared_ptr<CheckRequest>& request);
  static void CheckThreadProc(std::shared_ptr<CPostBox> box, std::shared_ptr<ControllerHost> host,
                              CServerQuery* query, std::shared_ptr<CheckRequest> request,
                              TransferSettings settings);

  const PhaseEnv& m_env;
  QueryKind m_kind;
  ReplyHandler m_onReply;
  std::vector<std::shared_ptr<CheckRequest>> m_pending;
  std::string m_name;
  bool m_inFlight = false;
  uint32_t m_startTick = 0;
};
