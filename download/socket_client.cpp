// The half of CSocketClient that is the same on every system: the name lookup and its thread,
// plain sends and receives over one call of each system (socket_client_os.h), the dispatch
// between plain and TLS transfers, the texts of TLS failures, reply lines and their parsing.
// Opening, connecting and the waits live in socket_client_posix.cpp and socket_client_win32.cpp.
#include "download/socket_client.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "download/framing.h"
#include "download/socket_client_os.h"
#include "download/socket_sys.h"
#include "platform/file_utils.h"
#include "platform/text_utils.h"
#include "platform/thread.h"
#include "platform/ticks.h"
#include "platform/trace.h"

namespace {

// A send that fails this many times in a row, with a pause after each, is given up.
constexpr int kSendFailureLimit = 10;
constexpr uint32_t kSendRetryWaitMs = 100;

// The system's name lookup: the first IPv4 address of host. Blocks for as long as the
// resolver takes.
bool ResolveByName(const char* host, uint32_t* networkOrder) {
  if (!socket_os::Started()) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) return false;
  *networkOrder = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(list);
  return true;
}

std::atomic<CSocketClient::ResolveProc> g_resolver{&ResolveByName};

// One name lookup, shared by the socket that waits for it and the thread that makes it: a
// socket that gives up (stop, cancel, idle time-out) lets go of its share, and the thread,
// which may stay blocked in the resolver for minutes, ends later touching only this.
struct Lookup {
  std::string host;
  std::mutex lock;
  bool ok = false;
  uint32_t address = 0;
};

}  // namespace

void CSocketClient::SetResolver(ResolveProc proc) {
  g_resolver.store(proc != nullptr ? proc : &ResolveByName);
}

bool CSocketClient::ParseDottedAddress(const char* text, uint32_t* networkOrder) {
  if (text == nullptr) return false;
  unsigned char bytes[4];
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && *p++ != '.') return false;
    if (*p < '0' || *p > '9') return false;
    // Like inet_pton: no leading zeros ("010" could be read as octal elsewhere).
    if (*p == '0' && p[1] >= '0' && p[1] <= '9') return false;
    unsigned value = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      if (++digits > 3) return false;
      value = value * 10 + static_cast<unsigned>(*p - '0');
    }
    if (value > 255) return false;
    bytes[i] = static_cast<unsigned char>(value);
  }
  if (*p != '\0') return false;
  if (networkOrder != nullptr) memcpy(networkOrder, bytes, sizeof bytes);
  return true;
}

CSocketClient::CSocketClient() = default;

CSocketClient::~CSocketClient() { CloseSocket(); }

void CSocketClient::CloseConnection() {
  CloseSocket();
  m_bConnected = false;
}

void CSocketClient::CancelBlockingCall() { m_cancel.Set(); }

CSocketClient::WaitResult CSocketClient::WaitSocket(Want want) {
  return WaitReady(want, nullptr, platform::WaitDeadline(m_nIdleTimeoutMs));
}

CSocketClient::WaitResult CSocketClient::IdleTimedOut() {
  m_bTimedOut = true;
  platform::TraceF("[%d] Nothing happened for %u ms", m_nIndex, m_nIdleTimeoutMs);
  return WaitResult::kTimedOut;
}

bool CSocketClient::Resolve(const char* host, uint32_t* out,
                            const platform::WaitDeadline& deadline) {
  if (ParseDottedAddress(host, out)) return true;
  auto lookup = std::make_shared<Lookup>();
  lookup->host = host;
  ResolveProc resolve = g_resolver.load();
  std::unique_ptr<platform::Thread> thread = platform::Thread::Start([lookup, resolve] {
    uint32_t address = 0;
    bool ok = resolve(lookup->host.c_str(), &address);
    std::lock_guard<std::mutex> lock(lookup->lock);
    lookup->ok = ok;
    lookup->address = address;
  });
  if (!thread) {
    platform::TraceF("[%d] No thread for the name lookup", m_nIndex);
    return false;
  }
  // A lookup that has not ended is left to end on its own when the handle goes.
  if (WaitReady(Want::kRead, &thread->EndEvent(), deadline) != WaitResult::kReady) return false;
  std::lock_guard<std::mutex> lock(lookup->lock);
  *out = lookup->address;
  return lookup->ok;
}

