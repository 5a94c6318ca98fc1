// The patch sequence's sizing and its steps from one patch to the next.
#include "launcher/patch_sequence.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "data/config_store.h"
#include "data/patch_line.h"
#include "download/download_info.h"
#include "launcher/config_keys.h"
#include "launcher/install_relay.h"
#include "launcher/messages.h"
#include "platform/c_locale.h"
#include "platform/trace.h"

namespace {

constexpr uint32_t kSizeRetryPauseMs = 100;

}  // namespace

std::string InGameFolder(const std::string& relative) {
  // The player looks for the place in a file manager: the whole path, not one relative to a
  // folder they cannot see.
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  if (error) return relative;
  return (here / relative).string();
}

CPatchSequence::CPatchSequence(const PhaseEnv& env, const ServerLists& servers,
                               CProgressBar& fileBar, CProgressBar& totalBar)
    : m_env(env),
      m_servers(servers),
      m_barFile(fileBar),
      m_barTotal(totalBar),
      m_sizeQuery(env, QueryKind::kSize, [this](const auto& r) { OnSizeReply(r); }),
      m_sizeRetryTimer(env.timers, TIMER_SIZE_RETRY, CTimer::kOneShot,
                       [this] { OnSizeRetryTick(); }),
      m_updatedPauseTimer(env.timers, TIMER_UPDATED_PAUSE, CTimer::kOneShot,
                          [this] {
                            m_env.view.SetStatusText(kStatusLatest);
                            m_env.run.SetRunState(RunState::ReadyUpdated);
                          }),
      m_fetch(
          env, [this](FetchEnd end) { OnFetchEnd(end); },
          [this](const FetchProgress& progress) { OnDownloadProgress(progress); }) {}

CPatchSequence::~CPatchSequence() = default;

void CPatchSequence::Begin(const UpdatePlan& plan) {
  m_env.run.SetRunState(RunState::Sizing);
  BuildPatchQueue(plan);
  QueryNextPatchSize();
  m_totalPatchBytes = 0;
}

// ---- sizing

void CPatchSequence::BuildPatchQueue(const UpdatePlan& plan) {
  m_patchByName.clear();
  m_versions.clear();
  for (const PlannedVersion& version : plan.versions) {
    VersionStep step{version.version, {}};
    for (const PlannedPatch& patch : version.patches) step.patches.push_back({patch, 0, ""});
    m_versions.push_back(std::move(step));
  }
  m_nextVersion = 0;
  m_nextPatch = 0;
  // Sizes are asked from the last patch line of the manifest back to its first (the queue is
  // taken from its end); a later line of the same name takes the place of an earlier one.
  for (VersionStep& version : m_versions) {
    for (auto patch = version.patches.rbegin(); patch != version.patches.rend(); ++patch) {
      m_sizeQueue.push_back(patch->patch.name);
      m_patchByName[patch->patch.name] = &*patch;
    }
  }
}

bool CPatchSequence::QueryNextPatchSize() {
  m_sizeQuery.End();
  if (m_sizeQueue.empty()) return false;
  m_sizeRetries.Reset();
  m_sizeRefused = false;
  std::string name = m_sizeQueue.back();
  if (!IsSafePatchName(name) || !IsPatchNameUsableHere(name, &PartialFilePath)) {
    // A name that could reach outside the game folder, or the updater's own configuration, is
    // never asked for nor downloaded.
    platform::Trace("Refused patch name: " + name);
    m_sizeQueue.clear();
    m_env.run.ShowMessage(kMsgNetworkTimeout, "", MessageIcon::None);
    m_env.run.Halt(true);
    return true;
  }
  m_sizeQuery.QueryAllServers(name, m_servers);
  m_sizeQueue.pop_back();
  return true;
}

