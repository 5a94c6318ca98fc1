#include "platform/ticks.h"

#include <gtest/gtest.h>

namespace {

using platform::GetTickMs;
using platform::TicksSince;

TEST(TicksTest, ElapsedTimeStaysRightAcrossTheWrap) {
  // A start 256 ms before the counter wraps: the elapsed time is 256 plus the ticks now.
  const uint32_t start = 0xFFFFFF00u;
  uint32_t before = GetTickMs();
  uint32_t elapsed = TicksSince(start);
  uint32_t after = GetTickMs();
  uint32_t low = before + 0x100u;
  uint32_t high = after + 0x100u;
  EXPECT_LE(elapsed - low, high - low) << "elapsed " << elapsed;
}

TEST(TicksTest, SleepAdvancesTheTicks) {
  uint32_t start = GetTickMs();
  platform::SleepMs(60);
  uint32_t elapsed = TicksSince(start);
  EXPECT_GE(elapsed, 60u);
  EXPECT_LT(elapsed, 5000u);
}

}  // namespace
