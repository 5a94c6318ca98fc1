// The window's repair as a player uses it: the right-click menu's repair item checks the game's
// files, a box names the damage and the size a repair fetches and asks; agreed to, the repair
// runs and a box says so. quillon under Xvfb, the release served by nginx on loopback.
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "tests/download/test_servers.h"
#include "tests/gtk/x_session.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::BinPath;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::WaitFor;

// The title of the repair's boxes: 修复客户端
constexpr char kRepairTitle[] = "修复客户端";

class RepairWindowTest : public xtest::WindowSessionTest {
 protected:
  void SetUp() override {
    xtest::WindowSessionTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    m_nginx = std::make_unique<dltest::Nginx>(tmp / "nginx");
    ASSERT_TRUE(m_nginx->ok()) << ReadFileBytes(tmp / "nginx/error.log");
  }
  void Shot(const std::string& step) {
    const std::string dir = QUILLON_ARTIFACT_DIR;
    fs::create_directories(dir);
    xtest::Screenshot(dir + "/RepairWindowTest-" + step + ".png");
  }

  std::unique_ptr<dltest::Nginx> m_nginx;
};

TEST_F(RepairWindowTest, TheMenuItemShowsTheSizeAsksAndRepairs) {
  const std::string tree = tmp / "v1", game = tmp / "game";
  const std::string big = dltest::RandomBytes(300000, 7);
  testsupport::PutFile(tree + "/a.txt", "alpha\n");
  testsupport::PutFile(tree + "/data/big.bin", big);
  const std::string server = "127.0.0.1:" + std::to_string(m_nginx->port());
  RunResult published =
      RunProgram({BinPath("quillon-tool"), "publish", "--base", tree, "--version", "1.0023",
                  "--root", m_nginx->www(), "--info", "test", "--mirror", server});
  ASSERT_EQ(published.exitCode, 0) << published.err;
  fs::copy(tree, game, fs::copy_options::recursive);
  ASSERT_EQ(RunProgram({BinPath("quillon-tool"), "config", "init", game, "--server", server,
                        "--version", "1.0023"})
                .exitCode,
            0);
  fs::remove(game + "/data/big.bin");

  m_quillon = std::make_unique<dltest::ChildProcess>();
  ASSERT_TRUE(m_quillon->Start({"sh", "-c",
                                "cd \"$0\" && exec timeout -s KILL 150 \"$1\" --trace \"$2\" "
                                "2>\"$3\"",
                                game, BinPath("quillon"), tmp / "trace.log", tmp / "quillon.err"}));
  ASSERT_TRUE(WaitFor([&] { return !xtest::VisibleWindows("Kesta").empty(); }, 30s))
      << Diagnostics();
  const xtest::Geometry window = xtest::WindowGeometry(xtest::VisibleWindows("Kesta")[0]);
  // Up to date: the run is ready, and the menu's repair item with it.
  ASSERT_TRUE(WaitFor(
      [&] { return ReadFileBytes(tmp / "trace.log").find("-> ReadyCurrent") != std::string::npos; },
      30s))
      << Diagnostics();

  // The menu: About, the download's entries, then the repair item, the last one.
  xtest::Click(window.x + 300, window.y + 152, 3);
  std::this_thread::sleep_for(500ms);  // the menu maps before keys reach it
  Shot("menu");
  xtest::Xdo({"key", "Up", "Return"});
  ASSERT_TRUE(WaitFor([] { return !xtest::VisibleWindows(kRepairTitle).empty(); }, 20s))
      << Diagnostics();
  Shot("ask");
  const std::string trace = ReadFileBytes(tmp / "trace.log");
  EXPECT_NE(trace.find("verify: 1 damaged"), std::string::npos) << trace;
  EXPECT_TRUE(fs::exists(game + "/a.txt"));
  EXPECT_FALSE(fs::exists(game + "/data/big.bin")) << "nothing is repaired before the answer";

  // Yes is the default answer.
  xtest::Xdo({"key", "Return"});
  ASSERT_TRUE(WaitFor(
      [&] {
        return ReadFileBytes(tmp / "trace.log").find("-> Repairing") != std::string::npos &&
               !xtest::VisibleWindows(kRepairTitle).empty();
      },
      30s))
      << Diagnostics();
  Shot("repaired");
  EXPECT_EQ(ReadFileBytes(game + "/data/big.bin"), big);
  xtest::Xdo({"key", "Return"});
  EXPECT_TRUE(WaitFor([] { return xtest::VisibleWindows(kRepairTitle).empty(); }, 10s));

  // The exit button.
  xtest::Click(window.x + 887 + 30, window.y + 55 + 22);
  EXPECT_EQ(m_quillon->Wait(15000), 0) << Diagnostics();
}

}  // namespace
