// CSocketClient: the engine's TCP client connection.
//
// Every blocking step (name lookup, connect, send, receive) waits on the socket together with
// the owner's stop event and the socket's own cancel event (poll() on POSIX, a
// WSAEventSelect event and WaitForMultipleObjects on Windows), so a stop or a
// cancel from another thread ends it at once, even on a silent connection; and each such wait
// ends with failure after the idle time-out, so a silent peer never holds a thread for good.
// A connection may carry TLS (StartTls): sends and receives then go through it, with the same
// waits, so a handshake or a TLS read is ended by a stop, a cancel or the idle time-out alike.
// Only CancelBlockingCall may be called from another thread than the one using the socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "download/idle_timeout.h"
#include "platform/event.h"
#include "platform/printf_format.h"
#include "platform/wait_deadline.h"

// The TLS state of one connection; each TLS implementation defines it.
struct TlsSession;
class TlsContext;

class CSocketClient {
 public:
  // Receive and command buffers; the engine never asks for more in one receive.
  static constexpr int kBlockSize = 40960;

  // Looks a name up (not a dotted address): its first IPv4 address, in network byte order (the
  // bytes as they travel, first byte first in memory). May block for as long as it likes; it
  // runs on a thread of its own that nobody waits for beyond a stop.
  using ResolveProc = bool (*)(const char* host, uint32_t* networkOrder);
  // Replaces the name lookup of every socket (getaddrinfo); nullptr restores it. For tests.
  static void SetResolver(ResolveProc proc);
  // A strict dotted IPv4 address ("a.b.c.d", four decimal numbers up to 255) into network byte
  // order; false for anything else, such as a name.
  static bool ParseDottedAddress(const char* text, uint32_t* networkOrder);

  CSocketClient();
  virtual ~CSocketClient();
  CSocketClient(const CSocketClient&) = delete;
  CSocketClient& operator=(const CSocketClient&) = delete;

  // Borrowed: the owner keeps the event alive for the socket's life. nullptr: none.
  void SetStopEvent(platform::Event* event) { m_hStopEvent = event; }
  void SetIndex(int index) { m_nIndex = index; }
  // A blocking step that sees no progress for ms (no byte received or sent, no connect or
  // lookup result) ends with failure. 0: the default (idle_timeout.h).
  void SetIdleTimeout(uint32_t ms) { m_nIdleTimeoutMs = IdleTimeoutOrDefault(ms); }
  uint32_t GetIdleTimeout() const { return m_nIdleTimeoutMs; }
  // The last blocking step ended for the idle time-out (not for a closed peer, an error, a
  // stop or a cancel).
  bool TimedOut() const { return m_bTimedOut; }
  // A receive found that the peer has closed its side (nothing more will come).
  bool PeerClosed() const { return m_bPeerClosed; }

  // Closes any previous socket and connects to a dotted IPv4 address or a name (its first
  // IPv4 address). False at once for an empty host or port 0.
  bool ConnectTo(const char* host, unsigned short port);
  bool IsConnected() const { return m_bConnected; }
  // Dotted IPv4 address of the connected peer; "" when not connected.
  std::string GetPeerAddress() const;
  void CloseConnection();

  // TLS over the open connection: the handshake, verifying the server's certificate chain
  // with context and that the certificate is made out to host (a name, also sent as SNI, or a
  // dotted address). From then on every send and receive of this connection is encrypted.
  // False, and the connection closed, when the handshake fails; TlsFailure says why.
  bool StartTls(const TlsContext& context, const std::string& host);
  bool IsTls() const { return m_tls != nullptr; }
  // Why the last StartTls failed, for a trace or a message; "" when it did not.
  const std::string& TlsFailure() const { return m_strTlsFailure; }
  // The last StartTls failed because the server's certificate did not verify (an untrusted
  // issuer, out of its dates, made out to another host): trying the same server again cannot
  // change that.
  bool CertificateRefused() const { return m_bCertificateRefused; }

  // Thread-safe: ends a connect, send or receive in progress (or the next one, until the next
  // ConnectTo) with failure.
  void CancelBlockingCall();

  // Sends every byte; gives up after the 11th failure in a row or when the stop event is set.
  bool SendAll(const void* data, int length);
  // printf-style; at most kBlockSize - 1 characters are sent.
  bool SendCommand(const char* format, ...) QUILLON_PRINTF(2, 3);
  // Blocking: waits for data; 0 or less (closed, error, stop, cancel, idle time-out) gives -1.
  // Polling: 0 when nothing is there yet or the peer has closed, -1 on an error.
  int ReceiveSome(void* buffer, int size, bool blocking);
  // Waits up to ms until one of the connections has something to read (data, its peer's
  // close, an error), the stop event is set or one of them is cancelled. Connections that
  // are not open or whose peer has closed are not watched. For a thread that reads two
  // connections in polling mode; it looks at them again afterwards, whatever ended the wait.
  static void WaitAnyReadable(std::initializer_list<CSocketClient*> sockets, platform::Event* stop,
                              uint32_t ms);

