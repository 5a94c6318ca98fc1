// What a repair must not do: act on an index that leaves the game folder, names the updater's
// files or lists impossible sizes, or one the (signed) manifest does not list; and what it must
// do when killed: end, once run again, with the published tree.
#include <random>

#include "data/install_index.h"
#include "data/manifest_trust.h"
#include "tests/tools/repair_fixture.h"

namespace repairtest {
namespace {

Tree SmallTree() {
  return {{"a.txt", "alpha\n"},
          {"b.txt", "bravo\n"},
          {"data/res.dat", packtest::BuildPack({{1, "one"}, {2, "two"}})}};
}

// Everything but the updater's own folders, as a snapshot.
std::map<std::string, std::string> GameSnapshot(const std::string& game) {
  auto all = testsupport::FolderSnapshot(game);
  std::map<std::string, std::string> out;
  for (const auto& [path, what] : all) {
    if (path.rfind("patch", 0) != 0 && path.rfind("cvf", 0) != 0) out[path] = what;
  }
  return out;
}

class RepairRefusal : public RepairTest {
 protected:
  // Serves index text as the store's index of 1.0023, listed with digest (its own unless
  // given), behind a manifest without signature.
  void ServeIndex(const std::string& text, const std::string* listedText = nullptr) {
    const Sha256Digest sha = Sha256Of(text);
    testsupport::PutFile(Root() + "/" + StoreIndexPath(sha), text);
    const std::string& listed = listedText != nullptr ? *listedText : text;
    WriteFileBytes(Root() + "/update.txt",
                   "DispInfo>test\r\nDownIp>" + Server() + "\r\n" +
                       IndexMarkerLine("1.0023", listed.size(), Sha256Of(listed)));
  }
  std::string PublishedIndex() {
    for (const auto& e : fs::directory_iterator(Root() + "/store/index")) {
      return ReadFileBytes(e.path());
    }
    return "";
  }
};

TEST_F(RepairRefusal, AHostileIndexIsRefusedWithNothingWritten) {
  const std::string tree = Stage("v1", SmallTree());
  ASSERT_EQ(PublishBase(tree, "1.0023").exitCode, 0);
  const std::string good = PublishedIndex();
  const std::string digest = Sha256Hex(Sha256Of("alpha\n"));
  const std::string someObject = "6 " + digest + " 14 ";
  const struct {
    const char* name;
    std::string line;
  } cases[] = {
      {"a path that leaves the game folder", "F " + someObject + "../outside.txt\r\n"},
      {"an absolute path", "F " + someObject + std::string(tmp / "absolute.txt") + "\r\n"},
      {"the configuration", "F " + someObject + "cvf/conf/4258808854.conf\r\n"},
      {"the configuration in other letter case",
       "F " + someObject + "CVF/conf/4258808854.CONF\r\n"},
      // Names Windows opens as the configuration.
      {"the configuration with a closing dot", "F " + someObject + "cvf/conf/4258808854.conf.\r\n"},
      {"the configuration with a closing blank",
       "F " + someObject + "cvf/conf/4258808854.conf \r\n"},
      {"the configuration through \"cvf.\"", "F " + someObject + "cvf./conf/4258808854.conf\r\n"},
      {"the configuration by its short name", "F " + someObject + "cvf/conf/4258~L3N.CON\r\n"},
      {"a file twice under Windows' letter case",
       "F " + someObject + "\xA3\xC1\xB4\xF3.txt\r\nF " + someObject + "\xA3\xE1\xB4\xF3.txt\r\n"},
      {"the updater", "F " + someObject + "Kesta.exe\r\n"},
      {"the download folder", "F " + someObject + "patch/v1_0024_1.zip\r\n"},
      {"a file larger than any disk", "F 4000000000000 " + digest + " 14 z.txt\r\n"},
      {"a stored size no compression gives", "F 6 " + digest + " 9999 z.txt\r\n"},
      {"a pack entry beyond 32-bit offsets", "P 1 z.dat\r\nE 7 4294967295 " + digest + " 14\r\n"},
      {"a path listed twice", "F " + someObject + "A.TXT\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServeIndex(good + c.line);
    const std::string game = Player("game", tree, "1.0023");
    fs::remove(game + "/a.txt");
    WriteFileBytes(game + "/b.txt", "changed");
    const auto before = GameSnapshot(game);
    m_nginx->ClearAccessLog();
    RunResult r = Run(game, "--repair");
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("文件清单校验失败"), std::string::npos) << r.err;
    EXPECT_EQ(GameSnapshot(game), before);
    EXPECT_TRUE(ObjectRequests().empty());
    EXPECT_FALSE(fs::exists(tmp / "outside.txt"));
    EXPECT_FALSE(fs::exists(tmp / "absolute.txt"));
  }
  // The index served is not the one the manifest lists.
  SCOPED_TRACE("a digest that does not match");
  const std::string other = good + "F " + someObject + "c.txt\r\n";
  ServeIndex(other, &good);
  testsupport::PutFile(Root() + "/" + StoreIndexPath(Sha256Of(good)), other);
  const std::string game = Player("game", tree, "1.0023");
  fs::remove(game + "/a.txt");
  const auto before = GameSnapshot(game);
  RunResult r = Run(game, "--repair");
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_NE(r.err.find("文件清单校验失败"), std::string::npos) << r.err;
  EXPECT_EQ(GameSnapshot(game), before);
}

// An index that is not the listed one on the first mirror (other bytes of the same size, or
// another size) sends the repair to the next mirror; when no mirror has the listed index, the
// player hears that the file list failed its check, not that the network timed out.
TEST_F(RepairRefusal, AWrongIndexOnOneMirrorIsLeftForTheNextOne) {
  const std::string tree = Stage("v1", SmallTree());
  ASSERT_EQ(PublishBase(tree, "1.0023").exitCode, 0);
  const std::string good = PublishedIndex();
  const Sha256Digest sha = Sha256Of(good);
  std::string sameSize = good;
  sameSize[sameSize.size() / 2] ^= 0x20;
  const struct {
    const char* name;
    std::string wrong;
  } cases[] = {{"other bytes of the listed size", sameSize}, {"another size", good + "\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The manifest's mirror comes first and holds the wrong copy; the configured one is good.
    testsupport::PutFile(Root() + "/bad/" + StoreIndexPath(sha), c.wrong);
    WriteFileBytes(Root() + "/update.txt",
                   "DispInfo>test\r\nDownIp>" + Server() + "/bad\r\n" +
                       IndexMarkerLine("1.0023", good.size(), sha));
    std::string game = Player("game", tree, "1.0023");
    fs::remove(game + "/a.txt");
    RunResult r = Run(game, "--repair");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(ReadFileBytes(game + "/a.txt"), "alpha\n");

    // No mirror has it.
    testsupport::PutFile(Root() + "/" + StoreIndexPath(sha), c.wrong);
    game = Player("game", tree, "1.0023");
    fs::remove(game + "/a.txt");
    r = Run(game, "--repair");
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("文件清单校验失败"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("网络连接超时"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(game + "/a.txt"));
    testsupport::PutFile(Root() + "/" + StoreIndexPath(sha), good);
  }
}

TEST_F(RepairRefusal, WithAKeyOnlyTheIndexOfTheSignedManifestIsUsed) {
  RunResult keygen = RunProgram({BinPath("quillon-tool"), "keygen", tmp / "signing.key"});
  ASSERT_EQ(keygen.exitCode, 0) << keygen.err;
  const std::string publicKey = keygen.out.substr(0, keygen.out.find('\n'));
  const std::string tree = Stage("v1", SmallTree());
  ASSERT_EQ(PublishBase(tree, "1.0023", {"--sign", tmp / "signing.key"}).exitCode, 0);
  const std::string game = Player("game", tree, "1.0023", {"--set", "UpdateKey=" + publicKey});

  fs::remove(game + "/a.txt");
  RunResult repaired = Run(game, "--repair");
  EXPECT_EQ(repaired.exitCode, 0) << repaired.out << repaired.err;
  EXPECT_EQ(ReadFileBytes(game + "/a.txt"), "alpha\n");

  // An index line changed after signing, pointing at an index that would write other bytes:
  // the manifest is refused, so is its index, and nothing is written.
  Tree evil = SmallTree();
  evil["a.txt"] = "not what was published\n";
  const std::string evilTree = Stage("evil", evil);
  const std::string manifest = ReadFileBytes(Root() + "/update.txt");
  ASSERT_EQ(RunProgram({BinPath("quillon-tool"), "publish", "--base", evilTree, "--version",
                        "1.0023", "--root", tmp / "evilroot", "--info", "test"})
                .exitCode,
            0);
  fs::copy(tmp / "evilroot/store", Root() + "/store",
           fs::copy_options::recursive | fs::copy_options::skip_existing);
  const std::string evilManifest = ReadFileBytes(tmp / "evilroot/update.txt");
  const std::string evilLine = evilManifest.substr(evilManifest.find("Index>"));
  const size_t at = manifest.find("Index>");
  const std::string tampered =
      manifest.substr(0, at) + evilLine + manifest.substr(manifest.find("\r\n", at) + 2);
  WriteFileBytes(Root() + "/update.txt", tampered);
  fs::remove(game + "/a.txt");
  const auto before = GameSnapshot(game);
  RunResult refused = Run(game, "--repair");
  EXPECT_EQ(refused.exitCode, 3) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("更新信息校验失败"), std::string::npos) << refused.err;
  EXPECT_EQ(GameSnapshot(game), before);
}

}  // namespace
}  // namespace repairtest

namespace repairtest {
namespace {

// A folder of the game replaced by a link to somewhere else: the repair writes nothing there.
TEST_F(RepairRefusal, AFolderThatLinksOutOfTheGameIsNotWrittenThrough) {
  const std::string tree = Stage("v1", SmallTree());
  ASSERT_EQ(PublishBase(tree, "1.0023").exitCode, 0);
  const std::string game = Player("game", tree, "1.0023");
  fs::create_directories(tmp / "elsewhere");
  fs::remove_all(game + "/data");
  fs::create_directory_symlink(tmp / "elsewhere", game + "/data");
  RunResult r = Run(game, "--repair");
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
}

}  // namespace
}  // namespace repairtest
