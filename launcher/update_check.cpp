// The update check: ask every server for "update.txt", take the first usable answer, compare
// versions and either enable the start button or hand over to the patch sequence.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include "data/config_store.h"
#include "data/manifest.h"
#include "data/update_plan.h"
#include "launcher/config_keys.h"
#include "launcher/controller.h"
#include "launcher/controller_internal.h"
#include "launcher/launch_settings.h"
#include "launcher/messages.h"
#include "platform/ticks.h"
#include "platform/trace.h"

namespace {

// Pause between starting two check threads.
constexpr uint32_t kThreadStartPacingMs = 30;
// Before the check timer is started again for another round of manifest queries.
constexpr uint32_t kManifestRetryPauseMs = 100;

const char* const kGameClientNames[] = {kGameClientExe, "KorvaneX.exe", "Korvane.exe"};

}  // namespace

void CQuillonDlg::StartUpdateCheck() {
  SetRunState(RunState::Checking);
  if (LoadManifestServers(m_manifestServers) == 0) {
    ShowMessage(kMsgConfigMissing, kCaptionError, MessageIcon::Error);
    Halt(true);
    return;
  }
  ProcessState().manifestText.clear();
  m_manifestRefused = false;
  QueryAllServers(kManifestFileName);
}

void CQuillonDlg::QueryAllServers(const std::string& fileName) {
  m_pendingQueries.clear();
  m_currentQueryName = fileName;
  m_queryStartTick = Now();
  const bool manifest = fileName == kManifestFileName;
  uint32_t pacing = 0;
  auto startOne = [&](const std::string& server, uint32_t sizeDelayMs) {
    // The threads ask one after another, a few milliseconds apart; each waits on its own
    // thread, never on the loop.
    auto request = std::make_shared<CheckRequest>();
    request->server = server;
    request->remoteFile = fileName;
    request->delayMs = pacing + (manifest ? 0 : sizeDelayMs);
    pacing += kThreadStartPacingMs;
    std::shared_ptr<CPostBox> box = m_postBox;
    std::shared_ptr<ControllerHost> host = m_host;
    CQuillonDlg* dlg = this;
    uint32_t idle = m_idleTimeoutMs;
    std::string caFile = m_caFile;
    if (!m_host->StartDetached([box, host, dlg, request, idle, caFile] {
          CheckThreadProc(box, host, dlg, request, idle, caFile);
        })) {
      // Never pending: the query must not wait for an answer that cannot come.
      platform::Trace("Cannot start a check thread for " + server);
      return;
    }
    m_pendingQueries.push_back(request);
  };
  for (const std::string& server : m_patchServers) startOne(server, kManifestServerSizeDelayMs);
  for (const std::string& server : m_manifestServers)
    startOne(server, kConfiguredServerSizeDelayMs);
  if (m_pendingQueries.empty()) {
    // Not one thread started: the query ends as if every server had failed, so the retries
    // and their message follow as usual.
    auto none = std::make_shared<CheckRequest>();
    none->remoteFile = fileName;
    none->size = -1;
    CQuillonDlg* dlg = this;
    m_postBox->Post([dlg, none] { dlg->OnQueryReply(none); });
  }
}

void CQuillonDlg::CheckThreadProc(std::shared_ptr<CPostBox> box,
                                  std::shared_ptr<ControllerHost> host, CQuillonDlg* dlg,
                                  std::shared_ptr<CheckRequest> request, uint32_t idleTimeoutMs,
                                  std::string caFile) {
  const bool manifest = request->remoteFile == kManifestFileName;
  if (request->delayMs > 0) host->Pause(request->delayMs);
  std::string url = ServerFileUrl(request->server, request->remoteFile);
  request->size = host->FetchToMemory(url, request->body, manifest, idleTimeoutMs, caFile);
  // From here on the request is the loop's; dlg is reached only if the window is still open.
  box->Post([dlg, request] { dlg->OnQueryReply(request); });
}

