// CDownloadMTR against the fault-injecting server of tests/servers: every fault ends with the
// result it calls for, and a successful download is byte-identical to the served file.
#include <atomic>
#include <chrono>
#include <climits>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/download_http.h"
#include "download/download_info.h"
#include "download/download_mtr.h"
#include "platform/fs.h"
#include "tests/download/test_servers.h"
#include "tests/support/test_support.h"

namespace {

using dltest::FaultServer;
using dltest::NotifyRecorder;
using dltest::RequestFor;
using dltest::SameFiles;
using testsupport::WaitFor;

constexpr int kSize = 1 << 20;

class MtrFaultTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    data = tmp / "served.bin";
    dltest::WriteRandomFile(data, kSize, 7);
    out = tmp / "out";
  }
  // Runs one download to its end and returns its result (-1 when it did not finish within
  // the deadline).
  int Run(const std::string& url, int threads, NotifyRecorder& recorder,
          const std::string& fileName = "", uint32_t idleMs = 0,
          std::chrono::seconds deadline = std::chrono::seconds(90)) {
    CDownloadMTR mtr;
    DownloadRequest request = RequestFor(url, out, threads, fileName);
    request.SetIdleTimeout(idleMs);
    if (!mtr.Download(request, recorder.Listener())) return -1;
    WaitFor([&] { return recorder.Finished(); }, deadline);
    return recorder.Result();
  }
  std::string In(const std::string& name) const { return out + "/" + name; }
  std::string data;
  std::string out;
};

struct FaultCase {
  const char* name;
  const char* path;
  int threads;
  int result;
  const char* localName;        // "" when no file is expected
  const char* faults = "1000";  // how many requests the server spoils at most
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.path; }

class MtrFaultCaseTest : public MtrFaultTest, public ::testing::WithParamInterface<FaultCase> {};

// Faults a sound client survives end with the served bytes; the others fail without leaving a
// destination file, after a bounded number of requests and without an injected line.
TEST_P(MtrFaultCaseTest, EndsWithItsResultAndTheSameBytesOnSuccess) {
  const FaultCase& c = GetParam();
  FaultServer server(data, tmp / "requests.log", {"--faults", c.faults});
  ASSERT_TRUE(server.ok());
  NotifyRecorder recorder;
  EXPECT_EQ(Run(server.Url(c.path), c.threads, recorder), c.result);
  if (c.result == DR_SUCCESS) {
    EXPECT_TRUE(SameFiles(In(c.localName), data));
    EXPECT_FALSE(platform::PathExists(In(std::string(c.localName) + ".~jqz~")));
    // The finished file keeps no mark of the download it came from.
    std::string identity;
    EXPECT_FALSE(LoadSourceIdentity(In(c.localName), &identity));
  } else {
    EXPECT_FALSE(platform::PathExists(In("f.bin")));
  }
  std::vector<std::string> requests = server.Requests();
  EXPECT_LE(requests.size(), 50u);
  for (const auto& r : requests) EXPECT_EQ(r.find("X-Injected"), std::string::npos) << r;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MtrFaultCaseTest,
    ::testing::Values(
        FaultCase{"Plain", "/ok/f.bin", 4, DR_SUCCESS, "f.bin"},
        FaultCase{"HeaderSplitInItsBlankLine", "/split/f.bin", 2, DR_SUCCESS, "f.bin"},
        FaultCase{"DroppedAfterSomeBytes", "/drop/f.bin", 4, DR_SUCCESS, "f.bin", "5"},
        FaultCase{"WholeFileForARange", "/range200/f.bin", 4, DR_SUCCESS, "f.bin", "3"},
        FaultCase{"WrongContentRange", "/badrange/f.bin", 4, DR_SUCCESS, "f.bin", "3"},
        FaultCase{"NotFoundWithoutCookie", "/cookie404/f.bin", 2, DR_SUCCESS, "f.bin"},
        FaultCase{"RedirectAbsolutePath", "/redir-abs/f.bin", 2, DR_SUCCESS, "moved.bin"},
        FaultCase{"RedirectRelativeUp", "/x/redir-rel/f.bin", 2, DR_SUCCESS, "f.bin"},
        FaultCase{"RedirectOtherPort", "/redir-port/f.bin", 2, DR_SUCCESS, "f.bin"},
        FaultCase{"RedirectLoop", "/loop/f.bin", 2, DR_FAILED, ""},
        FaultCase{"BodyGoesOnPastItsLength", "/endless/f.bin", 4, DR_SUCCESS, "f.bin"},
        FaultCase{"RangeAnswerLongerThanTheRange", "/longrange/f.bin", 4, DR_SUCCESS, "f.bin"},
        FaultCase{"ContentRangeTotalDisagrees", "/badtotal/f.bin", 2, DR_FAILED, ""},
        FaultCase{"RedirectInjectingALine", "/redir-crlf/f.bin", 2, DR_FAILED, ""}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return p.param.name; });

