// quillon-tool manifest plan on manifests an operator might get wrong, and on hostile ones.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using testsupport::BinPath;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::WriteFileBytes;

class ManifestPlanTest : public testsupport::TempDirTest {
 protected:
  // The manifest is rewritten to update.txt on every call. With no --installed given, the
  // installed version defaults to 1.0023.
  RunResult Plan(const std::string& manifest, const std::string& installed = "1.0023") {
    WriteFileBytes(tmp / "update.txt", manifest);
    return RunProgram({BinPath("quillon-tool"), "manifest", "plan", tmp / "update.txt",
                       "--installed", installed});
  }
};

TEST_F(ManifestPlanTest, ShowsVersionsAndPatchesInTheUpdatersOrder) {
  // Worked trace: [1.0022] is not newer than 1.0023, so it and its line are ignored. In 1.0024 the
  // prefix 12 shows as 8 threads and is planned before the prefix 2 with 2 threads. only.zip has
  // no prefix and gets 1 thread. Both DownIp> lines are collected in file order, the one inside a
  // block included.
  RunResult r = Plan(
      "DispInfo>\xB2\xE2\xCA\xD4\r\n"  // 测试, GBK
      "[1.0022]\r\n1-old.zip\r\n"
      "[1.0024]\r\n2-a/first.zip\r\n12-a/second.zip\r\nDownIp>m1:81\r\n"
      "[1.0025]\r\nonly.zip\r\n"
      "DownIp>m2");  // the last line has no line end: the updater adds one
  // On failure the message shows both streams, since the plan writes to stdout.
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "installed version: 1.0023\n"
            "display text (DispInfo>): 测试\n"
            "patch servers (DownIp>), asked at once: m1:81 m2\n"
            "configured servers (DownIp0...): asked 2 s later (give --game-dir to list them)\n"
            "each archive comes from the first server that reports its size\n"
            "plan: 3 patches in 2 versions, in this order:\n"
            "  version 1.0024\n"
            "    1. a/second.zip  threads 8  into patch/second.zip\n"
            "    2. a/first.zip  threads 2  into patch/first.zip\n"
            "    then Ver=1.0024 is recorded\n"
            "  version 1.0025\n"
            "    3. only.zip  threads 1  into patch/only.zip\n"
            "    then Ver=1.0025 is recorded\n"
            "ignored: line 2 \"[1.0022]\": not newer than the installed version: its block is "
            "skipped\n"
            "ignored: line 3 \"1-old.zip\": in a block that is not installed: ignored\n");
}

