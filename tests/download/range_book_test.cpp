// The range book: check-out, receive, give-back and split keep every byte of the file with
// exactly one owner, and every byte is written exactly once.
#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/download_info.h"
#include "download/range_book.h"

namespace {

bool Same(const DownloadTask& a, const DownloadTask& b) {
  return a.nStart == b.nStart && a.nLength == b.nLength && a.nDone == b.nDone;
}

// Two slots of a 2,000-byte file: slot 0 fetches the first half and has 200 bytes in memory,
// slot 1 has finished the second half and is idle.
class SplitBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    book.Place(0, 0, 1000, 0);
    book.Place(1, 1000, 1000, 1000);
    ASSERT_EQ(book.Hold(0, 200, INT_MAX), 200);
  }
  CRangeBook book{2};
  const DownloadTask finished{1000, 1000, 1000};
};

TEST(RangeBookTest, ReceivesUpToTheRangeEndAndWritesWhatItHolds) {
  CRangeBook book(1);
  book.Place(0, 500, 1000, 100);
  EXPECT_EQ(book.Outstanding(0), 900);
  EXPECT_EQ(book.Hold(0, 600, INT_MAX), 600);
  EXPECT_EQ(book.Hold(0, 600, INT_MAX), 300);  // the range ends 300 bytes further
  EXPECT_EQ(book.Hold(0, 1, INT_MAX), 0);
  EXPECT_EQ(book.Outstanding(0), 0);
  EXPECT_EQ(book.Write(0, 900, true), 1000);
  EXPECT_EQ(book.Buffered(0), 0);
  EXPECT_EQ(book.Written(), 900);
  EXPECT_TRUE(Same(book.Task(0), DownloadTask{500, 1000, 1000}));
  // A limit (the end of an answer's body) stops it short of the range's end too.
  book.Place(0, 0, 1000, 0);
  EXPECT_EQ(book.Hold(0, 600, 250), 250);
}

TEST(RangeBookTest, GivenBackBytesAreOutstandingAgain) {
  CRangeBook book(1);
  book.Place(0, 0, 1000, 100);
  ASSERT_EQ(book.Hold(0, 300, INT_MAX), 300);
  EXPECT_EQ(book.Outstanding(0), 600);
  EXPECT_EQ(book.Completed(1000), 400);
  book.GiveBack(0);
  EXPECT_EQ(book.Outstanding(0), 900);
  EXPECT_EQ(book.Remaining(0), 900);
  EXPECT_EQ(book.Completed(1000), 100);
  // The next attempt receives them again from where the written bytes end.
  EXPECT_EQ(book.Hold(0, 2000, INT_MAX), 900);
}

TEST(RangeBookTest, RangesNotCheckedOutOrOfNoLengthLeaveTheCompletedSizeUnknown) {
  CRangeBook book(2);
  EXPECT_EQ(book.Completed(1000), -1);
  book.SetTasks({{0, 500, 100}, {500, 500, 0}});
  EXPECT_EQ(book.Completed(1000), -1);  // a table read back, not yet given to workers
  book.Place(0, 0, 500, 100);
  EXPECT_EQ(book.Completed(1000), -1);
  book.Place(1, 500, 500, 0);
  EXPECT_EQ(book.Completed(1000), 100);
  book.Place(1, 500, -1, 0);
  EXPECT_EQ(book.Completed(1000), -1);
  EXPECT_EQ(CRangeBook(0).Completed(1000), -1);
}

TEST_F(SplitBookTest, HelperTakesTheTailAndTheBusySlotStopsBeforeIt) {
  int start = 0;
  ASSERT_EQ(book.Split(0, 1, 400, &start), 400);
  EXPECT_EQ(start, 600);
  EXPECT_TRUE(Same(book.Task(1), DownloadTask{600, 400, 0}));
  // In between, the share counts once, with the helper, and the busy slot cannot reach it.
  EXPECT_EQ(book.Outstanding(0), 400);
  EXPECT_EQ(book.Outstanding(1), 400);
  EXPECT_EQ(book.Completed(2000), 1200);
  EXPECT_EQ(book.ReceivableEnd(0, 200), 600);
  EXPECT_EQ(book.Hold(0, 1000, INT_MAX), 400);
  book.EndSplit(0, 1, true, finished);
  EXPECT_TRUE(Same(book.Task(0), DownloadTask{0, 600, 0}));
  EXPECT_EQ(book.Completed(2000), 1600);
}

