// quillon-tool publish through the real updater: two game trees published into a server root
// that nginx serves, quillon-cli run in a copy of the old tree, and the folder compared with
// the new tree file by file and pack entry by pack entry. Also: manifest plan on the published
// manifest agrees with what quillon-cli then installed.
#include <sys/stat.h>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/manifest_trust.h"
#include "data/zip_reader.h"
#include "tests/data/pack_builder.h"
#include "tests/download/nginx_test.h"
#include "tests/download/test_servers.h"
#include "tests/support/test_support.h"
#include "tests/tools/store_lines.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BinPath;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::WriteFileBytes;

// A game tree: relative path -> bytes. Paths are UTF-8, as the file system names them.
using Tree = std::map<std::string, std::string>;

const char kConfig[] = "cvf/conf/4258808854.conf";

void WriteTree(const std::string& root, const Tree& tree) {
  fs::create_directories(root);
  for (const auto& [path, bytes] : tree) {
    fs::create_directories(fs::path(root + "/" + path).parent_path());
    WriteFileBytes(root + "/" + path, bytes);
  }
}

bool IsUpdaterOwn(const std::string& path) {
  return path == kConfig || path.rfind("patch", 0) == 0 || path.rfind("cvf", 0) == 0 ||
         path == "KestaOL.exe" ||
         (path.size() > 4 && path.compare(path.size() - 4, 4, "_bak") == 0);
}

// Files of a folder (relative path -> bytes), without the updater's own files.
Tree ReadTree(const std::string& root) {
  Tree tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string path = fs::relative(e.path(), root).string();
    if (!IsUpdaterOwn(path)) tree[path] = ReadFileBytes(e.path().string());
  }
  return tree;
}

bool IsPack(const std::string& bytes) {
  return bytes.size() > 40 && bytes.compare(0, 16, std::string("Kesta.VemraPack\0", 16)) == 0;
}

// Pack entries a patch cannot delete, by pack.
using LeftEntries = std::map<std::string, std::set<uint32_t>>;

// The game folder holds the new tree: every file with the same bytes, every pack with the same
// entries; besides, only the files and pack entries listed as left behind (what a patch cannot
// delete).
void ExpectSameGame(const std::string& game, const Tree& wanted,
                    const std::set<std::string>& leftBehind = {},
                    const LeftEntries& leftEntries = {}) {
  Tree got = ReadTree(game);
  for (const auto& [path, bytes] : wanted) {
    if (IsUpdaterOwn(path)) continue;
    auto found = got.find(path);
    if (found == got.end()) {
      ADD_FAILURE() << path << " is missing";
      continue;
    }
    if (IsPack(bytes)) {
      std::map<uint32_t, std::string> entries = packtest::Contents(found->second);
      if (leftEntries.count(path)) {
        for (uint32_t id : leftEntries.at(path)) EXPECT_EQ(entries.erase(id), 1u) << path << " " << id;
      }
      EXPECT_EQ(entries, packtest::Contents(bytes)) << path;
    } else {
      EXPECT_EQ(found->second, bytes) << path;
    }
  }
  for (const auto& [path, bytes] : got) {
    if (!wanted.count(path)) {
      EXPECT_TRUE(leftBehind.count(path)) << path << " should not be there";
    }
  }
}

