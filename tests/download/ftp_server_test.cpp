// CDownloadMTR and quillon-tool fetch against a real FTP server (pyftpdlib) on loopback:
// anonymous and named logins, passive data connections, several threads, resume after an
// interruption, and a server that does not know REST.
#include <sys/stat.h>
#include <algorithm>
#include <csignal>
#include <functional>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/download_info.h"
#include "download/download_mtr.h"
#include "platform/fs.h"
#include "tests/download/test_servers.h"
#include "tests/support/test_support.h"

namespace {

using dltest::ChildProcess;
using dltest::NotifyRecorder;
using dltest::RequestFor;
using dltest::SameFiles;
using testsupport::BinPath;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::WaitFor;

// tests/servers/ftp_server.py serving root, with the user "bob" / "pw-of-bob" beside
// anonymous.
class PyFtpd {
 public:
  // Starts the Python server and reads its port from the first line it prints, waiting up to 15000
  // ms; if the start fails, m_port stays 0 and ok() reports false.
  PyFtpd(const std::string& root, const std::string& log, const std::vector<std::string>& extra)
      : m_log(log) {
    std::vector<std::string> argv = {
        "/usr/bin/python3", std::string(QUILLON_SOURCE_DIR) + "/tests/servers/ftp_server.py",
        "--root",           root,
        "--log",            log,
        "--user",           "bob",
        "--password",       "pw-of-bob",
        "--lifetime",       "240"};
    // Test-specific options come after the fixed ones, for example {"--rate", "262144"} or
    // {"--no-rest"}.
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!m_process.Start(argv)) return;
    // atoi gives 0 for an empty or non-numeric line, so a server that printed no port also leaves
    // ok() false.
    m_port = atoi(m_process.ReadLine(15000).c_str());
  }
  bool ok() const { return m_port != 0; }
  std::string Url(const std::string& path) const {
    return "ftp://127.0.0.1:" + std::to_string(m_port) + path;
  }
  // Splits the command log into lines. A final newline adds no empty line, because the loop stops
  // once at reaches the end: "USER a\nPASS b\n" gives two lines, and an empty log gives none.
  std::vector<std::string> Commands() const {
    std::vector<std::string> lines;
    std::string text = testsupport::ReadFileBytes(m_log);
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
  // Empties the log so that a later Commands() counts only what came after; tests call it before
  // each download they inspect.
  void ClearCommands() const { testsupport::WriteFileBytes(m_log, ""); }

 private:
  std::string m_log;
  int m_port = 0;
  ChildProcess m_process;
};

class FtpServerTest : public testsupport::TempDirTest {
 protected:
  void StartServer(const std::vector<std::string>& extra = {}) {
    // The directory the server serves; Served() names files inside it.
    mkdir((tmp / "root").c_str(), 0755);
    server = std::make_unique<PyFtpd>(tmp / "root", tmp / "commands.log", extra);
    // A failed ASSERT here only returns from StartServer, so each test wraps the call in
    // ASSERT_NO_FATAL_FAILURE to stop itself too.
    ASSERT_TRUE(server->ok());
  }
  std::string Served(const std::string& name) const { return tmp / ("root/" + name); }
  // The listing shows minutes of local time; that is the time a finished file carries.
  static time_t ListedTime(const std::string& path) {
    time_t t = platform::FileModifiedTime(path);
    // Drops the seconds: 1000000123 has remainder 43 modulo 60 and becomes 1000000080.
    return t - t % 60;
  }
  std::unique_ptr<PyFtpd> server;
};

// result stays -1 when no finish notification arrived (not started, stopped by stopWhen, or timed
// out); written stays -1 only when Download refused to start.
struct RunOutcome {
  int result = -1;
  int written = -1;
};

// Starts one download and waits up to 120 s for it to finish or for stopWhen to return true. The
// written size is read while mtr still exists; leaving the function destroys mtr, which cancels an
// unfinished run.
RunOutcome Download(const std::string& url, const std::string& dir, int threads, const char* user,
                    const char* password, NotifyRecorder& recorder,
                    const std::function<bool(CDownloadMTR&)>& stopWhen = nullptr) {
  RunOutcome run;
  CDownloadMTR mtr;
  DownloadRequest request = RequestFor(url, dir, threads);
  request.SetAccount(user, password);
  // A refused start returns both fields as -1.
  if (!mtr.Download(request, recorder.Listener())) return run;
  WaitFor([&] { return recorder.Finished() || (stopWhen && stopWhen(mtr)); },
          std::chrono::seconds(120));
  run.written = mtr.GetWrittenSize();
  if (!recorder.Finished()) return run;  // deleting the downloader cancels it
  run.result = recorder.Result();
  return run;
}

// Counts log lines that begin with prefix. compare(0, n, prefix) looks at most at n characters, so
// a line shorter than the prefix cannot match; "RETR" also matches "RETR /f.bin".
int Commands(const std::vector<std::string>& log, const std::string& prefix) {
  int n = 0;
  for (const auto& line : log) n += line.compare(0, prefix.size(), prefix) == 0;
  return n;
}

TEST_F(FtpServerTest, FilesOfSeveralSizesAreByteIdenticalWithOneAndEightThreads) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  struct Account {
    const char* user;
    const char* password;
    const char* login;
  };
  const std::vector<Account> accounts = {{nullptr, nullptr, "USER anonymous"},
                                         {"bob", "pw-of-bob", "USER bob"}};
  // The sizes sit just past round values (one byte past 4096, 7 past 1 MiB, 3 past 9 MiB), so the
  // last range never ends on a round boundary.
  const std::vector<int> sizes = {1, 4097, (1 << 20) + 7, (9 << 20) + 3};
  int n = 0;
  for (int size : sizes) {
    std::string name = "f" + std::to_string(size) + ".bin";
    // The size also serves as the random seed, so each file has different content.
    dltest::WriteRandomFile(Served(name), static_cast<size_t>(size), static_cast<unsigned>(size));
    for (int threads : {1, 8}) {
      for (const Account& account : accounts) {
        SCOPED_TRACE(name + " threads " + std::to_string(threads) + " " + account.login);
        server->ClearCommands();
        // Each run gets a fresh directory, so no run finds an earlier finished file, which would
        // be skipped instead of fetched.
        std::string dir = tmp / ("out" + std::to_string(n++));
        NotifyRecorder recorder;
        RunOutcome run = Download(server->Url("/" + name), dir, threads, account.user,
                                  account.password, recorder);
        ASSERT_EQ(run.result, DR_SUCCESS);
        EXPECT_TRUE(SameFiles(dir + "/" + name, Served(name)));
        // After success no partial file with the .~jqz~ suffix remains.
        EXPECT_FALSE(platform::PathExists(dir + "/" + name + ".~jqz~"));
        EXPECT_EQ(platform::FileModifiedTime(dir + "/" + name), ListedTime(Served(name)));
        EXPECT_EQ(run.written, size);
        std::vector<std::string> log = server->Commands();
        EXPECT_EQ(Commands(log, "LIST /" + name), 1);
        // Rebalancing may hand a worker a second range: at least one RETR per worker used.
        EXPECT_GE(Commands(log, "RETR /" + name), std::min(threads, size / 102400 + 1));
        // Each USER command in the log is this account's login, anonymous or bob.
        EXPECT_EQ(Commands(log, "USER "), Commands(log, account.login));
      }
    }
  }
}

