// The download rate limit: the bucket on its own (fair shares, stop), and CDownloadMTR under a
// limit against nginx (HTTP, HTTPS) and vsftpd on loopback: the rate over a run, a limit
// changed while the download runs, and a download stopped and resumed under a limit.
//
// Rates are checked as ratios over whole runs or several seconds, never over one short
// interval; the limits are small so that sanitizer builds keep up.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "download/download_info.h"
#include "download/download_mtr.h"
#include "download/rate_limit.h"
#include "download/rate_meter.h"
#include "platform/event.h"
#include "platform/fs.h"
#include "tests/download/test_servers.h"
#include "tests/support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using dltest::Nginx;
using dltest::NginxTls;
using dltest::NotifyRecorder;
using dltest::RequestFor;
using dltest::SameFiles;
using testsupport::WaitFor;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(RateLimitTest, ConnectionsShareTheLimitFairlyAndTogetherKeepIt) {
  const int64_t rate = 400 * 1024;
  CRateLimit limit;
  limit.SetRate(rate);
  platform::Event stop(true, false);
  const int threads = 8;
  std::vector<std::atomic<long long>> taken(threads);
  std::atomic<bool> running{true};
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&, i] {
      // Connections that ask for different amounts, all more than one grant (as receives of
      // a range ask), get equal shares.
      const int want = 20000 + 4096 * i;
      while (running.load()) taken[i] += limit.Acquire(want, stop);
    });
  }
  ASSERT_TRUE(WaitFor([&] { return SecondsSince(start) >= 3.0; }, std::chrono::seconds(10)));
  long long total = 0;
  for (auto& t : taken) total += t.load();
  const double elapsed = SecondsSince(start);
  running = false;
  stop.Set();
  limit.Wake();
  for (auto& t : pool) t.join();
  // The bucket starts empty: what was granted is the limit times the time, plus at most one
  // grant per connection taken at the end.
  EXPECT_NEAR(total / elapsed, static_cast<double>(rate), rate * 0.05);
  for (int i = 0; i < threads; ++i) {
    EXPECT_NEAR(static_cast<double>(taken[i].load()), total / double(threads),
                total / double(threads) * 0.15)
        << "connection " << i;
  }
}

TEST(RateLimitTest, StopOrLiftingTheLimitEndsAWaitAtOnce) {
  for (bool lift : {false, true}) {
    SCOPED_TRACE(lift ? "lifted" : "stopped");
    CRateLimit limit;
    limit.SetRate(600);  // one minimal grant a second: the second Acquire waits
    platform::Event stop(true, false);
    std::atomic<int> got{-1};
    EXPECT_EQ(limit.Acquire(100000, stop), CRateLimit::kMinGrant);
    std::thread waiter([&] { got = limit.Acquire(100000, stop); });
    const Clock::time_point asked = Clock::now();
    if (lift) {
      limit.SetRate(0);
    } else {
      stop.Set();
      limit.Wake();
    }
    waiter.join();
    EXPECT_LT(SecondsSince(asked), 0.5);
    EXPECT_EQ(got.load(), lift ? 100000 : 0);
  }
  CRateLimit none;
  platform::Event stop(true, false);
  EXPECT_EQ(none.Acquire(12345, stop), 12345);
}

TEST(RateTextTest, NumbersWithKOrMAsCurlAndAria2cTakeThem) {
  const struct {
    const char* text;
    bool ok;
    int64_t rate;
  } cases[] = {
      {"0", true, 0},           {"65536", true, 65536}, {"500K", true, 512000},
      {"500k", true, 512000},   {"2M", true, 2097152},  {"1.5M", true, 1572864},
      {"1G", true, 1073741824}, {"0.5K", true, 512},    {"", false, 0},
      {"K", false, 0},          {"-5", false, 0},       {"+5", false, 0},
      {"10X", false, 0},        {"10 K", false, 0},     {"10KB", false, 0},
      {"0.1", false, 0},  // less than a byte a second
      {"2048G", false, 0},      {"1e6", false, 0},
  };
  for (const auto& c : cases) {
    int64_t rate = -7;
    EXPECT_EQ(ParseRateText(c.text, &rate), c.ok) << c.text;
    EXPECT_EQ(rate, c.ok ? c.rate : -7) << c.text;
  }
}