struct StallCase {
  const char* name;
  const char* path;
  int result;
  int retryFrom;  // where, past its start, a stalled range is asked for again
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.path; }

class MtrStallTest : public MtrFaultTest, public ::testing::WithParamInterface<StallCase> {};

// A connection that falls silent ends its attempt after the idle time-out: a worker's range is
// asked for again and completes against a healthy answer; a probe that is never answered fails
// the run. Either way the run ends well within the deadline (one retry wait of 5 s), where
// without a time-out it would wait for ever.
TEST_P(MtrStallTest, SilentConnectionFailsItsAttemptAndTheRunGoesOn) {
  const StallCase& c = GetParam();
  // Only the first answer to each worker stalls.
  FaultServer server(data, tmp / "requests.log", {"--drop", "50000", "--faults", "2"});
  ASSERT_TRUE(server.ok());
  NotifyRecorder recorder;
  EXPECT_EQ(Run(server.Url(c.path), 2, recorder, "", 400, std::chrono::seconds(30)), c.result);
  if (c.result != DR_SUCCESS) return;
  EXPECT_TRUE(SameFiles(In("f.bin"), data));
  // Each range was asked for again: from its start when the header never ended, past the
  // bytes written when the body stopped. (The probe's open range is not counted.)
  std::vector<std::string> requests = server.Requests();
  for (const DownloadTask& t : SplitTasks(kSize, 2)) {
    auto asked = [&](int from) {
      std::string range = "|bytes=" + std::to_string(from) + "-";
      int n = 0;
      for (const auto& r : requests)
        n += r.find(range) != std::string::npos && r.find(range + "|") == std::string::npos;
      return n;
    };
    if (c.retryFrom == 0) {
      EXPECT_GE(asked(t.nStart), 2) << t.nStart;
    } else {
      EXPECT_GE(asked(t.nStart), 1) << t.nStart;
      EXPECT_GE(asked(t.nStart + c.retryFrom), 1) << t.nStart;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, MtrStallTest,
    ::testing::Values(StallCase{"BodyStops", "/stallonce/f.bin", DR_SUCCESS, 50000},
                      StallCase{"HeaderNeverEnds", "/headonce/f.bin", DR_SUCCESS, 0},
                      StallCase{"ProbeNeverAnswered", "/silent/f.bin", DR_FAILED, 0}),
    [](const ::testing::TestParamInfo<StallCase>& p) { return p.param.name; });

// An HTTP transfer whose every Start after its first one fails, as a thread that cannot be
// created would. Before failing it lets the busy worker of the pair run up to the tail being
// handed over, so that worker's wait there is part of what is shown.
class RestartRefusingHttp : public CDownloadHttp {
 public:
  explicit RestartRefusingHttp(std::function<CDownloadPub*(int index)> other)
      : m_other(std::move(other)) {}
  bool Start(int start, int length, int done) override {
    if (++m_starts == 1) return CDownloadHttp::Start(start, length, done);
    CDownloadPub* busy = m_other(GetIndex());
    if (busy != nullptr) {
      EXPECT_TRUE(WaitFor([&] { return busy->Range().Remaining() <= length; }));
    }
    ++refused;
    return false;
  }
  std::atomic<int> refused{0};

 private:
  std::function<CDownloadPub*(int index)> m_other;
  int m_starts = 0;
};

TEST_F(MtrFaultTest, HelperThatCannotStartLeavesTheTailToTheBusyWorker) {
  // Worker 0's range comes at once, worker 1's at 128 KiB/s: worker 0 ends first and is to
  // take half of what worker 1 has left. The pace is slow enough that the share is worth a
  // helper however long worker 0's connection took to set up on a loaded machine.
  FaultServer server(data, tmp / "requests.log", {"--rate", "131072"});
  ASSERT_TRUE(server.ok());
  std::mutex lock;
  std::vector<std::shared_ptr<RestartRefusingHttp>> made;
  auto other = [&](int index) -> CDownloadPub* {
    std::lock_guard<std::mutex> guard(lock);
    // made[0] is the probe; workers follow in index order.
    size_t at = static_cast<size_t>(2 - index);
    return at < made.size() ? made[at].get() : nullptr;
  };
  NotifyRecorder recorder;
  {
    CDownloadMTR mtr([&](const std::string&) {
      auto t = std::make_shared<RestartRefusingHttp>(other);
      std::lock_guard<std::mutex> guard(lock);
      made.push_back(t);
      return t;
    });
    ASSERT_TRUE(
        mtr.Download(RequestFor(server.Url("/slowrest/f.bin"), out, 2), recorder.Listener()));
    ASSERT_TRUE(WaitFor([&] { return recorder.Finished(); }, std::chrono::seconds(30)));
  }
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made[1]->refused.load(), 1);
  EXPECT_EQ(recorder.Result(), DR_SUCCESS);
  EXPECT_TRUE(SameFiles(In("f.bin"), data));
  // Worker 1 kept its whole range: its length was never cut.
  for (const auto& r : recorder.Records()) {
    if (r.nKind == DNK_RANGE_LENGTH && r.nIndex == 1) {
      EXPECT_EQ(r.nValue, kSize / 2);
    }
  }
}

TEST_F(MtrFaultTest, DroppedConnectionsAreResumedWhereTheWrittenBytesEnd) {
  FaultServer server(data, tmp / "requests.log", {"--drop", "100000", "--faults", "5"});
  ASSERT_TRUE(server.ok());
  NotifyRecorder recorder;
  ASSERT_EQ(Run(server.Url("/drop/f.bin"), 4, recorder), DR_SUCCESS);
  EXPECT_TRUE(SameFiles(In("f.bin"), data));
  // Each range was asked for twice: from its start, then from 100,000 bytes further.
  std::vector<std::string> requests = server.Requests();
  for (const DownloadTask& t : SplitTasks(kSize, 4)) {
    std::string first = "bytes=" + std::to_string(t.nStart) + "-";
    std::string again = "bytes=" + std::to_string(t.nStart + 100000) + "-";
    int firsts = 0, agains = 0;
    for (const auto& r : requests) {
      firsts += r.find("|" + first) != std::string::npos;
      agains += r.find("|" + again) != std::string::npos;
    }
    EXPECT_GE(firsts, 1) << first;
    EXPECT_GE(agains, 1) << again;
  }
}

TEST_F(MtrFaultTest, FallbackCookieIsSentAfterARefusal) {
  FaultServer server(data, tmp / "requests.log");
  ASSERT_TRUE(server.ok());
  NotifyRecorder recorder;
  ASSERT_EQ(Run(server.Url("/cookie404/f.bin"), 1, recorder), DR_SUCCESS);
  std::vector<std::string> requests = server.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].find("Wnvy="), std::string::npos);
  EXPECT_NE(requests[1].find("|Wnvy=BbfxgpHxzktgaDzCwmgfkp|"), std::string::npos);
}

