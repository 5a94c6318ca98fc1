// How long a connection of the download engine may stay silent (looking a name up,
// connecting, sending, waiting for an answer or in the middle of one) before the attempt
// counts as failed. The one default and the one meaning of 0 for every layer that takes the
// setting: sockets, transfers, downloads, the controller's configuration and the tools.
#pragma once

#include <cstdint>

inline constexpr uint32_t kDefaultIdleTimeoutMs = 60000;

// A setting of 0 means the default; any other value is taken as it is.
constexpr uint32_t IdleTimeoutOrDefault(uint32_t ms) {
  return ms != 0 ? ms : kDefaultIdleTimeoutMs;
}