TEST(RateMeterTest, BytesPerSecondOverTheLastSeconds) {
  CRateMeter meter;
  EXPECT_EQ(meter.Rate(), -1);
  meter.Add(0xFFFFFF00u, 0);  // across the wrap of the 32-bit tick
  meter.Add(0xFFFFFF00u + 500, 50000);
  EXPECT_EQ(meter.Rate(), -1);  // half a second says nothing yet
  for (uint32_t ms = 1000; ms <= 6000; ms += 500)
    meter.Add(0xFFFFFF00u + ms, static_cast<int64_t>(ms) * 100);
  EXPECT_EQ(meter.Rate(), 100000);
  // The rate drops to a quarter: after the window has passed, only the new rate counts.
  int64_t bytes = 600000;
  for (uint32_t ms = 6500; ms <= 10000; ms += 500) meter.Add(0xFFFFFF00u + ms, bytes += 12500);
  EXPECT_EQ(meter.Rate(), 25000);
  meter.Add(0xFFFFFF00u + 10500, 10);  // another download: counted anew
  EXPECT_EQ(meter.Rate(), -1);
}

// A whole download under a limit, timed from the request to DNK_FINISHED.
struct TimedRun {
  int result = -1;
  double seconds = 0;
};

TimedRun RunLimited(const std::string& url, const std::string& dir, int threads, int64_t rate,
                    const std::string& caFile = "") {
  NotifyRecorder recorder;
  CDownloadMTR mtr;
  DownloadRequest request = RequestFor(url, dir, threads);
  request.strCaFile = caFile;
  request.nRateLimit = rate;
  TimedRun run;
  const Clock::time_point start = Clock::now();
  if (!mtr.Download(request, recorder.Listener())) return run;
  WaitFor([&] { return recorder.Finished(); }, std::chrono::seconds(120));
  run.seconds = SecondsSince(start);
  run.result = recorder.Result();
  return run;
}

class MtrRateTest : public testsupport::TempDirTest {
 protected:
  static constexpr int64_t kRate = 256 * 1024;
  // Six seconds at the limit. Timed from the request, the probe and the connections' set-up
  // count too: they are paid back by the bucket (tokens gather while nothing can be received
  // yet) up to half a second, but a stall beyond that on a slow, busy machine cost a
  // three-second run five per cent.
  static constexpr int kSize = 6 * 256 * 1024;

  void StartNginx() {
    ASSERT_TRUE(dltest::MakeTestCertificates(tmp / "pki"));
    NginxTls tls{tmp / "pki/good.pem", tmp / "pki/good.key"};
    nginx = std::make_unique<Nginx>(tmp / "nginx", "1m", &tls);
    ASSERT_TRUE(nginx->ok()) << testsupport::ReadFileBytes(tmp / "nginx/error.log");
  }
  std::string Served(const std::string& name) const { return nginx->www() + "/" + name; }
  void ExpectRate(const TimedRun& run, int64_t rate) const {
    ASSERT_EQ(run.result, DR_SUCCESS);
    const double measured = kSize / run.seconds;
    RecordProperty("bytes_per_second", std::to_string(static_cast<long long>(measured)));
    printf("      measured %.0f B/s against %lld B/s (%+.1f%%)\n", measured,
           static_cast<long long>(rate), (measured / rate - 1) * 100);
    EXPECT_NEAR(measured, static_cast<double>(rate), rate * 0.05);
  }
  std::unique_ptr<Nginx> nginx;
};

