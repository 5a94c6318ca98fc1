/*
 * Tests InstallPatchArchive, which unpacks a zip from the patch folder into the current folder,
 * along with its two name rules. InstallTest moves into a fresh game folder that holds an empty
 * patch folder, and it collects trace lines through the trace sink. FakeView turns each view call
 * into a string, so a test can compare the whole call sequence at once: a status naming the count
 * of file members, a range equal to their summed sizes, then one advance per non-empty member. A
 * successful install deletes the archive; a failed one keeps it for the next run.
 */
#include "data/patch_install.h"

#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/encoding.h"
#include "platform/fs.h"
#include "platform/trace.h"
#include "tests/data/pack_builder.h"
#include "tests/data/zip_fixture.h"
#include "tests/support/test_support.h"

namespace {

using packtest::BuildPack;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;
using ziptest::Folder;
using ziptest::Member;
using ziptest::Method;

// The GBK bytes of a UTF-8 text.
std::string G(const std::string& utf8) {
  // Status texts and trace lines are compared as GBK bytes, so every expected Chinese text goes
  // through this conversion; a failed conversion fails the test, but gbk is still returned as it
  // stands.
  std::string gbk;
  EXPECT_TRUE(platform::Utf8ToGbk(utf8, &gbk)) << utf8;
  return gbk;
}

// Records every view operation in order.
class FakeView : public IInstallView {
 public:
  void SetStatusText(const std::string& text) override { events.push_back("status " + text); }
  void FileBarSetRange(int maximum) override {
    events.push_back("range " + std::to_string(maximum));
  }
  void FileBarAdvance(int delta) override { events.push_back("advance " + std::to_string(delta)); }
  void ShowInstallMessage(const std::string& text) override { events.push_back("message " + text); }
  void OnExit() override { events.push_back("exit"); }
  void SetSelfUpdateFlags() override { events.push_back("self-update"); }

  // Each entry holds the operation name plus its argument, so one vector equality checks both the
  // order and the values.
  std::vector<std::string> events;
};

// Each test runs inside its own game folder, as the updater runs in the game's folder.
class InstallTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    // With a null buffer getcwd allocates the path, and TearDown frees it. The saved folder is
    // restored there because the working folder belongs to the whole process.
    m_saved = getcwd(nullptr, 0);
    game = tmp / "game";
    ASSERT_EQ(mkdir(game.c_str(), 0755), 0);
    // From here on every relative path, kArchive and the member names included, resolves inside
    // the game folder, where the installer writes.
    ASSERT_EQ(chdir(game.c_str()), 0);
    ASSERT_EQ(mkdir("patch", 0755), 0);
    // The lambda captures this, so TearDown clears the sink before the fixture goes away.
    platform::SetTraceSink([this](const std::string& line) { traces.push_back(line); });
  }
  void TearDown() override {
    platform::SetTraceSink(nullptr);
    EXPECT_EQ(chdir(m_saved), 0);
    free(m_saved);
  }

  // Writes the members as a zip at archive, then installs it with the shared view; callers inspect
  // view.events and traces afterwards.
  bool Install(const std::vector<Member>& members, const std::string& archive = kArchive) {
    ziptest::MakeZip(archive, members);
    return InstallPatchArchive(view, archive);
  }
  // The expected status event for count file members. Folder records are not counted, as Status(7)
  // shows for eight members, one of them a folder.
  static std::string Status(int count) {
    return "status " + G("当前需要整理 " + std::to_string(count) + " 个文件,请稍后...");
  }

  // A lower-case .zip and a single dot in the whole path: the shape IsInstallableArchiveName
  // accepts in the cases below.
  static constexpr char kArchive[] = "patch/p1.zip";
  std::string game;
  FakeView view;
  std::vector<std::string> traces;

 private:
  char* m_saved = nullptr;
};

