// The steps of a verify or repair: the index, the check, the objects, the installation.
#include "launcher/repair_run.h"

#include "data/patch_line.h"
#include "data/store_object.h"
#include "launcher/config_keys.h"
#include "launcher/messages.h"
#include "launcher/patch_sequence.h"
#include "platform/c_locale.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/trace.h"

namespace {

// The hashing threads of a check: both cores of a small machine; more rarely help a disk.
constexpr unsigned kVerifyThreads = 2;

// Small objects come in one connection; large ones in several ranges.
constexpr uint64_t kOneConnectionBytes = 4u << 20;
constexpr int kLargeObjectThreads = 4;
// A small object that fails this often at one mirror is asked of the next at once: a mirror
// that keeps cutting bodies would otherwise hold the repair for minutes per file.
constexpr int kSmallObjectAttempts = 3;

std::vector<std::string> Mirrors(const ServerLists& servers) {
  std::vector<std::string> all = servers.patch;
  all.insert(all.end(), servers.configured.begin(), servers.configured.end());
  return all;
}

std::string ReadSmallFile(const std::string& native, uint64_t limit, bool* ok) {
  std::string bytes;
  *ok = false;
  platform::FileHandle fd = platform::OpenForRead(native);
  if (fd == platform::kNoFile) return bytes;
  char buffer[65536];
  int64_t got;
  while ((got = platform::ReadSome(fd, buffer, sizeof buffer)) > 0 && bytes.size() <= limit) {
    bytes.append(buffer, static_cast<size_t>(got));
  }
  platform::CloseFile(fd);
  *ok = got == 0 && bytes.size() <= limit;
  return bytes;
}

// Where a fetched object waits under "patch" until it is put in place. The extension keeps the
// engine from adding one.
std::string ObjectFileOf(const Sha256Digest& sha) {
  return std::string(kPatchDir) + "/object-" + Sha256Hex(sha) + ".obj";
}

}  // namespace

CRepairRun::CRepairRun(const PhaseEnv& env, const ServerLists& servers, CProgressBar& fileBar,
                       CProgressBar& totalBar)
    : m_env(env),
      m_servers(servers),
      m_barFile(fileBar),
      m_barTotal(totalBar),
      m_fileFetch(
          env, [this](FetchEnd end) { OnFetchEnd(end); },
          [this](const FetchProgress& progress) { OnFetchProgress(progress); }) {}

CRepairRun::~CRepairRun() { Stop(); }

void CRepairRun::Stop() {
  m_fileFetch.Stop();
  m_stop->store(true);
  if (m_worker) {
    // The check stops at its next read; a repair is let finish the item it is writing.
    m_worker->Wait(platform::kInfinite);
    m_worker.reset();
  }
}

void CRepairRun::Begin(bool repair, const std::string& manifest, const std::string& installed) {
  m_repair = repair;
  m_stop->store(false);
  if (!FindIndexListing(manifest, installed, &m_listing)) {
    platform::Trace("verify: the manifest lists no index for version " + installed);
    Fail(kMsgNoIndex, false);
    return;
  }
  m_step = Step::kIndex;
  m_env.run.SetRunState(RunState::Verifying);
  Fetch(StoreIndexPath(m_listing.sha256), "index-" + Sha256Hex(m_listing.sha256) + ".idx",
        m_listing.size);
}

void CRepairRun::OnIndexFetched(const std::string& path) {
  bool read = false;
  const std::string text = ReadSmallFile(path, m_listing.size, &read);
  platform::RemoveFile(path);
  InstallIndex index;
  std::string why;
  if (!read || text.size() != m_listing.size || Sha256Of(text) != m_listing.sha256) {
    // A stale or damaged copy on that mirror: another mirror may hold the listed one.
    platform::Trace("verify: the index does not match the manifest's Index> line");
    m_fileFetch.RefuseFetched();
    return;
  }
  if (!ParseInstallIndex(text, &index, &why)) {
    platform::Trace("verify: index refused: " + why);
    Fail(kMsgIndexRefused, false);
    return;
  }
  m_index = std::make_shared<InstallIndex>(std::move(index));
  StartVerify();
}

void CRepairRun::StartVerify() {
  m_step = Step::kVerify;
  m_env.run.SetRunState(RunState::Verifying);
  m_env.view.SetStatusText(kStatusVerifying);
  auto index = m_index;
  auto stop = m_stop;
  auto box = m_env.box;
  m_worker = platform::Thread::Start([this, index, stop, box] {
    auto report = std::make_shared<VerifyReport>();
    if (!VerifyInstallation(*index, kVerifyThreads, report.get(), stop.get())) return;
    box->Post([this, report] { OnVerified(report); });
  });
  if (!m_worker) Fail(nullptr, false);
}

