#include "download/download_mtr.h"

#include "platform/file_utils.h"
#include "download/download_job.h"
#include "platform/thread.h"
#include "platform/trace.h"

CDownloadMTR::CDownloadMTR() : m_job(std::make_shared<CDownloadJob>(this, nullptr)) {}

CDownloadMTR::CDownloadMTR(TransferFactory factory)
    : m_job(std::make_shared<CDownloadJob>(this, std::move(factory))) {}

CDownloadMTR::~CDownloadMTR() {
  m_job->RequestStop();
  if (m_hThread && !WaitOrTerminateThread(m_hThread.get(), kThreadWaitMs)) {
    // The thread runs on with its own share of the job; it must not reach this object.
    platform::Trace("The download thread did not end in time; leaving it to end alone");
    m_job->CutOwner();
  }
  m_hThread.reset();
  m_job.reset();
}

bool CDownloadMTR::SetThreadCount(int n) { return m_job->SetThreadCount(n); }

void CDownloadMTR::SetIdleTimeout(uint32_t ms) { m_nIdleTimeoutMs = IdleTimeoutOrDefault(ms); }

void CDownloadMTR::SetRateLimit(int64_t bytesPerSecond) {
  m_nRateLimit = bytesPerSecond > 0 ? bytesPerSecond : 0;
  m_job->SetRateLimit(m_nRateLimit);
}

void CDownloadMTR::SetCaFile(const std::string& path) { m_strCaFile = path; }

std::string CDownloadMTR::GetRefusal() const { return m_job->GetRefusal(); }

bool CDownloadMTR::Download(const char* url, const char* saveDir, const char* fileName,
                            const char* user, const char* password, bool restart) {
  if (saveDir == nullptr || url == nullptr || *url == '\0') return false;
  DownloadRequest request;
  request.url.Parse(url);
  request.strSaveDir = saveDir;
  request.strFileName = fileName != nullptr ? fileName : "";
  request.nThreadCount = m_job->GetThreadCount();
  request.nIdleTimeoutMs = m_nIdleTimeoutMs;
  request.strCaFile = m_strCaFile;
  request.nRateLimit = m_nRateLimit;
  request.SetAccount(user, password);
  request.bRestart = restart;
  return Download(request, m_listener);
}

bool CDownloadMTR::Download(const DownloadRequest& request,
                            std::shared_ptr<DownloadListener> listener) {
  if (!m_job->HasStopEvent() || request.strSaveDir.empty() || request.nThreadCount < 1 ||
      request.nThreadCount > kMaxThreads) {
    return false;
  }
  if (m_hThread && !m_hThread->HasEnded()) {
    platform::Trace("A download of this object is still running");
    return false;
  }
  if (m_job->BeginDownload(request, std::move(listener)) != CDownloadJob::BeginResult::kReady)
    return false;
  std::shared_ptr<CDownloadJob> job = m_job;
  m_hThread = platform::Thread::Start([job] { job->DownloadThread(); });
  if (!m_hThread) {
    platform::Trace("Creating the download thread failed");
    return false;
  }
  return true;
}

int CDownloadMTR::GetFileSize() const { return m_job->GetFileSize(); }

int CDownloadMTR::GetCompletedSize() const { return m_job->GetCompletedSize(); }

int CDownloadMTR::GetWrittenSize() const { return m_job->GetWrittenSize(); }

unsigned int CDownloadMTR::GetElapsedTime() const { return m_job->GetElapsedTime(); }

const std::string& CDownloadMTR::GetFileName() const { return m_job->GetFileName(); }

std::string CDownloadMTR::GetLocalPath() const { return m_job->GetLocalPath(); }

int64_t CDownloadMTR::GetRateLimit() const { return m_job->GetRateLimit(); }