TEST_F(MtrFaultTest, RedirectToAnAbsolutePathNamesTheFile) {
  FaultServer server(data, tmp / "requests.log");
  ASSERT_TRUE(server.ok());
  NotifyRecorder recorder;
  ASSERT_EQ(Run(server.Url("/redir-abs/f.bin"), 2, recorder), DR_SUCCESS);
  std::vector<std::string> names = recorder.FileNames();
  ASSERT_FALSE(names.empty());
  for (const auto& n : names) EXPECT_EQ(n, "moved.bin");
  // The probe and each worker follow the redirect themselves.
  EXPECT_EQ(names.size(), 3u);
  EXPECT_TRUE(SameFiles(In("moved.bin"), data));
}

TEST_F(MtrFaultTest, NoRangeSupportGivesOneWorkerForTheWholeFile) {
  FaultServer server(data, tmp / "requests.log");
  ASSERT_TRUE(server.ok());
  NotifyRecorder recorder;
  ASSERT_EQ(Run(server.Url("/norange/f.bin"), 4, recorder), DR_SUCCESS);
  EXPECT_TRUE(SameFiles(In("f.bin"), data));
  std::vector<_DownloadNotifyPara> lengths;
  for (const auto& r : recorder.Records()) {
    if (r.nKind == DNK_RANGE_LENGTH) lengths.push_back(r);
  }
  ASSERT_EQ(lengths.size(), 1u);
  EXPECT_EQ(lengths[0].nIndex, 0);
  EXPECT_EQ(lengths[0].nValue, kSize);
}

