// quillon-tool install killed for real: SIGKILL on entering a write-type system call (strace
// injects it at the N-th call of one kind), then run again; and installation on a small file
// system that fills up. The game folder must end exactly as after an undisturbed installation.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/data/pack_builder.h"
#include "tests/data/zip_fixture.h"
#include "tests/support/strace.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using packtest::BuildPack;
using testsupport::FolderSnapshot;
using testsupport::HaveProgram;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::TracedCalls;
using testsupport::UnderStrace;
using testsupport::WriteFileBytes;
using ziptest::Method;

// The system calls through which a file's content or name changes.
const char* const kWriteCalls[] = {
    "openat", "write",  "pwrite64", "ftruncate", "fsync",  "fdatasync", "syncfs",
    "rename", "renameat", "renameat2", "link",   "linkat", "unlink",    "unlinkat",
    "mkdir",  "mkdirat", "fchmod",   "chmod",    "fchmodat",
};

class InstallCrashTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    ziptest::MakeZip(tmp / "source.zip",
                     {
                         {"readme.txt", "new readme", Method::kDeflated},
                         {"data/res.dat",
                          BuildPack({{2, "bb"},
                                     {3, "a longer three"},
                                     {7, ziptest::Repetitive(5000)},
                                     {8, "eight"}}),
                          Method::kDeflated},
                         {"data/new/added.txt", ziptest::Repetitive(3000, 'k'), Method::kStored},
                         {"Korvane.exe", "new game", Method::kDeflated},
                         {"bin/Kesta.exe", "new updater", Method::kStored},
                         {"empty.txt", "", Method::kStored},
                     });
  }
  // A game folder as the patch finds it: a pack whose table must grow, plain files, an
  // executable with an older backup.
  void MakeGame(const std::string& game) {
    fs::remove_all(game);
    fs::create_directories(game + "/data");
    WriteFileBytes(game + "/data/res.dat",
                   BuildPack({{1, "one"}, {2, std::string(300, 'b')}, {3, "three"}, {4, "4"}}));
    WriteFileBytes(game + "/readme.txt", "old readme");
    WriteFileBytes(game + "/Korvane.exe", "old game");
    WriteFileBytes(game + "/Korvane.exe_bak", "older game");
    chmod((game + "/Korvane.exe").c_str(), 0755);
  }
  // The archive where the tool takes it from (it is deleted once installed).
  std::string FreshArchive() {
    fs::copy_file(tmp / "source.zip", tmp / "p1.zip", fs::copy_options::overwrite_existing);
    return tmp / "p1.zip";
  }
  std::vector<std::string> Install(const std::string& game) {
    return {testsupport::BinPath("quillon-tool"), "install", tmp / "p1.zip", "--game-dir", game};
  }
};

