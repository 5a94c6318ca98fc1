// quillon-cli --repair killed for real: strace delivers SIGKILL on entering the N-th
// write-type system call of one kind, at points spread at random over the whole repair; the
// repair run again must end with the published tree, every time.
#include <random>

#include "tests/support/strace.h"
#include "tests/tools/repair_fixture.h"

namespace repairtest {
namespace {

using testsupport::HaveProgram;
using testsupport::UnderStrace;

const char* const kWriteCalls[] = {"openat",    "write",  "pwrite64", "ftruncate", "fsync",
                                   "fdatasync", "rename", "renameat", "renameat2", "unlink",
                                   "unlinkat",  "mkdir",  "mkdirat",  "fchmod"};

Tree CrashTree() {
  Tree t;
  for (int k = 0; k < 12; ++k) {
    t["files/f" + std::to_string(k) + ".bin"] = dltest::RandomBytes(3000 + 700 * k, 100 + k);
  }
  std::vector<packtest::Entry> entries;
  for (uint32_t id = 1; id <= 10; ++id) entries.push_back({id, dltest::RandomBytes(900 * id, id)});
  t["data/res.dat"] = packtest::BuildPack(entries, 1);
  return t;
}

// Files removed, cut short and changed, pack entries changed: every kind of write a repair
// makes.
void Damage(const std::string& game) {
  for (int k = 0; k < 12; k += 3) fs::remove(game + "/files/f" + std::to_string(k) + ".bin");
  for (int k = 1; k < 12; k += 3)
    fs::resize_file(game + "/files/f" + std::to_string(k) + ".bin", 100);
  const std::string pack = game + "/data/res.dat";
  std::string bytes = ReadFileBytes(pack);
  for (const auto& e : packtest::Table(bytes)) {
    if (e.id % 3 == 0) bytes[e.offset + 5] = static_cast<char>(bytes[e.offset + 5] ^ 0x40);
  }
  WriteFileBytes(pack, bytes);
}

TEST_F(RepairTest, KilledAtRandomPointsThenRunAgainEndsWithThePublishedTree) {
  if (!HaveProgram("strace")) GTEST_SKIP() << "strace is not installed (scripts/setup-deps)";
  const Tree published = CrashTree();
  const std::string tree = Stage("v1", published);
  ASSERT_EQ(PublishBase(tree, "1.0023").exitCode, 0);
  std::string calls;
  for (const char* call : kWriteCalls) calls += std::string(calls.empty() ? "" : ",") + call;

  // An undisturbed repair under strace counts the calls of each kind.
  std::string game = Player("game", tree, "1.0023");
  Damage(game);
  RunResult r =
      RunProgram(UnderStrace({"-f", "-qq", "-o", tmp / "calls.log", "-e", "trace=" + calls},
                             Cli(game, "--repair")),
                 game);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::vector<std::pair<std::string, int>> all;
  std::map<std::string, int> counts;
  for (const std::string& call : testsupport::TracedCalls(ReadFileBytes(tmp / "calls.log"))) {
    all.push_back({call, ++counts[call]});
  }
  ASSERT_GT(counts["rename"] + counts["renameat"] + counts["renameat2"], 0);

  // Points drawn at random over the whole run (the seed is printed to repeat a failure).
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::shuffle(all.begin(), all.end(), random);
  all.resize(std::min<size_t>(all.size(), 24));
  int killed = 0;
  for (const auto& [call, n] : all) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", killed on entering " + call + " #" +
                 std::to_string(n));
    game = Player("game", tree, "1.0023");
    Damage(game);
    killed += RunProgram(UnderStrace({"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                                      "inject=" + call + ":signal=KILL:when=" + std::to_string(n)},
                                     Cli(game, "--repair")),
                         game)
                  .exitCode != 0;
    RunResult again = Run(game, "--repair");
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    ExpectGameHolds(game, published);
    EXPECT_EQ(Run(game, "--verify").exitCode, 0);
  }
  EXPECT_GT(killed, 0);  // the points were reached
}

}  // namespace
}  // namespace repairtest