TEST_F(MtrFaultTest, NoContentLengthGivesOneOpenWorkerAndAFailedRun) {
  FaultServer server(data, tmp / "requests.log");
  ASSERT_TRUE(server.ok());
  NotifyRecorder recorder;
  EXPECT_EQ(Run(server.Url("/nolength/f.bin"), 4, recorder), DR_FAILED);
  std::vector<_DownloadNotifyPara> lengths;
  for (const auto& r : recorder.Records()) {
    if (r.nKind == DNK_RANGE_LENGTH) lengths.push_back(r);
  }
  ASSERT_EQ(lengths.size(), 1u);
  EXPECT_EQ(lengths[0].nIndex, 0);
  EXPECT_EQ(lengths[0].nValue, -1);
  EXPECT_FALSE(platform::PathExists(In("f.bin")));
  // What came is in the partial file, which never gets a trailer.
  EXPECT_TRUE(SameFiles(In("f.bin.~jqz~"), data));
}

TEST_F(MtrFaultTest, DeletingWhileAWorkerWaitsOnASilentConnectionCancelsPromptly) {
  FaultServer server(data, tmp / "requests.log", {"--drop", "50000"});
  ASSERT_TRUE(server.ok());
  NotifyRecorder recorder;
  auto mtr = std::make_unique<CDownloadMTR>();
  ASSERT_TRUE(mtr->Download(RequestFor(server.Url("/stall/f.bin"), out, 2), recorder.Listener()));
  // Both workers have their header and 50,000 bytes, then the server falls silent.
  ASSERT_TRUE(WaitFor([&] { return server.Requests().size() >= 3; }));
  ASSERT_TRUE(WaitFor([&] { return mtr->GetCompletedSize() >= 100000; }));
  auto before = std::chrono::steady_clock::now();
  mtr.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_EQ(recorder.Result(), DR_CANCELLED);
  // The bytes that had come are written and recorded for the next run.
  std::vector<DownloadTask> tasks;
  ASSERT_TRUE(ReadTaskRecords(In("f.bin.~jqz~"), 2, &tasks));
  EXPECT_EQ(tasks[0].nDone, 50000);
  EXPECT_EQ(tasks[1].nDone, 50000);
}

