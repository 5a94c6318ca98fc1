// quillon-tool fetch as an operator runs it: usage errors, a quiet download, Ctrl-C and a
// killed process, each followed by the same command again.
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/download_http.h"
#include "download/download_info.h"
#include "platform/fs.h"
#include "tests/download/test_servers.h"
#include "tests/support/test_support.h"

namespace {

using dltest::ChildProcess;
using dltest::Nginx;
using dltest::SameFiles;
using testsupport::BinPath;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::WaitFor;

class FetchToolTest : public testsupport::TempDirTest {
 protected:
  void StartNginx(const std::string& rate = "1m") {
    nginx = std::make_unique<Nginx>(tmp / "nginx", rate);
    ASSERT_TRUE(nginx->ok());
  }
  std::vector<std::string> Fetch(const std::string& url, const std::string& dir) const {
    return {BinPath("quillon-tool"), "fetch", url, "-n", "4", "-o", dir};
  }
  // Bytes nginx sent for every request in its log.
  long long SentTotal() const {
    long long sent = 0;
    for (const auto& l : nginx->AccessLog()) sent += atoll(l.substr(l.rfind(' ') + 1).c_str());
    return sent;
  }
  // Waits until the running download has saved its info at least once.
  static bool InfoSaved(const std::string& partial) {
    int count = 0;
    return ReadTaskCount(partial, &count) && count == 4;
  }
  static long long DoneIn(const std::string& partial) {
    std::vector<DownloadTask> tasks;
    if (!ReadTaskRecords(partial, 4, &tasks)) return -1;
    long long done = 0;
    for (const auto& t : tasks) done += t.nDone;
    return done;
  }
  std::unique_ptr<Nginx> nginx;
};

TEST_F(FetchToolTest, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"fetch"},
      {"fetch", "http://127.0.0.1:1/f", "-n", "0"},
      {"fetch", "http://127.0.0.1:1/f", "-n", "17"},
      {"fetch", "gopher://127.0.0.1:1/f"},
      {"fetch", "https://127.0.0.1:1/f", "--ca-file", "/nonexistent/ca.pem"},
      {"fetch", "http://127.0.0.1:1"},
      {"fetch", "http://127.0.0.1:1/f", "--password", "p"},
      {"fetch", "http://127.0.0.1:1/f", "--idle-timeout", "0"},
      {"fetch", "http://127.0.0.1:1/f", "--idle-timeout", "-1"},
      {"fetch", "http://127.0.0.1:1/f", "--idle-timeout", "soon"},
      {"fetch", "http://127.0.0.1:1/f", "--limit-rate", "fast"},
      {"fetch", "http://127.0.0.1:1/f", "--limit-rate", "-1M"},
      {"fetch", "http://127.0.0.1:1/f", "--limit-rate", "10KB"},
  };
  for (auto args : cases) {
    args.insert(args.begin(), BinPath("quillon-tool"));
    RunResult r = RunProgram(args);
    EXPECT_EQ(r.exitCode, 2) << args[2] << " " << r.err;
  }
}

TEST_F(FetchToolTest, FetchesQuietlyWhenNotOnATerminalAndFailsOnAMissingFile) {
  ASSERT_NO_FATAL_FAILURE(StartNginx());
  dltest::WriteRandomFile(nginx->www() + "/f.bin", 3 << 20, 21);
  RunResult ok = RunProgram(Fetch(nginx->Url("/f.bin"), tmp / "out/sub"));
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(ok.out, "");
  EXPECT_TRUE(SameFiles(tmp / "out/sub/f.bin", nginx->www() + "/f.bin"));

  RunResult missing = RunProgram(Fetch(nginx->Url("/none.bin"), tmp / "out"));
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_FALSE(platform::PathExists(tmp / "out/none.bin"));
}

