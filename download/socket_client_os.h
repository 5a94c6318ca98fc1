// What the shared half of CSocketClient asks of each operating system's half. Private to the
// socket layer.
#pragma once

#include <cstdint>
#include <string>

namespace socket_os {

// Starts the system's sockets for the process, once; false when they cannot start. Sockets
// and lookup threads that outlive their owners may use them until the process ends, so they
// are never stopped.
bool Started();

// The system's code for the last failed socket call on this thread (errno, or Winsock's).
int LastError();
// The system's text for such a code, ending in "\r\n"; empty when the system has none.
// Winsock's codes are not errno values, so the C runtime has no text for them.
std::string ErrorText(int code);

// The outcome of one send or receive on a non-blocking socket.
enum class Io {
  kDone,         // *count bytes sent or received (more than 0)
  kClosed,       // a receive: the peer has closed its side
  kWouldBlock,   // nothing can move now: wait for the socket and try again
  kInterrupted,  // a signal ended the call: try again at once
  kFailed,       // an error (LastError says which)
};
// One send of up to length bytes; a peer that has gone raises no signal.
Io SendOnce(std::intptr_t socket, const char* data, int length, int* count);
// One receive of up to size bytes.
Io ReceiveOnce(std::intptr_t socket, char* buffer, int size, int* count);

}  // namespace socket_os