bool CSocketClient::ConnectTo(const char* host, unsigned short port) {
  if (host == nullptr || *host == '\0' || port == 0) return false;
  CloseConnection();
  m_bTimedOut = false;
  m_bPeerClosed = false;
  // A cancel belongs to the connection it was aimed at; a stop of the owner stays in force
  // through the stop event.
  m_cancel.Reset();
  platform::TraceF("[%d] Connecting to %s:%u", m_nIndex, host, port);
  uint32_t address = 0;
  if (!Resolve(host, &address, platform::WaitDeadline(m_nIdleTimeoutMs))) {
    platform::TraceF("[%d] Cannot resolve %s", m_nIndex, host);
    return false;
  }
  m_bConnected = ConnectHelper(address, port);
  if (!m_bConnected) {
    platform::TraceF("[%d] Connect to %s:%u failed", m_nIndex, host, port);
    CloseSocket();
  }
  return m_bConnected;
}

bool CSocketClient::SendAll(const void* data, int length) {
  if (data == nullptr || length < 1) return true;
  m_bTimedOut = false;
  const char* p = static_cast<const char*>(data);
  return m_tls != nullptr ? TlsSendAll(p, length) : PlainSendAll(p, length);
}

bool CSocketClient::SendCommand(const char* format, ...) {
  std::vector<char> buffer(kBlockSize, '\0');
  va_list args;
  va_start(args, format);
  vsnprintf(buffer.data(), buffer.size(), format, args);
  va_end(args);
  int length = static_cast<int>(strnlen(buffer.data(), buffer.size() - 1));
  // FTP commands carry a password in PASS; it never reaches the trace.
  if (strncmp(buffer.data(), "PASS ", 5) == 0) {
    platform::TraceF("[%d] > PASS ****", m_nIndex);
  } else {
    platform::TraceF("[%d] > %.*s", m_nIndex, length, buffer.data());
  }
  return SendAll(buffer.data(), length);
}

// Each send is tried first and waited for only when it would block: a Winsock event signals
// FD_WRITE again only after a send that would block (socket_client_win32.cpp).
bool CSocketClient::PlainSendAll(const char* p, int length) {
  int failures = 0;
  while (length > 0) {
    int sent = 0;
    int error = 0;
    socket_os::Io io = socket_os::Io::kFailed;
    if (m_fd >= 0) {
      // A cancel ends the send for good even while the socket could take more; a stop is
      // looked at below.
      if (m_cancel.IsSet()) {
        m_bConnected = false;
        return false;
      }
      if (m_hStopEvent == nullptr || !m_hStopEvent->IsSet()) {
        io = socket_os::SendOnce(m_fd, p, length, &sent);
        if (io != socket_os::Io::kDone) error = socket_os::LastError();
      }
      if (io == socket_os::Io::kWouldBlock || io == socket_os::Io::kInterrupted) {
        WaitResult w = WaitSocket(Want::kWrite);
        // A cancel, or a peer that takes nothing for the idle time, ends the send for good.
        if (w == WaitResult::kCancelled || w == WaitResult::kTimedOut) {
          m_bConnected = false;
          return false;
        }
        if (w == WaitResult::kReady) continue;
      }
    }
    if (io != socket_os::Io::kDone) {
      if (!PauseAfterSendFailure(&failures, error)) return false;
      continue;
    }
    failures = 0;
    p += sent;
    length -= sent;
  }
  return true;
}

bool CSocketClient::PauseAfterSendFailure(int* failures, int error) {
  if (++*failures > kSendFailureLimit) {
    platform::TraceF("[%d] Send failed. %s", m_nIndex, socket_os::ErrorText(error).c_str());
    m_bConnected = false;
    return false;
  }
  if (m_hStopEvent != nullptr) return !m_hStopEvent->Wait(kSendRetryWaitMs);
  platform::SleepMs(kSendRetryWaitMs);
  return true;
}

int CSocketClient::PlainReceiveSome(char* buffer, int size, bool blocking) {
  for (;;) {
    int n = 0;
    const socket_os::Io io = socket_os::ReceiveOnce(m_fd, buffer, size, &n);
    if (io == socket_os::Io::kDone) return n;
    if (io == socket_os::Io::kClosed) {
      if (size > 0) m_bPeerClosed = true;
      if (blocking || size == 0) break;
      return 0;  // polling: a closed peer reads as "nothing"
    }
    if (io == socket_os::Io::kInterrupted) continue;
    if (io == socket_os::Io::kFailed) break;
    if (!blocking) return 0;
    if (WaitSocket(Want::kRead) != WaitResult::kReady) break;
  }
  m_bConnected = false;
  return -1;
}