void CRepairRun::OnVerified(std::shared_ptr<VerifyReport> report) {
  if (m_worker) m_worker->Wait(platform::kInfinite);
  m_worker.reset();
  m_report = std::move(report);
  m_fetch = ObjectsToFetch(*m_index, *m_report);
  platform::TraceF("verify: %zu damaged, %llu bytes checked, %llu bytes to fetch",
                   m_report->damaged.size(),
                   static_cast<unsigned long long>(m_report->checkedBytes),
                   static_cast<unsigned long long>(m_fetch.storedBytes));
  Report(false, nullptr);
  if (!m_repair || m_report->damaged.empty()) {
    Finish();
    return;
  }
  m_env.run.SetRunState(RunState::Repairing);
  m_barTotal.SetRange(static_cast<int>(std::min<uint64_t>(m_fetch.storedBytes, INT32_MAX)));
  m_barTotal.SetPos(0);
  m_nextObject = 0;
  FetchNextObject();
}

std::string CRepairRun::ObjectFile(const Sha256Digest& sha) const { return ObjectFileOf(sha); }

void CRepairRun::FetchNextObject() {
  m_step = Step::kObjects;
  while (m_nextObject < m_fetch.objects.size()) {
    const StoreObject& object = m_fetch.objects[m_nextObject];
    const std::string local = ObjectFile(object.sha256);
    // Fetched by a repair that was stopped before it put it in place: used when it checks.
    if (platform::IsRegularFile(local) &&
        InflateObject(local, object, [](const char*, size_t) { return true; })) {
      ++m_nextObject;
      continue;
    }
    platform::RemoveFile(local);  // a partial download beside it is resumed
    Fetch(StoreObjectPath(object.sha256), local.substr(std::string(kPatchDir).size() + 1),
          object.stored);
    return;
  }
  StartInstall();
}

void CRepairRun::OnObjectFetched(const std::string& path) {
  const StoreObject& object = m_fetch.objects[m_nextObject];
  if (!InflateObject(path, object, [](const char*, size_t) { return true; })) {
    // A damaged or stale copy on that mirror: deleted, and the next mirror asked.
    platform::Trace("repair: " + path + " does not match its digest: deleted");
    platform::RemoveFile(path);
    m_fileFetch.RefuseFetched();
    return;
  }
  m_barTotal.Advance(static_cast<int>(std::min<uint64_t>(object.stored, INT32_MAX)));
  ++m_nextObject;
  FetchNextObject();
}

void CRepairRun::Fetch(const std::string& remote, const std::string& fileName, uint64_t size) {
  FetchOrder order;
  order.mirrors = Mirrors(m_servers);
  order.remote = remote;
  order.fileName = fileName;
  // More than the index or the manifest lists is never the object: stopped at once.
  order.listedSize = static_cast<int64_t>(std::min<uint64_t>(size, INT64_MAX));
  order.threads = size > kOneConnectionBytes ? kLargeObjectThreads : 1;
  order.extraPasses = CRetryLimit::kTries;
  if (size <= kOneConnectionBytes) order.attemptsPerMirror = kSmallObjectAttempts;
  m_barFile.SetRange(static_cast<int>(std::min<uint64_t>(size, INT32_MAX)));
  m_barFile.SetPos(0);
  if (!m_fileFetch.Start(order) && !m_env.box->IsClosed()) Fail(kMsgNetworkError, false);
}

void CRepairRun::OnFetchEnd(FetchEnd end) {
  switch (end) {
    case FetchEnd::kDone:
      if (m_step == Step::kIndex) {
        OnIndexFetched(m_fileFetch.LocalPath());
      } else {
        OnObjectFetched(m_fileFetch.LocalPath());
      }
      break;
    case FetchEnd::kFailed:
      Fail(kMsgDownloadFailed, true);
      break;
    case FetchEnd::kRefused:
      // Every mirror sent something other than what is listed (another size, other bytes):
      // the player learns that the files failed their check, not that the network timed out.
      Fail(m_step == Step::kIndex ? kMsgIndexRefused : kMsgPatchUnverified, false);
      break;
    case FetchEnd::kDiskFull:
      Fail(platform::FormatC(kMsgDiskFullFormat, InGameFolder(kPatchDir).c_str()));
      break;
    case FetchEnd::kCancelled:  // only the window's end cancels
      m_env.run.Halt(false);
      break;
  }
}

void CRepairRun::OnFetchProgress(const FetchProgress& progress) {
  if (progress.held > m_barFile.Position()) m_barFile.SetPos(progress.held);
  m_env.view.ShowTransferRate(m_fileFetch.Rate(), m_env.settings.rateLimit);
}

