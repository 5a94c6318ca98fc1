// quillon-tool publish and config init as an operator runs them, without the updater: what is
// refused, what is reported, what is written; and the pack comparison on its own.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/manifest_trust.h"
#include "data/pack.h"
#include "tests/data/pack_builder.h"
#include "tests/support/test_support.h"
#include "tests/tools/store_lines.h"
#include "tools/publish_pack.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BinPath;
using testsupport::PutFile;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::WriteFileBytes;

// Fixture for running quillon-tool publish without the updater. SetUp gives the old and new trees
// one file, a.txt, with different bytes, so a bare publish always has one change. It leaves the
// server root www uncreated, so NothingWritten can treat a missing root as nothing written.
class PublishToolTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    from = tmp / "old";
    to = tmp / "new";
    root = tmp / "www";
    fs::create_directories(from);
    fs::create_directories(to);
    // "a1" against "a2" is the one change a default publish carries; tests that want "nothing to
    // publish" overwrite the new copy with "a1".
    PutFile(from + "/a.txt", "a1");
    PutFile(to + "/a.txt", "a2");
  }
  // Always passes --info test and no --mirror; the extra arguments go after the fixed ones, so
  // cases can add flags such as --dry-run or --threads.
  RunResult Publish(const std::string& version = "1.0024", std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {BinPath("quillon-tool"), "publish", "--from", from, "--to",
                                     to, "--version", version, "--root", root, "--info", "test"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return RunProgram(argv);
  }
  // Nothing of a release reached the server root.
  bool NothingWritten() const {
    // True when the root is absent, or when its only regular file is update.txt and that still
    // holds m_manifest. Any other file counts as written, including an archive under patch/ or a
    // temporary name. With m_manifest empty, update.txt must not exist at all.
    if (!fs::exists(root)) return true;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file() && e.path().filename() != "update.txt") return false;
    }
    return !fs::exists(root + "/update.txt") || ReadFileBytes(root + "/update.txt") == m_manifest;
  }
  // Records the text so NothingWritten can tell a refused publish left the manifest byte for byte
  // as it was.
  void ExistingManifest(const std::string& text) {
    PutFile(root + "/update.txt", text);
    m_manifest = text;
  }

  std::string from, to, root;
  std::string m_manifest;
};

