#include "download/download_pub.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/file_io.h"
#include "platform/file_utils.h"
#include "platform/file_write.h"
#include "platform/fs.h"
#include "platform/text_utils.h"
#include "platform/ticks.h"
#include "platform/trace.h"

CDownloadPub::CDownloadPub() = default;

CDownloadPub::~CDownloadPub() {
  // The thread holds a reference of its own, so no thread body runs any more when this is
  // reached; it may even be that thread itself letting go of the last reference, which must
  // not wait for its own end.
  RequestStop();
  ReleaseThread();
  CloseLocalFile();
}

bool CDownloadPub::EnterOwner() {
  if (!m_ownLink.Enter()) return false;
  if (m_ownerLink && !m_ownerLink->Enter()) {
    m_ownLink.Leave();
    return false;
  }
  return true;
}

void CDownloadPub::LeaveOwner() {
  if (m_ownerLink) m_ownerLink->Leave();
  m_ownLink.Leave();
}

void CDownloadPub::NotifyOwnerAs(int index, int kind, intptr_t value) {
  if (!EnterOwner()) return;
  NotifyDownload(m_listener.get(), index, kind, value, m_pOwner);
  LeaveOwner();
}

void CDownloadPub::SetAccount(const char* user, const char* password) {
  m_strUser = user != nullptr ? user : "";
  m_strPassword = (user != nullptr && password != nullptr) ? password : "";
}

bool CDownloadPub::SetURL(const char* url) {
  if (url == nullptr) return false;
  return m_url.Parse(url);
}

void CDownloadPub::Configure(const DownloadRequest& request) {
  m_url = request.url;
  m_strUser = request.strUser;
  m_strPassword = request.strPassword;
  SetIdleTimeout(request.nIdleTimeoutMs);
  SetCaFile(request.strCaFile);
  m_nAttemptLimit = request.nAttemptLimit > 0 ? request.nAttemptLimit : kAttemptLimit;
}

bool CDownloadPub::SetLocalFile(const char* path) {
  m_strLocalFile = path != nullptr ? path : "";
  return !m_strLocalFile.empty();
}

void CDownloadPub::SetExpectedVersion(const RemoteVersion& version) {
  m_expectedVersion = version;
  m_bHasExpectedVersion = true;
}

bool CDownloadPub::MatchesExpectedVersion(long long size, const std::string* lastModified,
                                          const std::string* etag) {
  if (!m_bHasExpectedVersion) return true;
  const RemoteVersion& want = m_expectedVersion;
  const char* differs = nullptr;
  if (want.nSize > 0 && size >= 0 && size != want.nSize) {
    differs = "size";
  } else if (lastModified != nullptr && !want.strLastModified.empty() &&
             *lastModified != want.strLastModified) {
    differs = "Last-Modified";
  } else if (etag != nullptr && !want.strETag.empty() && *etag != want.strETag) {
    differs = "ETag";
  }
  if (differs == nullptr) return true;
  platform::TraceF("[%d] The answer's %s names another version of the file than the download "
                   "started with (size %lld, Last-Modified \"%s\", ETag \"%s\")",
                   m_nIndex, differs, size, lastModified != nullptr ? lastModified->c_str() : "",
                   etag != nullptr ? etag->c_str() : "");
  m_end.SourceChanged();
  return false;
}

void CDownloadPub::SetOwner(CDownloadMTR* owner, std::shared_ptr<OwnerLink> link,
                            std::shared_ptr<DownloadListener> listener) {
  m_pOwner = owner;
  m_ownerLink = std::move(link);
  m_listener = std::move(listener);
}

bool CDownloadPub::ParseURL(const char* url, std::string& host, std::string& path,
                            unsigned short& port, std::string& protocol) {
  RemoteUrl parsed;
  parsed.strProtocol = protocol;
  bool ok = url != nullptr && parsed.Parse(url);
  host = parsed.strHost;
  path = parsed.strPath;
  port = parsed.nPort;
  protocol = parsed.strProtocol;
  return ok;
}

void CDownloadPub::SetCaFile(const std::string& path) {
  // A context made from another CA file trusts other servers.
  if (path != m_strCaFile) m_tls.reset();
  m_strCaFile = path;
}

