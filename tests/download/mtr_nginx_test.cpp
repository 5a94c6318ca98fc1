// CDownloadMTR against nginx on loopback: what a real server does with ranges, sizes and
// times.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/download_http.h"
#include "download/download_info.h"
#include "download/download_mtr.h"
#include "platform/file_write.h"
#include "platform/fs.h"
#include "tests/download/test_servers.h"
#include "tests/support/test_support.h"

namespace {

using dltest::Nginx;
using dltest::NotifyRecorder;
using dltest::RequestFor;
using dltest::SameFiles;
using testsupport::WaitFor;

class MtrNginxTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    nginx = std::make_unique<Nginx>(tmp.path(), "1m");
    ASSERT_TRUE(nginx->ok()) << testsupport::ReadFileBytes(tmp / "error.log");
  }
  std::string Served(const std::string& name) const { return nginx->www() + "/" + name; }
  int Run(const std::string& url, const std::string& dir, int threads, NotifyRecorder& recorder,
          bool restart = false) {
    CDownloadMTR mtr;
    DownloadRequest request = RequestFor(url, dir, threads);
    request.bRestart = restart;
    if (!mtr.Download(request, recorder.Listener())) return -1;
    WaitFor([&] { return recorder.Finished(); }, std::chrono::seconds(180));
    return recorder.Result();
  }
  // The time a finished file must carry: the server's Last-Modified, read as the engine
  // reads it.
  static time_t StampFor(const std::string& served) {
    time_t mtime = platform::FileModifiedTime(served);
    char text[64];
    struct tm gmt;
    gmtime_r(&mtime, &gmt);
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &gmt);
    return CDownloadHttp::ParseHttpDate(text);
  }
  std::unique_ptr<Nginx> nginx;
};

std::vector<_DownloadNotifyPara> OfKind(const std::vector<_DownloadNotifyPara>& records, int kind) {
  std::vector<_DownloadNotifyPara> out;
  for (const auto& r : records) {
    if (r.nKind == kind) out.push_back(r);
  }
  return out;
}

TEST_F(MtrNginxTest, LargeFileIsByteIdenticalWithEveryThreadCount) {
  const int size = 110 * 1024 * 1024 + 12345;
  dltest::WriteRandomFile(Served("big.bin"), size, 3);
  for (int threads : {1, 4, 8, 16}) {
    SCOPED_TRACE(threads);
    std::string dir = tmp / ("out" + std::to_string(threads));
    NotifyRecorder recorder;
    ASSERT_EQ(Run(nginx->Url("/big.bin"), dir, threads, recorder), DR_SUCCESS);
    EXPECT_TRUE(SameFiles(dir + "/big.bin", Served("big.bin")));
    EXPECT_FALSE(platform::PathExists(dir + "/big.bin.~jqz~"));
    EXPECT_EQ(platform::FileModifiedTime(dir + "/big.bin"), StampFor(Served("big.bin")));

    std::vector<_DownloadNotifyPara> records = recorder.Records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records.front().nKind, DNK_STARTED);
    EXPECT_EQ(records.back().nKind, DNK_FINISHED);
    EXPECT_EQ(OfKind(records, DNK_FINISHED).size(), 1u);
    // The first range of each worker: together they are the file.
    std::vector<_DownloadNotifyPara> lengths = OfKind(records, DNK_RANGE_LENGTH);
    ASSERT_GE(lengths.size(), static_cast<size_t>(threads));
    long long total = 0;
    for (int i = 0; i < threads; ++i) {
      EXPECT_EQ(lengths[i].nIndex, i);
      total += lengths[i].nValue;
    }
    EXPECT_EQ(total, size);
    for (const auto& r : records) EXPECT_NE(r.pOwner, nullptr);
  }
}

