// The update check: ask every server for "update.txt", take the first usable answer (with keys
// configured: one signed by them, current and not older than one accepted before), plan the
// update from it and either make the run ready or hand the plan to the patch sequence. A round
// in which no server gives a usable manifest is repeated, within the retry limit.
#pragma once

#include <string>
#include <vector>

#include "data/manifest_trust.h"
#include "launcher/controller_timer.h"
#include "launcher/run_context.h"
#include "launcher/server_query.h"

class CManifestQuery {
 public:
  // Reads the trust settings ("UpdateKey") from the configuration store.
  explicit CManifestQuery(const PhaseEnv& env);

  // The check starts after ms (and a short pause of its own).
  void ScheduleCheck(uint32_t ms);
  void CancelScheduledCheck();
  void StartUpdateCheck();
  // The servers of the check; the patch sequence asks the same ones for sizes.
  const ServerLists& Servers() const { return m_servers; }
  CServerQuery& Query() { return m_query; }

 private:
  void OnManifestReply(const std::shared_ptr<CheckRequest>& request);
  void AcceptManifest(const std::string& fetched);
  // Reads the trust lines of a fetched manifest into m_trust. With keys configured, false (and
  // m_trust untouched) when the manifest is not signed by one of them, expired or older than
  // the highest sequence accepted before; the sequence of a usable one is remembered.
  bool TakeManifestTrust(const std::string& server, const std::string& body);

  const PhaseEnv& m_env;
  CServerQuery m_query;
  CTimer m_checkTimer;
  CTimer m_checkStartTimer;
  ServerLists m_servers;
  std::string m_manifestText;  // the accepted manifest; cleared when a check starts
  CRetryLimit m_retries;       // rounds without a usable manifest, over the whole run
  // Signed manifests: the configured public keys; m_trustRequired when "UpdateKey" is set at
  // all (a value that holds no key then refuses every manifest rather than none).
  bool m_trustRequired = false;
  std::vector<PublicKey> m_trustKeys;
  ManifestTrust m_trust;           // the trust lines of the accepted manifest
  bool m_manifestRefused = false;  // this check refused an answer for its signature or age
};
