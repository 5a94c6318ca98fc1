#include "launcher/manifest_query.h"

#include <ctime>
#include <memory>

#include "data/config_store.h"
#include "data/update_plan.h"
#include "launcher/config_keys.h"
#include "launcher/launch_settings.h"
#include "launcher/messages.h"
#include "platform/trace.h"

namespace {

// The pause between the check timer's tick and the start of the check.
constexpr uint32_t kCheckStartPauseMs = 100;
// Before the check timer is started again for another round of manifest queries.
constexpr uint32_t kManifestRetryPauseMs = 160;

const char* const kGameClientNames[] = {kGameClientExe, "KorvaneX.exe", "Korvane.exe"};

}  // namespace

CManifestQuery::CManifestQuery(const PhaseEnv& env)
    : m_env(env),
      m_query(env, QueryKind::kManifest, [this](const auto& r) { OnManifestReply(r); }),
      m_checkTimer(env.timers, TIMER_CHECK, CTimer::kOneShot,
                   [this] { m_checkStartTimer.Start(kCheckStartPauseMs); }),
      m_checkStartTimer(env.timers, TIMER_CHECK_START, CTimer::kOneShot,
                        [this] { StartUpdateCheck(); }) {
  const std::string keys = ConfigGetValue(kKeyUpdateKey);
  m_trustRequired = !keys.empty();
  if (m_trustRequired && !ParsePublicKeys(keys, &m_trustKeys)) {
    platform::Trace("UpdateKey does not hold public keys: no manifest can be used");
  }
}

void CManifestQuery::ScheduleCheck(uint32_t ms) { m_checkTimer.Start(ms); }

void CManifestQuery::CancelScheduledCheck() {
  m_checkTimer.Stop();
  m_checkStartTimer.Stop();
}

void CManifestQuery::StartUpdateCheck() {
  m_env.run.SetRunState(RunState::Checking);
  if (LoadManifestServers(m_servers.configured) == 0) {
    m_env.run.ShowMessage(kMsgConfigMissing, kCaptionError, MessageIcon::Error);
    m_env.run.Halt(true);
    return;
  }
  m_manifestText.clear();
  m_manifestRefused = false;
  m_query.QueryAllServers(kManifestFileName, m_servers);
}

void CManifestQuery::OnManifestReply(const std::shared_ptr<CheckRequest>& request) {
  m_query.TakePending(request);
  // With keys configured, a manifest that fails its checks is no usable answer: as if this
  // server had given none, so another server's answer may still be taken.
  if (m_manifestText.empty() && request->size > 0 &&
      (request->body.empty() || TakeManifestTrust(request->server, request->body))) {
    m_manifestText = request->body;
    if (request->body.empty()) {
      m_env.run.ShowMessage(kMsgNetworkTimeout, "", MessageIcon::None);
    } else {
      // The query is over; what follows is the check's result or a size query of its own.
      m_query.End();
      AcceptManifest(request->body);
      return;
    }
  }
  if (!m_query.AllAnswered()) return;
  if (RetryOrHalt(m_env.run, m_retries, m_manifestRefused, kMsgManifestUnverified)) {
    m_checkTimer.Start(kManifestRetryPauseMs);
  }
}