// Each case must fail with a non-zero exit code and the expected stderr text, and must leave
// nothing in the server root.
TEST_F(PublishToolTest, RefusesWhatInstallationWouldNotWriteBack) {
  struct Case {
    const char* what;
    std::function<void(const std::string& oldTree, const std::string& newTree)> setup;
    std::string version;
    std::string error;
  };
  // setup gets the old and the new tree folders; most cases touch only the new one, and error is a
  // substring of the tool's stderr.
  const Case cases[] = {
      {"a backslash in a name", [](auto&, auto& n) { PutFile(n + "/a\\b.txt", "x"); }, "1.0024",
       "installation would write this member as \"a/b.txt\""},
      {"a name that reads as a drive", [](auto&, auto& n) { PutFile(n + "/c:x.txt", "x"); }, "1.0024",
       "reads as a drive"},
      {"the updater's name inside a folder",
       [](auto&, auto& n) { PutFile(n + "/bin/Kesta.exe", "MZ"); }, "1.0024",
       "only the updater itself"},
      {"a name that holds the updater's name",
       [](auto&, auto& n) { PutFile(n + "/OldKesta.exe.txt", "x"); }, "1.0024",
       "only the updater itself"},
      {"a character GBK lacks", [](auto&, auto& n) { PutFile(n + "/smile-\xF0\x9F\x98\x80.txt", "x"); },
       "1.0024", "characters GBK cannot hold"},
      {"an empty .dat file", [](auto&, auto& n) { PutFile(n + "/res/empty.dat", ""); }, "1.0024",
       "installation skips such members"},
      {"a symbolic link",
       [](auto&, auto& n) { fs::create_symlink("a.txt", n + "/link.txt"); }, "1.0024",
       "link.txt: is a symbolic link in the new tree"},
      {"a file where a folder is needed",
       [](auto& o, auto& n) {
         // The old tree has a plain file at "blocked" while the new tree needs a folder of that
         // name, so the new file could not be written over it.
         PutFile(o + "/blocked", "a file");
         PutFile(n + "/blocked/y.txt", "y");
       },
       "1.0024", "\"blocked\" is a file in the old tree"},
      {"names equal but for letter case",
       [](auto&, auto& n) {
         PutFile(n + "/Read.txt", "1");
         PutFile(n + "/read.txt", "2");
       },
       "1.0024", "only in letter case"},
      {"a damaged pack",
       [](auto&, auto& n) { PutFile(n + "/res/bad.dat", packtest::Header(5) + "short"); }, "1.0024",
       "the new pack is damaged: its table of 5 entries runs past the end"},
      {"a pack the merge cannot extend",
       [](auto& o, auto& n) {
         // The first block is empty and sits right after the table: no room for a new slot.
         PutFile(o + "/res/p.dat", packtest::BuildPack({{1, ""}, {2, "two"}}));
         PutFile(n + "/res/p.dat", packtest::BuildPack({{1, ""}, {2, "two"}, {3, "three"}}));
       },
       "1.0024", "installation would stop there"},
      {"a pack where the old tree has a folder",
       [](auto& o, auto& n) {
         // The old tree has a folder where the new tree has a pack, so there is no old pack to
         // merge into.
         PutFile(o + "/res/p.dat/inside.txt", "a folder in the old tree");
         PutFile(n + "/res/p.dat", packtest::BuildPack({{1, "one"}}));
       },
       "1.0024", "res/p.dat: a pack here would be merged into what the old tree has at this path, "
                 "a folder"},
      {"a file over 2 GiB",
       [](auto&, auto& n) {
         // The file is created empty and then extended with truncate to 2^31 + 1 = 2147483649
         // bytes, one past 2 GiB, without writing its data. The tool reports that as 2048.0 MiB.
         PutFile(n + "/huge.bin", "");
         ASSERT_EQ(truncate((n + "/huge.bin").c_str(), (off_t{1} << 31) + 1), 0);
       },
       "1.0024", "huge.bin: a file of 2048.0 MiB; installation reads member sizes as 32-bit"},
      {"five decimals", [](auto&, auto&) {}, "1.00245", "more than four decimals"},
      {"a version text over 7 characters", [](auto&, auto&) {}, "100", "longer than the 7"},
      {"not a number", [](auto&, auto&) {}, "1.2a", "not a decimal number"},
  };
  // Every case starts from scratch, because a previous case's files, such as res/p.dat or a folder
  // at blocked, would otherwise change what the next one sees.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(from);
    fs::remove_all(to);
    fs::remove_all(root);
    PutFile(from + "/a.txt", "a1");
    PutFile(to + "/a.txt", "a2");
    c.setup(from, to);
    RunResult r = Publish(c.version);
    // Only a non-zero exit code is required here; the manifest cases below demand exactly 1.
    EXPECT_NE(r.exitCode, 0) << r.out;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_TRUE(NothingWritten());
  }
}

// Each case plants an existing update.txt that the new version cannot be appended to. The tool
// must exit 1 and leave that text unchanged.
TEST_F(PublishToolTest, RefusesManifestsThatCannotTakeTheVersion) {
  struct Case {
    const char* what;
    std::string manifest;
    std::vector<std::string> extra;
    std::string error;
  };
  const Case cases[] = {
      {"bare line feeds", "DispInfo>x\n[1.0023]\n1-p.zip\n", {}, "bare line feed"},
      {"a version not above the listed ones", "DispInfo>x\r\n[1.0024]\r\n1-p.zip\r\n", {},
       "already lists version \"[1.0024]\""},
      {"an archive name already listed", "DispInfo>x\r\n[1.0023]\r\n2-patch/v1_0024_1.zip\r\n",
       {}, "already lists the patch \"patch/v1_0024_1.zip\""},
  };
  // The root is wiped before each manifest is planted, so no archive from an earlier case can make
  // NothingWritten fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root);
    ExistingManifest(c.manifest);
    RunResult r = Publish("1.0024", c.extra);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_TRUE(NothingWritten());
  }
  // A new manifest needs a display text, without which the updater ignores it.
  fs::remove_all(root);
  // With m_manifest empty, NothingWritten requires that no update.txt appear at all.
  m_manifest.clear();
  // Called without --info and with no manifest in place, so the tool has no display text to write.
  RunResult r = RunProgram({BinPath("quillon-tool"), "publish", "--from", from, "--to", to,
                            "--version", "1.0024", "--root", root});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("give --info TEXT"), std::string::npos) << r.err;
  EXPECT_TRUE(NothingWritten());
  // Nothing changed: nothing to publish.
  PutFile(to + "/a.txt", "a1");
  // Both trees now hold a.txt as "a1", so there is no change to publish.
  r = Publish();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("nothing to publish"), std::string::npos) << r.err;
}