class PublishRoundTrip : public dltest::NginxTest {
 protected:
  // Writes the tree as tmp/NAME and returns its folder.
  std::string Stage(const std::string& name, const Tree& tree) {
    WriteTree(tmp / name, tree);
    return tmp / name;
  }
  RunResult Publish(const std::string& from, const std::string& to, const std::string& version,
                    std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {BinPath("quillon-tool"), "publish", "--from", from, "--to",
                                     to, "--version", version, "--root", Root(), "--info",
                                     "测试服务器", "--mirror", Server()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return RunProgram(argv);
  }
  // A player's folder: a copy of a tree with a configuration at version.
  std::string Player(const std::string& name, const std::string& tree, const std::string& version) {
    const std::string game = tmp / name;
    fs::copy(tree, game, fs::copy_options::recursive);
    RunResult r = RunProgram({BinPath("quillon-tool"), "config", "init", game, "--server",
                              Server(), "--version", version});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return game;
  }
  RunResult Update(const std::string& game) {
    return RunProgram({"timeout", "-s", "KILL", "120", BinPath("quillon-cli"), "--trace",
                       game + ".trace"},
                      game);
  }
  std::string Ver(const std::string& game) {
    return RunProgram({BinPath("quillon-tool"), "config", "get", game + "/" + kConfig, "Ver"}).out;
  }
};

const std::string kPackV1 = packtest::BuildPack({{1, "shield"}, {2, "sword"}, {3, "bow"}}, 1);

Tree Version1() {
  return {{"readme.txt", "version 1"},
          {"data/map.txt", "map 1"},
          {"data/old.txt", "dropped in version 2"},
          {"game.exe", "game 1"},
          {"res/items.dat", kPackV1},
          {"res/plain.dat", "not a pack, written whole"}};
}

Tree Version2() {
  Tree t = Version1();
  t.erase("data/old.txt");
  t["readme.txt"] = "version 2";
  t["game.exe"] = "game 2";
  t["新建文件夹/说明.txt"] = "中文 names travel as GBK";
  t["res/plain.dat"] = "still not a pack, changed";
  // Entry 2 grows (appended), 3 is dropped (players keep it), 9 is new.
  t["res/items.dat"] =
      packtest::BuildPack({{1, "shield"}, {2, "a sharper sword"}, {9, "a new ring"}});
  return t;
}

Tree Version3() {
  Tree t = Version2();
  t["data/map.txt"] = "map 3";
  t["res/new.dat"] = packtest::BuildPack({{5, "five"}, {6, "six"}});
  t["res/items.dat"] = packtest::BuildPack(
      {{1, "shield"}, {2, "sword"}, {9, "a new ring"}, {10, "ten"}, {11, "eleven"}});
  t["新建文件夹/说明.txt"] = "第三版";
  return t;
}

TEST_F(PublishRoundTrip, ThreeVersionsInARow) {
  const std::string v1 = Stage("v1", Version1()), v2 = Stage("v2", Version2()),
                    v3 = Stage("v3", Version3());
  RunResult p2 = Publish(v1, v2, "1.0024");
  ASSERT_EQ(p2.exitCode, 0) << p2.out << p2.err;
  // What the format cannot carry is said, not dropped.
  EXPECT_NE(p2.err.find("data/old.txt"), std::string::npos) << p2.err;
  EXPECT_NE(p2.err.find("res/items.dat: 1 entry of the old pack is gone from the new one; a merge cannot remove entries, so players keep it (id 3)"), std::string::npos)
      << p2.err;
  RunResult p3 = Publish(v2, v3, "1.0025");
  ASSERT_EQ(p3.exitCode, 0) << p3.out << p3.err;

  // The manifest kept what it had and gained a block per version, each with the digest line of
  // its archive as written (which the updater below checks).
  const std::string manifest = ReadFileBytes(Root() + "/update.txt");
  auto digestLine = [&](const std::string& name) {
    PatchDigest digest;
    EXPECT_TRUE(Sha256OfFile(Root() + "/" + name, &digest.sha256, &digest.size)) << name;
    return DigestLine(name, digest);
  };
  EXPECT_EQ(manifest, "DispInfo>\xB2\xE2\xCA\xD4\xB7\xFE\xCE\xF1\xC6\xF7\r\nDownIp>" + Server() +
                          "\r\n[1.0024]\r\n4-patch/v1_0024_1.zip\r\n" +
                          PublishedIndexLine(Root(), "1.0024") +
                          digestLine("patch/v1_0024_1.zip") +
                          "[1.0025]\r\n4-patch/v1_0025_1.zip\r\n" +
                          PublishedIndexLine(Root(), "1.0025") +
                          digestLine("patch/v1_0025_1.zip"));

  // A player two versions behind and one a version behind both end at version 3.
  const std::string far = Player("far", v1, "1.0023");
  RunResult r = Update(far);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err << ReadFileBytes(far + ".trace");
  // Entry 3 of res/items.dat was dropped in version 2: the merge keeps it.
  ExpectSameGame(far, Version3(), {"data/old.txt"}, {{"res/items.dat", {3}}});
  EXPECT_EQ(Ver(far), "1.0025\n");
  // Executables are replaced through a backup, as installation always does.
  EXPECT_EQ(ReadFileBytes(far + "/game.exe_bak"), "game 1");

  const std::string near = Player("near", v2, "1.0024");
  r = Update(near);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  ExpectSameGame(near, Version3());
  EXPECT_EQ(Ver(near), "1.0025\n");
}

// The member names of an archive, as installation reads them.
std::vector<std::string> MemberNames(const std::string& archive) {
  CZipReader zip;
  EXPECT_TRUE(zip.Open(archive)) << archive;
  std::vector<std::string> names;
  for (const ZipMemberInfo& m : zip.Members()) names.push_back(m.name);
  return names;
}

TEST_F(PublishRoundTrip, SplitReleaseWithSelfUpdate) {
  Tree v1 = Version1();
  Tree v2 = Version2();
  for (int k = 0; k < 6; ++k) {
    v2["big/part" + std::to_string(k) + ".bin"] = dltest::RandomBytes(40000, k);
  }
  // The new updater is a script here: once installed as KestaOL.exe the updater starts it.
  v2["Kesta.exe"] = "#!/bin/sh\necho handed over > handed-over.txt\n";
  const std::string from = Stage("v1", v1), to = Stage("v2", v2);
  RunResult p = Publish(from, to, "1.0024", {"--max-archive-size", "100K", "--threads", "3"});
  ASSERT_EQ(p.exitCode, 0) << p.out << p.err;

  // Every archive holds at most 100 KiB of members, names carry one "." each, and the updater
  // is the very last member of the archive installed last (the block's first line).
  std::vector<std::string> archives;
  for (const auto& e : fs::directory_iterator(Root() + "/patch")) {
    archives.push_back(e.path().filename().string());
  }
  std::sort(archives.begin(), archives.end());
  ASSERT_GE(archives.size(), 3u);
  std::string block = "[1.0024]\r\n";
  for (size_t k = archives.size(); k > 0; --k) {
    EXPECT_EQ(archives[k - 1], "v1_0024_" + std::to_string(k) + ".zip");
    block += "3-patch/" + archives[k - 1] + "\r\n";
    EXPECT_LE(fs::file_size(Root() + "/patch/" + archives[k - 1]), 110u * 1024);
  }
  EXPECT_NE(ReadFileBytes(Root() + "/update.txt").find(block), std::string::npos);
  EXPECT_EQ(MemberNames(Root() + "/patch/" + archives.back()).back(), "Kesta.exe");
  // Member names are GBK bytes.
  bool gbk = false;
  for (const std::string& a : archives) {
    for (const std::string& name : MemberNames(Root() + "/patch/" + a)) {
      gbk |= name == "\xD0\xC2\xBD\xA8\xCE\xC4\xBC\xFE\xBC\xD0/\xCB\xB5\xC3\xF7.txt";
    }
  }
  EXPECT_TRUE(gbk) << "新建文件夹/说明.txt should be stored in GBK";

  const std::string game = Player("game", from, "1.0023");
  RunResult r = Update(game);
  // 7: the update replaced the updater, and the new one was started to finish.
  ASSERT_EQ(r.exitCode, 7) << r.out << r.err << ReadFileBytes(game + ".trace");
  Tree wanted = v2;
  wanted.erase("Kesta.exe");  // written as KestaOL.exe; the new updater renames it itself
  ExpectSameGame(game, wanted, {"data/old.txt", "handed-over.txt"}, {{"res/items.dat", {3}}});
  EXPECT_EQ(ReadFileBytes(game + "/KestaOL.exe"), v2["Kesta.exe"]);
  EXPECT_TRUE(testsupport::WaitFor([&] { return fs::exists(game + "/handed-over.txt"); }));
  EXPECT_EQ(Ver(game), "1.0024\n");
}

// Installed member names in the order the trace shows them.
std::vector<std::string> InstalledMembers(const std::string& trace) {
  const std::vector<std::string> marks = {"Y-->成功创建文件:", "成功处理资源包文件->"};
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t end; (end = trace.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = trace.substr(start, end - start);
    for (const std::string& mark : marks) {
      if (line.rfind(mark, 0) == 0) names.push_back(line.substr(mark.size()));
    }
  }
  return names;
}

TEST_F(PublishRoundTrip, ManifestPlanAgreesWithTheUpdatersRun) {
  const std::string v1 = Stage("v1", Version1()), v2 = Stage("v2", Version2()),
                    v3 = Stage("v3", Version3());
  ASSERT_EQ(Publish(v1, v2, "1.0024", {"--max-archive-size", "20"}).exitCode, 0);
  ASSERT_EQ(Publish(v2, v3, "1.0025", {"--max-archive-size", "40"}).exitCode, 0);

  RunResult plan = RunProgram({BinPath("quillon-tool"), "manifest", "plan",
                               m_nginx->Url("/update.txt"), "--installed", "1.0023"});
  ASSERT_EQ(plan.exitCode, 0) << plan.out << plan.err;
  // The plan's archives in order, and each archive's members in archive order, give the order
  // in which installation must write them.
  std::vector<std::string> planned;
  size_t start = 0;
  for (size_t end; (end = plan.out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = plan.out.substr(start, end - start);
    const size_t dot = line.find(". patch/");
    if (dot == std::string::npos) continue;
    const std::string name = line.substr(dot + 2, line.find("  threads") - dot - 2);
    for (const std::string& member : MemberNames(Root() + "/" + name)) {
      std::string utf8 = member == "\xD0\xC2\xBD\xA8\xCE\xC4\xBC\xFE\xBC\xD0/\xCB\xB5\xC3\xF7.txt"
                             ? "新建文件夹/说明.txt"
                             : member;
      planned.push_back(utf8);
    }
  }
  ASSERT_GT(planned.size(), 8u) << plan.out;
  EXPECT_NE(plan.out.find("then Ver=1.0024 is recorded"), std::string::npos) << plan.out;

  const std::string game = Player("game", v1, "1.0023");
  RunResult r = Update(game);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string trace = ReadFileBytes(game + ".trace");
  EXPECT_EQ(InstalledMembers(trace), planned);
  EXPECT_NE(trace.find("manifest: " + std::to_string(plan.out.find("plan: ") == std::string::npos
                                                          ? 0
                                                          : std::stoi(plan.out.substr(
                                                                plan.out.find("plan: ") + 6))) +
                       " patch lines newer than 1.0023"),
            std::string::npos)
      << plan.out << trace;
  EXPECT_LT(trace.find("Ver=1.0024"), trace.find("Ver=1.0025"));
  ExpectSameGame(game, Version3(), {"data/old.txt"}, {{"res/items.dat", {3}}});
}

}  // namespace
