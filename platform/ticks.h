// Millisecond ticks and sleeping.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// Milliseconds since an arbitrary start, wrapping at 2^32 (about 49.7 days), like the
// tick counter the controller and the engine measure with. Elapsed time is always the
// unsigned difference of two ticks, which stays right across a wrap.
uint32_t GetTickMs();

inline uint32_t TicksSince(uint32_t start) { return GetTickMs() - start; }

void SleepMs(uint32_t ms);
// localtime_r: the broken-down local time of t; false when it cannot be represented.
bool LocalTimeOf(time_t t, struct tm* local);

}  // namespace platform