bool CManifestQuery::TakeManifestTrust(const std::string& server, const std::string& body) {
  if (!m_trustRequired) {
    // Digest lines are still used: they cost little and catch a damaged or joined archive.
    m_trust = ParseManifestTrust(body);
    return true;
  }
  ManifestTrust trust;
  const uint64_t accepted = ReadAcceptedSequence();
  // The fetched text itself: the line end the check appends is no part of what was signed.
  const TrustVerdict verdict =
      VerifyManifest(body, m_trustKeys, static_cast<int64_t>(time(nullptr)), accepted, &trust);
  if (verdict != TrustVerdict::kUsable) {
    platform::TraceF("manifest from %s refused: %s%s%s", server.c_str(), TrustVerdictText(verdict),
                     trust.error.empty() ? "" : ": ", trust.error.c_str());
    m_manifestRefused = true;
    return false;
  }
  platform::TraceF("manifest from %s: signed, sequence %llu", server.c_str(),
                   static_cast<unsigned long long>(trust.sequence));
  if (!RememberAcceptedSequence(trust.sequence)) {
    platform::Trace("Cannot record the manifest's sequence");
  }
  // The operator moves players to new keys through a signed manifest; they apply from the
  // next check on.
  if (!trust.updateKeys.empty() && trust.updateKeys != ConfigGetValue(kKeyUpdateKey)) {
    platform::Trace("UpdateKey from the manifest: " + trust.updateKeys);
    if (!RememberUpdateKeys(trust.updateKeys)) {
      platform::Trace("Cannot record UpdateKey");
    }
  }
  m_trust = std::move(trust);
  return true;
}

void CManifestQuery::AcceptManifest(const std::string& fetched) {
  char installed[8] = {};
  const bool haveVersion = ReadInstalledVersion(installed);
  const UpdatePlan plan = PlanUpdate(fetched, installed, m_trust, m_trustRequired);
  RunContext& run = m_env.run;
  if (plan.outcome == PlanOutcome::kNoDisplayText) {
    run.Halt(false);
    return;
  }
  if (!haveVersion) {
    run.ShowMessage(kMsgNoInstalledVersion, kCaptionError, MessageIcon::Error);
    run.Halt(true);
    return;
  }
  if (run.Maintenance() != MaintenanceMode::kNone) {
    // A repair writes game files: not while the game runs. A check only reads them.
    if (run.Maintenance() == MaintenanceMode::kRepair && !GameClientAllowsInstall(m_env)) return;
    m_servers.patch = plan.patchServers;
    run.BeginMaintenance(m_manifestText, installed);
    return;
  }
  platform::TraceF("manifest: %d patch lines newer than %s", plan.patchCount, installed);
  if (plan.outcome == PlanOutcome::kUpToDate) {
    m_env.view.EnableStartButton(StartButtonSkin::ReadyNoUpdate);
    run.SetRunState(RunState::ReadyCurrent);
    return;
  }
  // A signed manifest that leaves a patch unchecked cannot be installed in full; another try
  // brings the same signed text, so the run stops before the first download.
  if (plan.outcome == PlanOutcome::kUncheckedPatch) {
    platform::Trace("No digest line for " + plan.uncheckedPatch);
    run.ShowMessage(kMsgPatchUnverified, kCaptionError, MessageIcon::Error);
    run.Halt(true);
    return;
  }
  if (!GameClientAllowsInstall(m_env)) return;
  m_servers.patch = plan.patchServers;
  run.BeginPatchSequence(plan);
}

bool GameClientAllowsInstall(const PhaseEnv& env) {
  RunContext& run = env.run;
  switch (FindRunningGameClient(env)) {
    case GameClientCheck::Unknown:
      run.Halt(false);
      return false;
    case GameClientCheck::Running:
      run.ShowMessage(kMsgCloseGameClient, "", MessageIcon::None);
      run.SetRunState(RunState::Ended, RunOutcome::GameClientRunning);
      env.loop.Quit();
      return false;
    case GameClientCheck::NotRunning:
      break;
  }
  return true;
}

GameClientCheck FindRunningGameClient(const PhaseEnv& env) {
  std::vector<platform::ProcessEntry> processes = env.host->ListProcesses();
  // Not even this process: the list cannot be read.
  if (processes.empty()) return GameClientCheck::Unknown;
  for (const platform::ProcessEntry& p : processes) {
    for (const char* name : kGameClientNames) {
      // A script run through its interpreter shows its own name only as the process name.
      if (p.exeName == name || p.processName == name) {
        platform::TraceF("game client running: pid %d", static_cast<int>(p.pid));
        return GameClientCheck::Running;
      }
    }
  }
  return GameClientCheck::NotRunning;
}
