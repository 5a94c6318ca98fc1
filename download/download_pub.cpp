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

namespace {

// Decimal value of a whole text, 0 when it is not a number.
int PortValue(const std::string& text) {
  if (text.empty() || text.size() > 5) return 0;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value <= 65535 ? value : 0;
}

}  // namespace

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
  NotifyDownload(index, kind, value, m_pOwner);
  LeaveOwner();
}

void CDownloadPub::SetAccount(const char* user, const char* password) {
  m_strUser = user != nullptr ? user : "";
  m_strPassword = (user != nullptr && password != nullptr) ? password : "";
}

bool CDownloadPub::SetURL(const char* url) {
  if (url == nullptr) return false;
  m_strURL = TrimBlanks(url);
  if (m_strURL.empty()) return false;
  return ParseURL(m_strURL.c_str(), m_strHost, m_strPath, m_nPort, m_strProtocol);
}

bool CDownloadPub::SetLocalFile(const char* path) {
  m_strLocalFile = path != nullptr ? path : "";
  return !m_strLocalFile.empty();
}

void CDownloadPub::SetNotify(DownloadWrittenProc callback, CDownloadMTR* owner) {
  m_pfnWritten = callback;
  m_pWrittenOwner = owner;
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
  m_bSourceChanged = true;
  return false;
}

void CDownloadPub::SetOwner(CDownloadMTR* owner, std::shared_ptr<OwnerLink> link) {
  m_pOwner = owner;
  m_ownerLink = std::move(link);
}

bool CDownloadPub::ParseURL(const char* url, std::string& host, std::string& path,
                            unsigned short& port, std::string& protocol) {
  host.clear();
  path.clear();
  port = 0;
  if (url == nullptr || *url == '\0') return false;
  std::string text = TrimBlanks(url);
  // CR, LF and the other control bytes would end the request line early and let the rest of
  // the text add lines of its own.
  if (HasControlBytes(text)) {
    platform::TraceF("Refused a URL with control characters");
    return false;
  }
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string lower = AsciiLower(text);
  size_t scheme = lower.find("://");
  if (scheme == std::string::npos) {
    text = "http://" + text;
    lower = "http://" + lower;
    scheme = 4;
  }
  protocol = lower.substr(0, scheme);
  text.erase(0, scheme + 3);
  lower.erase(0, scheme + 3);
  size_t slash = lower.find('/');
  if (slash == std::string::npos) return false;
  path = text.substr(slash);
  std::string hostPort = lower.substr(0, slash);
  size_t colon = hostPort.find(':');
  if (colon != std::string::npos) {
    host = hostPort.substr(0, colon);
    port = static_cast<unsigned short>(PortValue(hostPort.substr(colon + 1)));
  } else {
    host = hostPort;
    port = DefaultPort(protocol);
  }
  return true;
}

unsigned short CDownloadPub::DefaultPort(const std::string& protocol) {
  if (protocol == "ftp") return 21;
  if (protocol == "https") return 443;
  return 80;
}

void CDownloadPub::Refuse(const std::string& reason) {
  platform::TraceF("[%d] Refused, not retried: %s", m_nIndex, reason.c_str());
  {
    std::lock_guard<std::mutex> lock(m_refusalLock);
    m_strRefusal = reason;
  }
  m_bRefused = true;
}

void CDownloadPub::ClearRefusal() {
  std::lock_guard<std::mutex> lock(m_refusalLock);
  m_strRefusal.clear();
  m_bRefused = false;
}

void CDownloadPub::SetCaFile(const std::string& path) {
  // A context made from another CA file trusts other servers.
  if (path != m_strCaFile) m_tls.reset();
  m_strCaFile = path;
}

std::string CDownloadPub::GetRefusal() const {
  std::lock_guard<std::mutex> lock(m_refusalLock);
  return m_strRefusal;
}

