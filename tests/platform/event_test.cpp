/*
 * Exercises platform::Event, a signal built as manual- or auto-reset (first constructor argument)
 * and initially set or not (second), through Set, Reset, Wait with a millisecond timeout, and
 * IsSet. Auto-reset events are consumed by a successful Wait but not by IsSet or by an OS-level
 * wait on their handle or file descriptor. WaitAny waits on a list of events and reports the
 * lowest set index, kWaitTimeout or kWaitFailed. Threads set events while the main thread waits,
 * so the wait paths are checked across threads as well as with zero timeouts.
 */
#include "platform/event.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#endif
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using platform::Event;
using platform::kInfinite;
using platform::kWaitFailed;
using platform::kWaitTimeout;
using platform::WaitAny;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, which never jumps with wall-clock changes, so the lower timing bounds
// below cannot pass or fail because the system time was moved.
long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(EventTest, ManualResetStaysSetUntilReset) {
  Event e(true, false);
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.IsSet());
  e.Reset();
  EXPECT_FALSE(e.IsSet());
  EXPECT_FALSE(e.Wait(0));
}

// IsSet only looks at an auto-reset event: both calls see it set, and only the first Wait(0) takes
// the signal.
TEST(EventTest, AutoResetIsConsumedByOneWaitButNotByIsSet) {
  Event e(false, true);
  EXPECT_TRUE(e.IsSet());
  EXPECT_TRUE(e.IsSet());
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));
  EXPECT_FALSE(e.IsSet());
}

// Sets on an already-set auto-reset event do not pile up: three Sets give one successful Wait, not
// three.
TEST(EventTest, SeveralSetsBeforeAWaitCountOnce) {
  Event e(false, false);
  e.Set();
  e.Set();
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));
}

// The 5000 ms upper bound only catches a wait that never ends; the lower bound checks that neither
// kind of event returns early.
TEST(EventTest, WaitTimesOutNoEarlierThanAsked) {
  for (bool manual : {true, false}) {
    Event e(manual, false);
    auto start = Clock::now();
    EXPECT_FALSE(e.Wait(120));
    long long ms = MsSince(start);
    EXPECT_GE(ms, 120) << "manual=" << manual;
    EXPECT_LT(ms, 5000) << "manual=" << manual;
  }
}

TEST(EventTest, SetFromAnotherThreadEndsAnInfiniteWait) {
  Event e(true, false);
  std::thread setter([&e] { e.Set(); });
  EXPECT_TRUE(e.Wait(kInfinite));
  setter.join();
}

// The 1500 ms timeout lets the waiter that gets no signal return, so both joins finish; the
// auto-reset Set then counts exactly one release and leaves the event unset.
TEST(EventTest, AutoResetSetReleasesExactlyOneOfTwoWaiters) {
  Event e(false, false);
  std::atomic<int> ready{0};
  std::atomic<int> released{0};
  auto waiter = [&] {
    ++ready;
    if (e.Wait(1500)) ++released;
  };
  std::thread a(waiter), b(waiter);
  ASSERT_TRUE(testsupport::WaitFor([&] { return ready == 2; }));
  e.Set();
  a.join();
  b.join();
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(e.IsSet());
}

#ifdef _WIN32
// The stop handle sits at index 1, so WAIT_OBJECT_0 + 1 shows that its Set, not the other event,
// woke the wait.
TEST(EventTest, NativeHandleWakesAWaitForMultipleObjects) {
  Event stop(true, false), other(false, false);
  HANDLE handles[2] = {other.NativeHandle(), stop.NativeHandle()};
  ASSERT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  std::thread setter([&stop] { stop.Set(); });
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 10000), WAIT_OBJECT_0 + 1);
  setter.join();
  EXPECT_TRUE(stop.IsSet());  // a manual-reset event stays set for every waiter
}
#else
TEST(EventTest, FdWakesPoll) {
  Event e(true, false);
  pollfd p{e.Fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 0), 0);
  std::thread setter([&e] { e.Set(); });
  EXPECT_EQ(poll(&p, 1, 10000), 1);
  EXPECT_TRUE(p.revents & POLLIN);
  setter.join();
  // Polling observes, it does not consume.
  EXPECT_TRUE(e.IsSet());
}

// Once Wait has taken an auto-reset event's signal, its descriptor must no longer poll readable,
// or a poll loop would spin on a consumed event.
TEST(EventTest, FdOfAnAutoResetEventIsNotReadableAfterTheWaitConsumedIt) {
  Event e(false, true);
  ASSERT_TRUE(e.Wait(0));
  pollfd p{e.Fd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
}
#endif

// Trace: manual is unset, so index 1 (autoA) wins and only autoA is consumed; the next call finds
// autoB at 2; then nothing is set. After manual.Set, index 0 wins twice and autoB, never reached,
// stays set.
TEST(EventWaitAnyTest, ReturnsTheLowestSetIndexAndConsumesOnlyThatAutoResetEvent) {
  Event manual(true, false), autoA(false, false), autoB(false, false);
  autoA.Set();
  autoB.Set();
  std::vector<Event*> events{&manual, &autoA, &autoB};
  EXPECT_EQ(WaitAny(events, 0), 1);
  EXPECT_FALSE(autoA.IsSet());
  EXPECT_TRUE(autoB.IsSet());
  EXPECT_EQ(WaitAny(events, 0), 2);
  EXPECT_EQ(WaitAny(events, 0), kWaitTimeout);

  manual.Set();
  autoB.Set();
  EXPECT_EQ(WaitAny(events, 0), 0);
  EXPECT_EQ(WaitAny(events, 0), 0);  // a manual event stays set
  EXPECT_TRUE(autoB.IsSet());
}

// WaitAny consumes the auto-reset event it reports, so work is unset afterwards.
TEST(EventWaitAnyTest, ReturnsTheIndexSetByAnotherThread) {
  Event stop(true, false), work(false, false);
  std::thread setter([&work] { work.Set(); });
  EXPECT_EQ(WaitAny({&stop, &work}, 10000), 1);
  setter.join();
  EXPECT_FALSE(work.IsSet());
}

TEST(EventWaitAnyTest, TimesOutNoEarlierThanAsked) {
  Event a(true, false), b(false, false);
  auto start = Clock::now();
  EXPECT_EQ(WaitAny({&a, &b}, 150), kWaitTimeout);
  long long ms = MsSince(start);
  EXPECT_GE(ms, 150);
  EXPECT_LT(ms, 5000);
}

// An empty list is a failure rather than a timeout, even with a zero wait.
TEST(EventWaitAnyTest, FailsForAnEmptyList) { EXPECT_EQ(WaitAny({}, 0), kWaitFailed); }

}  // namespace
