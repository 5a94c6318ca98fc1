#include "download/download_mtr.h"

#include "download/download_job.h"
#include "platform/file_utils.h"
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

namespace {

// Stands between the engine's threads and the caller's listener: every record leaves with the
// download's totals of that moment. It reaches the run through a weak share, so it neither
// keeps the run alive nor touches it once it is gone (the totals then stay unknown). The
// engine holds none of its locks while it notifies, so the queries' locks are free here.
class TotalsStamp : public DownloadListener {
 public:
  TotalsStamp(std::weak_ptr<CDownloadJob> job, std::shared_ptr<DownloadListener> listener)
      : m_job(std::move(job)), m_listener(std::move(listener)) {}
  void OnDownloadNotify(const _DownloadNotifyPara& record) override {
    _DownloadNotifyPara stamped = record;
    if (std::shared_ptr<CDownloadJob> job = m_job.lock()) {
      stamped.totals.nFileSize = job->GetFileSize();
      stamped.totals.nCompletedSize = job->GetCompletedSize();
      stamped.totals.nWrittenSize = job->GetWrittenSize();
      stamped.totals.nElapsedMs = job->GetElapsedTime();
    }
    m_listener->OnDownloadNotify(stamped);
  }

 private:
  std::weak_ptr<CDownloadJob> m_job;
  std::shared_ptr<DownloadListener> m_listener;
};

}  // namespace

void CDownloadMTR::ChangeRateLimit(int64_t bytesPerSecond) {
  m_job->SetRateLimit(bytesPerSecond > 0 ? bytesPerSecond : 0);
}

std::string CDownloadMTR::GetRefusal() const { return m_job->GetRefusal(); }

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
  if (listener) listener = std::make_shared<TotalsStamp>(m_job, std::move(listener));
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
