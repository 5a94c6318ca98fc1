#include "launcher/file_fetch.h"

#include "data/patch_line.h"
#include "download/download_info.h"
#include "download/download_mtr.h"
#include "download/download_request.h"
#include "launcher/config_keys.h"
#include "launcher/messages.h"
#include "platform/fs.h"
#include "platform/trace.h"

namespace {

// Deletes a download and its resume data, so the next attempt starts from its first byte.
void Discard(const std::string& localPath) {
  if (localPath.empty()) return;
  platform::RemoveFile(localPath);
  platform::RemoveFile(PartialFilePath(localPath));
}

}  // namespace

const char* FetchEndName(FetchEnd end) {
  switch (end) {
    case FetchEnd::kDone:
      return "done";
    case FetchEnd::kFailed:
      return "failed";
    case FetchEnd::kDiskFull:
      return "disk full";
    case FetchEnd::kRefused:
      return "refused";
    case FetchEnd::kCancelled:
      return "cancelled";
  }
  return "?";
}

CFileFetch::CFileFetch(const PhaseEnv& env, EndHandler onEnd, ProgressHandler onProgress)
    : m_env(env),
      m_onEnd(std::move(onEnd)),
      m_onProgress(std::move(onProgress)),
      m_intake(env.box, [this](const _DownloadNotifyPara& r) { HandleNotification(r); }) {}

CFileFetch::~CFileFetch() { Stop(); }

std::string CFileFetch::LocalPath() const {
  return std::string(kPatchDir) + "/" + m_order.fileName;
}

bool CFileFetch::Start(const FetchOrder& order) {
  Stop();
  m_order = order;
  m_mirror = 0;
  m_passesLeft = order.extraPasses;
  if (m_order.mirrors.empty()) {
    // Nobody to ask: the end comes from the loop, as that of a failed attempt does.
    if (m_env.box->IsClosed()) return false;
    const unsigned serial = m_serial;
    m_env.box->Post([this, serial] {
      if (serial == m_serial) End(FetchEnd::kFailed);
    });
    return true;
  }
  return StartAttempt(order.restart);
}

void CFileFetch::Stop() {
  ReleaseDownloader();
  m_paused = false;
  ++m_serial;  // a continuation already posted does nothing
}

bool CFileFetch::StartAttempt(bool restart) {
  ReleaseDownloader();
  if (m_env.box->IsClosed()) return false;  // the window is gone: start nothing new
  m_downloader = m_env.host->CreateDownloader();
  if (!m_downloader) return false;
  // Everything the engine needs, copied once from the run's settings.
  DownloadRequest request;
  const std::string url = ServerFileUrl(m_order.mirrors[m_mirror], m_order.remote);
  request.url.Parse(url);
  request.strSaveDir = kPatchDir;
  request.strFileName = m_order.fileName;
  request.nThreadCount = m_order.threads;
  request.SetIdleTimeout(m_env.settings.idleTimeoutMs);
  request.strCaFile = m_env.settings.caFile;
  request.nRateLimit = m_env.settings.rateLimit > 0 ? m_env.settings.rateLimit : 0;
  request.bRestart = restart;
  if (m_order.attemptsPerMirror > 0) request.nAttemptLimit = m_order.attemptsPerMirror;
  m_diskFull = false;
  m_paused = false;
  m_rateMeter.Clear();
  platform::Trace("fetch: " + url);
  if (!m_downloader->Download(request, m_intake.Listen())) {
    // No thread, so no finished record will come (one sent on this thread is dropped with the
    // listener): the next mirror is asked from the loop.
    platform::Trace("fetch: the download of " + url + " could not start");
    ReleaseDownloader();
    const unsigned serial = ++m_serial;
    m_env.box->Post([this, serial] {
      if (serial == m_serial) NextAttempt(FetchEnd::kFailed);
    });
  }
  return true;
}

void CFileFetch::ReleaseDownloader() {
  // Deleting stops the transfer and waits for the engine's threads, which meanwhile report
  // only into the attempt's queue; its records then reach nobody.
  m_downloader.reset();
  m_intake.Detach();
}