// Checks that publishing appends to an existing manifest and leaves every earlier line in place,
// including lines the updater ignores.
TEST_F(PublishToolTest, KeepsTheExistingManifestLineForLine) {
  // Odd lines included: the updater ignores them, and they stay as the operator wrote them.
  const std::string before =
      "DispInfo>old text\r\n[1.0022]\r\n1-p22.zip\r\nnote>kept\r\nDownIp>mirror.a:81\r\n"
      "[1.0023]\r\n8-sub/p23.zip\r\n";
  ExistingManifest(before);
  // mirror.a:81 is already a DownIp line in the manifest, so only mirror.b and the https mirror
  // are expected as new DownIp lines. The number before the dash in the patch line follows
  // --threads: 2 here, while the round-trip test gets 4 when no --threads is given.
  RunResult r =
      RunProgram({BinPath("quillon-tool"), "publish", "--from", from, "--to", to, "--version",
                  "1.0024", "--root", root, "--mirror", "mirror.a:81", "--mirror", "mirror.b",
                  "--mirror", "https://mirror.c:8443/x", "--threads", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The new block, then the line of the version's index and the digest line of its archive as
  // written.
  PatchDigest digest;
  // The digest is taken from the archive as it lies on disk, so the expected manifest matches
  // whatever bytes the tool wrote.
  ASSERT_TRUE(Sha256OfFile(root + "/patch/v1_0024_1.zip", &digest.sha256, &digest.size));
  // The old text must survive unchanged as a prefix; the new DownIp lines, the version block, the
  // index line and the digest line follow it.
  EXPECT_EQ(ReadFileBytes(root + "/update.txt"),
            before +
                "DownIp>mirror.b\r\nDownIp>https://mirror.c:8443/x\r\n[1.0024]\r\n2-patch/"
                "v1_0024_1.zip\r\n" + PublishedIndexLine(root, "1.0024") +
                DigestLine("patch/v1_0024_1.zip", digest));
  // --info replaces the display text where it stood.
  PutFile(to + "/a.txt", "a3");
  // The old tree is moved to "a2" and the new one to "a3", so the 1.0025 publish has a change. The
  // helper passes --info test.
  PutFile(from + "/a.txt", "a2");
  r = Publish("1.0025");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // 25 bytes cover "DispInfo>test\r\n" (15) plus "[1.0022]\r\n" (10): the display line is replaced
  // in place and the first version block follows it unchanged.
  EXPECT_EQ(ReadFileBytes(root + "/update.txt").substr(0, 25), "DispInfo>test\r\n[1.0022]\r\n");
  // The updater's temporary names are gone.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Names ending in ".publish-" plus a suffix are the temporary files a run writes before
    // putting them in place.
    EXPECT_EQ(e.path().string().find(".publish-"), std::string::npos) << e.path();
  }
}

// The pid of a process that has ended.
pid_t EndedProcess() {
  // The child exits at once and waitpid reaps it, so the returned pid names no running process
  // when the publish looks at it.
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// A publish run that was killed leaves its archives under temporary names; the next run removes
// those of processes that no longer run, and keeps those of a run that still goes on.
TEST_F(PublishToolTest, RemovesTheTemporaryFilesOfKilledRuns) {
  // The ended pid marks leftovers of a killed run; the test's own pid stands for a run that is
  // still going, since this process is alive while the tool runs.
  const std::string ended = std::to_string(EndedProcess());
  const std::string running = std::to_string(getpid());
  const std::vector<std::string> gone = {"patch/v1_0023_1.zip.publish-" + ended,
                                         "patch/v1_0023_2.zip.publish-" + ended,
                                         "update.txt.publish-" + ended};
  // Kept: the temporary files of the live pid, a ".publish-" name whose suffix is no pid ("x"),
  // and an archive already in place under its final name.
  const std::vector<std::string> kept = {"patch/v1_0023_1.zip.publish-" + running,
                                         "update.txt.publish-" + running, "patch/notes.publish-x",
                                         "patch/v1_0023_1.zip"};
  for (const std::string& name : gone) PutFile(root + "/" + name, "left by a killed run");
  for (const std::string& name : kept) PutFile(root + "/" + name, "not a leftover");
  // The publish of 1.0024 must still succeed while files of 1.0023 lie in patch/.
  RunResult r = Publish();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const std::string& name : gone) EXPECT_FALSE(fs::exists(root + "/" + name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(root + "/" + name)) << name;
  EXPECT_TRUE(fs::exists(root + "/patch/v1_0024_1.zip"));
}

// --dry-run prints the plan to stdout and warnings to stderr, and must not even create the server
// root.
TEST_F(PublishToolTest, DryRunPrintsThePlanAndWritesNothing) {
  // Worked count for the plan below: a.txt, 说明.txt and Kesta.exe hold 2 bytes each, giving 3
  // members and 6 bytes. The updater is listed last even though it was added last here only by
  // chance. gone.txt and the empty folder yield warnings, not members.
  PutFile(to + "/新建文件夹/说明.txt", "zh");
  PutFile(from + "/gone.txt", "old");
  PutFile(to + "/Kesta.exe", "MZ");
  fs::create_directories(to + "/empty folder");
  RunResult r = Publish("1.0024", {"--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "version 1.0024: 3 members (6 bytes before compression) in 1 archive\n"
            "patch/v1_0024_1.zip: installed 1st, 3 members, 6 bytes\n"
            "  changed  a.txt (2 bytes)\n"
            "  new      新建文件夹/说明.txt (2 bytes)\n"
            "  new      Kesta.exe (2 bytes) - the updater: installed last, then it restarts itself\n"
            "update.txt gets:\n"
            "  [1.0024]\n"
            "  4-patch/v1_0024_1.zip\n");
  EXPECT_NE(r.err.find("warning: empty folder: an empty new folder is not published"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("warning: 1 file or folder of the old tree is gone from the new one; "
                       "a patch archive cannot delete, so players keep it: gone.txt"),
            std::string::npos)
      << r.err;
  // Not even the root folder may be created by a dry run.
  EXPECT_FALSE(fs::exists(root));
}

// Updater-owned files put into the new tree must not appear in the plan, and each must be named on
// stderr as not published.
TEST_F(PublishToolTest, LeavesTheUpdatersOwnFilesOut) {
  PutFile(to + "/cvf/conf/4258808854.conf", "scrambled");
  PutFile(to + "/patch/p1.zip", "a download");
  PutFile(to + "/game.exe_bak", "a backup");
  RunResult r = Publish("1.0024", {"--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("4258808854"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("p1.zip"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("_bak"), std::string::npos) << r.out;
  for (const char* path : {"cvf/conf/4258808854.conf: not published: the updater's configuration",
                           "patch/p1.zip: not published", "game.exe_bak: not published"}) {
    EXPECT_NE(r.err.find(path), std::string::npos) << path << "\n" << r.err;
  }
}

// The pack comparison and its merge check, without the tool around it.
class PackDiffTest : public testsupport::TempDirTest {};

// Calls DiffPack directly, then merges its patch with MergePatchPack as installation would. The
// result, less the removed ids, must equal the new pack's entries.
TEST_F(PackDiffTest, CarriesNewAndChangedEntriesOnly) {
  using packtest::BuildPack;
  struct Case {
    const char* what;
    bool hasOld;
    std::string oldPack, newPack;
    size_t added, changed, unchanged;
    std::vector<uint32_t> removed;
  };
  const Case cases[] = {
      {"a new pack", false, "", BuildPack({{1, "a"}, {2, "b"}}), 2, 0, 0, {}},
      {"smaller data in place, larger appended, one new entry with room", true,
       BuildPack({{1, "aaaa"}, {2, "bb"}, {3, "same"}}, 1),
       BuildPack({{1, "a"}, {2, "bbbbbb"}, {3, "same"}, {4, "new"}}), 1, 2, 1, {}},
      {"new entries that need room made", true, BuildPack({{1, "one"}, {2, "two"}}),
       BuildPack({{1, "one"}, {2, "two"}, {3, "3"}, {4, "4"}, {5, "5"}}), 3, 0, 2, {}},
      {"entries dropped", true, BuildPack({{1, "one"}, {2, "two"}, {3, "three"}}),
       BuildPack({{2, "TWO"}}), 0, 1, 0, {1, 3}},
      {"an old file that is no pack", true, "just some text", BuildPack({{7, "seven"}}), 1, 0, 0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackDiff diff;
    std::string error;
    // hasOld false stands for a pack that is new in this release; the old bytes are then not read
    // as a pack.
    ASSERT_TRUE(DiffPack(c.hasOld, c.oldPack, c.newPack, tmp.path(), &diff, &error)) << error;
    EXPECT_EQ(diff.added, c.added);
    EXPECT_EQ(diff.changed, c.changed);
    EXPECT_EQ(diff.unchanged, c.unchanged);
    EXPECT_EQ(diff.removed, c.removed);
    ASSERT_EQ(diff.patches.size(), 1u);
    // A patch carries only added and changed entries. In the second case that is 1 + 2 = 3 of the
    // new pack's 4 entries; the unchanged "same" entry stays out.
    EXPECT_EQ(packtest::Table(diff.patches[0]).size(), c.added + c.changed);
    // Merged into the old pack, as installation does, the patch gives the new pack's entries.
    if (c.hasOld) WriteFileBytes(tmp / "installed.dat", c.oldPack);
    // In the cases without an old pack, installed.dat does not exist yet, so the merge starts from
    // nothing.
    ASSERT_TRUE(MergePatchPack(tmp / "installed.dat", diff.patches[0]));
    std::map<uint32_t, std::string> merged = packtest::Contents(ReadFileBytes(tmp / "installed.dat"));
    // A merge cannot delete entries, so ids listed as removed (1 and 3 in the "entries dropped"
    // case) remain in the merged file and are dropped before comparing.
    for (uint32_t id : c.removed) merged.erase(id);
    EXPECT_EQ(merged, packtest::Contents(c.newPack));
    // Removing the file keeps the next case from merging into this case's result.
    fs::remove(tmp / "installed.dat");
  }
}

// With kMaxPatchPackEntries + 10 new entries, the diff must give one full patch and a second patch
// of the remaining 10.
TEST_F(PackDiffTest, SplitsAtTheMergesEntryLimit) {
  std::vector<packtest::Entry> entries;
  for (uint32_t id = 0; id < kMaxPatchPackEntries + 10; ++id) entries.push_back({id, "x"});
  PackDiff diff;
  std::string error;
  ASSERT_TRUE(DiffPack(false, "", packtest::BuildPack(entries), tmp.path(), &diff, &error)) << error;
  ASSERT_EQ(diff.patches.size(), 2u);
  EXPECT_EQ(packtest::Table(diff.patches[0]).size(), kMaxPatchPackEntries);
  EXPECT_EQ(packtest::Table(diff.patches[1]).size(), 10u);
  EXPECT_TRUE(CheckPatchPackBounds(diff.patches[0]));
}

// config init: a configuration from nothing, read back with config get.
class ConfigInitTest : public testsupport::TempDirTest {
 protected:
  // Prepends the tool, "config", "init" and the game folder, so the given args follow in order as
  // options.
  RunResult Init(std::vector<std::string> args) {
    args.insert(args.begin(), {BinPath("quillon-tool"), "config", "init", tmp / "game"});
    return RunProgram(args);
  }
  // Reads one key back through config get; the printed value ends with a newline.
  std::string Get(const std::string& key) {
    return RunProgram({BinPath("quillon-tool"), "config", "get",
                       tmp / "game/cvf/conf/4258808854.conf", key})
        .out;
  }
  void SetUp() override { fs::create_directories(tmp / "game"); }
};

// --version 1.5 is stored as "1.5000", with four decimals. DownIpN is numbered in the order the
// --server options are given, and --web and --set lines follow in the order given.
TEST_F(ConfigInitTest, WritesEveryKeyAsTheUpdaterReadsIt) {
  RunResult r = Init({"--server", "127.0.0.1:8080", "--server", "mirror.example", "--version",
                      "1.5", "--web", "MainWeb=http://x/main?a=1", "--web", "图片0=http://x/p0",
                      "--set", "IdleTimeout=30"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(RunProgram({BinPath("quillon-tool"), "config", "decode",
                        tmp / "game/cvf/conf/4258808854.conf"})
                .out,
            "Ver=1.5000\nDownIp0=127.0.0.1:8080\nDownIp1=mirror.example\n"
            "MainWeb=http://x/main?a=1\n图片0=http://x/p0\nIdleTimeout=30\n");
  EXPECT_EQ(Get("图片0"), "http://x/p0\n");
  EXPECT_EQ(Get("Ver"), "1.5000\n");
  // A second init does not overwrite what is there, unless told to.
  EXPECT_EQ(Init({"--server", "a", "--version", "2"}).exitCode, 1);
  EXPECT_EQ(Get("Ver"), "1.5000\n");
  ASSERT_EQ(Init({"--server", "a", "--version", "2", "--force"}).exitCode, 0);
  EXPECT_EQ(Get("Ver"), "2.0000\n");
}

// Servers with a scheme, as the updater reads DownIpN: http:// and https:// are kept as written.
TEST_F(ConfigInitTest, ServersMayNameHttpOrHttps) {
  RunResult r = Init({"--server", "https://127.0.0.1:8443/game", "--server", "HTTP://m.example",
                      "--server", "plain:81", "--version", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Get("DownIp0"), "https://127.0.0.1:8443/game\n");
  EXPECT_EQ(Get("DownIp1"), "HTTP://m.example\n");
  EXPECT_EQ(Get("DownIp2"), "plain:81\n");
}

TEST_F(ConfigInitTest, GameFolderWithAChineseName) {
  // "游戏" in UTF-8 is also a valid GBK byte sequence: taken as GBK it would name another folder.
  const std::string game = tmp / "游戏";
  fs::create_directories(game);
  RunResult r = RunProgram({BinPath("quillon-tool"), "config", "init", game, "--server", "a",
                            "--version", "1.0023"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string file = game + "/cvf/conf/4258808854.conf";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(RunProgram({BinPath("quillon-tool"), "config", "get", file, "Ver"}).out, "1.0023\n");
  ASSERT_EQ(RunProgram({BinPath("quillon-tool"), "config", "set", file, "Ver", "1.0024"}).exitCode,
            0);
  EXPECT_EQ(RunProgram({BinPath("quillon-tool"), "config", "get", file, "Ver"}).out, "1.0024\n");
}

// Refused arguments exit with 2, unlike the exit code 1 of an init over an existing file, and no
// configuration file is created.
TEST_F(ConfigInitTest, RefusesWhatTheUpdaterWouldReadOtherwise) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--server", "ftp://a", "--version", "1"}, "is not HOST[:PORT]"},
      {{"--server", "https://", "--version", "1"}, "is not HOST[:PORT]"},
      {{"--server", "https:///a", "--version", "1"}, "is not HOST[:PORT]"},
      {{"--server", "a b", "--version", "1"}, "is not HOST[:PORT]"},
      {{"--server", "a", "--version", "1.00001"}, "more than four decimals"},
      {{"--server", "a", "--version", "1", "--web", "Foo=x"}, "is not a web key"},
      {{"--server", "a", "--version", "1", "--set", "NoValue"}, "is not KEY=VALUE"},
      {{"--server", "a", "--version", "1", "--set", "Ver=2"}, "Ver is given twice"},
      {{"--server", "a", "--version", "1", "--set", "K=" + std::string(1030, 'x')}, "1023 bytes"},
      // DownIp0's value holds "DownIp1=", so the updater would read DownIp1 from its line.
      {{"--server", "a/?DownIp1=b", "--server", "c", "--version", "1"},
       "would read DownIp1 from the line \"DownIp0=a/?DownIp1=b\""},
      // Values that stand in for keys no line of this file sets, or sets later.
      {{"--server", "a", "--version", "1", "--web", "MainWeb=http://news/?DownIp1=HOST"},
       "would read DownIp1 from the line \"MainWeb=http://news/?DownIp1=HOST\""},
      {{"--server", "a", "--version", "1", "--web", "MainWeb=http://news/?UpdateKey=x"},
       "would read UpdateKey"},
      {{"--server", "a", "--version", "1", "--web", "图片0=http://p/?UpdateSequence=1"},
       "would read UpdateSequence"},
      {{"--server", "a", "--version", "1", "--set", "Note=CaFile=/tmp/my.pem"},
       "would read CaFile"},
      {{"--server", "https://a/?IdleTimeout=1", "--version", "1"}, "would read IdleTimeout"},
  };
  for (const Case& c : cases) {
    // Labels the case with its first --server value, which is args[1] in every case.
    SCOPED_TRACE(c.args[1]);
    RunResult r = Init(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    // A refused init must not leave a partial configuration behind.
    EXPECT_FALSE(fs::exists(tmp / "game/cvf/conf/4258808854.conf"));
  }
}

}  // namespace