TEST(InstallNames, ArchiveNameRule) {
  const struct {
    const char* path;
    bool installable;
  } cases[] = {
      {"patch/p1.zip", true}, {"patch/p1.0024.zip", false}, {"patch/p1.ZIP", false},
      {"patch/p1", false},    {"patch/p1.zip.bak", false},  {"./patch/p1.zip", false},
      {"patch/.zip", true},   {"patch/p1.zipx", false},
  };
  // The cases fit one rule: the path has exactly one dot and ends in lower-case ".zip".
  // "./patch/p1.zip" fails only because of its leading dot, while "patch/.zip" passes.
  for (const auto& c : cases) EXPECT_EQ(IsInstallableArchiveName(c.path), c.installable) << c.path;
}

TEST(InstallNames, MemberNamesMustStayBelowTheGameFolder) {
  const struct {
    std::string name;
    bool relative;
  } cases[] = {
      {"a.txt", true},     {"data/a/b.dat", true}, {"a\\b.txt", true},  {"..a/b..", true},
      {"./a.txt", true},   {"\xD6\xD0\\x", true},  {"../a.txt", false}, {"a/../../b", false},
      {"a\\..\\b", false}, {"..", false},          {"a/..", false},     {"/etc/x", false},
      {"\\x", false},      {"C:x", false},         {"c:/x", false},     {"", false},
  };
  // A backslash separates as much as a slash does, and ".." is refused only as a whole component
  // ("..a/b.." passes). A leading separator, a drive prefix such as "C:" and an empty name are
  // refused.
  for (const auto& c : cases) EXPECT_EQ(IsRelativeMemberName(c.name), c.relative) << c.name;
}

TEST_F(InstallTest, ANameWithMoreThanOneDotIsReportedInstalledAndLeftAlone) {
  // "p1.0024.zip" has two dots, so InstallPatchArchive returns true without opening it: there is
  // no view event, the archive stays, and its member is not extracted.
  ziptest::MakeZip("patch/p1.0024.zip", {{"a.txt", "a"}});
  EXPECT_TRUE(InstallPatchArchive(view, "patch/p1.0024.zip"));
  EXPECT_TRUE(view.events.empty());
  EXPECT_TRUE(platform::PathExists("patch/p1.0024.zip"));
  EXPECT_FALSE(platform::PathExists("a.txt"));
}