TEST_F(MtrNginxTest, RangesFollowTheSplitAndEmptyRangesStartNothing) {
  struct Case {
    int size;
    int threads;
    std::vector<int> lengths;
  };
  const Case cases[] = {{1000, 3, {334, 333, 333}}, {10, 16, {10}}, {1, 4, {1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string name = "s" + std::to_string(c.size) + ".bin";
    dltest::WriteRandomFile(Served(name), c.size, 5);
    std::string dir = tmp / ("out" + std::to_string(c.size));
    NotifyRecorder recorder;
    ASSERT_EQ(Run(nginx->Url("/" + name), dir, c.threads, recorder), DR_SUCCESS);
    EXPECT_TRUE(SameFiles(dir + "/" + name, Served(name)));
    std::vector<_DownloadNotifyPara> lengths = OfKind(recorder.Records(), DNK_RANGE_LENGTH);
    ASSERT_EQ(lengths.size(), c.lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i) {
      EXPECT_EQ(lengths[i].nIndex, static_cast<int>(i));
      EXPECT_EQ(lengths[i].nValue, c.lengths[i]);
    }
  }
}

TEST_F(MtrNginxTest, CompleteDestinationWithTheServersTimeIsNotFetchedAgain) {
  dltest::WriteRandomFile(Served("f.bin"), 1 << 20, 9);
  std::string dir = tmp / "out";
  {
    NotifyRecorder recorder;
    ASSERT_EQ(Run(nginx->Url("/f.bin"), dir, 4, recorder), DR_SUCCESS);
  }
  const time_t stamp = StampFor(Served("f.bin"));
  struct Case {
    int offset;
    bool fetched;
  };
  for (const Case& c :
       {Case{0, false}, Case{2, false}, Case{-2, false}, Case{3, true}, Case{-3, true}}) {
    SCOPED_TRACE(c.offset);
    ASSERT_TRUE(platform::SetFileModifiedTime(dir + "/f.bin", stamp + c.offset));
    nginx->ClearAccessLog();
    NotifyRecorder recorder;
    ASSERT_EQ(Run(nginx->Url("/f.bin"), dir, 4, recorder), DR_SUCCESS);
    std::vector<_DownloadNotifyPara> records = recorder.Records();
    if (c.fetched) {
      EXPECT_FALSE(OfKind(records, DNK_RANGE_LENGTH).empty());
      EXPECT_GT(nginx->AccessLog().size(), 1u);
    } else {
      ASSERT_EQ(records.size(), 2u);
      EXPECT_EQ(records[0].nKind, DNK_STARTED);
      EXPECT_EQ(records[1].nKind, DNK_FINISHED);
      // Only the probe asked the server anything.
      EXPECT_EQ(nginx->AccessLog().size(), 1u);
    }
    EXPECT_TRUE(SameFiles(dir + "/f.bin", Served("f.bin")));
    EXPECT_EQ(platform::FileModifiedTime(dir + "/f.bin"), c.fetched ? stamp : stamp + c.offset);
  }
}

// Parses "URI "bytes=A-B" STATUS SENT" lines of the access log.
struct Logged {
  std::string range;
  long long sent;
};
std::vector<Logged> Parse(const std::vector<std::string>& lines) {
  std::vector<Logged> out;
  for (const auto& l : lines) {
    size_t q1 = l.find('"'), q2 = l.find('"', q1 + 1);
    if (q1 == std::string::npos || q2 == std::string::npos) continue;
    Logged e{l.substr(q1 + 1, q2 - q1 - 1), 0};
    e.sent = atoll(l.substr(l.rfind(' ') + 1).c_str());
    out.push_back(e);
  }
  return out;
}

TEST_F(MtrNginxTest, CancelledDownloadResumesWithoutFetchingWrittenBytesAgain) {
  const int size = 8 << 20;
  dltest::WriteRandomFile(Served("f.bin"), size, 11);
  std::string dir = tmp / "out";
  const std::string partial = dir + "/f.bin.~jqz~";
  {
    NotifyRecorder recorder;
    auto mtr = std::make_unique<CDownloadMTR>();
    ASSERT_TRUE(mtr->Download(RequestFor(nginx->Url("/slow/f.bin"), dir, 4), recorder.Listener()));
    // Every worker has written at least once.
    ASSERT_TRUE(WaitFor([&] { return recorder.EveryWorkerWrote(4); }, std::chrono::seconds(60)));
    mtr.reset();
    EXPECT_EQ(recorder.Result(), DR_CANCELLED);
  }
  ASSERT_EQ(platform::FileSize(partial), size + DownloadInfoSize(4));
  int count = 0;
  ASSERT_TRUE(ReadTaskCount(partial, &count));
  ASSERT_EQ(count, 4);
  std::vector<DownloadTask> saved;
  ASSERT_TRUE(ReadTaskRecords(partial, 4, &saved));
  long long savedDone = 0;
  for (const DownloadTask& t : saved) {
    EXPECT_GT(t.nDone, 0);
    EXPECT_LT(t.nDone, t.nLength);
    savedDone += t.nDone;
  }

  // nginx logs a request when it notices its end: the probe's and the four workers'.
  ASSERT_TRUE(WaitFor([&] { return nginx->AccessLog().size() >= 5; }));
  nginx->ClearAccessLog();
  NotifyRecorder recorder;
  ASSERT_EQ(Run(nginx->Url("/slow/f.bin"), dir, 4, recorder), DR_SUCCESS);
  EXPECT_TRUE(SameFiles(dir + "/f.bin", Served("f.bin")));
  std::vector<Logged> log = Parse(nginx->AccessLog());
  for (const DownloadTask& t : saved) {
    std::string resumed = "bytes=" + std::to_string(t.nStart + t.nDone) + "-" +
                          std::to_string(t.nStart + t.nLength - 1);
    bool found = false;
    for (const auto& e : log) {
      found |= e.range == resumed;
      EXPECT_NE(e.range, "bytes=" + std::to_string(t.nStart) + "-" +
                             std::to_string(t.nStart + t.nLength - 1));
    }
    EXPECT_TRUE(found) << resumed;
  }
  // Each worker starts where its range was written to; what came again is at most the probe's
  // first bytes and the headers.
  long long sent = 0;
  for (const auto& e : log) sent += e.sent;
  EXPECT_LT(sent, size - savedDone + (1 << 20));
}

// The disk fills up while the workers write: no worker asks the server again (the bytes would
// meet the same full disk), each tells why its write failed, and the partial file with its
// resume data stays, so a run after space was freed ends with the server's file.
TEST_F(MtrNginxTest, FullDiskStopsEveryWorkerAtOnceAndKeepsThePartialFile) {
  const int size = 8 << 20;
  dltest::WriteRandomFile(Served("f.bin"), size, 13);
  std::string dir = tmp / "out";
  std::atomic<int> writes{0};
  // Two writes reach the disk, then it is full. (The resume data is written in place, into
  // room the file already has.)
  platform::SetWriteFaultHook([&](platform::WriteOp op, const std::string&) {
    return op == platform::WriteOp::kWrite && ++writes > 2 ? ENOSPC : 0;
  });
  NotifyRecorder recorder;
  {
    CDownloadMTR mtr;
    ASSERT_TRUE(mtr.Download(RequestFor(nginx->Url("/f.bin"), dir, 4), recorder.Listener()));
    // Well before a worker's first retry would even start.
    EXPECT_TRUE(
        WaitFor([&] { return recorder.Finished(); }, std::chrono::milliseconds(kRetryWaitMs * 3)));
  }
  platform::SetWriteFaultHook(nullptr);
  EXPECT_EQ(recorder.Result(), DR_FAILED);
  std::vector<_DownloadNotifyPara> failed = OfKind(recorder.Records(), DNK_WRITE_FAILED);
  ASSERT_FALSE(failed.empty());
  for (const auto& r : failed) EXPECT_EQ(r.nValue, ENOSPC);
  ASSERT_TRUE(platform::PathExists(dir + "/f.bin.~jqz~"));
  // The probe and one request per worker, none repeated.
  EXPECT_LE(nginx->RequestUris().size(), 5u);

  NotifyRecorder again;
  ASSERT_EQ(Run(nginx->Url("/f.bin"), dir, 4, again), DR_SUCCESS);
  EXPECT_TRUE(SameFiles(dir + "/f.bin", Served("f.bin")));
}

TEST(MtrArgumentTest, ThreadCountAndRefusedDownloads) {
  testsupport::TempDir tmp;
  // A count outside 1..16 is refused before anything else; an accepted one gets as far as
  // the scheme, which the engine refuses with its finished record.
  const std::pair<int, bool> counts[] = {
      {0, false}, {17, false}, {-1, false}, {16, true}, {1, true}};
  for (const auto& [n, ok] : counts) {
    NotifyRecorder recorder;
    CDownloadMTR mtr;
    EXPECT_FALSE(
        mtr.Download(RequestFor("gopher://127.0.0.1/f.bin", tmp.path(), n), recorder.Listener()));
    EXPECT_EQ(recorder.Records().size(), ok ? 1u : 0u) << n;
  }

  struct Case {
    const char* url;
    const char* dir;
    bool finishedSent;
  };
  const Case cases[] = {
      {"http://127.0.0.1/f.bin", "", false},
      {"http://127.0.0.1", tmp.path().c_str(), false},
      {"", tmp.path().c_str(), false},
      {"http://127.0.0.1/a\r\nX: 1", tmp.path().c_str(), false},
      {"gopher://127.0.0.1/f.bin", tmp.path().c_str(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    NotifyRecorder recorder;
    CDownloadMTR one;
    EXPECT_FALSE(one.Download(RequestFor(c.url, c.dir, kDefaultThreadCount), recorder.Listener()));
    // The refusal is sent on the calling thread, before Download returns.
    std::vector<_DownloadNotifyPara> records = recorder.Records();
    if (c.finishedSent) {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].nKind, DNK_FINISHED);
      EXPECT_EQ(records[0].nValue, DR_FAILED);
      EXPECT_EQ(records[0].pOwner, &one);
    } else {
      EXPECT_TRUE(records.empty());
    }
    EXPECT_EQ(one.GetFileSize(), -1);
    EXPECT_EQ(one.GetCompletedSize(), -1);
    EXPECT_EQ(one.GetWrittenSize(), 0);
  }
}

}  // namespace