TEST_F(FtpServerTest, AFinishedFileWithTheListedSizeAndTimeIsNotFetchedAgain) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  dltest::WriteRandomFile(Served("f.bin"), 300000, 5);
  {
    NotifyRecorder recorder;
    ASSERT_EQ(Download(server->Url("/f.bin"), tmp / "out", 4, nullptr, nullptr, recorder).result,
              DR_SUCCESS);
  }
  server->ClearCommands();
  NotifyRecorder recorder;
  RunOutcome again = Download(server->Url("/f.bin"), tmp / "out", 4, nullptr, nullptr, recorder);
  EXPECT_EQ(again.result, DR_SUCCESS);
  // A second run over the finished file writes nothing and sends no RETR.
  EXPECT_EQ(again.written, 0);
  EXPECT_EQ(Commands(server->Commands(), "RETR"), 0);
  EXPECT_TRUE(SameFiles(tmp / "out/f.bin", Served("f.bin")));
}

TEST_F(FtpServerTest, InterruptedDownloadResumesWithoutFetchingWrittenBytesAgain) {
  // 256 KiB/s per data connection (after a first second's worth): slow enough to stop it
  // half-way.
  ASSERT_NO_FATAL_FAILURE(StartServer({"--rate", "262144"}));
  const int size = 6 << 20;
  dltest::WriteRandomFile(Served("f.bin"), size, 7);
  const std::string partial = tmp / "out/f.bin.~jqz~";
  {
    NotifyRecorder recorder;
    RunOutcome first =
        Download(server->Url("/f.bin"), tmp / "out", 4, nullptr, nullptr, recorder,
                 [](CDownloadMTR& mtr) { return mtr.GetWrittenSize() >= (1 << 20); });
    // A result of -1 means the recorder had not finished when the wait ended.
    ASSERT_EQ(first.result, -1) << "finished before it could be interrupted";
    ASSERT_TRUE(WaitFor([&] { return recorder.Finished(); }));
    EXPECT_EQ(recorder.Result(), DR_CANCELLED);
  }
  // The partial file holds the whole file's bytes plus DownloadInfoSize(4) bytes of task records
  // for the 4 workers.
  ASSERT_EQ(platform::FileSize(partial), size + DownloadInfoSize(4));
  std::vector<DownloadTask> tasks;
  ASSERT_TRUE(ReadTaskRecords(partial, 4, &tasks));
  long long saved = 0;
  for (const auto& t : tasks) saved += t.nDone;
  EXPECT_GE(saved, 1 << 20);

  server->ClearCommands();
  NotifyRecorder recorder;
  RunOutcome second = Download(server->Url("/f.bin"), tmp / "out", 4, nullptr, nullptr, recorder);
  ASSERT_EQ(second.result, DR_SUCCESS);
  EXPECT_TRUE(SameFiles(tmp / "out/f.bin", Served("f.bin")));
  // The second run writes exactly the bytes the saved records do not cover.
  EXPECT_EQ(second.written, size - saved);
  // Every worker asked for the rest of its saved range.
  std::vector<std::string> log = server->Commands();
  for (const auto& t : tasks) {
    // Finished ranges need no REST. An unfinished range asks for nStart + nDone: a range starting
    // at 1572864 with 300000 done sends "REST 1872864".
    if (t.nDone < t.nLength) {
      EXPECT_GE(Commands(log, "REST " + std::to_string(t.nStart + t.nDone)), 1) << t.nStart;
    }
  }
}