bool CDownloadPub::Connect() {
  if (!m_hStopEvent.IsValid() || StopRequested()) return false;
  if (m_strHost.empty()) {
    platform::TraceF("[%d] No host to connect to", m_nIndex);
    return false;
  }
  PrepareSocket(m_socket);
  bool ok = m_socket.ConnectTo(m_strHost.c_str(), m_nPort);
  if (ok) platform::TraceF("[%d] Connected to %s:%u", m_nIndex, m_strHost.c_str(), m_nPort);
  return ok && StartTlsIfWanted();
}

bool CDownloadPub::StartTlsIfWanted() {
  if (m_strProtocol != "https") return true;
  if (!m_tls) {
    std::string error;
    m_tls = TlsContext::Create(m_strCaFile, &error);
    if (!m_tls) {
      m_socket.CloseConnection();
      Refuse(error);
      return false;
    }
  }
  if (m_socket.StartTls(*m_tls, m_strHost)) return true;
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
    m_bSucceeded = true;
    return true;
  }
  m_nRangeStart = start;
  SetRangeLength(length);
  if (m_nRemoteSize > 0 && m_nRemoteSize < length) SetRangeLength(m_nRemoteSize);
  SetDone(done);
  std::shared_ptr<CDownloadPub> self = weak_from_this().lock();
  std::lock_guard<std::mutex> lock(m_threadLock);
  if (m_bStopped || !self) {
    platform::TraceF("[%d] Transfer cannot start a thread", m_nIndex);
    return false;
  }
  m_bSucceeded = false;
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
  for (int attempt = 1; attempt <= kAttemptLimit; ++attempt) {
    m_nAttemptReceived = 0;
    m_nAttemptTick = platform::GetTickMs();
    if (DownloadOnce()) {
      EndAttempt(true);
      return;
    }
    platform::TraceF("[%d] Attempt %d failed", m_nIndex, attempt);
    // The server's certificate and its redirects stay what they are for the whole run; a full
    // disk stays full until the user frees space.
    if (SourceChanged() || Refused() || DiskFull()) {
      EndAttempt(false);
      return;
    }
    if (m_hStopEvent.Wait(kRetryWaitMs)) {
      EndAttempt(false);
      return;
    }
  }
  EndAttempt(false);
}

bool CDownloadPub::QueryFileInfo() { return true; }

bool CDownloadPub::Probe() {
  ClearRefusal();
  if (QueryFileInfo()) {
    m_socket.CloseConnection();
    return true;
  }
  if (m_hStopEvent.Wait(10)) EndAttempt(false);
  m_socket.CloseConnection();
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
  m_nRangeStart = 0;
  {
    std::lock_guard<std::mutex> lock(m_counterLock);
    m_nRangeLength = -1;
    m_nDone = 0;
    m_nBuffered = 0;
    m_nReserved = 0;
  }
  m_bSucceeded = false;
}

bool CDownloadPub::EndAttempt(bool result) {
  m_bSucceeded = result;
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

std::string CDownloadPub::GetURLFolder() const {
  size_t slash = m_strURL.rfind('/');
  return slash == std::string::npos ? "" : m_strURL.substr(0, slash);
}

std::string CDownloadPub::GetRemoteFileName(std::string* extension) const {
  std::string base, ext;
  if (!SplitPathParts(m_strPath, nullptr, &base, &ext)) return "";
  if (extension != nullptr) *extension = ext;
  return ext.empty() ? base : base + "." + ext;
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
  const int64_t offset = static_cast<int64_t>(m_nRangeStart) + GetDone();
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
    if (IsDiskFullError(error)) m_bDiskFull = true;
    NotifyOwner(DNK_WRITE_FAILED, error);
    return -1;
  }
  int done;
  {
    std::lock_guard<std::mutex> lock(m_counterLock);
    m_nDone += count;
    if (fromBuffer) m_nBuffered -= count;
    done = m_nDone;
  }
  NotifyOwner(DNK_RANGE_DONE, done);
  if (m_pfnWritten != nullptr && EnterOwner()) {
    m_pfnWritten(m_nIndex, done, count, m_pWrittenOwner);
    LeaveOwner();
  }
  return done;
}