  // One "\r\n"-terminated reply line and its leading number; 0 in polling mode when no whole
  // line is there yet; -1 on failure or for an empty line. A line that arrives in pieces is
  // completed by further receives, up to kBlockSize bytes of pending text.
  int ReadReply(std::string* line, bool blocking);
  bool ExpectReply(int code, std::string* line);
  // Leading decimal digits of the trimmed line ("" for none or a null line).
  static std::string GetReplyCode(const char* line);
  // "227 ... (h1,h2,h3,h4,p1,p2)": address "h1.h2.h3.h4", port p1 * 256 + p2. The fields are
  // not checked as numbers; address must be empty on entry.
  static bool ParsePassiveReply(const char* reply, std::string& address, unsigned short& port);
  std::string GetPendingReply() const { return m_strPending; }
  void ClearPendingReply() { m_strPending.clear(); }

 protected:
  // Opens a non-blocking socket, connects it to the resolved address (network byte order)
  // and waits for the outcome; traces a failure. The socket stays open either way.
  virtual bool ConnectHelper(uint32_t address, unsigned short port);

 private:
  enum class WaitResult { kReady, kStopped, kCancelled, kTimedOut, kFailed };
  enum class Want { kRead, kWrite };
  // Waits until the socket is ready for want (or, when other is given, until that event is
  // set instead), the stop or cancel event is set, or the deadline passes.
  WaitResult WaitReady(Want want, platform::Event* other, const platform::WaitDeadline& deadline);
  // The socket for want, within one idle time-out from now.
  WaitResult WaitSocket(Want want);
  // A wait that saw nothing for the idle time-out: records and traces it.
  WaitResult IdleTimedOut();
  // Dotted address at once; a name on a lookup thread, waited for until the deadline.
  bool Resolve(const char* host, uint32_t* out, const platform::WaitDeadline& deadline);
  void CloseSocket();
  void FreeTls();
  // The plain halves of SendAll and ReceiveSome, with the same contracts; TLS sends and
  // receives its records through them where the implementation does its own record I/O.
  bool PlainSendAll(const char* data, int length);
  int PlainReceiveSome(char* buffer, int size, bool blocking);
  // After the send failure *failures (counted here) with the system's error code: false, the
  // send given up, on the 11th in a row (traced) or when the stop event is set during the pause
  // that follows; true to try again.
  bool PauseAfterSendFailure(int* failures, int error);
  // The start of StartTls: the last outcome and any session cleared; false when there is no
  // connection to start TLS on.
  bool TlsReset();
  // TlsFailure for a handshake that ended without a verdict on the certificate: "stalled" after
  // the idle time-out, else "failed".
  void SetHandshakeFailure(const std::string& host);
  // TlsFailure and CertificateRefused for a certificate that did not verify; why says how.
  void RefuseCertificate(const std::string& host, const std::string& why);
  // The end of a failed StartTls: TlsFailure traced, the connection closed; false.
  bool TlsFailed();
  // The TLS halves of SendAll and ReceiveSome, with the same contracts.
  bool TlsSendAll(const char* data, int length);
  int TlsReceiveSome(char* buffer, int size, bool blocking);
  // One TLS operation's outcome r: waits as it asks (true to call it again), or false for a
  // failure that no wait mends, traced with what. (OpenSSL)
  bool TlsWaitOrFail(int r, const char* what);
  // Schannel: the handshake's token exchange; the certificate check it leaves to us (false
  // with TlsFailure set); more received record bytes into the session (PlainReceiveSome's
  // result, -1 also when limit bytes wait undecrypted); one record decrypted from them.
  bool TlsHandshake(const std::string& host);
  bool TlsVerifyPeer(const TlsContext& context, const std::string& host);
  int TlsReceiveMore(bool blocking, size_t limit);
  enum class Decrypted { kData, kNeedMore, kClosed, kFailed };
  Decrypted TlsDecryptOne();

  int m_nIndex = -1;
  std::string m_strPending;
  platform::Event* m_hStopEvent = nullptr;
  bool m_bConnected = false;
  bool m_bTimedOut = false;
  bool m_bPeerClosed = false;
  uint32_t m_nIdleTimeoutMs = kDefaultIdleTimeoutMs;
  // The socket: a descriptor on POSIX, a SOCKET on Windows (INVALID_SOCKET reads as -1).
  std::intptr_t m_fd = -1;
  // Windows: the event WSAEventSelect signals for the socket; unused on POSIX.
  void* m_hNetEvent = nullptr;
  TlsSession* m_tls = nullptr;
  std::string m_strTlsFailure;
  bool m_bCertificateRefused = false;
  platform::Event m_cancel{true, false};
};