TEST_F(FtpServerTest, ServerWithoutRestGetsOneWorkerForTheWholeFile) {
  ASSERT_NO_FATAL_FAILURE(StartServer({"--no-rest"}));
  const int size = (3 << 20) + 11;
  dltest::WriteRandomFile(Served("f.bin"), size, 9);
  NotifyRecorder recorder;
  RunOutcome run = Download(server->Url("/f.bin"), tmp / "out", 8, nullptr, nullptr, recorder);
  ASSERT_EQ(run.result, DR_SUCCESS);
  EXPECT_TRUE(SameFiles(tmp / "out/f.bin", Served("f.bin")));
  std::vector<std::string> log = server->Commands();
  // Exactly one REST 0 and one RETR: a single worker fetches the whole file, although 8 threads
  // were asked for.
  EXPECT_EQ(Commands(log, "REST 0"), 1);
  EXPECT_EQ(Commands(log, "RETR /f.bin"), 1);
  // Every range-length notification names worker 0 and the whole size.
  for (const auto& r : recorder.Records()) {
    if (r.nKind == DNK_RANGE_LENGTH) {
      EXPECT_EQ(r.nIndex, 0);
      EXPECT_EQ(r.nValue, size);
    }
  }
}

TEST_F(FtpServerTest, RefusedLoginAndMissingFileFailAtTheProbe) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  dltest::WriteRandomFile(Served("f.bin"), 1000, 3);
  struct Case {
    const char* name;
    std::string path;
    const char* user;
    const char* password;
  };
  // Two refused logins and a missing file. Each must fail before any RETR, so no output file
  // appears.
  const std::vector<Case> cases = {{"wrong password", "/f.bin", "bob", "not-it"},
                                   {"unknown user", "/f.bin", "eve", "x"},
                                   {"missing file", "/none.bin", nullptr, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->ClearCommands();
    NotifyRecorder recorder;
    RunOutcome run = Download(server->Url(c.path), tmp / "out", 4, c.user, c.password, recorder);
    EXPECT_EQ(run.result, DR_FAILED);
    EXPECT_EQ(Commands(server->Commands(), "RETR"), 0);
  }
  EXPECT_FALSE(platform::PathExists(tmp / "out/f.bin"));
}