TEST_F(SplitBookTest, ShareGoesBackWhenTheHelperCannotStart) {
  int start = 0;
  ASSERT_EQ(book.Split(0, 1, 400, &start), 400);
  book.EndSplit(0, 1, false, finished);
  EXPECT_TRUE(Same(book.Task(0), DownloadTask{0, 1000, 0}));
  EXPECT_TRUE(Same(book.Task(1), finished));
  EXPECT_EQ(book.ReceivableEnd(0, 200), 1000);
  EXPECT_EQ(book.Completed(2000), 1200);
}

TEST_F(SplitBookTest, SplitsThatCannotBeMadeChangeNothing) {
  struct Case {
    const char* name;
    int busy, idle, share;
    int taken, start;
  };
  const Case cases[] = {
      {"no share", 0, 1, 0, 0, 0},
      {"own range", 0, 0, 400, 0, 0},
      {"busy slot has nothing left", 1, 0, 400, 0, 0},
      // More than is left: all of it, never a byte already received.
      {"share larger than what is left", 0, 1, 5000, 800, 200},
  };
  for (const Case& c : cases) {
    CRangeBook b(2);
    b.Place(0, 0, 1000, 0);
    b.Place(1, 1000, 1000, 1000);
    ASSERT_EQ(b.Hold(0, 200, INT_MAX), 200);
    int start = 0;
    EXPECT_EQ(b.Split(c.busy, c.idle, c.share, &start), c.taken) << c.name;
    if (c.taken > 0) {
      EXPECT_EQ(start, c.start) << c.name;
      continue;
    }
    EXPECT_TRUE(Same(b.Task(0), DownloadTask{0, 1000, 0})) << c.name;
    EXPECT_TRUE(Same(b.Task(1), finished)) << c.name;
  }
  // A range of no given length, and a second split while one is pending.
  int start = 0;
  CRangeBook open(2);
  open.Place(0, 0, -1, 0);
  EXPECT_EQ(open.Split(0, 1, 400, &start), 0);
  ASSERT_EQ(book.Split(0, 1, 100, &start), 100);
  EXPECT_EQ(book.Split(0, 1, 100, &start), 0);
}

// A model of the file, byte by byte: who may still fetch it, and how often it was written.
class ByteModel {
 public:
  explicit ByteModel(int size) : m_written(static_cast<size_t>(size), 0) {}
  // Checks that count bytes written by slot land on bytes nobody wrote before.
  void Write(int offset, int count) {
    for (int i = offset; i < offset + count; ++i) {
      ASSERT_EQ(m_written[static_cast<size_t>(i)], 0) << "byte " << i << " written twice";
      m_written[static_cast<size_t>(i)] = 1;
    }
  }
  // Every byte is written or is in the part of exactly one slot that is still to come.
  void CheckOwners(const CRangeBook& book) const {
    std::vector<int> owners(m_written.size(), 0);
    long long buffered = 0;
    for (int s = 0; s < book.SlotCount(); ++s) {
      DownloadTask t = book.Task(s);
      buffered += book.Buffered(s);
      const int end = t.nStart + t.nLength - Reserved(book, s);
      for (int i = t.nStart + t.nDone; i < end; ++i) ++owners[static_cast<size_t>(i)];
    }
    for (size_t i = 0; i < owners.size(); ++i) {
      ASSERT_EQ(owners[i] + m_written[i], 1) << "byte " << i;
    }
    ASSERT_EQ(book.Completed(static_cast<int>(m_written.size())), WrittenCount() + buffered);
  }
  long long WrittenCount() const { return std::count(m_written.begin(), m_written.end(), 1); }