TEST_F(InstallTest, InstallsPlainFilesAndMergesPatchPacks) {
  WriteFileBytes("readme.txt", "old readme");
  // A read-only target checks that overwriting makes the file writable, as asserted after the
  // install.
  ASSERT_EQ(chmod("readme.txt", 0444), 0);
  ASSERT_EQ(mkdir("data", 0755), 0);
  ASSERT_EQ(mkdir("data/a", 0755), 0);
  // An installed pack with entries 1 and 2, into which the patch pack below is merged.
  WriteFileBytes("data/a/b.dat", BuildPack({{1, "old1"}, {2, "old2"}}, 1));
  WriteFileBytes("data/plain.dat", "an old file that is no pack");
  WriteFileBytes("empty.txt", "had content");

  const std::string patchB = BuildPack({{2, "new2"}, {3, "three"}});
  const std::string patchC = BuildPack({{5, "five"}});
  const std::string plain = std::string(60, 'p');  // longer than a header, but no pack
  const std::string chinese = G("中文");
  // Member order is install order, and every expectation below follows it.
  ASSERT_TRUE(Install({
      Folder("data/"),
      {"readme.txt", "new readme", Method::kDeflated},
      {"data/a/b.dat", patchB, Method::kDeflated},
      {"data/new/c.dat", patchC, Method::kStored},
      {"data/plain.dat", plain, Method::kDeflated},
      {"data/small.dat", "tiny", Method::kStored},
      {"empty.txt", "", Method::kStored},
      {"gbk/" + chinese + ".txt", "zh", Method::kDeflated},
  }));

  EXPECT_FALSE(platform::PathExists(kArchive));
  EXPECT_EQ(ReadFileBytes("readme.txt"), "new readme");
  struct stat st;
  ASSERT_EQ(stat("readme.txt", &st), 0);
  EXPECT_TRUE(st.st_mode & S_IWUSR) << "a read-only file is made writable";
  // Merging keeps entry 1, replaces entry 2 with the patch's bytes and adds entry 3.
  EXPECT_EQ(packtest::Contents(ReadFileBytes("data/a/b.dat")),
            (std::map<uint32_t, std::string>{{1, "old1"}, {2, "new2"}, {3, "three"}}));
  // With no installed file the result is spelled out with packtest helpers instead of being
  // compared with patchC.
  EXPECT_EQ(ReadFileBytes("data/new/c.dat"),
            packtest::Header(1) + packtest::Slot(5, 4, 64) + std::string(12, '\0') + "five");
  // Neither the installed file nor the member is a pack, so the member replaces the file whole;
  // the short "tiny" member is written the same way.
  EXPECT_EQ(ReadFileBytes("data/plain.dat"), plain);
  EXPECT_EQ(ReadFileBytes("data/small.dat"), "tiny");
  // An empty member truncates a file that is no pack. In SkippedMembersLetTheRestInstall, by
  // contrast, an empty member over an installed pack is skipped.
  EXPECT_TRUE(platform::IsRegularFile("empty.txt"));
  EXPECT_EQ(ReadFileBytes("empty.txt"), "");
  EXPECT_EQ(ReadFileBytes("gbk/中文.txt"), "zh") << "GBK names become UTF-8 file names";

  // Member sizes in bytes: 10 for "new readme", 60 for plain, 4 for "tiny" and 2 for "zh". The
  // folder record and the empty member add nothing.
  const int total = static_cast<int>(10 + patchB.size() + patchC.size() + plain.size() + 4 + 2);
  // Seven file members give six advances, because the empty member gets no "advance 0".
  EXPECT_EQ(view.events, (std::vector<std::string>{
                             Status(7),
                             "range " + std::to_string(total),
                             "advance 10",
                             "advance " + std::to_string(patchB.size()),
                             "advance " + std::to_string(patchC.size()),
                             "advance 60",
                             "advance 4",
                             "advance 2",
                         }));
  // One trace line per file member in archive order, with an empty line before them and an empty
  // line and a CRLF line after. Pack merges and empty files have wording of their own.
  EXPECT_EQ(traces, (std::vector<std::string>{
                        "",
                        G("Y-->成功创建文件:readme.txt"),
                        G("成功处理资源包文件->data/a/b.dat"),
                        G("成功处理资源包文件->data/new/c.dat"),
                        G("Y-->成功创建文件:data/plain.dat"),
                        G("Y-->成功创建文件:data/small.dat"),
                        G("!解出一个空文件:empty.txt"),
                        G("Y-->成功创建文件:gbk/中文.txt"),
                        "",
                        "\r\n",
                    }));
}