TEST_F(ManifestPlanTest, ReportsWhatTheUpdaterIgnoresOrRefuses) {
  struct Case {
    const char* what;
    std::string manifest;
    int exitCode;
    std::string expected;  // a line of the output
  };
  // Shared start: display text and one newer version header, so each case adds only its patch
  // lines.
  const std::string head = "DispInfo>x\r\n[1.0024]\r\n";
  // Cases with exit code 1 are problems that fail the plan. Those with 0 are only reported. For
  // example, [123.5] is shown as 123.5000, eight characters, and the long line is "1-", 260
  // letters and ".zip", 266 characters in all.
  const Case cases[] = {
      {"no display text", "[1.0024]\r\n1-p.zip\r\n", 1,
       "problem: no \"DispInfo>\" text: the updater ignores this manifest"},
      {"bare line feeds", "DispInfo>x\n[1.0024]\n1-p.zip\n", 1,
       "problem: the lines end with bare line feeds"},
      {"a parent folder", head + "1-../../x.zip\r\n", 1,
       "problem: patch \"../../x.zip\" of 1.0024: an unsafe name"},
      {"an absolute name", head + "1-/etc/x.zip\r\n", 1,
       "problem: patch \"/etc/x.zip\" of 1.0024: an unsafe name"},
      {"a drive", head + "1-c:/x.zip\r\n", 1, "problem: patch \"c:/x.zip\" of 1.0024: an unsafe name"},
      {"a control character", head + "1-a\tb.zip\r\n", 1, "an unsafe name"},
      {"a name listed twice", head + "1-p.zip\r\n[1.0025]\r\n2-p.zip\r\n", 1,
       "problem: patch \"p.zip\" of 1.0024: listed 2 times"},
      {"two dots", head + "1-p1.0024.zip\r\n", 1,
       "it is downloaded but never installed, and the version is recorded anyway"},
      {"no .zip", head + "1-p1\r\n", 1, "never installed"},
      {"named like the manifest", head + "1-update.txt.zip\r\n", 1,
       "begins with \"update.txt\": the run stops silently"},
      {"a marker nobody reads", head + "Note>hello\r\n1-p.zip\r\n", 0,
       "ignored: line 3 \"Note>hello\": holds \">\" but neither"},
      {"a version over 7 characters", "DispInfo>x\r\n[123.5]\r\n1-p.zip\r\n", 0,
       "version text \"123.5000\" is longer than 7 characters"},
      {"a line before any version", "DispInfo>x\r\nstray.zip\r\n[1.0024]\r\n1-p.zip\r\n", 0,
       "ignored: line 2 \"stray.zip\": before the first version header"},
      {"a patch line too long", head + "1-" + std::string(260, 'a') + ".zip\r\n", 0,
       "longer than 255 characters: left out"},
      {"newer versions without lines", "DispInfo>x\r\n[1.0024]\r\n[1.0025]\r\n", 0,
       "newer versions without patch lines are not recorded: 1.0024 1.0025"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = Plan(c.manifest);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    // Each case only asks that its expected text appear somewhere in stdout. Other lines may
    // differ.
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
  }
}

// With --game-dir instead of --installed, the version and servers come from the game's
// configuration, and patch paths are checked against the folder on disk.
TEST_F(ManifestPlanTest, GameFolderGivesVersionServersAndFolderRules) {
  const std::string game = tmp / "game";
  std::filesystem::create_directories(game);
  std::filesystem::create_directories(tmp / "elsewhere");
  // The game's "data" folder leads out of the game folder.
  std::filesystem::create_directory_symlink(tmp / "elsewhere", game + "/data");
  // The configuration gives version 1.0023 and two servers, which the plan output below must echo.
  ASSERT_EQ(RunProgram({BinPath("quillon-tool"), "config", "init", game, "--server", "s1:81",
                        "--server", "s2", "--version", "1.0023"})
                .exitCode,
            0);
  WriteFileBytes(tmp / "update.txt", "DispInfo>x\r\n[1.0024]\r\n1-data/p.zip\r\n2-ok/p2.zip\r\n");
  RunResult r = RunProgram({BinPath("quillon-tool"), "manifest", "plan", tmp / "update.txt",
                            "--game-dir", game});
  // Exit code 1 comes from the data/ patch alone.
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("installed version: 1.0023\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("configured servers (DownIp0...), asked 2 s later: s1:81 s2\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("problem: patch \"data/p.zip\" of 1.0024: in this game folder it reaches "
                       "outside"),
            std::string::npos)
      << r.out;
  // ok/ does not exist in the game folder, and a missing folder is not reported as a problem.
  EXPECT_EQ(r.out.find("problem: patch \"ok/p2.zip\""), std::string::npos) << r.out;
}

TEST_F(ManifestPlanTest, UpToDateAndUsageErrors) {
  // Installed 1.00235 is printed as given, and it is not older than 1.0023, so nothing is planned.
  RunResult r = Plan("DispInfo>x\r\n[1.0023]\r\n1-p.zip\r\n", "1.00235");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("installed version: 1.00235"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("plan: nothing to install: the start button is enabled"), std::string::npos)
      << r.out;
  // update.txt is left from the call above. The missing version source alone makes this a usage
  // error, exit 2.
  r = RunProgram({BinPath("quillon-tool"), "manifest", "plan", tmp / "update.txt"});
  EXPECT_EQ(r.exitCode, 2);
  // A manifest that cannot be read exits 1 with the message on stderr, not stdout.
  r = RunProgram({BinPath("quillon-tool"), "manifest", "plan", tmp / "missing.txt",
                  "--installed", "1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("cannot read"), std::string::npos);
}

}  // namespace
