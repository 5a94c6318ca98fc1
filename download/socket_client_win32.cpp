// CSocketClient on Windows: Winsock sockets made non-blocking by WSAEventSelect, and every
// wait a WaitForMultipleObjects over the socket's event, the socket's cancel event and the
// owner's stop event, bounded by the idle time-out.
//
// WSAEventSelect records a network event once and signals it again only after the call that
// re-enables it (recv for FD_READ, a send that would block for FD_WRITE). Every step therefore
// tries its call first and waits only when the call would block; a wait may wake for an event
// that no longer holds, and the call that follows simply finds that it would block again.
#include "download/socket_sys.h"

#include <windows.h>

#include <vector>

#include "download/socket_client.h"
#include "download/socket_client_os.h"
#include "platform/file_utils.h"
#include "platform/trace.h"
#include "platform/wait_deadline.h"

namespace {

SOCKET Sock(std::intptr_t fd) { return socket_os::ToSystem(fd); }

std::string LastErrorText() { return socket_os::ErrorText(WSAGetLastError()); }

// Waits on handles until one is signalled or the deadline passes: its index, WAIT_TIMEOUT, or
// WAIT_FAILED.
DWORD WaitHandles(const HANDLE* handles, DWORD count, const platform::WaitDeadline& deadline) {
  for (;;) {
    DWORD r = WaitForMultipleObjects(count, handles, FALSE, deadline.TimeoutMs());
    if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + count) return r - WAIT_OBJECT_0;
    // A time-out longer than one wait can take is waited in pieces.
    if (r == WAIT_TIMEOUT && !deadline.Passed()) continue;
    return r == WAIT_TIMEOUT ? WAIT_TIMEOUT : WAIT_FAILED;
  }
}

// Takes the recorded network events off the socket, which also resets its event.
void ClearNetworkEvents(SOCKET s, HANDLE event) {
  WSANETWORKEVENTS events;
  WSAEnumNetworkEvents(s, event, &events);
}

}  // namespace

namespace socket_os {

bool Started() {
  static const bool s_started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return s_started;
}

int LastError() { return WSAGetLastError(); }

std::string ErrorText(int code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
  if (text != nullptr) LocalFree(text);
  // The system's texts end in a line break of their own.
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.pop_back();
  }
  if (message.empty()) return "";
  const int size = WideCharToMultiByte(CP_UTF8, 0, message.data(), static_cast<int>(message.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, message.data(), static_cast<int>(message.size()), utf8.data(),
                        size, nullptr, nullptr);
  }
  return utf8.empty() ? "" : utf8 + "\r\n";
}

Io SendOnce(std::intptr_t socket, const char* data, int length, int* count) {
  const int sent = ::send(Sock(socket), data, length, 0);
  if (sent >= 0) {
    *count = sent;
    return Io::kDone;
  }
  const int error = WSAGetLastError();
  if (error == WSAEINTR) return Io::kInterrupted;
  return error == WSAEWOULDBLOCK ? Io::kWouldBlock : Io::kFailed;
}

Io ReceiveOnce(std::intptr_t socket, char* buffer, int size, int* count) {
  const int n = ::recv(Sock(socket), buffer, size, 0);
  if (n > 0) {
    *count = n;
    return Io::kDone;
  }
  if (n == 0) return Io::kClosed;
  const int error = WSAGetLastError();
  if (error == WSAEINTR) return Io::kInterrupted;
  return error == WSAEWOULDBLOCK ? Io::kWouldBlock : Io::kFailed;
}

}  // namespace socket_os

void CSocketClient::CloseSocket() {
  FreeTls();
  if (m_fd >= 0) ::closesocket(Sock(m_fd));
  m_fd = -1;
  if (m_hNetEvent != nullptr) WSACloseEvent(m_hNetEvent);
  m_hNetEvent = nullptr;
}

