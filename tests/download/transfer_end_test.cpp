// How a transfer's run ends: a reason that no retry mends stands against every later attempt's
// end and every later reason of the same run, and only a new run clears it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/transfer_end.h"

namespace {

using E = TransferEnd;

TEST(TransferEndTest, OnlyANewRunLeavesAReasonThatNoRetryMends) {
  struct Case {
    E from, to;
    bool allowed;
  } cases[] = {
      {E::kPending, E::kSucceeded, true},
      {E::kPending, E::kRefused, true},
      // A retry that mends an earlier failed attempt, and a later attempt that fails.
      {E::kFailed, E::kSucceeded, true},
      {E::kSucceeded, E::kFailed, true},
      // A failed attempt whose retry meets a full disk or a changed file.
      {E::kFailed, E::kDiskFull, true},
      {E::kFailed, E::kSourceChanged, true},
      // Nothing is refused or written once the run has its bytes.
      {E::kSucceeded, E::kRefused, false},
      {E::kSucceeded, E::kDiskFull, false},
      // The first reason that ends the run stands.
      {E::kRefused, E::kFailed, false},
      {E::kRefused, E::kSucceeded, false},
      {E::kDiskFull, E::kSourceChanged, false},
      {E::kSourceChanged, E::kRefused, false},
      {E::kRefused, E::kPending, true},
      {E::kDiskFull, E::kPending, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(TransferEndName(c.from)) + " -> " + TransferEndName(c.to));
    EXPECT_EQ(IsEndChangeAllowed(c.from, c.to), c.allowed);
  }
}

TEST(TransferEndTest, TheFirstReasonOfARunStandsUntilTheNextRun) {
  CTransferEnd end;
  end.Begin();
  end.EndAttempt(false);
  EXPECT_EQ(end.Get(), E::kFailed);
  EXPECT_FALSE(end.EndsWithoutRetry());

  end.Refuse("the certificate of a was refused");
  // What follows in the same run: the attempt's own end, another refusal, a full disk.
  end.EndAttempt(false);
  end.EndAttempt(true);
  end.Refuse("a second reason");
  end.DiskFull();
  EXPECT_EQ(end.Get(), E::kRefused);
  EXPECT_TRUE(end.EndsWithoutRetry());
  EXPECT_FALSE(end.Succeeded());
  EXPECT_EQ(end.GetRefusal(), "the certificate of a was refused");

  end.Begin();
  EXPECT_EQ(end.Get(), E::kPending);
  EXPECT_EQ(end.GetRefusal(), "");
  end.DiskFull();
  end.Refuse("after the disk filled");
  EXPECT_EQ(end.Get(), E::kDiskFull);
  EXPECT_EQ(end.GetRefusal(), "");

  end.Begin();
  end.EndAttempt(true);
  end.SourceChanged();
  EXPECT_TRUE(end.Succeeded());
}

}  // namespace
