// The window's right-click menu for the running download, as a player uses it: quillon under
// Xvfb updates a game folder from nginx under a rate limit; the menu pauses and resumes the
// download and sets another limit, which the configuration keeps. Input is xdotool's; the
// menu is read from screenshots (kept in build*/test-artifacts/gtk).
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/download_info.h"
#include "tests/download/test_servers.h"
#include "tests/gtk/x_session.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::BinPath;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::WaitFor;
using testsupport::WriteFileBytes;
using xtest::Image;

// Menu entries in order, as the keyboard walks them (separators are skipped): About, the six
// limit choices, a seventh for a limit that is none of them, then pause or resume.
constexpr int kChoice512K = 3;
constexpr int kPauseOrResume = 8;

class DownloadMenuTest : public xtest::WindowSessionTest {
 protected:
  void SetUp() override {
    xtest::WindowSessionTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    m_game = tmp / "game";
    fs::create_directories(m_game + "/cvf/conf");
    m_nginx = std::make_unique<dltest::Nginx>(tmp / "nginx", "1m");
    ASSERT_TRUE(m_nginx->ok()) << ReadFileBytes(tmp / "nginx/error.log");
  }

  std::string Game(const std::string& name) const { return m_game + "/" + name; }
  std::string ConfigValue(const std::string& key) {
    return RunProgram(
               {BinPath("quillon-tool"), "config", "get", Game("cvf/conf/4258808854.conf"), key})
        .out;
  }
  Image Shot(const std::string& step) {
    const std::string dir = QUILLON_ARTIFACT_DIR;
    fs::create_directories(dir);
    return xtest::Screenshot(dir + "/DownloadMenuTest-" + step + ".png");
  }
  // Opens the menu with the right button on the window's background and waits until it shows
  // (the screen around the pointer changed); the shot with the menu.
  Image OpenMenu(const std::string& step) {
    const int x = m_geometry.x + 300, y = m_geometry.y + 152;
    xtest::MoveMouse(x, y);
    const Image before = Shot(step + "-before");
    xtest::Click(x, y, 3);
    Image shot;
    WaitFor(
        [&] {
          return xtest::CountDifferences(shot = Shot(step), x, y, before, x, y, 120, 120) > 1000;
        },
        10s);
    return shot;
  }
  // Walks down to the entry (0 the first) and takes it.
  void ChooseEntry(int entry) {
    std::vector<std::string> keys = {"key"};
    for (int i = 0; i <= entry; ++i) keys.push_back("Down");
    keys.push_back("Return");
    ASSERT_TRUE(xtest::Xdo(keys));
  }
  bool TraceHas(const std::string& text) { return Trace().find(text) != std::string::npos; }

  std::unique_ptr<dltest::Nginx> m_nginx;
  std::string m_game;
  xtest::Geometry m_geometry;
};

TEST_F(DownloadMenuTest, PauseResumeAndALimitTheConfigurationKeeps) {
  const std::string bytes = dltest::RandomBytes(1 << 20, 31);
  fs::create_directories(tmp / "stage");
  WriteFileBytes(tmp / "stage/big.bin", bytes);
  ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c",
                        "import sys, zipfile\n"
                        "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED)\n"
                        "z.write(sys.argv[2], 'big.bin')\n",
                        m_nginx->www() + "/p1.zip", tmp / "stage/big.bin"})
                .exitCode,
            0);
  WriteFileBytes(m_nginx->www() + "/update.txt",
                 "DispInfo>Quillon test server\r\n[1.0023]\r\n[1.0024]\r\n2-p1.zip\r\n");
  // 64 KiB/s: the megabyte takes sixteen seconds unless the menu raises the limit.
  WriteFileBytes(tmp / "config.txt",
                 "Ver=1.0023\nDownIp0=127.0.0.1:" + std::to_string(m_nginx->port()) +
                     "\nMaxDownloadRate=64\n");
  ASSERT_EQ(RunProgram({BinPath("quillon-tool"), "config", "encode", tmp / "config.txt",
                        Game("cvf/conf/4258808854.conf")})
                .exitCode,
            0);
  m_quillon = std::make_unique<dltest::ChildProcess>();
  ASSERT_TRUE(
      m_quillon->Start({"sh", "-c",
                        "cd \"$0\" && exec timeout -s KILL 150 \"$1\" --trace \"$2\" "
                        "2>\"$3\"",
                        m_game, BinPath("quillon"), tmp / "trace.log", tmp / "quillon.err"}));
  WaitFor([&] { return !xtest::VisibleWindows("Kesta").empty() || !m_quillon->Running(); }, 30s);
  std::vector<std::string> ids = xtest::VisibleWindows("Kesta");
  ASSERT_EQ(ids.size(), 1u) << Diagnostics();
  m_geometry = xtest::WindowGeometry(ids[0]);
  const std::string partial = Game("patch/p1.zip.~jqz~");
  ASSERT_TRUE(WaitFor([&] { return TraceHas("at most 65536 bytes/s"); }, 30s)) << Diagnostics();

  // Pause: the connections close, the partial file stays with its resume data.
  OpenMenu("menu-downloading");
  ChooseEntry(kPauseOrResume);
  ASSERT_TRUE(WaitFor([&] { return TraceHas("The download is paused"); }, 10s)) << Diagnostics();
  std::vector<DownloadTask> saved;
  ASSERT_TRUE(ReadTaskRecords(partial, 2, &saved)) << Diagnostics();
  long long savedDone = saved[0].nDone + saved[1].nDone;
  EXPECT_GT(savedDone, 0);
  EXPECT_FALSE(fs::exists(Game("big.bin")));

  // The menu now offers to resume; the limit from the configuration is marked. Kept for the
  // closing note of the change.
  OpenMenu("menu");
  ChooseEntry(kPauseOrResume);
  ASSERT_TRUE(WaitFor([&] { return TraceHas("The download resumes"); }, 10s)) << Diagnostics();

  // A faster limit from the menu, for this download at once and for later runs.
  OpenMenu("menu-resumed");
  ChooseEntry(kChoice512K);
  ASSERT_TRUE(WaitFor([&] { return TraceHas("Download rate limit: 524288 bytes/s"); }, 10s))
      << Diagnostics();
  EXPECT_EQ(ConfigValue("MaxDownloadRate"), "512\n");
  // Installed, and the version recorded after it.
  ASSERT_TRUE(WaitFor([&] { return ConfigValue("Ver") == "1.0024\n"; }, 30s)) << Diagnostics();
  EXPECT_EQ(ReadFileBytes(Game("big.bin")), bytes);
  // The resumed workers asked from where their ranges had been written to.
  long long resumedFrom = 0;
  for (const auto& line : m_nginx->AccessLog()) {
    for (const DownloadTask& t : saved) {
      if (line.find("\"bytes=" + std::to_string(t.nStart + t.nDone) + "-") != std::string::npos)
        ++resumedFrom;
    }
  }
  EXPECT_GE(resumedFrom, 2) << testing::PrintToString(m_nginx->AccessLog());
}

}  // namespace