bool CDownloadPub::Connect() {
  if (!m_hStopEvent.IsValid() || StopRequested()) return false;
  if (m_url.strHost.empty()) {
    platform::TraceF("[%d] No host to connect to", m_nIndex);
    return false;
  }
  PrepareSocket(m_socket);
  bool ok = m_socket.ConnectTo(m_url.strHost.c_str(), m_url.nPort);
  if (ok) {
    platform::TraceF("[%d] Connected to %s:%u", m_nIndex, m_url.strHost.c_str(), m_url.nPort);
  }
  return ok && StartTlsIfWanted();
}

bool CDownloadPub::StartTlsIfWanted() {
  if (m_url.strProtocol != "https") return true;
  if (!m_tls) {
    std::string error;
    m_tls = TlsContext::Create(m_strCaFile, &error);
    if (!m_tls) {
      m_socket.CloseConnection();
      Refuse(error);
      return false;
    }
  }
  if (m_socket.StartTls(*m_tls, m_url.strHost)) return true;
  // Never tried again over plain http: the answer must come from the host the URL names.
  if (m_socket.CertificateRefused()) Refuse(m_socket.TlsFailure());
  return false;
}

void CDownloadPub::PrepareSocket(CSocketClient& socket) {
  socket.SetStopEvent(&m_hStopEvent);
  socket.SetIndex(m_nIndex);
  socket.SetIdleTimeout(GetIdleTimeout());
}

bool CDownloadPub::Start(int start, int length, int done) {
  // A range of nothing is done at once; it must not count as a worker that failed.
  if (length == 0) {
    SetRangeQuiet(start, 0, 0);
    m_end.Begin();
    m_end.EndAttempt(true);
    return true;
  }
  m_range.Place(start, length, done);
  NotifyOwner(DNK_RANGE_LENGTH, length);
  if (m_nRemoteSize > 0 && m_nRemoteSize < length) SetRangeLength(m_nRemoteSize);
  NotifyOwner(DNK_RANGE_DONE, done);
  std::shared_ptr<CDownloadPub> self = weak_from_this().lock();
  std::lock_guard<std::mutex> lock(m_threadLock);
  if (m_bStopped || !self) {
    platform::TraceF("[%d] Transfer cannot start a thread", m_nIndex);
    return false;
  }
  m_end.Begin();
  // The body keeps the transfer alive, so a thread that outlives Stop's wait touches only
  // memory it owns a share of.
  m_hThread = platform::Thread::Start([self] { self->ThreadMain(); });
  if (!m_hThread) {
    platform::TraceF("[%d] Creating the transfer thread failed", m_nIndex);
    return false;
  }
  return true;
}

void CDownloadPub::ThreadMain() {
  // The file rule, with the request's number of attempts.
  RetryRule rule = kFileRetry;
  rule.nAttemptLimit = m_nAttemptLimit;
  CRetryRun retries(rule);
  for (;;) {
    m_rate.BeginAttempt();
    if (DownloadOnce()) {
      EndAttempt(true);
      return;
    }
    platform::TraceF("[%d] Attempt %d failed", m_nIndex, retries.Attempts());
    // The server's certificate and its redirects stay what they are for the whole run; a full
    // disk stays full until the user frees space.
    uint32_t pause = 0;
    if (m_end.EndsWithoutRetry() || !retries.Next(&pause) || m_hStopEvent.Wait(pause)) {
      EndAttempt(false);
      return;
    }
  }
}

bool CDownloadPub::QueryFileInfo() { return true; }

bool CDownloadPub::Probe() {
  m_end.Begin();
  if (QueryFileInfo()) {
    m_socket.CloseConnection();
    m_end.EndAttempt(true);
    return true;
  }
  if (m_hStopEvent.Wait(10)) EndAttempt(false);
  m_socket.CloseConnection();
  m_end.EndAttempt(false);
  return false;
}

bool CDownloadPub::StopRequested() const {
  std::lock_guard<std::mutex> lock(m_threadLock);
  return m_bStopped;
}

void CDownloadPub::RequestStop() {
  m_socket.CancelBlockingCall();
  {
    std::lock_guard<std::mutex> lock(m_threadLock);
    m_bStopped = true;
  }
  m_hStopEvent.Set();
  if (m_limit) m_limit->Wake();
}

