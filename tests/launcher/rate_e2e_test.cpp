// The download rate limit end to end: quillon-cli in a game folder, nginx serving the manifest
// and patches on loopback; the limit from the configuration or from --limit-rate holds for
// every patch download of the update. Each download is timed from the updater's own trace,
// read from a named pipe as it is written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/download/test_servers.h"
#include "tests/launcher/updater_e2e_fixture.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BinPath;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::WriteFileBytes;

class RateE2E : public e2etest::GameFolderE2E {
 protected:
  // A zip of one stored member, made by Python's zipfile.
  void PublishZip(const std::string& path, const std::string& member, const std::string& bytes) {
    fs::create_directories(tmp / "stage");
    fs::create_directories(fs::path(Www(path)).parent_path());
    WriteFileBytes(tmp / "stage/member", bytes);
    RunResult r = RunProgram({"/usr/bin/python3", "-c",
                              "import sys, zipfile\n"
                              "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED)\n"
                              "z.write(sys.argv[2], sys.argv[3])\n",
                              Www(path), tmp / "stage/member", member});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
};

// The trace lines of a run as they come, each with the time it came: the updater writes its
// trace into a named pipe that a thread of the test reads.
class TimedTrace {
 public:
  explicit TimedTrace(const std::string& fifo) : m_fifo(fifo) {
    mkfifo(fifo.c_str(), 0600);
    m_reader = std::thread([this] {
      FILE* in = fopen(m_fifo.c_str(), "r");
      if (in == nullptr) return;
      char line[4096];
      while (fgets(line, sizeof line, in) != nullptr) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.push_back({std::chrono::steady_clock::now(), line});
      }
      fclose(in);
    });
  }
  ~TimedTrace() {
    // A run that never opened the pipe: open it once, so the reader sees its end. (Without
    // a reader waiting this fails at once.)
    const int out = open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (out >= 0) close(out);
    m_reader.join();
  }
  struct Line {
    std::chrono::steady_clock::time_point at;
    std::string text;
  };
  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
  }

 private:
  std::string m_fifo;
  std::mutex m_lock;
  std::vector<Line> m_lines;
  std::thread m_reader;
};

// A rate limit, from the configuration or from --limit-rate, holds for every patch download of
// the update: each download, from its start to the installation that follows, runs at the
// limit.
TEST_F(RateE2E, LimitReachesEveryDownloadOfTheUpdate) {
  const double rate = 64 * 1024;
  struct Case {
    const char* config;
    std::vector<std::string> args;
  };
  const Case cases[] = {{"MaxDownloadRate=64\n", {}},
                        {"MaxDownloadRate=0\n", {"--limit-rate", "64K"}}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    ++round;
    WriteConfig("Ver=1.0023\nDownIp0=" + Server() + "\n" + c.config);
    std::map<std::string, long long> sizes;  // by the download's URL
    std::string lines;
    for (int i = 1; i <= 3; ++i) {
      const std::string path = "rate/r" + std::to_string(round) + "p" + std::to_string(i) + ".zip";
      PublishZip(path, "data/r" + std::to_string(i) + ".bin", dltest::RandomBytes(64 * 1024, i));
      sizes["http://" + Server() + "/" + path] = static_cast<long long>(fs::file_size(Www(path)));
      lines += std::to_string(i) + "-" + path + "\r\n";
    }
    WriteFileBytes(Www("update.txt"), "DispInfo>Quillon test server\r\n[1.0024]\r\n" + lines);
    std::vector<TimedTrace::Line> trace;
    {
      TimedTrace timed(tmp / ("trace" + std::to_string(round)));
      std::vector<std::string> argv = {"timeout",
                                       "-s",
                                       "KILL",
                                       "120",
                                       BinPath("quillon-cli"),
                                       "--trace",
                                       tmp / ("trace" + std::to_string(round))};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      RunResult r = RunProgram(argv, m_game);
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      trace = timed.Lines();
    }
    EXPECT_EQ(ReadFileBytes(Game("data/r3.bin")), dltest::RandomBytes(64 * 1024, 3));
    // A download starts with its limit's trace line and ends where the installation starts.
    int measuredDownloads = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
      const std::string& text = trace[i].text;
      const size_t mark = text.find(": at most 65536 bytes/s");
      if (mark == std::string::npos) continue;
      const std::string url = text.substr(0, mark);
      ASSERT_EQ(sizes.count(url), 1u) << text;
      size_t end = i + 1;
      while (end < trace.size() && trace[end].text.find("run: Downloading -> Installing") != 0)
        ++end;
      ASSERT_LT(end, trace.size());
      const double seconds = std::chrono::duration<double>(trace[end].at - trace[i].at).count();
      const double measured = sizes[url] / seconds;
      printf("      %s: %lld bytes at %.0f B/s (%+.1f%%)\n", url.c_str(), sizes[url], measured,
             (measured / rate - 1) * 100);
      EXPECT_NEAR(measured, rate, rate * 0.05) << url;
      ++measuredDownloads;
    }
    EXPECT_EQ(measuredDownloads, 3);
  }
}

}  // namespace
