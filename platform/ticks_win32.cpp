#include "platform/ticks.h"

#include <windows.h>

#include <chrono>

namespace platform {

// The 32-bit millisecond count of the monotonic clock: it wraps after 49.7 days, and every
// user of it takes unsigned differences. GetTickCount itself moves in steps of 16 ms, too
// coarse for waits that are measured against it.
uint32_t GetTickMs() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SleepMs(uint32_t ms) { Sleep(ms); }

bool LocalTimeOf(time_t t, struct tm* local) { return localtime_s(local, &t) == 0; }

}  // namespace platform
