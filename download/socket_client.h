// CSocketClient: the engine's TCP client connection.
//
// Every blocking step (connect, send, receive) waits with poll() on the socket together with
// the owner's stop event and the socket's own cancel event, so a stop or a cancel from another
// thread ends it at once, even on a silent connection. Only CancelBlockingCall may be called
// from another thread than the one using the socket.
#pragma once

#include <netinet/in.h>
#include <string>

#include "platform/event.h"

class CSocketClient {
 public:
  // Receive and command buffers; the engine never asks for more in one receive.
  static constexpr int kBlockSize = 40960;

  CSocketClient();
  virtual ~CSocketClient();
  CSocketClient(const CSocketClient&) = delete;
  CSocketClient& operator=(const CSocketClient&) = delete;

  // Borrowed: the owner keeps the event alive for the socket's life. nullptr: none.
  void SetStopEvent(platform::Event* event) { m_hStopEvent = event; }
  void SetIndex(int index) { m_nIndex = index; }

  // Closes any previous socket and connects to a dotted IPv4 address or a name (its first
  // IPv4 address). False at once for an empty host or port 0.
  bool ConnectTo(const char* host, unsigned short port);
  bool IsConnected() const { return m_bConnected; }
  // Dotted IPv4 address of the connected peer; "" when not connected.
  std::string GetPeerAddress() const;
  void CloseConnection();
  // Thread-safe: ends a connect, send or receive in progress (or the next one, until the next
  // ConnectTo) with failure.
  void CancelBlockingCall();

  // Sends every byte; gives up after the 11th failure in a row or when the stop event is set.
  bool SendAll(const void* data, int length);
  // printf-style; at most kBlockSize - 1 characters are sent.
  bool SendCommand(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Blocking: waits for data; 0 or less (closed, error, stop, cancel) gives -1.
  // Polling: 0 when nothing is there yet or the peer has closed, -1 on an error.
  int ReceiveSome(void* buffer, int size, bool blocking);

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
  // Issues the non-blocking connect on the resolved address and waits for its own outcome.
  virtual bool ConnectHelper(const sockaddr_in& address);

 private:
  enum class WaitResult { kReady, kStopped, kCancelled, kFailed };
  // Waits until the socket is ready for events, or the stop or cancel event is set.
  WaitResult WaitSocket(short events);
  void CloseSocket();

  int m_nIndex = -1;
  std::string m_strPending;
  platform::Event* m_hStopEvent = nullptr;
  bool m_bConnected = false;
  int m_fd = -1;
  platform::Event m_cancel{true, false};
};
