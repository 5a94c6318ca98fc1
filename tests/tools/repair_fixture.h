// A published release served by nginx and players' folders made from it, for the verify and
// repair tests: quillon-tool publish writes the store, quillon-cli checks and repairs a folder.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/data/pack_builder.h"
#include "tests/download/nginx_test.h"
#include "tests/download/test_servers.h"
#include "tests/support/test_support.h"

namespace repairtest {

namespace fs = std::filesystem;
using testsupport::BinPath;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::WriteFileBytes;

// relative path (UTF-8) -> bytes
using Tree = std::map<std::string, std::string>;

inline void WriteTree(const std::string& root, const Tree& tree) {
  for (const auto& [path, bytes] : tree) testsupport::PutFile(root + "/" + path, bytes);
}

inline bool IsPack(const std::string& bytes) {
  return bytes.size() > 40 && bytes.compare(0, 16, std::string("Kesta.VemraPack\0", 16)) == 0;
}

// The files of a game folder without the updater's own (configuration, downloads, updater).
inline Tree ReadGame(const std::string& root) {
  Tree tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string path = fs::relative(e.path(), root).string();
    if (path.rfind("cvf/", 0) == 0 || path.rfind("patch/", 0) == 0) continue;
    tree[path] = ReadFileBytes(e.path().string());
  }
  return tree;
}

// Packs compare by their entries (a merge lays them out its own way), other files by bytes.
inline void ExpectGameHolds(const std::string& game, const Tree& wanted) {
  const Tree got = ReadGame(game);
  for (const auto& [path, bytes] : wanted) {
    auto found = got.find(path);
    if (found == got.end()) {
      ADD_FAILURE() << path << " is missing";
    } else if (IsPack(bytes)) {
      EXPECT_EQ(packtest::Contents(found->second), packtest::Contents(bytes)) << path;
    } else {
      EXPECT_EQ(found->second, bytes) << path;
    }
  }
}

// Which file each name is, and when it was last changed: a file a repair did not touch keeps
// both.
inline std::map<std::string, std::pair<ino_t, int64_t>> Identities(const std::string& root) {
  std::map<std::string, std::pair<ino_t, int64_t>> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st;
    if (lstat(e.path().c_str(), &st) != 0) continue;
    out[fs::relative(e.path(), root).string()] = {
        st.st_ino, int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
  }
  return out;
}

// "damaged: ..." lines of quillon-cli's output, without the prefix.
inline std::set<std::string> DamagedLines(const std::string& out) {
  std::set<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    if (line.rfind("damaged: ", 0) == 0) lines.insert(line.substr(9));
    start = end + 1;
  }
  return lines;
}

class RepairTest : public dltest::NginxTest {
 protected:
  std::string Stage(const std::string& name, const Tree& tree) {
    WriteTree(tmp / name, tree);
    return tmp / name;
  }
  RunResult PublishBase(const std::string& tree, const std::string& version,
                        std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {BinPath("quillon-tool"),
                                     "publish",
                                     "--base",
                                     tree,
                                     "--version",
                                     version,
                                     "--root",
                                     Root(),
                                     "--info",
                                     "test",
                                     "--mirror",
                                     Server()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return RunProgram(argv);
  }
  RunResult Publish(const std::string& from, const std::string& to, const std::string& version) {
    return RunProgram({BinPath("quillon-tool"), "publish", "--from", from, "--to", to, "--version",
                       version, "--root", Root(), "--info", "test"});
  }
  // A player's folder: a copy of a tree with a configuration at version.
  std::string Player(const std::string& name, const std::string& tree, const std::string& version,
                     std::vector<std::string> extra = {}) {
    const std::string game = tmp / name;
    fs::remove_all(game);
    fs::copy(tree, game, fs::copy_options::recursive);
    std::vector<std::string> argv = {BinPath("quillon-tool"),
                                     "config",
                                     "init",
                                     game,
                                     "--server",
                                     Server(),
                                     "--version",
                                     version};
    argv.insert(argv.end(), extra.begin(), extra.end());
    RunResult r = RunProgram(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return game;
  }
  std::vector<std::string> Cli(const std::string& game, const std::string& what) const {
    std::vector<std::string> argv = {
        "timeout", "-s", "KILL", "120", BinPath("quillon-cli"), "--trace", game + ".trace"};
    if (!what.empty()) argv.push_back(what);  // "": an update
    return argv;
  }
  RunResult Run(const std::string& game, const std::string& what) {
    return RunProgram(Cli(game, what), game);
  }
  // Requests for store objects since the log was cleared: path -> bytes nginx sent (headers
  // included), summed over the requests for it.
  std::map<std::string, long> ObjectRequests() const {
    std::map<std::string, long> out;
    for (const std::string& line : m_nginx->AccessLog()) {
      if (line.rfind("/store/objects/", 0) != 0) continue;
      out[line.substr(0, line.find(' '))] += std::stol(line.substr(line.rfind(' ') + 1));
    }
    return out;
  }
};

}  // namespace repairtest