TEST_F(InstallCrashTest, KilledAtWriteTypeSystemCallsThenRunAgainEndsAsUndisturbed) {
  if (!HaveProgram("strace")) GTEST_SKIP() << "strace is not installed (scripts/setup-deps)";
  const std::string game = tmp / "game";
  std::string calls;
  for (const char* call : kWriteCalls) calls += std::string(calls.empty() ? "" : ",") + call;

  // An undisturbed installation under strace, counting each kind of call.
  MakeGame(game);
  FreshArchive();
  RunResult r = RunProgram(
      UnderStrace({"-f", "-qq", "-o", tmp / "calls.log", "-e", "trace=" + calls}, Install(game)));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::map<std::string, std::string> undisturbed = FolderSnapshot(game);
  ASSERT_EQ(undisturbed.at("Korvane.exe_bak"), "755 old game");
  std::map<std::string, int> counts;
  for (const std::string& call : TracedCalls(ReadFileBytes(tmp / "calls.log"))) ++counts[call];
  ASSERT_GT(counts["link"] + counts["linkat"], 0) << ReadFileBytes(tmp / "calls.log");

  // Every call that changes a name or a pack, and a sample of the opens and writes (most of
  // them load libraries and print messages).
  std::vector<std::pair<std::string, int>> points;
  for (const auto& [call, count] : counts) {
    const int step = call == "openat" || call == "write" ? std::max(1, count / 15) : 1;
    for (int n = 1; n <= count; n += step) points.push_back({call, n});
  }
  int different = 0;
  for (const auto& [call, n] : points) {
    SCOPED_TRACE("killed on entering " + call + " #" + std::to_string(n));
    MakeGame(game);
    FreshArchive();
    RunProgram(UnderStrace({"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                            "inject=" + call + ":signal=KILL:when=" + std::to_string(n)},
                           Install(game)));
    if (fs::exists(tmp / "p1.zip")) {
      RunResult again = RunProgram(Install(game));
      EXPECT_EQ(again.exitCode, 0) << again.err;
    }
    const bool same = FolderSnapshot(game) == undisturbed;
    EXPECT_TRUE(same);
    different += same ? 0 : 1;
  }
  std::printf("quillon-tool install killed at %zu system calls: %d folders different\n",
              points.size(), different);
}

// A small file system that fills up during the installation, with more or less room left: the
// installation fails with the archive kept (or succeeds when there was room), every file is the
// installed or the new one, the installed executable is kept in place or as its backup, and no
// temporary file is left; once there is room, the run again ends as undisturbed.
TEST_F(InstallCrashTest, AFullDiskLeavesEveryFileWholeAndTheRunAgainCompletes) {
  if (getuid() != 0 || !HaveProgram("unshare")) GTEST_SKIP() << "needs root to mount a tmpfs";
  const std::string reference = tmp / "reference";
  MakeGame(reference);
  const std::map<std::string, std::string> before = FolderSnapshot(reference);
  FreshArchive();
  ASSERT_EQ(RunProgram(Install(reference)).exitCode, 0);
  const std::map<std::string, std::string> undisturbed = FolderSnapshot(reference);

  // In a mount namespace of its own, so the tmpfs goes with the shell: the game folder on a
  // small tmpfs, a filler file that leaves $ROOM bytes, the installation; then the folder is
  // copied out, the filler removed, the installation run again and the folder copied out.
  const std::string script =
      "set -e\n"
      "mount -t tmpfs -o size=256k tmpfs \"$MNT\"\n"
      "cp -a \"$GAME/.\" \"$MNT/\"\n"
      "avail=$(df --output=avail -B1 \"$MNT\" | tail -n 1)\n"
      "head -c $((avail - ROOM)) /dev/zero > \"$MNT/filler\"\n"
      "set +e\n"
      "rm -f \"$OUT/second.err\"\n"
      "\"$TOOL\" install \"$ARCHIVE\" --game-dir \"$MNT\" 2>\"$OUT/first.err\"\n"
      "echo $? > \"$OUT/first.code\"\n"
      "if [ -e \"$ARCHIVE\" ]; then echo kept; else echo gone; fi > \"$OUT/archive\"\n"
      "rm -f \"$MNT/filler\"\n"
      "rm -rf \"$OUT/full\" && mkdir \"$OUT/full\" && cp -a \"$MNT/.\" \"$OUT/full/\"\n"
      "if [ -e \"$ARCHIVE\" ]; then\n"
      "  \"$TOOL\" install \"$ARCHIVE\" --game-dir \"$MNT\" 2>\"$OUT/second.err\"\n"
      "  echo $? > \"$OUT/second.code\"\n"
      "else echo 0 > \"$OUT/second.code\"; fi\n"
      "rm -rf \"$OUT/after\" && mkdir \"$OUT/after\" && cp -a \"$MNT/.\" \"$OUT/after/\"\n";
  const std::string game = tmp / "game";
  const std::string mnt = tmp / "mnt";
  fs::create_directories(mnt);
  int failed = 0;
  for (int pages = 0; pages <= 10; ++pages) {
    SCOPED_TRACE(std::to_string(pages) + " pages of room");
    MakeGame(game);
    FreshArchive();
    fs::remove(tmp / "first.code");
    RunResult r = RunProgram({"env", "MNT=" + mnt, "GAME=" + game,
                              "TOOL=" + testsupport::BinPath("quillon-tool"),
                              "ARCHIVE=" + tmp / "p1.zip", "OUT=" + tmp.path(),
                              "ROOM=" + std::to_string(pages * 4096), "unshare", "-m", "sh",
                              "-c", script});
    if (!fs::exists(tmp / "first.code")) GTEST_SKIP() << "no tmpfs could be mounted: " << r.err;
    const std::string first = ReadFileBytes(tmp / "first.code");
    EXPECT_EQ(ReadFileBytes(tmp / "archive"), first == "0\n" ? "gone\n" : "kept\n");
    if (first == "1\n") {
      ++failed;
      EXPECT_NE(ReadFileBytes(tmp / "first.err").find("was kept"), std::string::npos);
    } else {
      EXPECT_EQ(first, "0\n") << ReadFileBytes(tmp / "first.err");
    }
    for (const auto& [name, value] : FolderSnapshot(tmp / "full")) {
      if (value == "folder") continue;
      const bool old = before.count(name) && before.at(name) == value;
      const bool now = undisturbed.count(name) && undisturbed.at(name) == value;
      EXPECT_TRUE(old || now) << name;
    }
    const auto full = FolderSnapshot(tmp / "full");
    EXPECT_TRUE((full.count("Korvane.exe") && full.at("Korvane.exe") == "755 old game") ||
                (full.count("Korvane.exe_bak") && full.at("Korvane.exe_bak") == "755 old game"));
    ASSERT_EQ(ReadFileBytes(tmp / "second.code"), "0\n") << ReadFileBytes(tmp / "second.err");
    EXPECT_EQ(FolderSnapshot(tmp / "after"), undisturbed);
  }
  EXPECT_GT(failed, 0) << "the disk never filled up";
  std::printf("installation on a full tmpfs: %d of 11 room sizes made it fail\n", failed);
}

}  // namespace