TEST_F(InstallTest, ExecutablesAreMovedToBackupsAndTheUpdaterBecomesKestaOL) {
  // Korvane.exe starts with an old backup and KestaOL.exe with none; the running Kesta.exe must
  // stay untouched.
  WriteFileBytes("Korvane.exe", "old game");
  WriteFileBytes("Korvane.exe_bak", "older game");
  WriteFileBytes("KestaOL.exe", "previous new updater");
  WriteFileBytes("Kesta.exe", "running updater");
  ASSERT_TRUE(Install({
      {"Korvane.exe", "MZ game", Method::kDeflated},
      {"bin/Kesta.exe", "MZ updater", Method::kStored},
      {"Tool.exe", "MZ tool", Method::kStored},
  }));
  // For an executable that already exists, its old _bak is deleted, the current file is renamed to
  // _bak, and then the new one is written, in the order the traces show.
  EXPECT_EQ(ReadFileBytes("Korvane.exe"), "MZ game");
  EXPECT_EQ(ReadFileBytes("Korvane.exe_bak"), "old game");
  // A member named Kesta.exe, even inside bin/, is written as KestaOL.exe in the game folder, so
  // the running Kesta.exe is not overwritten. The bin folder is still created, but it stays empty.
  EXPECT_EQ(ReadFileBytes("KestaOL.exe"), "MZ updater");
  EXPECT_EQ(ReadFileBytes("KestaOL.exe_bak"), "previous new updater");
  EXPECT_EQ(ReadFileBytes("Kesta.exe"), "running updater");
  EXPECT_TRUE(platform::IsDirectory("bin"));
  EXPECT_FALSE(platform::PathExists("bin/Kesta.exe"));
  EXPECT_EQ(ReadFileBytes("Tool.exe"), "MZ tool");
  // Tool.exe had no installed file, so nothing is renamed and no backup appears.
  EXPECT_FALSE(platform::PathExists("Tool.exe_bak"));

  // range 24 is 7 + 10 + 7 bytes. The self-update flag is set after the game's advance and before
  // the updater member's advance.
  EXPECT_EQ(view.events, (std::vector<std::string>{Status(3), "range 24", "advance 7",
                                                   "self-update", "advance 10", "advance 7"}));
  // KestaOL.exe gets no delete line because no KestaOL.exe_bak existed beforehand.
  EXPECT_EQ(traces, (std::vector<std::string>{
                        "",
                        G("将文件_bak删除:Korvane.exe"),
                        G("将文件改名为_bak:Korvane.exe"),
                        G("Y-->成功创建文件:Korvane.exe"),
                        G("将文件改名为_bak:KestaOL.exe"),
                        G("Y-->成功创建文件:KestaOL.exe"),
                        G("Y-->成功创建文件:Tool.exe"),
                        "",
                        "\r\n",
                    }));
}

TEST_F(InstallTest, NamesThatLeaveTheGameFolderAreNeverWritten) {
  const std::string outside = tmp / "outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  WriteFileBytes(outside + "/target.txt", "outside file");
  ASSERT_EQ(mkdir("real", 0755), 0);
  // "out" is a folder link leaving the game folder and "linked.txt" points at a file outside.
  // "dangling.txt" points at a path that does not exist, and "in" points into the game folder and
  // must be followed.
  ASSERT_EQ(symlink(outside.c_str(), "out"), 0);
  ASSERT_EQ(symlink((outside + "/target.txt").c_str(), "linked.txt"), 0);
  ASSERT_EQ(symlink((tmp / "nowhere/file").c_str(), "dangling.txt"), 0);
  ASSERT_EQ(symlink((game + "/real").c_str(), "in"), 0);  // a link that stays inside is fine
  const std::string absolute = tmp / "absolute.txt";

  const std::vector<std::string> refused = {
      "../escape.txt",      absolute,
      "\\escape.txt",       "C:/escape.txt",
      "a/../../escape.txt", "a\\..\\..\\escape.txt",
      "out/escape.txt",     "out/sub/escape.txt",
      "linked.txt",         "dangling.txt",
  };
  std::vector<Member> members;
  // Every refused member carries "bad". The two good members come last, which shows that refusals
  // do not stop the install.
  for (const std::string& name : refused) members.push_back({name, "bad", Method::kStored});
  members.push_back({"in/ok.txt", "good", Method::kStored});
  members.push_back({"ok.txt", "good", Method::kStored});
  ASSERT_TRUE(Install(members));

  // "in/ok.txt" was written through the inside link into real.
  EXPECT_EQ(ReadFileBytes("real/ok.txt"), "good");
  EXPECT_EQ(ReadFileBytes("ok.txt"), "good");
  EXPECT_EQ(ReadFileBytes(outside + "/target.txt"), "outside file");
  EXPECT_FALSE(platform::PathExists(outside + "/escape.txt"));
  EXPECT_FALSE(platform::PathExists(outside + "/sub"));
  EXPECT_FALSE(platform::PathExists(tmp / "escape.txt"));
  EXPECT_FALSE(platform::PathExists(absolute));
  EXPECT_FALSE(platform::PathExists("/escape.txt"));
  // The dangling link's target folder was not created, so writing did not follow that link.
  EXPECT_FALSE(platform::PathExists(tmp / "nowhere"));
  std::vector<std::string> expectedTraces = {""};
  for (const std::string& name : refused) expectedTraces.push_back(G("错误的压缩文件:") + name);
  expectedTraces.push_back(G("Y-->成功创建文件:in/ok.txt"));
  expectedTraces.push_back(G("Y-->成功创建文件:ok.txt"));
  expectedTraces.push_back("");
  expectedTraces.push_back("\r\n");
  EXPECT_EQ(traces, expectedTraces);
}