// A caller with another mirror to ask bounds the attempts: a mirror that falls silent in the
// middle of every answer fails the download after that many attempts of its connection, not
// after the engine's own hundred, minutes later.
TEST_F(MtrFaultTest, TheRequestsAttemptLimitEndsADownloadFromAMirrorThatKeepsFailing) {
  FaultServer server(data, tmp / "requests.log", {"--drop", "50000"});
  ASSERT_TRUE(server.ok());
  NotifyRecorder recorder;
  CDownloadMTR mtr;
  DownloadRequest request = RequestFor(server.Url("/stall/f.bin"), out, 1);
  request.SetIdleTimeout(300);
  request.nAttemptLimit = 2;
  ASSERT_TRUE(mtr.Download(request, recorder.Listener()));
  ASSERT_TRUE(WaitFor([&] { return recorder.Finished(); }, std::chrono::seconds(30)));
  EXPECT_EQ(recorder.Result(), DR_FAILED);
  // The second attempt resumed where the first stopped; no third one asked for more.
  int second = 0, third = 0;
  for (const auto& r : server.Requests()) {
    second += r.find("|bytes=50000-") != std::string::npos;
    third += r.find("|bytes=100000-") != std::string::npos;
  }
  EXPECT_EQ(second, 1);
  EXPECT_EQ(third, 0);
}

TEST_F(MtrFaultTest, DeletingWhileTheProbeWaitsFailsTheRun) {
  FaultServer server(data, tmp / "requests.log");
  ASSERT_TRUE(server.ok());
  NotifyRecorder recorder;
  auto mtr = std::make_unique<CDownloadMTR>();
  ASSERT_TRUE(mtr->Download(RequestFor(server.Url("/silent/f.bin"), out, kDefaultThreadCount),
                            recorder.Listener()));
  ASSERT_TRUE(WaitFor([&] { return server.Requests().size() >= 1; }));
  auto before = std::chrono::steady_clock::now();
  mtr.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  std::vector<_DownloadNotifyPara> records = recorder.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].nKind, DNK_STARTED);
  EXPECT_EQ(records[1].nKind, DNK_FINISHED);
  EXPECT_EQ(records[1].nValue, DR_FAILED);
  EXPECT_FALSE(platform::PathExists(In("f.bin.~jqz~")));
}

// A transfer whose range the test sets, as a resumed worker's would be.
class RangeHttp : public CDownloadHttp {
 public:
  using CDownloadPub::SetRangeQuiet;
};

struct OpenRangeCase {
  const char* name;
  const char* path;
  int done;  // where the range's bytes so far end
  bool ok;
  int finalDone;  // where they end after the attempt
};

void PrintTo(const OpenRangeCase& c, std::ostream* os) { *os << c.name; }

class OpenRangeTest : public MtrFaultTest, public ::testing::WithParamInterface<OpenRangeCase> {};

