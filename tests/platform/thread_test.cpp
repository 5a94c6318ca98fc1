#include "platform/thread.h"

#include <atomic>
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using platform::Event;
using platform::Thread;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(ThreadTest, WaitIsBoundedAndSeesTheEnd) {
  auto go = std::make_shared<Event>(true, false);
  auto thread = Thread::Start([go] { go->Wait(10000); });
  ASSERT_NE(thread, nullptr);

  auto start = Clock::now();
  EXPECT_FALSE(thread->Wait(100));
  EXPECT_GE(MsSince(start), 100);
  EXPECT_FALSE(thread->HasEnded());

  go->Set();
  EXPECT_TRUE(thread->Wait(10000));
  EXPECT_TRUE(thread->HasEnded());
  EXPECT_TRUE(thread->Wait(0));  // the end stays visible
}

TEST(ThreadTest, WhatTheBodyCapturedIsReleasedWhenTheEndIsSignalled) {
  auto resource = std::make_shared<int>(7);
  std::weak_ptr<int> watch = resource;
  auto thread = Thread::Start([resource] { *resource += 1; });
  resource.reset();
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(thread->Wait(10000));
  EXPECT_TRUE(watch.expired());
}

TEST(ThreadTest, EndEventWorksWithWaitAny) {
  Event stop(true, false);
  auto go = std::make_shared<Event>(true, false);
  auto thread = Thread::Start([go] { go->Wait(10000); });
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(platform::WaitAny({&stop, &thread->EndEvent()}, 0), platform::kWaitTimeout);
  go->Set();
  EXPECT_EQ(platform::WaitAny({&stop, &thread->EndEvent()}, 10000), 1);
}

// The owner gives up on a body that is still blocked: destroying the Thread must neither wait
// for it nor free anything the body still uses.
struct Shared {
  Event go{true, false};
  std::atomic<int> touched{0};
};

TEST(ThreadTest, DestroyingARunningThreadDetachesAndKeepsItsDataAlive) {
  for (bool abandonFirst : {false, true}) {
    auto shared = std::make_shared<Shared>();
    std::weak_ptr<Shared> watch = shared;
    auto thread = Thread::Start([shared] {
      shared->go.Wait(10000);
      shared->touched = 1;  // after the owner is gone: must still be valid memory
    });
    ASSERT_NE(thread, nullptr);
    if (abandonFirst) thread->Abandon();

    auto start = Clock::now();
    thread.reset();
    EXPECT_LT(MsSince(start), 2000) << "destruction waited for the body";

    Event* go = &shared->go;
    shared.reset();  // from here only the body keeps it
    ASSERT_FALSE(watch.expired());
    go->Set();
    EXPECT_TRUE(testsupport::WaitFor([&] { return watch.expired(); }))
        << "abandonFirst=" << abandonFirst;
  }
}

TEST(ThreadTest, ABodyMayHoldTheLastReferenceToItsOwnThread) {
  // The Thread object is then destroyed on its own thread, which it must not try to join.
  auto holder = std::make_shared<std::unique_ptr<Thread>>();
  std::weak_ptr<std::unique_ptr<Thread>> watch = holder;
  auto go = std::make_shared<Event>(true, false);
  *holder = Thread::Start([holder, go] { go->Wait(10000); });
  ASSERT_NE(*holder, nullptr);
  holder.reset();
  go->Set();
  EXPECT_TRUE(testsupport::WaitFor([&] { return watch.expired(); }));
}

}  // namespace
