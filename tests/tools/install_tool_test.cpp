// quillon-tool install, run by hand as support would run it.
#include <sys/stat.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "tests/data/pack_builder.h"
#include "tests/data/zip_fixture.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::RunResult;
using testsupport::WriteFileBytes;
using ziptest::Member;
using ziptest::Method;

// Member names built from these bytes come back in the tool's report and in the created file's
// path as the text in the expectations below, so the test checks that names are converted and not
// copied byte for byte.
const std::string kChineseGbk = "\xD6\xD0\xCE\xC4";  // 中文

// Each test gets an empty game folder inside the temporary folder. Archives are made beside it,
// never in it.
class InstallToolTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    game = tmp / "game";
    // A fatal failure here stops SetUp, and the test body is then not run.
    ASSERT_EQ(mkdir(game.c_str(), 0755), 0);
  }
  RunResult Tool(std::vector<std::string> args, const std::string& cwd = "") {
    // Prepends the binary and the install subcommand, so Tool({}) is install with no arguments:
    // the usage error at the end of the failure test.
    args.insert(args.begin(), {testsupport::BinPath("quillon-tool"), "install"});
    return testsupport::RunProgram(args, cwd);
  }
  std::string game;
};

TEST_F(InstallToolTest, InstallsIntoTheGameFolderAndReportsOnStderr) {
  // The installed pack has one spare table slot.
  WriteFileBytes(game + "/res.dat", packtest::BuildPack({{1, "one"}}, 1));
  ziptest::MakeZip(tmp / "p1.zip", {
                                       {"a.txt", "alpha", Method::kDeflated},
                                       {"res.dat", packtest::BuildPack({{2, "two"}})},
                                       {"gbk/" + kChineseGbk + ".txt", "zh", Method::kStored},
                                       {"bin/Kesta.exe", "MZ", Method::kStored},
                                   });
  // A relative archive path is taken from where the tool was started, not from the game folder.
  RunResult r = Tool({"p1.zip", "--game-dir", game}, tmp.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Progress lines go to stderr only. Stdout must stay empty.
  EXPECT_EQ(r.out, "");
  // One line per member, in archive order. The updater member gets a note line and is then
  // reported under the name it was written as.
  EXPECT_EQ(r.err,
            "当前需要整理 4 个文件,请稍后...\n"
            "Y-->成功创建文件:a.txt\n"
            "成功处理资源包文件->res.dat\n"
            "Y-->成功创建文件:gbk/中文.txt\n"
            "quillon-tool: the archive holds the updater; it was written as KestaOL.exe, which "
            "replaces Kesta.exe when the updater next starts it\n"
            "Y-->成功创建文件:KestaOL.exe\n");
  EXPECT_EQ(ReadFileBytes(game + "/a.txt"), "alpha");
  EXPECT_EQ(ReadFileBytes(game + "/gbk/中文.txt"), "zh");
  EXPECT_EQ(ReadFileBytes(game + "/KestaOL.exe"), "MZ");
  // The merge keeps the installed id 1 and adds the patch's id 2.
  EXPECT_EQ(packtest::Contents(ReadFileBytes(game + "/res.dat")),
            (std::map<uint32_t, std::string>{{1, "one"}, {2, "two"}}));
  EXPECT_FALSE(platform::PathExists(tmp / "p1.zip")) << "deleted as the updater deletes it";
}

TEST_F(InstallToolTest, FailuresKeepTheArchiveAndExitNonZero) {
  WriteFileBytes(game + "/blocked", "a file where a folder is needed");
  struct Case {
    std::string archive;
    std::vector<Member> members;  // empty: no archive is made
    std::string error;
  };
  // Each case gives an archive name, its members and a piece of the expected error. The first is
  // refused for its name even though its member is ordinary.
  const Case cases[] = {
      {"p1.0024.zip", {{"a.txt", "a"}}, "p1.0024.zip: not installed; the updater installs only"},
      {"p2.zip",
       {{"x.txt", "1"}, {"blocked/y.txt", "2"}},
       "blocked/y.txt文件改名不成功,不能够被更新!请关闭所有客户端后重试\n"
       "quillon-tool: installation failed; "},
      {"p3.zip",
       {{"cut.txt", ziptest::Repetitive(5000), Method::kDeflated, 9000}},
       "quillon-tool: installation failed; "},
      {"missing.zip", {}, "cannot read "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const std::string archive = tmp / c.archive;
    if (!c.members.empty()) ziptest::MakeZip(archive, c.members);
    RunResult r = Tool({archive, "--game-dir", game});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    // The archive is kept exactly when the case made one. For missing.zip there was never a file.
    EXPECT_EQ(platform::PathExists(archive), !c.members.empty());
  }
  // Checked after all cases: neither the refused archive's a.txt nor p3's cut.txt was left in the
  // game folder.
  EXPECT_FALSE(platform::PathExists(game + "/a.txt"));
  EXPECT_FALSE(platform::PathExists(game + "/cut.txt"));

  ziptest::MakeZip(tmp / "x.zip", {{"a.txt", "a"}});
  // A game folder that does not exist is a failure (exit 1) that also keeps the archive.
  RunResult r = Tool({tmp / "x.zip", "--game-dir", tmp / "absent"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("cannot enter"), std::string::npos) << r.err;
  EXPECT_TRUE(platform::PathExists(tmp / "x.zip"));
  // A usage error exits 2, apart from installation failures, which exit 1.
  EXPECT_EQ(Tool({}).exitCode, 2);
}

}  // namespace
