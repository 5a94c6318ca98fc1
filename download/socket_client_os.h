// What the shared half of CSocketClient asks of each operating system's half. Private to the
// socket layer.
#pragma once

#include <cstdint>

namespace socket_os {

// The system's name lookup: the first IPv4 address of host, in network byte order. Blocks for
// as long as the resolver takes.
bool ResolveByName(const char* host, uint32_t* networkOrder);

}  // namespace socket_os
