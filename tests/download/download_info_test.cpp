// Ranges, rebalancing shares and the download info at the end of the partial file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/download_info.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

class DownloadInfoFileTest : public testsupport::TempDirTest {};

bool operator==(const DownloadTask& a, const DownloadTask& b) {
  return a.nStart == b.nStart && a.nLength == b.nLength && a.nDone == b.nDone;
}

TEST(SplitTasksTest, RangesCoverTheFileInOrderAndTheFirstTakesTheRest) {
  struct Case {
    int size, count;
    std::vector<DownloadTask> tasks;
  };
  const Case cases[] = {
      {1000, 3, {{0, 334, 0}, {334, 333, 0}, {667, 333, 0}}},
      {1000, 1, {{0, 1000, 0}}},
      {3, 4, {{0, 3, 0}, {3, 0, 0}, {3, 0, 0}, {3, 0, 0}}},
      {0, 1, {{0, -1, 0}}},
      {-1, 2, {{0, -1, 0}, {-1, -1, 0}}},
  };
  for (const Case& c : cases) {
    std::vector<DownloadTask> got = SplitTasks(c.size, c.count);
    ASSERT_EQ(got.size(), c.tasks.size()) << c.size << "/" << c.count;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_TRUE(got[i] == c.tasks[i]) << c.size << " #" << i;
  }
}

TEST(RebalanceTest, BusiestIsTheFirstWithMostLeft) {
  int most = -1;
  EXPECT_EQ(FindBusiest({5, 9, 9, 2}, &most), 1);
  EXPECT_EQ(most, 9);
  EXPECT_EQ(FindBusiest({0, 0, -3}, &most), -1);
  EXPECT_EQ(most, 0);
  EXPECT_EQ(FindBusiest({}, &most), -1);
}

TEST(RebalanceTest, ShareIsHalfOfARunningRangeOrAllOfAnEndedOne) {
  struct Case {
    int remaining;
    bool running;
    int share;
  };
  const Case cases[] = {
      {1000000, true, 500000}, {102400, true, 51200}, {102399, true, 0}, {100000, true, 0},
      {100000, false, 100000}, {1, false, 1},         {0, false, 0},     {-5, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShareToTake(c.remaining, c.running), c.share) << c.remaining << " " << c.running;
  }
}

TEST(RebalanceTest, HelperOnlyWhenTheBusyWorkerWouldTakeLongerThanANewConnection) {
  struct Case {
    int share;
    double bytesPerMs;
    int setupMs;
    bool help;
  };
  const Case cases[] = {
      {1000000, 20.0, 5, true},        // a slow link: 50 s of bytes against 5 ms of setup
      {8000000, 100000.0, 100, false},  // a fast link, a slow login: 80 ms against 100 ms
      {20000000, 100000.0, 100, true},  // 200 ms against 100 ms
      {1000000, 0.0, 100, true},        // the busy worker has received nothing yet
      {1000000, 100000.0, -1, true},    // no setup measured yet
      {1000000, 100000.0, 0, true},     // setup below a millisecond
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HelperPaysOff(c.share, c.bytesPerMs, c.setupMs), c.help)
        << c.share << " " << c.bytesPerMs << " " << c.setupMs;
  }
}

TEST_F(DownloadInfoFileTest, InfoIsWrittenAndReadAtTheEndOfThePartialFile) {
  const std::string path = tmp / "f.bin.~jqz~";
  // 1,000 bytes of data and the trailer of three tasks: 1,040 bytes.
  std::string data(1000, 'd');
  WriteFileBytes(path, data + std::string(DownloadInfoSize(3), '\0'));
  // The fields are signed: a range of no given length is stored as -1.
  std::vector<DownloadTask> tasks = {{0, 334, 100}, {334, 333, 333}, {667, -1, 0}};
  ASSERT_TRUE(WriteDownloadInfo(path, 3, tasks));

  std::string bytes = ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), 1040u);
  EXPECT_EQ(bytes.substr(0, 1000), data);
  // Little-endian: start 334 of task 1 at offset 1000 + 12.
  EXPECT_EQ(bytes.substr(1012, 4), std::string("\x4e\x01\x00\x00", 4));
  EXPECT_EQ(bytes.substr(1028, 4), std::string("\xff\xff\xff\xff", 4));
  EXPECT_EQ(bytes.substr(1036, 4), std::string("\x03\x00\x00\x00", 4));

  int count = 0;
  ASSERT_TRUE(ReadTaskCount(path, &count));
  EXPECT_EQ(count, 3);
  std::vector<DownloadTask> read;
  ASSERT_TRUE(ReadTaskRecords(path, 3, &read));
  ASSERT_EQ(read.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(read[i] == tasks[i]) << i;

  // The trailer is found from the end: asking for more records than the file holds fails.
  EXPECT_FALSE(ReadTaskRecords(path, 17, &read));
  WriteFileBytes(tmp / "short", "ab");
  EXPECT_FALSE(ReadTaskCount(tmp / "short", &count));
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(ReadTaskCount(tmp / "missing", &count));
  EXPECT_FALSE(WriteDownloadInfo(tmp / "short", 3, tasks));
}

TEST_F(DownloadInfoFileTest, SourceIdentityTravelsWithThePartialFileOnly) {
  const std::string path = tmp / "f.~jqz~";
  WriteFileBytes(path, "data");
  std::string id = SourceIdentity(4, "Wed, 21 Oct 2015 07:28:00 GMT", "\"v1\"");
  EXPECT_NE(id, SourceIdentity(4, "Wed, 21 Oct 2015 07:28:01 GMT", "\"v1\""));
  EXPECT_NE(id, SourceIdentity(4, "Wed, 21 Oct 2015 07:28:00 GMT", "\"v2\""));
  EXPECT_NE(id, SourceIdentity(5, "Wed, 21 Oct 2015 07:28:00 GMT", "\"v1\""));
  std::string stored;
  EXPECT_FALSE(LoadSourceIdentity(path, &stored));
  ASSERT_TRUE(StoreSourceIdentity(path, id));
  ASSERT_TRUE(LoadSourceIdentity(path, &stored));
  EXPECT_EQ(stored, id);
  EXPECT_EQ(ReadFileBytes(path), "data");
  EXPECT_TRUE(ForgetSourceIdentity(path));
  EXPECT_FALSE(LoadSourceIdentity(path, &stored));
  EXPECT_FALSE(ForgetSourceIdentity(path));
}

}  // namespace