// A range of no given length (a file whose size the probe did not learn) takes the answer's
// body to its end: the announced length when there is one, however much more the server
// sends; without one, the stream's end, but never past the largest offset the engine's
// 32-bit positions hold. The server here never stops sending; the attempt has to.
TEST_P(OpenRangeTest, AttemptStopsWhereTheBodyOrTheOffsetsEnd) {
  const OpenRangeCase& c = GetParam();
  FaultServer server(data, tmp / "requests.log", {"--lifetime", "40"});
  ASSERT_TRUE(server.ok());
  std::string local = tmp / "open.part";
  RangeHttp http;
  ASSERT_TRUE(http.SetURL(server.Url(c.path).c_str()));
  ASSERT_TRUE(http.SetLocalFile(local.c_str()));
  http.SetRangeQuiet(0, -1, c.done);
  auto attempt = std::async(std::launch::async, [&] { return http.DownloadOnce(); });
  ASSERT_EQ(attempt.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(attempt.get(), c.ok);
  EXPECT_EQ(http.Range().Done(), c.finalDone);
  ASSERT_EQ(platform::FileSize(local), c.finalDone);
  // The last bytes written are the server's bytes for their offsets (it repeats the file).
  std::ifstream file(local, std::ios::binary);
  file.seekg(c.finalDone - 100000);
  std::string got(100000, '\0');
  ASSERT_TRUE(file.read(got.data(), 100000));
  std::string served = testsupport::ReadFileBytes(data);
  std::string want;
  for (int at = c.finalDone - 100000; at < c.finalDone; ++at) want += served[at % kSize];
  EXPECT_TRUE(got == want);
}

INSTANTIATE_TEST_SUITE_P(
    OpenRanges, OpenRangeTest,
    ::testing::Values(OpenRangeCase{"BodyLongerThanItsLength", "/endless/f.bin", 0, true, kSize},
                      OpenRangeCase{"EndlessBodyWithoutLength", "/openended/f.bin",
                                    INT_MAX - 3 * kSize, false, INT_MAX}),
    [](const ::testing::TestParamInfo<OpenRangeCase>& p) { return p.param.name; });

struct HugeCase {
  const char* claim;  // the size the server gives its file
  bool fits;          // within the engine's 32-bit sizes and offsets
};

void PrintTo(const HugeCase& c, std::ostream* os) { *os << c.claim; }

class MtrHugeTest : public MtrFaultTest, public ::testing::WithParamInterface<HugeCase> {};

// A file as large as the 32-bit sizes allow is split and its partial file made without an
// overflow (the partial file is longer than its data by the download info); a larger one is
// refused at the probe, whatever the number's length.
TEST_P(MtrHugeTest, LargestFileIsSplitAndLargerOnesAreRefused) {
  const HugeCase& c = GetParam();
  FaultServer server(data, tmp / "requests.log", {"--claim", c.claim, "--drop", "100000"});
  ASSERT_TRUE(server.ok());
  NotifyRecorder recorder;
  if (!c.fits) {
    EXPECT_EQ(Run(server.Url("/huge/f.bin"), 4, recorder, "", 0, std::chrono::seconds(20)),
              DR_FAILED);
    EXPECT_FALSE(platform::PathExists(In("f.bin.~jqz~")));
    EXPECT_FALSE(platform::PathExists(In("f.bin")));
    return;
  }
  auto mtr = std::make_unique<CDownloadMTR>();
  ASSERT_TRUE(mtr->Download(RequestFor(server.Url("/huge/f.bin"), out, 4), recorder.Listener()));
  const std::vector<DownloadTask> tasks = SplitTasks(INT_MAX, 4);
  auto asked = [&](const DownloadTask& t) {
    std::string range = "|bytes=" + std::to_string(t.nStart) + "-" +
                        std::to_string(static_cast<long long>(t.nStart) + t.nLength - 1) + "|";
    for (const auto& r : server.Requests()) {
      if (r.find(range) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(WaitFor([&] {
    for (const DownloadTask& t : tasks) {
      if (!asked(t)) return false;
    }
    return mtr->GetCompletedSize() >= 4 * 100000;
  }));
  EXPECT_EQ(platform::FileSize(In("f.bin.~jqz~")), INT_MAX + 4LL * 12 + 4);
  mtr.reset();
  EXPECT_EQ(recorder.Result(), DR_CANCELLED);
  std::vector<DownloadTask> saved;
  ASSERT_TRUE(ReadTaskRecords(In("f.bin.~jqz~"), 4, &saved));
  for (size_t i = 0; i < tasks.size(); ++i) {
    EXPECT_EQ(saved[i].nStart, tasks[i].nStart);
    EXPECT_EQ(saved[i].nLength, tasks[i].nLength);
    EXPECT_EQ(saved[i].nDone, 100000);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, MtrHugeTest,
                         ::testing::Values(HugeCase{"2147483647", true},
                                           HugeCase{"2147483648", false},
                                           HugeCase{"4294967297", false},
                                           HugeCase{"9223372036854775807", false},
                                           HugeCase{"99999999999999999999999", false}),
                         [](const ::testing::TestParamInfo<HugeCase>& p) {
                           return std::string("Claim") + p.param.claim;
                         });

struct SwapCase {
  const char* name;
  std::vector<std::string> validators;  // what the new version's answers say of it
  size_t newSize;
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class MtrSwapTest : public MtrFaultTest, public ::testing::WithParamInterface<SwapCase> {};

// The mirror replaces the file while a run is under way: the connections sending the old
// version are cut once 300,000 of its bytes have gone out, and every later answer is the new
// version. The workers that reconnect must not complete the old bytes with new ones: the run
// ends with the whole new version or fails, and then the next run fetches the new version.
TEST_P(MtrSwapTest, FileReplacedDuringTheRunIsNeverSpliced) {
  const SwapCase& c = GetParam();
  std::string second = tmp / "second.bin";
  dltest::WriteRandomFile(second, c.newSize, 8);
  std::vector<std::string> args = {"--data2", second, "--drop", "300000"};
  args.insert(args.end(), c.validators.begin(), c.validators.end());
  FaultServer server(data, tmp / "requests.log", args);
  ASSERT_TRUE(server.ok());
  int result;
  {
    NotifyRecorder recorder;
    result = Run(server.Url("/swap/f.bin"), 4, recorder);
  }
  if (result == DR_SUCCESS) {
    EXPECT_TRUE(SameFiles(In("f.bin"), second));
    return;
  }
  ASSERT_EQ(result, DR_FAILED);
  EXPECT_FALSE(platform::PathExists(In("f.bin")));
  NotifyRecorder recorder;
  ASSERT_EQ(Run(server.Url("/swap/f.bin"), 4, recorder), DR_SUCCESS);
  EXPECT_TRUE(SameFiles(In("f.bin"), second));
  EXPECT_FALSE(platform::PathExists(In("f.bin.~jqz~")));
}

constexpr const char* kFirstDate = "Wed, 21 Oct 2015 07:28:00 GMT";

INSTANTIATE_TEST_SUITE_P(
    Swaps, MtrSwapTest,
    ::testing::Values(
        SwapCase{"NewETag", {"--last-modified2", kFirstDate}, kSize},
        SwapCase{"NewLastModified", {"--etag2", "\"v1\""}, kSize},
        SwapCase{"NewSize", {"--etag2", "\"v1\"", "--last-modified2", kFirstDate}, kSize + 1000}),
    [](const ::testing::TestParamInfo<SwapCase>& p) { return p.param.name; });

// A partial file is continued only with bytes of the same version of the remote file.
TEST_F(MtrFaultTest, ResumeContinuesTheSameVersionAndRestartsForAnother) {
  struct Case {
    const char* etag;
    unsigned seed;
    bool resumes;
  };
  const Case cases[] = {{"\"v1\"", 7, true}, {"\"v2\"", 8, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.etag);
    testsupport::TempDir dir;
    out = dir / "out";
    {
      FaultServer first(data, dir / "first.log", {"--drop", "50000", "--etag", "\"v1\""});
      ASSERT_TRUE(first.ok());
      NotifyRecorder recorder;
      auto mtr = std::make_unique<CDownloadMTR>();
      ASSERT_TRUE(
          mtr->Download(RequestFor(first.Url("/stall/f.bin"), out, 2), recorder.Listener()));
      // Both workers are started and hold their 50,000 bytes.
      ASSERT_TRUE(WaitFor([&] {
        int started = 0;
        for (const auto& r : recorder.Records()) started += r.nKind == DNK_RANGE_DONE;
        return started >= 2 && mtr->GetCompletedSize() >= 100000;
      }));
      mtr.reset();
      ASSERT_EQ(recorder.Result(), DR_CANCELLED);
    }
    std::string second = dir / "second.bin";
    dltest::WriteRandomFile(second, kSize, c.seed);
    FaultServer server(second, dir / "second.log", {"--etag", c.etag});
    ASSERT_TRUE(server.ok());
    NotifyRecorder recorder;
    ASSERT_EQ(Run(server.Url("/ok/f.bin"), 2, recorder), DR_SUCCESS);
    EXPECT_TRUE(SameFiles(In("f.bin"), second));
    std::vector<std::string> requests = server.Requests();
    bool fromSaved = false, fromStart = false;
    for (const auto& r : requests) {
      fromSaved |= r.find("|bytes=50000-") != std::string::npos;
      fromStart |= r.find("|bytes=524288-") != std::string::npos;
    }
    EXPECT_EQ(fromSaved, c.resumes);
    EXPECT_EQ(fromStart, !c.resumes);
  }
}

// Samples a download's completed size at every progress notification, from the record (as
// the updater's controller takes it) and from the downloader, and on request; each sample is taken
// before the server's own count of sent body bytes is read, so a sample above that count has run
// ahead of the download.
class ProgressSampler : public DownloadListener {
 public:
  explicit ProgressSampler(std::string sentFile) : m_sentFile(std::move(sentFile)) {}
  void Sample(const CDownloadMTR& mtr) {
    // Engine threads and the test's thread sample at once: the lock orders the readings, so
    // a later sample never compares an earlier reading with a newer one.
    std::lock_guard<std::mutex> lock(m_lock);
    const int held = mtr.GetCompletedSize();
    const std::string text = testsupport::ReadFileBytes(m_sentFile);
    const long long sent = text.empty() ? 0 : std::stoll(text);
    if (held < 0) return;
    ++m_samples;
    if (held < m_last)
      m_faults.push_back("went back from " + std::to_string(m_last) + " to " +
                         std::to_string(held));
    if (held > sent)
      m_faults.push_back(std::to_string(held) + " held, " + std::to_string(sent) + " sent");
    m_last = std::max(m_last, held);
  }
  // The totals a record carries were taken when it was sent: never more than the server
  // had sent by the time it arrives, and always of the whole file. (Records of several
  // workers may arrive out of the order they were stamped in, so they are not compared with
  // each other.)
  void SampleRecord(const DownloadTotals& totals) {
    std::lock_guard<std::mutex> lock(m_lock);
    const std::string text = testsupport::ReadFileBytes(m_sentFile);
    const long long sent = text.empty() ? 0 : std::stoll(text);
    ++m_records;
    if (totals.nFileSize != kSize)
      m_faults.push_back("a record says the file has " + std::to_string(totals.nFileSize));
    if (totals.nCompletedSize > sent)
      m_faults.push_back("a record holds " + std::to_string(totals.nCompletedSize) + ", " +
                         std::to_string(sent) + " sent");
  }
  int Records() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_records;
  }
  bool Finished() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_result >= 0;
  }
  int Result() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_result;
  }
  int Samples() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_samples;
  }
  std::vector<std::string> Faults() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_faults;
  }

 private:
  void OnDownloadNotify(const _DownloadNotifyPara& record) override {
    if ((record.nKind == DNK_RANGE_DONE || record.nKind == DNK_RANGE_LENGTH) && record.pOwner) {
      SampleRecord(record.totals);
      Sample(*record.pOwner);
    } else if (record.nKind == DNK_FINISHED) {
      std::lock_guard<std::mutex> lock(m_lock);
      m_result = static_cast<int>(record.nValue);
    }
  }
  const std::string m_sentFile;
  mutable std::mutex m_lock;
  int m_last = 0;
  int m_samples = 0;
  int m_records = 0;
  int m_result = -1;
  std::vector<std::string> m_faults;
};

// The completed size is what the progress bars show. With a mirror whose later connections
// answer late, it never counts a range nobody has received yet, never goes back, and ends at
// the file's size.
TEST_F(MtrFaultTest, CompletedSizeFollowsTheBytesReallySentWhenLaterConnectionsStartLate) {
  const std::string sentFile = tmp / "sent.txt";
  FaultServer server(data, tmp / "requests.log",
                     {"--delay", "1.0", "--rate", "1048576", "--sent-file", sentFile});
  ASSERT_TRUE(server.ok());
  auto sampler = std::make_shared<ProgressSampler>(sentFile);
  CDownloadMTR mtr;
  ASSERT_TRUE(mtr.Download(RequestFor(server.Url("/latestart/f.bin"), out, 4), sampler));
  ASSERT_TRUE(WaitFor(
      [&] {
        sampler->Sample(mtr);
        return sampler->Finished();
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(sampler->Result(), DR_SUCCESS);
  std::vector<std::string> faults = sampler->Faults();
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first: " << faults[0];
  EXPECT_EQ(mtr.GetCompletedSize(), kSize);
  EXPECT_TRUE(SameFiles(In("f.bin"), data));
  EXPECT_GT(sampler->Samples(), 10);
  EXPECT_GT(sampler->Records(), 10);
}

}  // namespace