bool CDownloadPub::Stop() {
  RequestStop();
  std::unique_ptr<platform::Thread> thread;
  {
    std::lock_guard<std::mutex> lock(m_threadLock);
    thread = std::move(m_hThread);
  }
  return WaitOrTerminateThread(thread.get(), kStopWaitMs);
}

void CDownloadPub::ReleaseThread() {
  std::unique_ptr<platform::Thread> thread;
  {
    std::lock_guard<std::mutex> lock(m_threadLock);
    thread = std::move(m_hThread);
  }
  // Destroying a running thread's handle detaches it; it keeps the transfer alive itself.
}

void CDownloadPub::Reset() {
  ReleaseThread();
  m_end.Begin();
}

bool CDownloadPub::EndAttempt(bool result) {
  m_end.EndAttempt(result);
  m_socket.CloseConnection();
  CloseLocalFile();
  return result;
}

bool CDownloadPub::IsRunning() const {
  std::lock_guard<std::mutex> lock(m_threadLock);
  return m_hThread && !m_hThread->HasEnded();
}

bool CDownloadPub::HasThread() const {
  std::lock_guard<std::mutex> lock(m_threadLock);
  return m_hThread != nullptr;
}

platform::Event* CDownloadPub::GetThreadEndEvent() const {
  std::lock_guard<std::mutex> lock(m_threadLock);
  return m_hThread ? &m_hThread->EndEvent() : nullptr;
}

std::string CDownloadPub::GetURLFolder() const { return m_url.Folder(); }

std::string CDownloadPub::GetRemoteFileName(std::string* extension) const {
  return m_url.FileName(extension);
}

bool CDownloadPub::DownloadOnce() {
  if (!OpenLocalFile()) return false;
  return m_socket.IsConnected() || Connect();
}

bool CDownloadPub::OpenLocalFile() {
  CloseLocalFile();
  // All workers of a download open the same partial file at once, each at its own range.
  m_file = platform::OpenForUpdate(platform::NativePath(m_strLocalFile), true);
  if (m_file < 0) {
    platform::TraceF("[%d] Open [%s] failed. %s", m_nIndex, m_strLocalFile.c_str(),
                     GetSystemErrorText(errno).c_str());
    return false;
  }
  const int64_t offset = m_range.NextOffset();
  if (offset < 0 || !platform::SeekTo(m_file, static_cast<uint64_t>(offset))) {
    platform::TraceF("[%d] Seek in [%s] failed. %s", m_nIndex, m_strLocalFile.c_str(),
                     GetSystemErrorText(errno).c_str());
    CloseLocalFile();
    return false;
  }
  return true;
}

void CDownloadPub::CloseLocalFile() {
  if (m_file >= 0) platform::CloseFile(m_file);
  m_file = platform::kNoFile;
}

int CDownloadPub::WriteBlock(const void* data, int count, bool fromBuffer) {
  if (data == nullptr || count < 0) return -1;
  if (m_file < 0 || !platform::WriteAll(m_file, data, static_cast<size_t>(count))) {
    const int error = m_file < 0 ? EBADF : errno;
    platform::TraceF("[%d] Write to [%s] failed. %s", m_nIndex, m_strLocalFile.c_str(),
                     GetSystemErrorText(error).c_str());
    if (IsDiskFullError(error)) m_end.DiskFull();
    NotifyOwner(DNK_WRITE_FAILED, error);
    return -1;
  }
  const int done = m_range.Write(count, fromBuffer);
  NotifyOwner(DNK_RANGE_DONE, done);
  return done;
}

int CDownloadPub::AnswerEnd(int written, bool* bodyEndsFirst) const {
  // Never past the largest offset the engine's 32-bit positions hold, and never past the body
  // the answer announced. What a server sends beyond that is no part of the file.
  const long long offsetEnd = static_cast<long long>(INT_MAX) - m_range.Start();
  long long limit = offsetEnd;
  *bodyEndsFirst = m_nBodyLength >= 0 && m_nBodyLength < offsetEnd - written;
  if (*bodyEndsFirst) limit = written + m_nBodyLength;
  return static_cast<int>(std::clamp<long long>(limit, 0, INT_MAX));
}