void CFileFetch::HandleNotification(const _DownloadNotifyPara& record) {
  // Only the current attempt's listener is attached: its records are the current attempt's.
  if (!m_downloader) return;
  switch (record.nKind) {
    case DNK_WRITE_FAILED:
      // Remembered for the attempt's end, which follows once every worker has stopped.
      if (IsDiskFullError(static_cast<int>(record.nValue))) m_diskFull = true;
      return;
    case DNK_FINISHED:
      OnFinished(record.nValue);
      return;
    case DNK_RANGE_LENGTH:
    case DNK_RANGE_DONE:
      break;
    default:
      return;
  }
  const DownloadTotals& totals = record.totals;
  if (StopOversized(totals)) return;
  if (record.nKind != DNK_RANGE_DONE) return;
  if (totals.nFileSize <= 0 || totals.nCompletedSize <= 0) return;
  m_rateMeter.Add(m_env.Now(), totals.nCompletedSize);
  if (m_onProgress) {
    m_onProgress(FetchProgress{totals.nFileSize, totals.nCompletedSize, totals.nWrittenSize,
                               totals.nElapsedMs});
  }
}

void CFileFetch::OnFinished(intptr_t result) {
  ReleaseDownloader();
  switch (result) {
    case DR_SUCCESS:
      End(FetchEnd::kDone);
      break;
    case DR_FAILED:
      if (m_diskFull) {
        // Another mirror would fill the same disk: the player frees space first, and the
        // partial file stays for that run.
        platform::TraceF("%s: the disk is full", LocalPath().c_str());
        End(FetchEnd::kDiskFull);
      } else {
        NextAttempt(FetchEnd::kFailed);  // its partial file is resumed where it stopped
      }
      break;
    default:  // cancelled: only the window's end cancels
      End(FetchEnd::kCancelled);
      break;
  }
}

void CFileFetch::RefuseFetched() { NextAttempt(FetchEnd::kRefused); }

void CFileFetch::NextAttempt(FetchEnd endWhenNoneLeft) {
  ReleaseDownloader();
  ++m_mirror;
  if (m_mirror >= m_order.mirrors.size()) {
    // Every mirror was asked: another pass, within the retry rule.
    if (m_passesLeft <= 0) {
      End(endWhenNoneLeft);
      return;
    }
    --m_passesLeft;
    m_mirror = 0;
  }
  if (!StartAttempt(false) && !m_env.box->IsClosed()) End(FetchEnd::kFailed);
}

bool CFileFetch::StopOversized(const DownloadTotals& totals) {
  if (m_order.listedSize < 0) return false;
  const int announced = totals.nFileSize;
  const int held = totals.nCompletedSize;
  const bool otherSize = announced > 0 && announced != m_order.listedSize;
  if (!otherSize && held <= m_order.listedSize) return false;
  platform::TraceF("%s: the mirror sends %d bytes (%d so far), listed as %lld: stopped",
                   LocalPath().c_str(), announced, held,
                   static_cast<long long>(m_order.listedSize));
  const std::string enginePath = m_downloader->GetLocalPath();
  // Stops the transfer and waits for the engine's threads; their last records reach nobody.
  ReleaseDownloader();
  Discard(enginePath);
  Discard(LocalPath());
  NextAttempt(FetchEnd::kRefused);
  return true;
}

void CFileFetch::End(FetchEnd end) {
  ReleaseDownloader();
  m_paused = false;
  ++m_serial;
  platform::TraceF("fetch: %s %s", LocalPath().c_str(), FetchEndName(end));
  m_onEnd(end);
}

bool CFileFetch::Pause() {
  if (m_paused || !m_downloader) return false;
  // Deleting the engine object stops its workers, writes what they hold and saves the resume
  // data; its cancelled end reaches nobody.
  ReleaseDownloader();
  m_paused = true;
  m_rateMeter.Clear();
  platform::Trace("The download is paused");
  m_env.view.SetStatusText(std::string(44, ' '));
  m_env.view.SetStatusText(kStatusPaused);
  m_env.view.ShowTransferRate(0, m_env.settings.rateLimit);
  return true;
}

bool CFileFetch::Resume() {
  if (!m_paused) return false;
  m_paused = false;
  const std::string local = LocalPath();
  if (platform::IsRegularFile(local) && !platform::PathExists(PartialFilePath(local))) {
    // The download ended just before the pause took it (its end was dropped with it): the
    // file is whole.
    platform::Trace("The paused download had ended");
    End(FetchEnd::kDone);
    return true;
  }
  platform::Trace("The download resumes");
  if (platform::PathExists(local)) platform::RemoveFile(local);
  // Not a restart: the partial file and its resume data carry on.
  return StartAttempt(false);
}

void CFileFetch::ApplyRateLimit() {
  if (m_downloader) m_downloader->ChangeRateLimit(m_env.settings.rateLimit);
}
