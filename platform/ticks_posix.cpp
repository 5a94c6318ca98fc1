/*
 * POSIX ticks from CLOCK_MONOTONIC, cut to 32 bits so that they wrap as the header describes.
 */
#include "platform/ticks.h"

#include <ctime>

namespace platform {

uint32_t GetTickMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void SleepMs(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // When a signal interrupts it, nanosleep writes the time left into ts, so the loop sleeps only
  // for the remainder.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

bool LocalTimeOf(time_t t, struct tm* local) { return localtime_r(&t, local) != nullptr; }

}  // namespace platform
