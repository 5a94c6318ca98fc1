// Verify and repair through the real programs: a release published with its store, a player's
// folder damaged in one way per case, quillon-cli --verify naming exactly the damage and
// --repair putting back exactly the damaged objects, fetched from nginx.
#include <functional>

#include "data/install_index.h"
#include "tests/tools/repair_fixture.h"

namespace repairtest {
namespace {

const std::string kPack = packtest::BuildPack({{1, dltest::RandomBytes(3000, 1)},
                                               {2, dltest::RandomBytes(5000, 2)},
                                               {3, dltest::RandomBytes(4000, 3)}},
                                              1);

Tree Version1() {
  return {{"a.txt", "alpha text\n"},
          {"c.bin", dltest::RandomBytes(5000, 4)},
          {"data/big.bin", dltest::RandomBytes(200000, 5)},
          {"data/res.dat", kPack},
          {"docs/readme.txt", std::string(20000, 'r')},
          {"empty.txt", ""},
          {"新建文件夹/说明.txt", "中文 names are GBK in the index"},
          // A name whose UTF-8 bytes happen to be valid GBK too: publish must read it by the
          // name the folder gives, not take it for a GBK program path.
          {"新手指南/说明.txt", "guide"},
          {"Kesta.exe", "the updater is not in the index"}};
}

// The published index, read from the store.
InstallIndex ReadIndex(const std::string& root) {
  InstallIndex index;
  std::string why;
  for (const auto& e : fs::directory_iterator(root + "/store/index")) {
    EXPECT_TRUE(ParseInstallIndex(ReadFileBytes(e.path()), &index, &why)) << why;
  }
  return index;
}

// The store path and stored size of the object of "PATH" or "PATH #ID" (UTF-8 names).
std::pair<std::string, uint64_t> ObjectOf(const InstallIndex& index, const std::string& item) {
  const size_t hash = item.find(" #");
  const std::string path = item.substr(0, hash);
  for (const IndexFile& f : index.files) {
    std::string utf8 = f.path == "\xD0\xC2\xBD\xA8\xCE\xC4\xBC\xFE\xBC\xD0/\xCB\xB5\xC3\xF7.txt"
                           ? "新建文件夹/说明.txt"
                           : f.path;
    if (utf8 != path) continue;
    if (hash == std::string::npos) return {"/" + StoreObjectPath(f.object.sha256), f.object.stored};
    const uint32_t id = static_cast<uint32_t>(std::stoul(item.substr(hash + 2)));
    for (const IndexEntry& e : f.entries) {
      if (e.id == id) return {"/" + StoreObjectPath(e.object.sha256), e.object.stored};
    }
  }
  ADD_FAILURE() << item << " is not in the index";
  return {};
}

struct DamageCase {
  const char* name;
  std::function<void(const std::string& game)> damage;
  std::set<std::string> reported;  // "PATH: what" as quillon-cli prints it
  std::set<std::string> fetched;   // "PATH" or "PATH #ID": the objects a repair fetches
};

// Overwrites bytes of a file at a place.
void Patch(const std::string& path, size_t at, const std::string& bytes) {
  std::string all = ReadFileBytes(path);
  all.replace(at, bytes.size(), bytes);
  WriteFileBytes(path, all);
}

void FlipByte(const std::string& path, size_t at) {
  std::string bytes = ReadFileBytes(path);
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  WriteFileBytes(path, bytes);
}

const std::vector<DamageCase>& Cases() {
  static const std::vector<DamageCase> cases = {
      {"file removed",
       [](const std::string& g) { fs::remove(g + "/a.txt"); },
       {"a.txt: missing"},
       {"a.txt"}},
      {"file truncated",
       [](const std::string& g) { fs::resize_file(g + "/data/big.bin", 70000); },
       {"data/big.bin: truncated"},
       {"data/big.bin"}},
      {"one byte flipped",
       [](const std::string& g) { FlipByte(g + "/docs/readme.txt", 12345); },
       {"docs/readme.txt: damaged"},
       {"docs/readme.txt"}},
      {"GBK-named file emptied",
       [](const std::string& g) { WriteFileBytes(g + "/新建文件夹/说明.txt", ""); },
       {"新建文件夹/说明.txt: truncated"},
       {"新建文件夹/说明.txt"}},
      {"replaced by a folder",
       [](const std::string& g) {
         fs::remove(g + "/c.bin");
         testsupport::PutFile(g + "/c.bin/mine.txt", "the player's");
       },
       {"c.bin: not a file"},
       {"c.bin"}},
      {"empty file replaced by an empty folder",
       [](const std::string& g) {
         fs::remove(g + "/empty.txt");
         fs::create_directory(g + "/empty.txt");
       },
       {"empty.txt: not a file"},
       {}},
      {"a pack entry changed",
       [](const std::string& g) {
         const auto table = packtest::Table(ReadFileBytes(g + "/data/res.dat"));
         FlipByte(g + "/data/res.dat", table[1].offset + 100);  // entry 2
       },
       {"data/res.dat #2: entry damaged"},
       {"data/res.dat #2"}},
      {"a pack truncated in its second entry",
       [](const std::string& g) {
         const auto table = packtest::Table(ReadFileBytes(g + "/data/res.dat"));
         fs::resize_file(g + "/data/res.dat", table[1].offset + 10);
       },
       {"data/res.dat #2: entry truncated", "data/res.dat #3: entry truncated"},
       {"data/res.dat #2", "data/res.dat #3"}},
      {"a pack cut to its header",
       [](const std::string& g) { fs::resize_file(g + "/data/res.dat", 30); },
       {"data/res.dat: pack unreadable"},
       {"data/res.dat #1", "data/res.dat #2", "data/res.dat #3"}},
      // Packs as the game and the merge read them: the header's magic text first.
      {"a pack whose magic text is zeroed",
       [](const std::string& g) { Patch(g + "/data/res.dat", 0, std::string(16, '\0')); },
       {"data/res.dat: pack unreadable"},
       {"data/res.dat #1", "data/res.dat #2", "data/res.dat #3"}},
      // A table whose entries lie over one another: entry 3 written in place would land on
      // entry 2. The pack is built anew from entries 1 and 2 and the fetched entry 3.
      {"a table entry moved over its neighbour's block",
       [](const std::string& g) {
         const auto table = packtest::Table(ReadFileBytes(g + "/data/res.dat"));
         Patch(g + "/data/res.dat", 40 + 2 * 12 + 8, packtest::LE32(table[1].offset));
       },
       {"data/res.dat: pack table damaged", "data/res.dat #3: entry damaged"},
       {"data/res.dat #3"}},
      {"an id listed twice",
       [](const std::string& g) { Patch(g + "/data/res.dat", 40 + 2 * 12, packtest::LE32(2)); },
       {"data/res.dat: pack table damaged", "data/res.dat #3: entry missing"},
       {"data/res.dat #3"}},
      {"an extra file of the player's",
       [](const std::string& g) {
         testsupport::PutFile(g + "/saves/slot1.sav", "progress");
         testsupport::PutFile(g + "/data/screenshot.png", "picture");
       },
       {},
       {}},
  };
  return cases;
}

TEST_F(RepairTest, DamageTableVerifyNamesExactlyTheDamageAndRepairRestoresOnlyIt) {
  const Tree v1 = Version1();
  const std::string tree = Stage("v1", v1);
  RunResult p = PublishBase(tree, "1.0023");
  ASSERT_EQ(p.exitCode, 0) << p.out << p.err;
  const InstallIndex index = ReadIndex(Root());
  for (const DamageCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string game = Player("game", tree, "1.0023");
    c.damage(game);
    RunResult verify = Run(game, "--verify");
    EXPECT_EQ(verify.exitCode, c.reported.empty() ? 0 : 9) << verify.out << verify.err;
    EXPECT_EQ(DamagedLines(verify.out), c.reported) << verify.out;

    // A repair rewrites the damaged items only; everything else keeps its file and time.
    const auto before = Identities(game);
    m_nginx->ClearAccessLog();
    RunResult repair = Run(game, "--repair");
    EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err << ReadFileBytes(game + ".trace");
    ExpectGameHolds(game, v1);
    const auto after = Identities(game);
    for (const auto& [path, id] : before) {
      bool damaged = false;
      for (const std::string& r : c.reported) damaged |= r.rfind(path, 0) == 0;
      if (damaged || path.rfind("patch", 0) == 0 || path.rfind("cvf", 0) == 0) continue;
      if (path.rfind("c.bin/", 0) == 0) continue;  // moved aside with its folder, below
      EXPECT_EQ(after.count(path) ? after.at(path) : std::make_pair(ino_t{0}, int64_t{0}), id)
          << path << " was touched";
    }
    if (c.name == std::string("replaced by a folder")) {
      EXPECT_EQ(ReadFileBytes(game + "/c.bin_bak/mine.txt"), "the player's");
    }
    // Exactly the damaged objects came from the server, each once.
    std::map<std::string, uint64_t> wanted;
    for (const std::string& item : c.fetched) wanted.insert(ObjectOf(index, item));
    const std::map<std::string, long> got = ObjectRequests();
    std::set<std::string> gotPaths, wantedPaths;
    for (const auto& [path, bytes] : got) gotPaths.insert(path);
    for (const auto& [path, stored] : wanted) {
      wantedPaths.insert(path);
      if (!got.count(path)) continue;
      EXPECT_GE(static_cast<uint64_t>(got.at(path)), stored) << path;
      // The engine's probe asks for the whole object and hangs up after the header; on
      // loopback nginx has handed it all to the socket by then. Beyond that, nothing twice.
      EXPECT_LE(static_cast<uint64_t>(got.at(path)), 2 * stored + 2048) << path << ": sent again";
    }
    EXPECT_EQ(gotPaths, wantedPaths);
    EXPECT_EQ(DamagedLines(Run(game, "--verify").out), std::set<std::string>{});
  }
}

// Version 2 changes one file and one pack entry and adds a file: its store gains exactly those
// three objects, and the objects of version 1 stay the files they were.
TEST_F(RepairTest, AReleaseThatReusesObjectsWritesNoneOfThemAgain) {
  const Tree v1 = Version1();
  Tree v2 = v1;
  v2["a.txt"] = "alpha text, second edition\n";
  v2["new/added.txt"] = "added in version 2";
  v2["data/res.dat"] = packtest::BuildPack({{1, dltest::RandomBytes(3000, 1)},
                                            {2, dltest::RandomBytes(6000, 22)},
                                            {3, dltest::RandomBytes(4000, 3)}},
                                           1);
  const std::string t1 = Stage("v1", v1), t2 = Stage("v2", v2);
  RunResult p1 = PublishBase(t1, "1.0023");
  ASSERT_EQ(p1.exitCode, 0) << p1.out << p1.err;
  const auto objectsV1 = Identities(Root() + "/store/objects");
  RunResult p2 = Publish(t1, t2, "1.0024");
  ASSERT_EQ(p2.exitCode, 0) << p2.out << p2.err;
  EXPECT_NE(p2.out.find("wrote the store: 3 new objects"), std::string::npos) << p2.out;
  const auto objectsV2 = Identities(Root() + "/store/objects");
  for (const auto& [path, id] : objectsV1) {
    ASSERT_TRUE(objectsV2.count(path)) << path;
    EXPECT_EQ(objectsV2.at(path), id) << path << " was written again";
  }
  size_t files1 = 0, files2 = 0;
  for (const auto& [path, id] : objectsV1) files1 += path.find('/') != std::string::npos;
  for (const auto& [path, id] : objectsV2) files2 += path.find('/') != std::string::npos;
  EXPECT_EQ(files2, files1 + 3);

  // A player of version 1 updated by archives holds version 2 by its index, the merged pack
  // included; damaged afterwards, it is repaired from objects of both releases.
  const std::string game = Player("game", t1, "1.0023");
  RunResult update = Run(game, "");
  ASSERT_EQ(update.exitCode, 0) << update.out << update.err;
  RunResult verify = Run(game, "--verify");
  EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
  fs::remove(game + "/a.txt");
  fs::remove(game + "/c.bin");
  m_nginx->ClearAccessLog();
  RunResult repair = Run(game, "--repair");
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  ExpectGameHolds(game, v2);
  EXPECT_EQ(ObjectRequests().size(), 2u);
}

}  // namespace
}  // namespace repairtest