void CRepairRun::ApplyRateLimit() {
  m_fileFetch.ApplyRateLimit();
  if (m_fileFetch.IsRunning() || m_fileFetch.IsPaused()) {
    m_env.view.ShowTransferRate(m_fileFetch.IsPaused() ? 0 : m_fileFetch.Rate(),
                                m_env.settings.rateLimit);
  }
}

bool CRepairRun::PauseDownload() { return m_fileFetch.Pause(); }

bool CRepairRun::ResumeDownload() {
  if (!m_fileFetch.IsPaused()) return false;
  m_env.view.SetStatusText(std::string(44, ' '));  // no longer paused
  if (!m_fileFetch.Resume()) {
    if (!m_env.box->IsClosed()) Fail(kMsgNetworkError, false);
    return false;
  }
  return true;
}

void CRepairRun::StartInstall() {
  // The game may have been started while the folder was checked and the objects fetched: asked
  // once more before the first write, as an update is before it writes.
  if (!GameClientAllowsInstall(m_env)) {
    m_step = Step::kIdle;
    return;
  }
  m_step = Step::kInstall;
  auto index = m_index;
  auto report = m_report;
  auto box = m_env.box;
  auto stop = m_stop;
  m_worker = platform::Thread::Start([this, index, report, box, stop] {
    auto result = std::make_shared<RepairResult>();
    // Stopped (the window closes, Ctrl-C), it ends after the item it is writing.
    RepairInstallation(
        *index, *report,
        [](const Sha256Digest& sha) { return platform::NativePath(ObjectFileOf(sha)); },
        result.get(), stop.get());
    box->Post([this, result] { OnInstalled(result); });
  });
  if (!m_worker) Fail(nullptr, false);
}

void CRepairRun::OnInstalled(std::shared_ptr<RepairResult> result) {
  if (m_worker) m_worker->Wait(platform::kInfinite);
  m_worker.reset();
  Report(true, result.get());
  if (result->noRoom) {
    // As an installation says it: the folder that needs room, not a closed game client.
    m_fileFetch.Stop();
    m_step = Step::kIdle;
    std::string folder = InGameFolder(result->noRoomFolder);
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    m_env.run.ShowMessage(platform::FormatC(kMsgDiskFullFormat, folder.c_str()), kCaptionError,
                          MessageIcon::Error);
    m_env.run.Halt(true);
    return;
  }
  if (!result->failed.empty()) {
    // Closing the game's clients helps only when one runs; otherwise the player learns which
    // file could not be written.
    if (!result->writeFailedPath.empty() &&
        FindRunningGameClient(m_env) == GameClientCheck::NotRunning) {
      Fail(platform::FormatC(kMsgFileNotWritableFormat,
                             InGameFolder(result->writeFailedPath).c_str()));
      return;
    }
    Fail(kMsgRepairFailed, false);
    return;
  }
  // The objects served their purpose; a new repair fetches what it needs again.
  for (const StoreObject& object : m_fetch.objects) platform::RemoveFile(ObjectFile(object.sha256));
  m_report->damaged.clear();
  Finish();
}

void CRepairRun::Report(bool repairFinished, const RepairResult* result) {
  MaintenanceReport report;
  report.repairFinished = repairFinished;
  for (const DamagedItem& item : m_report->damaged) {
    report.damaged.push_back({DamagedItemName(*m_index, item), item.what});
  }
  report.fetchBytes = m_fetch.storedBytes;
  report.checkedBytes = m_report->checkedBytes;
  if (result != nullptr) {
    report.filesWritten = result->filesWritten;
    report.entriesWritten = result->entriesWritten;
    report.failed = result->failed;
  }
  m_env.view.ShowMaintenanceReport(report);
}

void CRepairRun::Fail(const std::string& why) {
  m_fileFetch.Stop();
  m_step = Step::kIdle;
  m_env.run.ShowMessage(why, kCaptionError, MessageIcon::Error);
  m_env.run.Halt(true);
}

void CRepairRun::Fail(const char* why, bool network) {
  m_fileFetch.Stop();
  m_step = Step::kIdle;
  if (why != nullptr) {
    m_env.run.ShowMessage(why, network ? kCaptionNetworkTimeout : kCaptionError,
                          MessageIcon::Error);
  }
  m_env.run.Halt(why != nullptr);
}

void CRepairRun::Finish() {
  m_step = Step::kIdle;
  const bool damaged = !m_report->damaged.empty();
  m_env.view.SetStatusText(damaged ? kStatusDamaged : kStatusIntact);
  m_env.run.SetRunState(RunState::ReadyCurrent, damaged ? RunOutcome::Damaged : RunOutcome::None);
}