bool CDownloadPub::ReceiveToFile(CSocketClient& socket, const void* data, int length) {
  int written = GetDone();
  // Where this answer's bytes end, counted like written: never past the largest offset the
  // engine's 32-bit positions hold, and never past the body the answer announced. What a
  // server sends beyond that is no part of the file.
  const long long offsetEnd = static_cast<long long>(INT_MAX) - m_nRangeStart;
  long long limit = offsetEnd;
  const bool bodyEndsFirst = m_nBodyLength >= 0 && m_nBodyLength < offsetEnd - written;
  if (bodyEndsFirst) limit = written + m_nBodyLength;
  const int answerEnd = static_cast<int>(std::clamp<long long>(limit, 0, INT_MAX));
  // The end of what may be received now: the range's end (less a reserved tail) unless the
  // range has no given length (-1), and the answer's end in any case.
  auto endFor = [answerEnd](int rangeLength) {
    return rangeLength != -1 ? std::min(rangeLength, answerEnd) : answerEnd;
  };
  if (data != nullptr && length > 0) {
    // Bytes past the range's end (a server that sends more than asked, or a range shortened
    // meanwhile) belong to another worker.
    length = std::min(length, std::max(endFor(ReceivableLength(written)) - written, 0));
    CountReceived(length);
    if (length > 0) {
      written = WriteBlock(data, length, false);
      if (written < 0) return false;
    }
  }
  std::unique_ptr<char[]> memory(new (std::nothrow) char[kMemoryBufferSize]);
  if (!memory) {
    platform::TraceF("[%d] No memory for the receive buffer", m_nIndex);
    return false;
  }
  SetBuffered(0);
  int buffered = 0;
  bool stalled = false;
  for (;;) {
    int position = written + buffered;
    int end = endFor(ReceivableLength(position));
    bool last = position >= end || IsStopSet();
    if (!last) {
      int want = std::min(CSocketClient::kBlockSize, end - position);
      int n = socket.ReceiveSome(memory.get() + buffered, want, true);
      if (n <= 0) {
        // The stream ended: for a range of unknown length that is its end; for any other
        // range the attempt ends short, after writing what came. A peer that fell silent has
        // not ended anything, whatever the range.
        last = true;
        stalled = socket.TimedOut();
      } else {
        std::lock_guard<std::mutex> lock(m_counterLock);
        // The range may have been shortened, or its tail reserved, while the receive ran.
        int room = endFor(m_nRangeLength != -1 ? m_nRangeLength - m_nReserved : -1) - position;
        n = std::min(n, std::max(room, 0));
        CountReceived(n);
        buffered += n;
        m_nBuffered = buffered;
      }
    }
    if ((last || buffered >= kFlushSize) && buffered > 0) {
      int done = WriteBlock(memory.get(), buffered, true);
      if (done < 0) {
        SetBuffered(0);  // what the buffer held is gone with it
        return false;
      }
      written = done;
      buffered = 0;
    }
    if (last) break;
  }
  int rangeLength = GetRangeLength();
  if (stalled) return false;
  if (rangeLength == -1) {
    char more;
    if (!bodyEndsFirst && written >= offsetEnd && !IsStopSet() &&
        socket.ReceiveSome(&more, 1, true) > 0) {
      // The answer goes on past what a 32-bit offset can address: a file this large cannot
      // be fetched, and the bytes that came are only its beginning.
      platform::TraceF("[%d] The file goes on past %d bytes, more than can be fetched", m_nIndex,
                       INT_MAX);
      return false;
    }
    return written > 0 && !socket.TimedOut();
  }
  return written >= rangeLength;
}