TEST_F(InstallTest, ATargetThatCanBeNeitherOverwrittenNorReplacedEndsTheWindow) {
  // A plain file sits where "blocked/x.txt" needs a folder, so that member cannot be created.
  WriteFileBytes("blocked", "a file where a folder is needed");
  EXPECT_FALSE(Install({
      {"first.txt", "1", Method::kStored},
      {"blocked/x.txt", "2", Method::kStored},
      {"after.txt", "3", Method::kStored},
  }));
  // The install stops at the first member it cannot write. Earlier output stays, later members are
  // not reached, and the view shows a message and exits.
  EXPECT_EQ(ReadFileBytes("first.txt"), "1") << "what was installed before stays";
  EXPECT_FALSE(platform::PathExists("after.txt"));
  EXPECT_TRUE(platform::PathExists(kArchive)) << "the next run installs the archive again";
  // range 3 counts all three one-byte members, although only the first advance happens.
  EXPECT_EQ(view.events,
            (std::vector<std::string>{
                Status(3), "range 3", "advance 1",
                "message " + G("blocked/x.txt文件改名不成功,不能够被更新!请关闭所有客户端后重试"),
                "exit"}));
  EXPECT_EQ(traces.back(), G("文件不能创建,文件存在:blocked/x.txt"));
}