TEST_F(MtrRateTest, HttpAndHttpsKeepTheLimitWithOneFourAndSixteenConnections) {
  StartNginx();
  dltest::WriteRandomFile(Served("f.bin"), kSize, 5);
  for (bool tls : {false, true}) {
    for (int threads : {1, 4, 16}) {
      SCOPED_TRACE(std::string(tls ? "https " : "http ") + std::to_string(threads));
      printf("    %s, %d connections\n", tls ? "https" : "http", threads);
      const std::string dir = tmp / ("out-" + std::to_string(tls) + std::to_string(threads));
      const std::string url = tls ? nginx->TlsUrl("/f.bin") : nginx->Url("/f.bin");
      ExpectRate(RunLimited(url, dir, threads, kRate, tmp / "pki/ca.pem"), kRate);
      EXPECT_TRUE(SameFiles(dir + "/f.bin", Served("f.bin")));
    }
  }
}

TEST_F(MtrRateTest, FtpKeepsTheLimitWithOneAndFourConnections) {
  // vsftpd starts its anonymous sessions as the "ftp" user: only root can run it.
  if (geteuid() != 0) GTEST_SKIP() << "vsftpd needs root";
  dltest::Vsftpd ftp(tmp / "ftp");
  ASSERT_TRUE(ftp.ok());
  dltest::WriteRandomFile(ftp.www() + "/f.bin", kSize, 6);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    printf("    ftp, %d connections\n", threads);
    const std::string dir = tmp / ("ftp-out" + std::to_string(threads));
    ExpectRate(RunLimited(ftp.Url("/f.bin"), dir, threads, kRate), kRate);
    EXPECT_TRUE(SameFiles(dir + "/f.bin", ftp.www() + "/f.bin"));
  }
}

// The bytes received so far (written or held in memory), sampled once the given time since
// start has come.
int CompletedAt(const CDownloadMTR& mtr, Clock::time_point start, double seconds) {
  EXPECT_TRUE(WaitFor([&] { return SecondsSince(start) >= seconds; }, std::chrono::seconds(30)));
  return mtr.GetCompletedSize();
}

TEST_F(MtrRateTest, AChangedLimitHoldsFromWithinASecondOfTheChange) {
  StartNginx();
  const int size = 4 << 20;
  dltest::WriteRandomFile(Served("g.bin"), size, 7);
  NotifyRecorder recorder;
  CDownloadMTR mtr;
  const std::string dir = tmp / "out";
  DownloadRequest request = RequestFor(nginx->Url("/g.bin"), dir, 4);
  request.nRateLimit = 512 * 1024;
  ASSERT_TRUE(mtr.Download(request, recorder.Listener()));
  // Down to a quarter, then up again: from one second after each change, two seconds of the
  // download run at the new limit.
  Clock::time_point changed = Clock::now();
  for (int64_t rate : {128 * 1024, 384 * 1024}) {
    WaitFor([&] { return SecondsSince(changed) >= 1.5; }, std::chrono::seconds(5));
    mtr.ChangeRateLimit(rate);
    changed = Clock::now();
    const int from = CompletedAt(mtr, changed, 1.0);
    const int to = CompletedAt(mtr, changed, 3.0);
    const double measured = (to - from) / 2.0;
    printf("      after a change to %lld B/s: %.0f B/s (%+.1f%%)\n", static_cast<long long>(rate),
           measured, (measured / rate - 1) * 100);
    EXPECT_NEAR(measured, static_cast<double>(rate), rate * 0.05);
  }
  EXPECT_FALSE(recorder.Finished());
  // Without a limit the rest comes at once.
  mtr.ChangeRateLimit(0);
  ASSERT_TRUE(WaitFor([&] { return recorder.Finished(); }, std::chrono::seconds(60)));
  EXPECT_EQ(recorder.Result(), DR_SUCCESS);
  EXPECT_TRUE(SameFiles(dir + "/g.bin", Served("g.bin")));
}

struct Logged {
  std::string range;
  long long sent = 0;
};