// ---- quillon-tool fetch ----------------------------------------------------------------

TEST_F(FtpServerTest, ToolFetchesWithEightThreadsAndResumesAfterAnInterrupt) {
  // With the rate limit, the 12 MiB fetch is still running when the interrupt comes.
  ASSERT_NO_FATAL_FAILURE(StartServer({"--rate", "262144"}));
  const int size = 12 << 20;
  dltest::WriteRandomFile(Served("f.bin"), size, 11);
  const std::string partial = tmp / "out/f.bin.~jqz~";
  const std::vector<std::string> fetch = {BinPath("quillon-tool"), "fetch", server->Url("/f.bin"),
                                          "-n", "8", "-o", tmp / "out"};
  ChildProcess first;
  ASSERT_TRUE(first.Start(fetch, tmp / "first.out"));
  // The download info is saved every few seconds while the workers run.
  ASSERT_TRUE(WaitFor(
      [&] {
        int count = 0;
        // Waits until the partial file holds records for all 8 workers; only then is there
        // something to resume.
        return ReadTaskCount(partial, &count) && count == 8;
      },
      std::chrono::seconds(60)));
  // After SIGINT the tool is expected to exit with code 1 and leave the partial file behind.
  first.Signal(SIGINT);
  EXPECT_EQ(first.Wait(30000), 1);
  std::vector<DownloadTask> tasks;
  ASSERT_TRUE(ReadTaskRecords(partial, 8, &tasks));
  long long saved = 0;
  for (const auto& t : tasks) saved += t.nDone;
  EXPECT_GT(saved, 0);
  // The saved progress lies strictly between nothing and the whole file.
  EXPECT_LT(saved, size);

  server->ClearCommands();
  RunResult again = RunProgram(fetch);
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_TRUE(SameFiles(tmp / "out/f.bin", Served("f.bin")));
  // A completed fetch removes the partial file.
  EXPECT_FALSE(platform::PathExists(partial));
  int resumed = 0;
  for (const auto& t : tasks) {
    // Only ranges that were started but not finished resume with REST; the test needs at least one
    // such REST in the log.
    if (t.nDone > 0 && t.nDone < t.nLength)
      resumed += Commands(server->Commands(), "REST " + std::to_string(t.nStart + t.nDone));
  }
  EXPECT_GT(resumed, 0);
}

TEST_F(FtpServerTest, ToolLogsInAsTheGivenUserAndNeverTracesThePassword) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  dltest::WriteRandomFile(Served("f.bin"), 200000, 13);
  RunResult r = RunProgram({BinPath("quillon-tool"), "--trace", tmp / "trace.txt", "fetch",
                            server->Url("/f.bin"), "-n", "2", "-o", tmp / "out", "--user", "bob",
                            "--password", "pw-of-bob"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(SameFiles(tmp / "out/f.bin", Served("f.bin")));
  // With -n 2, the log shows at least two logins as bob.
  EXPECT_GE(Commands(server->Commands(), "USER bob"), 2);
  std::string trace = testsupport::ReadFileBytes(tmp / "trace.txt");
  // The trace shows the PASS command masked, and the password text appears nowhere in it.
  EXPECT_NE(trace.find("PASS ****"), std::string::npos);
  EXPECT_EQ(trace.find("pw-of-bob"), std::string::npos);
}

}  // namespace
