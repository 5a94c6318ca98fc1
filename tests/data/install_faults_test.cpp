// Installation stopped at every write-type file operation (as a killed updater stops), or
// meeting a full disk there, then run again with the archive it kept: the game folder must end
// exactly as after an undisturbed installation. Also: members whose sizes lie.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/patch_install.h"
#include "platform/file_write.h"
#include "platform/fs.h"
#include "tests/data/pack_builder.h"
#include "tests/data/zip_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/write_faults.h"

namespace {

using packtest::BuildPack;
using testsupport::ReadFileBytes;
using testsupport::ScopedWriteFault;
using testsupport::WriteFileBytes;
using ziptest::Member;
using ziptest::Method;

class QuietView : public IInstallView {
 public:
  void SetStatusText(const std::string&) override {}
  void FileBarSetRange(int) override {}
  void FileBarAdvance(int) override {}
  void ShowInstallMessage(const std::string& text) override { messages.push_back(text); }
  void OnExit() override {}
  void SetSelfUpdateFlags() override {}
  std::vector<std::string> messages;
};

class InstallFaultsTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    m_saved = getcwd(nullptr, 0);
    game = tmp / "game";
    platform::SetFlushToDisk(false);  // hundreds of installations; see NoFlushToDisk
  }
  void TearDown() override {
    platform::SetFlushToDisk(true);
    EXPECT_EQ(chdir(m_saved), 0);
    free(m_saved);
  }

  // A game folder as the patch finds it: a pack whose table must grow, plain files, an
  // executable with an older backup, and the updater.
  void MakeGame() {
    testsupport::RunProgram({"rm", "-rf", game});
    ASSERT_EQ(mkdir(game.c_str(), 0755), 0);
    ASSERT_EQ(chdir(game.c_str()), 0);
    ASSERT_EQ(mkdir("patch", 0755), 0);
    ASSERT_EQ(mkdir("data", 0755), 0);
    WriteFileBytes("data/res.dat",
                   BuildPack({{1, "one"}, {2, std::string(300, 'b')}, {3, "three"}, {4, "4"}}));
    WriteFileBytes("readme.txt", "old readme");
    WriteFileBytes("Korvane.exe", "old game");
    WriteFileBytes("Korvane.exe_bak", "older game");
    WriteFileBytes("Kesta.exe", "running updater");
    ASSERT_EQ(chmod("Korvane.exe", 0755), 0);
  }
  // The patch archive, made once and copied into "patch" for every run.
  void MakeArchive() {
    ziptest::MakeZip(tmp / "source.zip",
                     {
                         {"readme.txt", "new readme", Method::kDeflated},
                         {"data/res.dat",
                          BuildPack({{2, "bb"},
                                     {3, "a longer three"},
                                     {7, ziptest::Repetitive(5000)},
                                     {8, "eight"},
                                     {9, "nine"}}),
                          Method::kDeflated},
                         {"data/new/added.txt", ziptest::Repetitive(3000, 'k'), Method::kStored},
                         {"Korvane.exe", "new game", Method::kDeflated},
                         {"bin/Kesta.exe", "new updater", Method::kStored},
                         {"empty.txt", "", Method::kStored},
                     });
  }
  bool Install() {
    testsupport::WriteFileBytes(kArchive, ReadFileBytes(tmp / "source.zip"));
    QuietView view;
    return InstallPatchArchive(view, kArchive);
  }
  bool InstallAgain() {
    QuietView view;
    return InstallPatchArchive(view, kArchive);
  }
  std::map<std::string, std::string> Folder() { return testsupport::FolderSnapshot(game); }

  static constexpr char kArchive[] = "patch/p1.zip";
  std::string game;

 private:
  char* m_saved = nullptr;
};

