// The repair's downloads: one file of the content store at a time, from the mirrors in turn
// (the manifest's, then the configured servers), with the download engine.
#include "data/patch_line.h"
#include "download/download_info.h"
#include "download/download_mtr.h"
#include "launcher/config_keys.h"
#include "launcher/messages.h"
#include "launcher/repair_run.h"
#include "platform/fs.h"
#include "platform/trace.h"

namespace {

// Small objects come in one connection; large ones in several ranges.
constexpr uint64_t kOneConnectionBytes = 4u << 20;
constexpr int kLargeObjectThreads = 4;

std::vector<std::string> Mirrors(const ServerLists& servers) {
  std::vector<std::string> all = servers.patch;
  all.insert(all.end(), servers.configured.begin(), servers.configured.end());
  return all;
}

}  // namespace

void CRepairRun::Fetch(const std::string& remote, const std::string& fileName, uint64_t size) {
  m_remote = remote;
  m_fileName = fileName;
  m_fetchSize = size;
  m_server = 0;
  StartFetch();
}

void CRepairRun::StartFetch() {
  const std::vector<std::string> mirrors = Mirrors(m_servers);
  if (m_server >= mirrors.size()) {
    // Every mirror failed this file: another pass, within the run's retry rule.
    if (mirrors.empty() || !m_rounds.TryAgain()) {
      Fail(kMsgDownloadFailed, true);
      return;
    }
    m_server = 0;
  }
  ReleaseDownloader();
  if (m_env.box->IsClosed()) return;
  m_downloader = m_env.host->CreateDownloader();
  if (!m_downloader) {
    Fail(kMsgNetworkError, false);
    return;
  }
  m_downloader->SetIdleTimeout(m_env.settings.idleTimeoutMs);
  m_downloader->SetCaFile(m_env.settings.caFile);
  m_downloader->SetRateLimit(m_env.settings.rateLimit);
  m_downloader->SetListener(m_intake.Listen());
  m_downloader->SetThreadCount(m_fetchSize > kOneConnectionBytes ? kLargeObjectThreads : 1);
  m_barFile.SetRange(static_cast<int>(std::min<uint64_t>(m_fetchSize, INT32_MAX)));
  m_barFile.SetPos(0);
  const std::string url = ServerFileUrl(mirrors[m_server], m_remote);
  platform::Trace("repair: fetching " + url);
  if (!m_downloader->Download(url.c_str(), kPatchDir, m_fileName.c_str(), "", "", false)) {
    ++m_server;
    m_env.loop.Post([this] { StartFetch(); });
  }
}

void CRepairRun::ReleaseDownloader() {
  m_downloader.reset();
  m_intake.Detach();
}

void CRepairRun::HandleNotification(const _DownloadNotifyPara& record) {
  CDownloadMTR* source = m_downloader.get();
  if (source == nullptr) return;
  if (record.nKind == DNK_FINISHED) {
    OnFetchFinished(*source, record.nValue);
    return;
  }
  if (record.nKind != DNK_RANGE_DONE && record.nKind != DNK_RANGE_LENGTH) return;
  const int announced = source->GetFileSize();
  const int held = source->GetCompletedSize();
  // More than the index or the manifest lists is never the object: stopped at once.
  if ((announced > 0 && static_cast<uint64_t>(announced) != m_fetchSize) ||
      (held > 0 && static_cast<uint64_t>(held) > m_fetchSize)) {
    platform::TraceF("repair: %s is %d bytes on the mirror, listed as %llu: not used",
                     m_remote.c_str(), announced, static_cast<unsigned long long>(m_fetchSize));
    const std::string local = source->GetLocalPath();
    ReleaseDownloader();
    platform::RemoveFile(local);
    platform::RemoveFile(PartialFilePath(std::string(kPatchDir) + "/" + m_fileName));
    ++m_server;
    StartFetch();
    return;
  }
  if (held > 0 && held > m_barFile.Position()) m_barFile.SetPos(held);
}

void CRepairRun::OnFetchFinished(CDownloadMTR& source, intptr_t result) {
  (void)source;
  const std::string local = std::string(kPatchDir) + "/" + m_fileName;
  if (result == DR_SUCCESS) {
    ReleaseDownloader();
    if (m_step == Step::kIndex) {
      OnIndexFetched(local);
    } else {
      OnObjectFetched(local);
    }
    return;
  }
  ReleaseDownloader();
  if (result != DR_FAILED) {
    m_env.run.Halt(false);  // cancelled: only the window's end cancels
    return;
  }
  ++m_server;  // the next mirror; the partial file is resumed where it stopped
  StartFetch();
}

void CRepairRun::ApplyRateLimit() {
  if (m_downloader) m_downloader->SetRateLimit(m_env.settings.rateLimit);
}