void CQuillonDlg::OnQueryReply(const std::shared_ptr<CheckRequest>& request) {
  if (request->remoteFile == kManifestFileName) {
    OnManifestReply(request);
  } else {
    OnSizeReply(request);
  }
}

bool CQuillonDlg::TakePending(const std::shared_ptr<CheckRequest>& request) {
  auto it = std::find(m_pendingQueries.begin(), m_pendingQueries.end(), request);
  if (it == m_pendingQueries.end()) return false;
  m_pendingQueries.erase(it);
  return true;
}

void CQuillonDlg::OnManifestReply(const std::shared_ptr<CheckRequest>& request) {
  TakePending(request);
  ControllerProcessState& process = ProcessState();
  // With keys configured, a manifest that fails its checks is no usable answer: as if this
  // server had given none, so another server's answer may still be taken.
  if (process.manifestText.empty() && request->size > 0 &&
      (request->body.empty() || TakeManifestTrust(request->server, request->body))) {
    process.manifestText = request->body;
    if (request->body.empty()) {
      ShowMessage(kMsgNetworkTimeout, "", MessageIcon::None);
    } else {
      m_currentQueryName.clear();
      process.manifestText += "\r\n";
      // The query is over; what follows is the check's result or a size query of its own.
      AcceptManifest(request->body);
      return;
    }
  }
  if (m_pendingQueries.empty() && !m_currentQueryName.empty()) {
    ++process.manifestRetries;
    if (process.manifestRetries > 3) {
      if (m_manifestRefused) {
        ShowMessage(kMsgManifestUnverified, kCaptionError, MessageIcon::Error);
      } else {
        ShowMessage(kMsgNetworkTimeout, "", MessageIcon::None);
      }
      Halt(true);
    } else {
      // A pause before the check timer is started again.
      m_loop.SetTimer(TIMER_CHECK, kManifestRetryPauseMs + 60);
    }
  }
}

bool CQuillonDlg::TakeManifestTrust(const std::string& server, const std::string& body) {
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

void CQuillonDlg::AcceptManifest(const std::string& fetched) {
  char installed[8] = {};
  const bool haveVersion = ReadInstalledVersion(installed);
  const UpdatePlan plan = PlanUpdate(fetched, installed, m_trust, m_trustRequired);
  if (plan.outcome == PlanOutcome::kNoDisplayText) {
    Halt(false);
    return;
  }
  if (!haveVersion) {
    ShowMessage(kMsgNoInstalledVersion, kCaptionError, MessageIcon::Error);
    Halt(true);
    return;
  }
  memcpy(m_installedVersion, installed, sizeof m_installedVersion);
  platform::TraceF("manifest: %d patch lines newer than %s", plan.patchCount, m_installedVersion);
  if (plan.outcome == PlanOutcome::kUpToDate) {
    m_view.EnableStartButton(StartButtonSkin::ReadyNoUpdate);
    SetRunState(RunState::ReadyCurrent);
    return;
  }
  // A signed manifest that leaves a patch unchecked cannot be installed in full; another try
  // brings the same signed text, so the run stops before the first download.
  if (plan.outcome == PlanOutcome::kUncheckedPatch) {
    platform::Trace("No digest line for " + plan.uncheckedPatch);
    ShowMessage(kMsgPatchUnverified, kCaptionError, MessageIcon::Error);
    Halt(true);
    return;
  }
  switch (FindRunningGameClient()) {
    case GameClientCheck::Unknown:
      Halt(false);
      return;
    case GameClientCheck::Running:
      ShowMessage(kMsgCloseGameClient, "", MessageIcon::None);
      SetRunState(RunState::Ended, RunOutcome::GameClientRunning);
      m_loop.Quit();
      return;
    case GameClientCheck::NotRunning:
      break;
  }
  m_patchServers = plan.patchServers;
  SetRunState(RunState::Sizing);
  BuildPatchQueue(plan);
  QueryNextPatchSize();
  m_totalPatchBytes = 0;
}

GameClientCheck CQuillonDlg::FindRunningGameClient() {
  std::vector<platform::ProcessEntry> processes = m_host->ListProcesses();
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
