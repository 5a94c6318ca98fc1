#include "platform/ticks.h"

#include <windows.h>

namespace platform {

// The 32-bit millisecond count the original's GetTickCount gave: it wraps after 49.7 days,
// and every user of it takes unsigned differences.
uint32_t GetTickMs() { return static_cast<uint32_t>(GetTickCount64()); }

void SleepMs(uint32_t ms) { Sleep(ms); }

bool LocalTimeOf(time_t t, struct tm* local) { return localtime_s(local, &t) == 0; }

}  // namespace platform