// --limit-rate takes curl's and aria2c's rates; the download keeps to it, and a rate it cannot
// read is refused with what it should look like.
TEST_F(FetchToolTest, LimitRateHoldsTheDownloadToTheRate) {
  ASSERT_NO_FATAL_FAILURE(StartNginx());
  const int size = 384 * 1024;
  dltest::WriteRandomFile(nginx->www() + "/f.bin", size, 22);
  std::vector<std::string> args = Fetch(nginx->Url("/f.bin"), tmp / "out");
  args.insert(args.end(), {"--limit-rate", "128K"});
  const auto start = std::chrono::steady_clock::now();
  RunResult ok = RunProgram(args);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_TRUE(SameFiles(tmp / "out/f.bin", nginx->www() + "/f.bin"));
  // Three seconds at the limit, timed from outside the process: its start and the probe only
  // add time (more than a second under ThreadSanitizer on a loaded machine), so the rate seen
  // here says nothing about a limit kept too low, but it must never pass the limit by more
  // than the limiter's 5% (unlimited, this file takes milliseconds). The limiter's accuracy
  // both ways is measured inside the engine by the download tests, and the rate texts by the
  // launcher's unit tests.
  EXPECT_LE(size / seconds, 128.0 * 1024 * 1.05) << seconds;

  RunResult bad =
      RunProgram({BinPath("quillon-tool"), "fetch", nginx->Url("/f.bin"), "--limit-rate", "fast"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("RATE 'fast' is not a number of bytes per second"), std::string::npos)
      << bad.err;
}

// Over https with the operator's CA file; without it, or to a server that sends the download
// back to plain http, the command fails at once and says why.
TEST_F(FetchToolTest, FetchesOverHttpsAndPrintsWhyAServerIsRefused) {
  ASSERT_TRUE(dltest::MakeTestCertificates(tmp / "pki"));
  dltest::NginxTls tls{tmp / "pki/good.pem", tmp / "pki/good.key"};
  nginx = std::make_unique<Nginx>(tmp / "nginx", "1m", &tls);
  ASSERT_TRUE(nginx->ok());
  dltest::WriteRandomFile(nginx->www() + "/f.bin", 3 << 20, 26);
  std::vector<std::string> args = Fetch(nginx->TlsUrl("/f.bin"), tmp / "out");
  args.insert(args.end(), {"--ca-file", tmp / "pki/ca.pem"});
  RunResult ok = RunProgram(args);
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_TRUE(SameFiles(tmp / "out/f.bin", nginx->www() + "/f.bin"));

  RunResult untrusted = RunProgram(Fetch(nginx->TlsUrl("/f.bin"), tmp / "untrusted"));
  EXPECT_EQ(untrusted.exitCode, 1);
  EXPECT_NE(untrusted.err.find("failed: the certificate of 127.0.0.1 was refused: unable to get "
                               "local issuer certificate"),
            std::string::npos)
      << untrusted.err;

  args = Fetch(nginx->TlsUrl("/to-http/f.bin"), tmp / "down");
  args.insert(args.end(), {"--ca-file", tmp / "pki/ca.pem"});
  RunResult down = RunProgram(args);
  EXPECT_EQ(down.exitCode, 1);
  EXPECT_NE(down.err.find("leaving https; the redirect is refused"), std::string::npos)
      << down.err;
  EXPECT_FALSE(platform::PathExists(tmp / "untrusted/f.bin"));
  EXPECT_FALSE(platform::PathExists(tmp / "down/f.bin"));
}

TEST_F(FetchToolTest, InterruptLeavesAResumablePartialFileThatTheSameCommandCompletes) {
  ASSERT_NO_FATAL_FAILURE(StartNginx("1m"));
  const int size = 24 << 20;
  dltest::WriteRandomFile(nginx->www() + "/f.bin", size, 22);
  const std::string partial = tmp / "out/f.bin.~jqz~";
  ChildProcess fetch;
  ASSERT_TRUE(fetch.Start(Fetch(nginx->Url("/slow/f.bin"), tmp / "out"), tmp / "first.out"));
  ASSERT_TRUE(WaitFor([&] { return InfoSaved(partial); }, std::chrono::seconds(60)));
  fetch.Signal(SIGINT);
  EXPECT_EQ(fetch.Wait(30000), 1);
  ASSERT_EQ(platform::FileSize(partial), size + DownloadInfoSize(4));
  long long saved = DoneIn(partial);
  EXPECT_GT(saved, 0);
  EXPECT_LT(saved, size);
  EXPECT_FALSE(platform::PathExists(tmp / "out/f.bin"));

  ASSERT_TRUE(WaitFor([&] { return nginx->AccessLog().size() >= 5; }));
  nginx->ClearAccessLog();
  RunResult again = RunProgram(Fetch(nginx->Url("/slow/f.bin"), tmp / "out"));
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_TRUE(SameFiles(tmp / "out/f.bin", nginx->www() + "/f.bin"));
  EXPECT_FALSE(platform::PathExists(partial));
  // Written bytes were not fetched again: only the rest, the probe's first bytes and headers.
  EXPECT_LT(SentTotal(), size - saved + (1 << 20));
}

TEST_F(FetchToolTest, KilledDownloadRestartsFromItsLastSaveAndEndsByteIdentical) {
  ASSERT_NO_FATAL_FAILURE(StartNginx("1m"));
  const int size = 24 << 20;
  dltest::WriteRandomFile(nginx->www() + "/f.bin", size, 23);
  const std::string partial = tmp / "out/f.bin.~jqz~";
  ChildProcess fetch;
  ASSERT_TRUE(fetch.Start(Fetch(nginx->Url("/slow/f.bin"), tmp / "out"), tmp / "first.out"));
  ASSERT_TRUE(WaitFor([&] { return InfoSaved(partial); }, std::chrono::seconds(60)));
  fetch.Signal(SIGKILL);
  fetch.Wait(10000);
  long long saved = DoneIn(partial);
  EXPECT_GT(saved, 0);

  ASSERT_TRUE(WaitFor([&] { return nginx->AccessLog().size() >= 5; }));
  nginx->ClearAccessLog();
  RunResult again = RunProgram(Fetch(nginx->Url("/slow/f.bin"), tmp / "out"));
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_TRUE(SameFiles(tmp / "out/f.bin", nginx->www() + "/f.bin"));
  EXPECT_LT(SentTotal(), size - saved + (1 << 20));
}

TEST_F(FetchToolTest, IdleTimeOutEndsAFetchFromAServerThatNeverAnswers) {
  dltest::WriteRandomFile(tmp / "served.bin", 1000, 25);
  dltest::FaultServer server(tmp / "served.bin", tmp / "requests.log");
  ASSERT_TRUE(server.ok());
  ChildProcess fetch;
  ASSERT_TRUE(fetch.Start({BinPath("quillon-tool"), "fetch", server.Url("/silent/f.bin"), "-o",
                           tmp / "out", "--idle-timeout", "0.3"},
                          tmp / "fetch.out"));
  EXPECT_EQ(fetch.Wait(20000), 1);
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_FALSE(platform::PathExists(tmp / "out/f.bin"));
}

TEST_F(FetchToolTest, CredentialsAreSentButNeverTraced) {
  dltest::WriteRandomFile(tmp / "served.bin", 300000, 24);
  dltest::FaultServer server(tmp / "served.bin", tmp / "requests.log");
  ASSERT_TRUE(server.ok());
  RunResult r = RunProgram({BinPath("quillon-tool"), "--trace", tmp / "trace.txt", "fetch",
                            server.Url("/ok/f.bin"), "-n", "2", "-o", tmp / "out", "--user", "ann",
                            "--password", "s3cret-pw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(SameFiles(tmp / "out/f.bin", tmp / "served.bin"));
  std::string credentials;
  CDownloadHttp::Base64Encode("ann:s3cret-pw", credentials);
  std::vector<std::string> requests = server.Requests();
  ASSERT_GE(requests.size(), 3u);
  for (const auto& req : requests) {
    EXPECT_NE(req.find("Authorization: Basic " + credentials), std::string::npos) << req;
  }
  std::string trace = testsupport::ReadFileBytes(tmp / "trace.txt");
  EXPECT_NE(trace.find("Authorization: Basic ****"), std::string::npos);
  EXPECT_EQ(trace.find("s3cret-pw"), std::string::npos);
  EXPECT_EQ(trace.find(credentials), std::string::npos);
}

}  // namespace