std::vector<Logged> ParseAccessLog(const std::vector<std::string>& lines) {
  std::vector<Logged> out;
  for (const auto& l : lines) {
    size_t q1 = l.find('"'), q2 = l.find('"', q1 + 1);
    if (q1 == std::string::npos || q2 == std::string::npos) continue;
    out.push_back(Logged{l.substr(q1 + 1, q2 - q1 - 1), atoll(l.substr(l.rfind(' ') + 1).c_str())});
  }
  return out;
}

// What nginx sent to a worker: its answers to ranges with an end. The probe asks from 0 to
// the end of the file and closes after the header; nginx counts as sent what it put into the
// socket's buffers meanwhile.
long long Worker(const Logged& e) {
  return e.range.rfind("bytes=", 0) == 0 && e.range.back() != '-' ? e.sent : 0;
}

// Stopping a limited download and starting it again (what the window's pause and resume do)
// ends with the server's file, each connection asking from where its range was written to.
TEST_F(MtrRateTest, PausedAndResumedUnderALimitEndsByteIdenticalAndFetchesNoByteTwice) {
  StartNginx();
  const int size = 2 << 20;
  dltest::WriteRandomFile(Served("p.bin"), size, 8);
  const std::string dir = tmp / "out";
  const std::string url = nginx->Url("/p.bin");
  {
    NotifyRecorder recorder;
    auto mtr = std::make_unique<CDownloadMTR>();
    DownloadRequest request = RequestFor(url, dir, 4);
    request.nRateLimit = kRate;
    ASSERT_TRUE(mtr->Download(request, recorder.Listener()));
    // A quarter of the file, two seconds in.
    ASSERT_TRUE(
        WaitFor([&] { return mtr->GetCompletedSize() >= size / 4; }, std::chrono::seconds(30)));
    mtr.reset();  // pause
    EXPECT_EQ(recorder.Result(), DR_CANCELLED);
  }
  std::vector<DownloadTask> saved;
  ASSERT_TRUE(ReadTaskRecords(dir + "/p.bin.~jqz~", 4, &saved));
  long long savedDone = 0;
  for (const DownloadTask& t : saved) savedDone += t.nDone;
  ASSERT_GE(savedDone, size / 4);
  ASSERT_LT(savedDone, size);
  ASSERT_TRUE(WaitFor([&] { return nginx->AccessLog().size() >= 5; }));
  long long sentBefore = 0;
  for (const auto& e : ParseAccessLog(nginx->AccessLog())) sentBefore += Worker(e);
  nginx->ClearAccessLog();

  const TimedRun resumed = RunLimited(url, dir, 4, kRate);  // resume
  ASSERT_EQ(resumed.result, DR_SUCCESS);
  EXPECT_TRUE(SameFiles(dir + "/p.bin", Served("p.bin")));
  ASSERT_TRUE(WaitFor([&] { return nginx->AccessLog().size() >= 5; }));
  const std::vector<Logged> log = ParseAccessLog(nginx->AccessLog());
  long long sentAfter = 0;
  for (const auto& e : log) sentAfter += Worker(e);
  for (const DownloadTask& t : saved) {
    const std::string from = "bytes=" + std::to_string(t.nStart + t.nDone) + "-" +
                             std::to_string(t.nStart + t.nLength - 1);
    bool asked = false;
    for (const auto& e : log) asked |= e.range == from;
    EXPECT_TRUE(asked) << from;
  }
  printf(
      "      sent to the workers before the pause %lld, after %lld; file %d, written before "
      "%lld\n",
      sentBefore, sentAfter, size, savedDone);
  // After the resume the server sends the rest of the file and the headers: nothing written
  // before the pause is asked for or sent again. (What the server had put into the TCP
  // buffers when the connections closed was counted as sent before the pause; nothing can
  // take that back.)
  EXPECT_GE(sentAfter, size - savedDone);
  EXPECT_LE(sentAfter, size - savedDone + 4 * 1024);
}

}  // namespace