namespace {

// The end of what may be received now: the range's end (less a reserved tail) unless the range
// has no given length (-1), and the answer's end in any case.
int EndFor(int rangeEnd, int answerEnd) {
  return rangeEnd != -1 ? std::min(rangeEnd, answerEnd) : answerEnd;
}

}  // namespace

bool CDownloadPub::WriteHeadBytes(const void* data, int length, int answerEnd, int* written) {
  if (data == nullptr || length <= 0) return true;
  // Bytes past the range's end (a server that sends more than asked, or a range shortened
  // meanwhile) belong to another worker.
  const int end = EndFor(m_range.ReceivableEnd(*written), answerEnd);
  length = std::min(length, std::max(end - *written, 0));
  m_rate.Count(length);
  if (m_limit) m_limit->Charge(length);
  if (length == 0) return true;
  *written = WriteBlock(data, length, false);
  return *written >= 0;
}

bool CDownloadPub::ReceiveLoop(CSocketClient& socket, int answerEnd, int* written, bool* stalled) {
  std::unique_ptr<char[]> memory(new (std::nothrow) char[kMemoryBufferSize]);
  if (!memory) {
    platform::TraceF("[%d] No memory for the receive buffer", m_nIndex);
    return false;
  }
  m_range.GiveBack();
  int buffered = 0;
  for (;;) {
    int position = *written + buffered;
    int end = EndFor(m_range.ReceivableEnd(position), answerEnd);
    bool last = position >= end || IsStopSet();
    if (!last) {
      int want = std::min(CSocketClient::kBlockSize, end - position);
      if (m_limit) want = m_limit->Acquire(want, m_hStopEvent);
      int n = want > 0 ? socket.ReceiveSome(memory.get() + buffered, want, true) : 0;
      if (m_limit && n < want) m_limit->Refund(want - std::max(n, 0));
      if (n <= 0) {
        // The stream ended: for a range of unknown length that is its end; for any other
        // range the attempt ends short, after writing what came. A peer that fell silent has
        // not ended anything, whatever the range.
        last = true;
        *stalled = socket.TimedOut();
      } else {
        // The range may have been shortened, or its tail set aside, while the receive ran.
        n = m_range.Hold(n, answerEnd);
        m_rate.Count(n);
        buffered += n;
      }
    }
    // Under a limit the bytes come slowly: written in smaller blocks, the file and the
    // progress follow the download within a second or two.
    const int flushSize = m_limit ? m_limit->FlushSize(kFlushSize) : kFlushSize;
    if ((last || buffered >= flushSize) && buffered > 0) {
      int done = WriteBlock(memory.get(), buffered, true);
      if (done < 0) {
        m_range.GiveBack();  // what the buffer held is gone with it
        return false;
      }
      *written = done;
      buffered = 0;
    }
    if (last) return true;
  }
}

bool CDownloadPub::OpenEndedAnswerEnded(CSocketClient& socket, int written, bool bodyEndsFirst) {
  const long long offsetEnd = static_cast<long long>(INT_MAX) - m_range.Start();
  char more;
  if (!bodyEndsFirst && written >= offsetEnd && !IsStopSet() &&
      socket.ReceiveSome(&more, 1, true) > 0) {
    // The answer goes on past what a 32-bit offset can address: a file this large cannot be
    // fetched, and the bytes that came are only its beginning.
    platform::TraceF("[%d] The file goes on past %d bytes, more than can be fetched", m_nIndex,
                     INT_MAX);
    return false;
  }
  return written > 0 && !socket.TimedOut();
}

bool CDownloadPub::ReceiveToFile(CSocketClient& socket, const void* data, int length) {
  int written = m_range.Done();
  bool bodyEndsFirst = false;
  const int answerEnd = AnswerEnd(written, &bodyEndsFirst);
  if (!WriteHeadBytes(data, length, answerEnd, &written)) return false;
  bool stalled = false;
  if (!ReceiveLoop(socket, answerEnd, &written, &stalled)) return false;
  int rangeLength = m_range.Length();
  if (stalled) return false;
  if (rangeLength == -1) return OpenEndedAnswerEnded(socket, written, bodyEndsFirst);
  return written >= rangeLength;
}