std::string CSocketClient::GetPeerAddress() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (m_fd < 0 ||
      ::getpeername(socket_os::ToSystem(m_fd), reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
      sa.sin_family != AF_INET) {
    return "";
  }
  const auto* b = reinterpret_cast<const unsigned char*>(&sa.sin_addr.s_addr);
  char text[16];
  snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

bool CSocketClient::TlsReset() {
  m_strTlsFailure.clear();
  m_bCertificateRefused = false;
  m_bTimedOut = false;
  FreeTls();
  return m_fd >= 0;
}

void CSocketClient::SetHandshakeFailure(const std::string& host) {
  m_strTlsFailure = "the TLS handshake with " + host + (m_bTimedOut ? " stalled" : " failed");
}

void CSocketClient::RefuseCertificate(const std::string& host, const std::string& why) {
  m_bCertificateRefused = true;
  m_strTlsFailure = "the certificate of " + host + " was refused: " + why;
}

bool CSocketClient::TlsFailed() {
  platform::TraceF("[%d] %s", m_nIndex, m_strTlsFailure.c_str());
  CloseConnection();
  return false;
}

int CSocketClient::ReceiveSome(void* buffer, int size, bool blocking) {
  m_bTimedOut = false;
  if (buffer == nullptr || size < 0) return -1;
  if (m_fd < 0) {
    m_bConnected = false;
    return -1;
  }
  char* p = static_cast<char*>(buffer);
  return m_tls != nullptr ? TlsReceiveSome(p, size, blocking) : PlainReceiveSome(p, size, blocking);
}

int CSocketClient::ReadReply(std::string* line, bool blocking) {
  if (line != nullptr) line->clear();
  std::vector<char> buffer(kBlockSize);
  std::string_view received;
  for (;;) {
    std::string text;
    // A line longer than one receive block is not a reply line this engine can use.
    switch (TakeReplyLine(m_strPending, received, kBlockSize, &text)) {
      case ReplyLineStatus::kLine:
        if (text.empty()) {
          platform::TraceF("[%d] Empty reply line", m_nIndex);
          return -1;
        }
        platform::TraceF("[%d] < %s", m_nIndex, text.c_str());
        if (line != nullptr) *line = text;
        return atoi(GetReplyCode(text.c_str()).c_str());
      case ReplyLineStatus::kTooLong:
        platform::TraceF("[%d] Reply line too long", m_nIndex);
        return -1;
      case ReplyLineStatus::kIncomplete:
        break;
    }
    int n = ReceiveSome(buffer.data(), kBlockSize, blocking);
    if (n == 0) return 0;
    if (n < 0) {
      platform::TraceF("[%d] Receive of a reply failed", m_nIndex);
      return -1;
    }
    received = std::string_view(buffer.data(), static_cast<size_t>(n));
  }
}

bool CSocketClient::ExpectReply(int code, std::string* line) {
  return ReadReply(line, true) == code;
}

std::string CSocketClient::GetReplyCode(const char* line) {
  if (line == nullptr) return "";
  std::string text = TrimBlanks(line);
  size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return text.substr(0, n);
}

bool CSocketClient::ParsePassiveReply(const char* reply, std::string& address,
                                      unsigned short& port) {
  if (reply == nullptr) return false;
  const char* open = strchr(reply, '(');
  if (open == nullptr) return false;
  std::string rest = open + 1;
  int high = 0;
  int fields = 0;
  for (;;) {
    size_t comma = rest.find(',');
    if (comma == std::string::npos) break;
    std::string field = TrimBlanks(rest.substr(0, comma));
    rest.erase(0, comma + 1);
    ++fields;
    if (fields <= 4) {
      if (!address.empty()) address += ".";
      address += field;
    } else if (fields == 5) {
      high = atoi(field.c_str());
    } else {
      return false;  // a seventh field
    }
  }
  if (fields != 5) return false;
  int low = atoi(rest.substr(0, rest.find(')')).c_str());
  // The fields are not checked as numbers: any value gives the port it names modulo 65,536,
  // computed without a signed overflow.
  port =
      static_cast<unsigned short>(static_cast<unsigned>(high) * 256u + static_cast<unsigned>(low));
  return true;
}