 private:
  // The tail a pending split set aside: what the slot may no longer receive.
  static int Reserved(const CRangeBook& book, int s) {
    return book.Outstanding(s) >= 0 ? book.Remaining(s) - book.Outstanding(s) : 0;
  }
  std::vector<int> m_written;
};

// One slot's transfer: receives (sometimes straight to the file, as the bytes that come with
// an answer's header), flushes its buffer, or fails and gives back what it held.
void StepSlot(CRangeBook& book, ByteModel& model, int s, std::mt19937& rng) {
  const DownloadTask t = book.Task(s);
  const int buffered = book.Buffered(s);
  switch (rng() % 4) {
    case 0:
      book.Hold(s, static_cast<int>(rng() % 300) + 1, INT_MAX);
      break;
    case 1:
      if (buffered > 0) {
        model.Write(t.nStart + t.nDone, buffered);
        book.Write(s, buffered, true);
      }
      break;
    case 2:
      book.GiveBack(s);
      break;
    default:
      if (buffered == 0 && book.Outstanding(s) > 0) {
        const int end = book.ReceivableEnd(s, t.nDone);
        const int n = std::min(static_cast<int>(rng() % 300) + 1, end - t.nDone);
        model.Write(t.nStart + t.nDone, n);
        book.Write(s, n, false);
      }
      break;
  }
}

// A slot with nothing left helps the one with the most left, as the downloader rebalances;
// the busy slot may receive on while the split is pending, and the helper may fail to start.
void StepSplit(CRangeBook& book, ByteModel& model, int idle, std::mt19937& rng) {
  int busy = -1, most = 0;
  for (int s = 0; s < book.SlotCount(); ++s) {
    if (book.Remaining(s) > most) {
      most = book.Remaining(s);
      busy = s;
    }
  }
  if (busy < 0 || busy == idle) return;
  const DownloadTask finished = book.Task(idle);
  int start = 0;
  const int share = static_cast<int>(rng() % static_cast<unsigned>(most + 50));
  if (book.Split(busy, idle, share, &start) == 0) return;
  model.CheckOwners(book);
  if (rng() % 2 == 0) StepSlot(book, model, busy, rng);
  book.EndSplit(busy, idle, rng() % 4 != 0, finished);
}

TEST(RangeBookRandomTest, EveryByteIsWrittenExactlyOnce) {
  std::mt19937 rng(20261217);
  for (int round = 0; round < 300; ++round) {
    const int size = static_cast<int>(rng() % 5000) + 1;
    const int slots = static_cast<int>(rng() % 6) + 1;
    CRangeBook book(slots);
    ByteModel model(size);
    std::vector<DownloadTask> tasks = SplitTasks(size, slots);
    book.SetTasks(tasks);
    for (int s = 0; s < slots; ++s) book.Place(s, tasks[s].nStart, tasks[s].nLength, 0);
    for (int step = 0; step < 400; ++step) {
      const int s = static_cast<int>(rng() % static_cast<unsigned>(slots));
      if (book.Remaining(s) == 0 && book.Buffered(s) == 0 && rng() % 3 == 0) {
        StepSplit(book, model, s, rng);
      } else {
        StepSlot(book, model, s, rng);
      }
      ASSERT_NO_FATAL_FAILURE(model.CheckOwners(book)) << "round " << round << " step " << step;
    }
    // Every slot fetches the rest of its range.
    for (int s = 0; s < slots; ++s) {
      while (book.Outstanding(s) > 0 || book.Buffered(s) > 0) {
        book.Hold(s, 1000, INT_MAX);
        const DownloadTask t = book.Task(s);
        ASSERT_NO_FATAL_FAILURE(model.Write(t.nStart + t.nDone, book.Buffered(s)));
        book.Write(s, book.Buffered(s), true);
      }
    }
    ASSERT_EQ(model.WrittenCount(), size) << "round " << round;
    EXPECT_EQ(book.Completed(size), size);
  }
}

}  // namespace