CSocketClient::WaitResult CSocketClient::WaitReady(Want, platform::Event* other,
                                                   const platform::WaitDeadline& deadline) {
  // The lowest signalled index wins: a cancel before a stop before the socket, as on POSIX.
  HANDLE handles[3];
  DWORD count = 0;
  handles[count++] = m_cancel.NativeHandle();
  if (m_hStopEvent != nullptr) handles[count++] = m_hStopEvent->NativeHandle();
  handles[count++] = other != nullptr ? other->NativeHandle() : m_hNetEvent;
  DWORD r = WaitHandles(handles, count, deadline);
  if (r == WAIT_FAILED) return WaitResult::kFailed;
  if (r == WAIT_TIMEOUT) return IdleTimedOut();
  if (r == 0) return WaitResult::kCancelled;
  if (m_hStopEvent != nullptr && r == 1) return WaitResult::kStopped;
  if (other == nullptr) ClearNetworkEvents(Sock(m_fd), m_hNetEvent);
  return WaitResult::kReady;
}

bool CSocketClient::ConnectHelper(uint32_t address, unsigned short port) {
  if (!socket_os::Started()) {
    platform::TraceF("[%d] Winsock cannot start", m_nIndex);
    return false;
  }
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    platform::TraceF("[%d] socket() failed. %s", m_nIndex, LastErrorText().c_str());
    return false;
  }
  m_fd = static_cast<std::intptr_t>(s);
  m_hNetEvent = WSACreateEvent();
  // WSAEventSelect also makes the socket non-blocking.
  if (m_hNetEvent == WSA_INVALID_EVENT ||
      WSAEventSelect(s, m_hNetEvent, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0) {
    if (m_hNetEvent == WSA_INVALID_EVENT) m_hNetEvent = nullptr;
    platform::TraceF("[%d] No socket event. %s", m_nIndex, LastErrorText().c_str());
    return false;
  }
  const sockaddr_in sa = socket_os::Ipv4(address, port);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return true;
  int error = WSAGetLastError();
  if (error == WSAEWOULDBLOCK) {
    switch (WaitSocket(Want::kWrite)) {
      case WaitResult::kReady: {
        // FD_CONNECT came, for a success or a failure: SO_ERROR says which, and a socket with
        // no peer is no connection whatever it says.
        int len = sizeof error;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0)
          error = WSAGetLastError();
        sockaddr_in peer{};
        int peerLen = sizeof peer;
        if (error == 0 && getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0)
          return true;
        if (error == 0) error = WSAGetLastError();
        break;
      }
      case WaitResult::kStopped:
      case WaitResult::kCancelled:
        error = WSAEINTR;
        break;
      case WaitResult::kTimedOut:
        error = WSAETIMEDOUT;
        break;
      case WaitResult::kFailed:
        error = static_cast<int>(GetLastError());
        break;
    }
  }
  platform::TraceF("[%d] Connect failed. %s", m_nIndex, socket_os::ErrorText(error).c_str());
  return false;
}

void CSocketClient::WaitAnyReadable(std::initializer_list<CSocketClient*> sockets,
                                    platform::Event* stop, uint32_t ms) {
  std::vector<HANDLE> handles;
  std::vector<CSocketClient*> watched;
  for (CSocketClient* socket : sockets) {
    if (socket->m_fd < 0 || socket->m_bPeerClosed || socket->m_hNetEvent == nullptr) continue;
    watched.push_back(socket);
    handles.push_back(socket->m_hNetEvent);
    handles.push_back(socket->m_cancel.NativeHandle());
  }
  if (stop != nullptr && stop->IsValid()) handles.push_back(stop->NativeHandle());
  if (handles.empty() || handles.size() > MAXIMUM_WAIT_OBJECTS) return;
  WaitHandles(handles.data(), static_cast<DWORD>(handles.size()), platform::WaitDeadline(ms));
  // The caller reads every connection next, which re-enables the events this takes off.
  for (CSocketClient* socket : watched) {
    if (WaitForSingleObject(socket->m_hNetEvent, 0) == WAIT_OBJECT_0)
      ClearNetworkEvents(Sock(socket->m_fd), socket->m_hNetEvent);
  }
}