TEST_F(InstallTest, FailuresThatKeepTheArchiveForTheNextRun) {
  // zeroFirst is a pack header and one slot with no bytes after them; the last case uses it as the
  // installed file.
  const std::string installedPack = BuildPack({{1, "one"}}, 1);
  const std::string zeroFirst = packtest::Header(1) + packtest::Slot(1, 0, 52);
  struct Case {
    const char* what;
    std::string existing;  // the installed file of the member's name
    Member member;
  };
  // The members with 9000 as their fourth field are the cases named as reading short. Each case
  // puts "after.txt" behind its member to show that the install stops there.
  const Case cases[] = {
      {"a member that reads short",
       "original",
       {"keep.txt", ziptest::Repetitive(4000), Method::kDeflated, 9000}},
      {"an executable that reads short: not even moved aside",
       "original",
       {"Korvane.exe", ziptest::Repetitive(4000), Method::kDeflated, 9000}},
      {"a pack that reads short",
       installedPack,
       {"res.dat", BuildPack({{1, ziptest::Repetitive(500)}}), Method::kDeflated, 9000}},
      {"a patch pack whose block lies outside it",
       installedPack,
       {"res.dat", packtest::Header(1) + packtest::Slot(1, 100, 52) + "x", Method::kStored}},
      {"a patch pack with more than 65,535 entries",
       installedPack,
       {"res.dat", packtest::Header(65536) + "xyz", Method::kStored}},
      {"a pack entry that cannot be written",
       zeroFirst,
       {"res.dat", BuildPack({{2, "two"}}), Method::kStored}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one game folder, so each restores its installed file, removes a backup an
    // earlier case may have left and clears the recorded events.
    WriteFileBytes(c.member.name, c.existing);
    platform::RemoveFile(c.member.name + "_bak");
    view.events.clear();
    EXPECT_FALSE(Install({c.member, {"after.txt", "x", Method::kStored}}));
    // Each failure leaves the installed file exactly as it was, with no _bak, stops before
    // after.txt and keeps the archive.
    EXPECT_EQ(ReadFileBytes(c.member.name), c.existing);
    EXPECT_FALSE(platform::PathExists(c.member.name + "_bak"));
    EXPECT_FALSE(platform::PathExists("after.txt"));
    EXPECT_TRUE(platform::PathExists(kArchive));
    for (const std::string& e : view.events) {
      // These failures end quietly, unlike a target that cannot be replaced: no event may start
      // with "message", and none may be "exit".
      EXPECT_TRUE(e.rfind("message", 0) != 0 && e != "exit") << e;
    }
  }
}

TEST_F(InstallTest, SkippedMembersLetTheRestInstall) {
  const std::string pack = BuildPack({{1, "one"}}, 1);
  WriteFileBytes("res.dat", pack);
  // Neither an empty member over an installed pack nor a bzip2 member stops the install, and the
  // archive is removed afterwards.
  ASSERT_TRUE(Install({
      {"res.dat", "", Method::kStored},  // an empty pack member would wipe the installed pack
      {"packed.bin", "bzip2 cannot be read", Method::kBzip2},
      {"after.txt", "x", Method::kStored},
  }));
  EXPECT_EQ(ReadFileBytes("res.dat"), pack);
  EXPECT_FALSE(platform::PathExists("packed.bin"));
  EXPECT_EQ(ReadFileBytes("after.txt"), "x");
  EXPECT_FALSE(platform::PathExists(kArchive));
  // The empty pack member is skipped without a trace line, while the bzip2 member gets the same
  // line as a refused name.
  EXPECT_EQ(traces, (std::vector<std::string>{"", G("错误的压缩文件:packed.bin"),
                                              G("Y-->成功创建文件:after.txt"), "", "\r\n"}));
}

TEST_F(InstallTest, ArchivesWithoutFilesAndArchivesThatDoNotOpen) {
  // An archive of folder records alone has zero file members. The status says 0, the range is 0,
  // no advance follows, and the install still succeeds.
  ASSERT_TRUE(Install({Folder("data/"), Folder("data/sub/")}));
  EXPECT_EQ(view.events, (std::vector<std::string>{Status(0), "range 0"}));
  EXPECT_FALSE(platform::PathExists(kArchive));
  EXPECT_FALSE(platform::PathExists("data")) << "folder records create nothing";

  view.events.clear();
  WriteFileBytes("patch/broken.zip", "PK but not really a zip archive");
  // "broken.zip" passes the name rule, but the archive does not open, so the result is false
  // before any view call and the file stays.
  EXPECT_FALSE(InstallPatchArchive(view, "patch/broken.zip"));
  EXPECT_TRUE(view.events.empty());
  EXPECT_TRUE(platform::PathExists("patch/broken.zip"));
}

TEST_F(InstallTest, InstallsAnArchiveMadeByZip) {
  const std::string src = tmp / "src";
  ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((src + "/data").c_str(), 0755), 0);
  // The file name carries GBK bytes, which zip stores raw in the member name; the install must
  // turn them into a UTF-8 file name.
  WriteFileBytes(src + "/data/res.dat", BuildPack({{9, ziptest::Repetitive(3000)}}));
  WriteFileBytes(src + "/data/" + G("中文") + ".txt", "zh");
  WriteFileBytes(src + "/Korvane.exe", "MZ");
  // The archive is built from inside src, so the member names start at data/ and Korvane.exe.
  testsupport::RunResult r = testsupport::RunProgram(
      {"zip", "-q", "-r", game + "/" + kArchive, "data", "Korvane.exe"}, src);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  WriteFileBytes("Korvane.exe", "old");

  ASSERT_TRUE(InstallPatchArchive(view, kArchive));
  EXPECT_EQ(packtest::Contents(ReadFileBytes("data/res.dat")),
            (std::map<uint32_t, std::string>{{9, ziptest::Repetitive(3000)}}));
  EXPECT_EQ(ReadFileBytes("data/中文.txt"), "zh");
  EXPECT_EQ(ReadFileBytes("Korvane.exe"), "MZ");
  EXPECT_EQ(ReadFileBytes("Korvane.exe_bak"), "old");
  // Three file members; the folder records zip adds for data/ are not counted.
  EXPECT_EQ(view.events.front(), Status(3));
  EXPECT_FALSE(platform::PathExists(kArchive));
}

}  // namespace