TEST_F(InstallFaultsTest, StoppedOrOnAFullDiskAtAnyPointThenRunAgainEndsAsUndisturbed) {
  MakeArchive();
  MakeGame();
  int operations = 0;
  {
    ScopedWriteFault count(ScopedWriteFault::kStop, 0);
    ASSERT_TRUE(Install());
    operations = count.Seen();
  }
  const std::map<std::string, std::string> undisturbed = Folder();
  ASSERT_EQ(undisturbed.at("Korvane.exe_bak"), "755 old game");
  ASSERT_EQ(undisturbed.count("patch/p1.zip"), 0u);
  ASSERT_GT(operations, 30);

  struct Mode {
    const char* what;
    ScopedWriteFault::Kind kind;
    bool noHardLinks;
  };
  const Mode modes[] = {
      {"stopped at ", ScopedWriteFault::kStop, false},
      {"disk full at ", ScopedWriteFault::kDiskFull, false},
      {"without hard links, stopped at ", ScopedWriteFault::kStop, true},
  };
  int tried = 0, different = 0;
  for (const Mode& mode : modes) {
    const ScopedWriteFault::Kind kind = mode.kind;
    int points = operations;
    if (mode.noHardLinks) {
      MakeGame();
      ScopedWriteFault count(ScopedWriteFault::kStop, 0, true);
      ASSERT_TRUE(Install());
      points = count.Seen();
      ASSERT_EQ(Folder(), undisturbed) << "the backup is a copy";
    }
    for (int at = 1; at <= points; ++at) {
      SCOPED_TRACE(mode.what + std::to_string(at) + " of " + std::to_string(points));
      MakeGame();
      {
        ScopedWriteFault fault(kind, at, mode.noHardLinks);
        const bool installed = Install();
        // A failure is never reported as success: the archive stays unless all is in place.
        if (installed && platform::PathExists(kArchive)) {
          EXPECT_EQ(kind, ScopedWriteFault::kStop) << "only the archive's removal was stopped";
        }
        if (!installed) {
          EXPECT_TRUE(platform::PathExists(kArchive));
        }
        // (On a full disk, the last operations need no space and do not fail.)
        if (kind == ScopedWriteFault::kStop) {
          ASSERT_TRUE(fault.Hit());
        }
      }
      // The file that was there first is always kept, in its place or as the backup.
      const std::string exe =
          platform::PathExists("Korvane.exe") ? ReadFileBytes("Korvane.exe") : "";
      const std::string backup = ReadFileBytes("Korvane.exe_bak");
      EXPECT_TRUE(exe == "old game" || backup == "old game") << exe << " / " << backup;
      if (platform::PathExists(kArchive)) {
        EXPECT_TRUE(InstallAgain());
      }
      ++tried;
      const std::map<std::string, std::string> now = Folder();
      if (now != undisturbed) ++different;
      EXPECT_EQ(now, undisturbed);
    }
  }
  // The sweep's figures, for the record.
  std::printf("installation: %d write-type operations; %d interrupted runs, %d folders different\n",
              operations, tried, different);
}

// Members whose directory claims more than their data can hold fail fast, with nothing written
// and nothing allocated for what they claim; the archive stays for the next run.
TEST_F(InstallFaultsTest, MembersWhoseSizesLieFailBeforeTakingMemory) {
  const std::string pack = BuildPack({{1, ziptest::Repetitive(4000)}});
  std::string noise(4000, '\0');  // deflates to about its own size
  uint32_t x = 12345;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  struct Case {
    const char* what;
    Member member;
  };
  const Case cases[] = {
      {"a deflated file claiming 4 GiB",
       {"big.txt", ziptest::Repetitive(4000), Method::kDeflated, 0xFFFFFFFFLL}},
      {"a stored file claiming more than its data", {"big.txt", "abc", Method::kStored, 1 << 30}},
      {"a patch pack claiming 4 GiB", {"res.dat", pack, Method::kDeflated, 0xFFFFFFFFLL}},
      {"a patch pack whose possible claim reads short",
       {"res.dat", BuildPack({{1, noise}}), Method::kDeflated, 900000}},
  };
  MakeGame();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before =
        platform::PathExists(c.member.name) ? ReadFileBytes(c.member.name) : "<none>";
    ziptest::MakeZip(kArchive, {c.member, {"after.txt", "x", Method::kStored}});
    EXPECT_FALSE(InstallAgain());
    EXPECT_TRUE(platform::PathExists(kArchive));
    EXPECT_EQ(platform::PathExists(c.member.name) ? ReadFileBytes(c.member.name) : "<none>",
              before);
    EXPECT_FALSE(platform::PathExists("after.txt"));
  }
}

}  // namespace

namespace {

// Bytes that no inflater can tell from good ones are caught by the member's CRC-32: a changed
// byte of stored data, or a directory that promises other bytes. The installation fails as for
// a member read short: the old file stays, the archive stays, later members are not installed.
TEST_F(InstallFaultsTest, AMemberWhoseCrcDoesNotMatchFailsTheInstallation) {
  const std::string text = "the new text of the file, long enough to be found in the archive";
  struct Case {
    const char* what;
    Method method;
    std::function<void(std::string*)> damage;
  };
  const Case cases[] = {
      {"stored data changed", Method::kStored,
       [&](std::string* b) { (*b)[b->find(text) + 10] ^= 0x01; }},
      {"deflated member, directory CRC changed", Method::kDeflated,
       [](std::string* b) { (*b)[b->find(std::string("PK\1\2", 4)) + 16] ^= 0x01; }},
  };
  MakeGame();
  WriteFileBytes("crc.txt", "the old text");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ziptest::MakeZip(kArchive, {{"crc.txt", text, c.method}, {"after.txt", "x", Method::kStored}});
    std::string bytes = ReadFileBytes(kArchive);
    c.damage(&bytes);
    WriteFileBytes(kArchive, bytes);
    EXPECT_FALSE(InstallAgain());
    EXPECT_TRUE(platform::PathExists(kArchive));
    EXPECT_EQ(ReadFileBytes("crc.txt"), "the old text");
    EXPECT_FALSE(platform::PathExists("after.txt"));
  }
}

}  // namespace