void CPatchSequence::OnSizeReply(const std::shared_ptr<CheckRequest>& request) {
  m_sizeQuery.TakePending(request);
  if (request->size > 0 && m_sizeQuery.InFlight() && request->remoteFile == m_sizeQuery.Name()) {
    auto entry = m_patchByName.find(request->remoteFile);
    const PatchStep* step = entry == m_patchByName.end() ? nullptr : entry->second;
    if (step != nullptr && step->patch.hasDigest && step->patch.digest.size != request->size) {
      // A mirror that reports another size than the listed one would send other bytes, or
      // more of them: its answer is not used, another server's may be. Signed or not, the
      // listed size is the publisher's: without it one mirror's answer would decide alone.
      platform::TraceF("%s reports %d bytes for %s, listed as %lld: not used",
                       request->server.c_str(), static_cast<int>(request->size),
                       request->remoteFile.c_str(),
                       static_cast<long long>(step->patch.digest.size));
      m_sizeRefused = true;
    } else if (step != nullptr) {
      m_totalPatchBytes += request->size;
      entry->second->size = request->size;
      entry->second->server = request->server;
      m_patchByName.erase(entry);
      if (!QueryNextPatchSize()) AllSizesKnown();
    }
  }
  if (!m_sizeQuery.AllAnswered()) return;
  if (RetryOrHalt(m_env.run, m_sizeRetries, m_sizeRefused, kMsgPatchUnverified)) {
    m_sizeRetryTimer.Start(kSizeRetryPauseMs);
  }
}

void CPatchSequence::OnSizeRetryTick() {
  // The watchdog may have given up on the query meanwhile.
  if (m_sizeQuery.InFlight()) m_sizeQuery.QueryAllServers(m_sizeQuery.Name(), m_servers);
}

void CPatchSequence::AllSizesKnown() {
  // Nothing is downloaded yet: the file bar leaves its full idle look before the total starts.
  m_barFile.SetRange(0);
  m_barTotal.SetRange(m_totalPatchBytes);
  m_barTotal.SetPos(1);
  m_totalPatchBytes = 0;
  AdvancePatchSequence();
  m_patchByName.clear();
}

// ---- from one patch to the next

bool CPatchSequence::AdvancePatchSequence() {
  for (;;) {
    if (m_nextVersion == m_versions.size()) {
      FinishSequence();
      return false;
    }
    const VersionStep& version = m_versions[m_nextVersion];
    if (m_nextPatch == version.patches.size()) {
      if (!RecordVersion(version)) return false;
      ++m_nextVersion;
      m_nextPatch = 0;
      continue;
    }
    // The patch is passed before its download starts: a download that ends at once finds the
    // sequence already past it.
    const PatchStep& step = version.patches[m_nextPatch++];
    m_barFile.SetRange(step.size);
    return StartPatchDownload(step.server, step.patch, false);
  }
}

bool CPatchSequence::RecordVersion(const VersionStep& version) {
  if (!WriteInstalledVersion(version.version)) {
    // Reporting success now would install the same release on every start (and, with a new
    // updater in it, hand over for ever): the player must make the file writable.
    platform::TraceF("Cannot record version %s in %s", version.version.c_str(), kConfigPath);
    m_env.run.ShowMessage(
        platform::FormatC(kMsgVersionNotRecordedFormat, InGameFolder(kConfigPath).c_str()),
        kCaptionError, MessageIcon::Error);
    m_env.run.Halt(true);
    return false;
  }
  ShowVersionCaption(m_env.view, version.version.c_str(), false);
  return true;
}

void CPatchSequence::FinishSequence() {
  m_env.view.EnableStartButton(StartButtonSkin::ReadyAfterUpdate);
  if (m_selfUpdatePending) {
    m_env.run.SetRunState(RunState::SelfReplacing);
    platform::ProcessId pid = 0;
    int error = 0;
    if (!m_env.host->StartProcess(kNewUpdaterExeName, &pid, &error)) {
      platform::TraceF("Cannot start %s: error %d", kNewUpdaterExeName, error);
    }
    m_env.run.EndRun(m_env.run.GetRunOutcome());
    return;
  }
  m_barFile.SetRange(100);
  m_barFile.SetPos(100);
  m_barTotal.SetRange(100);
  m_barTotal.SetPos(100);
  m_env.view.SetStatusText(kStatusUpdated);
  // The second text follows after a pause, which also makes the run ready.
  m_updatedPauseTimer.Start(kUpdatedPauseMs);
}
