// quillon-tool pack, run as the operator runs it.
#include <sys/stat.h>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/pack.h"
#include "data/pack_file.h"
#include "tests/data/pack_builder.h"
#include "tests/support/test_support.h"
#include "tests/support/write_faults.h"

namespace {

using packtest::BuildPack;
using packtest::Header;
using packtest::Slot;
using testsupport::ReadFileBytes;
using testsupport::RunResult;
using testsupport::WriteFileBytes;

class PackToolTest : public testsupport::TempDirTest {
 protected:
  // Prepends the binary and the pack subcommand. Usage errors exit 2, other failures 1.
  RunResult Tool(std::vector<std::string> args) {
    args.insert(args.begin(), {testsupport::BinPath("quillon-tool"), "pack"});
    return testsupport::RunProgram(args);
  }
  // A folder of entry files named by id.
  std::string Entries(const std::string& name, const std::vector<packtest::Entry>& entries) {
    const std::string dir = tmp / name;
    // EXPECT, not ASSERT, since a fatal assertion cannot return from a function with a value. The
    // folder name must not exist yet.
    EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
    // Each entry's data goes to a file named by its decimal id.
    for (const auto& e : entries) WriteFileBytes(dir + "/" + std::to_string(e.id), e.data);
    return dir;
  }
};

TEST_F(PackToolTest, CreateListExtractRoundTrip) {
  // Covers the lowest and highest 32-bit ids, empty data and data holding a NUL byte, given out of
  // id order.
  const std::vector<packtest::Entry> entries = {
      {4294967295u, "last"}, {0, "zero"}, {12, ""}, {7, std::string("\0\1\2", 3)}};
  const std::string src = Entries("src", entries);
  RunResult create = Tool({"create", "--spare", "1", tmp / "res.dat", src});
  ASSERT_EQ(create.exitCode, 0) << create.err;
  // Blocks in id order after the table and one spare slot.
  EXPECT_EQ(
      ReadFileBytes(tmp / "res.dat"),
      BuildPack({{0, "zero"}, {7, std::string("\0\1\2", 3)}, {12, ""}, {4294967295u, "last"}}, 1));

  RunResult list = Tool({"list", tmp / "res.dat"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  // Worked numbers: the 40-byte header is followed by 4 slots of 12 bytes, so the table ends at
  // 88. The spare slot is the 12 free bytes, so data starts at 100. The 4+3+0+4 bytes then end the
  // file at 111, and the empty id 12 shares offset 107 with the id after it.
  EXPECT_EQ(list.out,
            "magic    Kesta.VemraPack\n"
            "version  2008\n"
            "entries  4\n"
            "table    40 .. 88\n"
            "size     111\n"
            "free     12 bytes after the table\n"
            "id         size       offset\n"
            "0          4          100\n"
            "7          3          104\n"
            "12         0          107\n"
            "4294967295 4          107\n");

  // Extract writes one file per id into a new folder, compared byte for byte with the source data.
  RunResult extract = Tool({"extract", tmp / "res.dat", tmp / "out"});
  ASSERT_EQ(extract.exitCode, 0) << extract.err;
  for (const auto& e : entries) {
    EXPECT_EQ(ReadFileBytes(tmp / ("out/" + std::to_string(e.id))), e.data) << e.id;
  }
}

TEST_F(PackToolTest, MergeWritesWhatTheUpdaterWrites) {
  const std::string installed = BuildPack({{1, "one"}, {2, "two"}, {3, "three"}});
  const std::string patch = BuildPack({{2, "TWO, longer"}, {9, "nine"}, {1, "1"}});
  WriteFileBytes(tmp / "installed.dat", installed);
  WriteFileBytes(tmp / "reference.dat", installed);
  WriteFileBytes(tmp / "patch.dat", patch);
  // The tool's merge must give the same bytes as MergePatchPackByEntry run in-process on an
  // identical copy.
  RunResult merge = Tool({"merge", tmp / "installed.dat", tmp / "patch.dat"});
  ASSERT_EQ(merge.exitCode, 0) << merge.err;
  ASSERT_TRUE(MergePatchPackByEntry(tmp / "reference.dat", patch));
  EXPECT_EQ(ReadFileBytes(tmp / "installed.dat"), ReadFileBytes(tmp / "reference.dat"));
  EXPECT_EQ(
      packtest::Contents(ReadFileBytes(tmp / "installed.dat")),
      (std::map<uint32_t, std::string>{{1, "1"}, {2, "TWO, longer"}, {3, "three"}, {9, "nine"}}));

  // A missing installed pack is created.
  merge = Tool({"merge", tmp / "new.dat", tmp / "patch.dat"});
  ASSERT_EQ(merge.exitCode, 0) << merge.err;
  EXPECT_EQ(packtest::Contents(ReadFileBytes(tmp / "new.dat")),
            (std::map<uint32_t, std::string>{{1, "1"}, {2, "TWO, longer"}, {9, "nine"}}));
}

TEST_F(PackToolTest, FilesThatAreNoPackGetClearErrors) {
  struct Case {
    std::vector<std::string> args;  // FILE stands for the file below
    std::string file;
    int exitCode;
    std::string error;
  };
  const std::string good = BuildPack({{1, "x"}});
  // Worked sizes: Header(5)+Slot is 52 bytes, but 5 slots need 40+5*12=100.
  // Header(1)+Slot(1,9,52)+"x" is 53 bytes, with id 1 claiming 9 bytes from offset 52. Usage cases
  // expect an empty piece of text, which any output contains.
  const Case cases[] = {
      {{"list", "FILE"}, "short", 1, "is not a resource pack: shorter than the 40-byte header"},
      {{"list", "FILE"},
       BuildPack({{1, "x"}}, 0, "Other"),
       1,
       "is not a resource pack: its header"},
      {{"list", "FILE"}, Header(5) + Slot(1, 1, 40), 1, "its table of 5 entries ends at 100"},
      {{"list", "FILE"}, Header(1) + Slot(1, 9, 52) + "x", 1, "some blocks lie outside the file"},
      {{"extract", "FILE", "OUT"},
       Header(1) + Slot(1, 9, 52) + "x",
       1,
       "the data of id 1 lies outside"},
      // Checked before anything is allocated for it.
      {{"extract", "FILE", "OUT"},
       Header(1) + Slot(1, 0xFFFFFFFFu, 52) + "x",
       1,
       "the data of id 1 lies outside"},
      {{"merge", "INSTALLED", "FILE"}, Header(1), 1, "is not a patch pack: it is not longer than"},
      {{"merge", "INSTALLED", "FILE"},
       Header(0) + "xyz",
       1,
       "is not a patch pack: its header counts no entry"},
      {{"merge", "INSTALLED", "FILE"},
       BuildPack({{1, "x"}}, 0, "Kesta.VemraPack", 7),
       1,
       "its version is 7, not 2008"},
      {{"merge", "INSTALLED", "FILE"},
       BuildPack({{1, "x"}}, 0, "Kesta.VemraPackX"),
       1,
       "its header does not start with"},
      {{"merge", "INSTALLED", "FILE"},
       Header(1) + Slot(1, 9, 52) + "x",
       1,
       "is damaged: entry 0 (id 1) has its data outside the file"},
      {{"list", "FILE", "extra"}, good, 2, ""},
      {{"merge", "FILE"}, good, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.error);
    WriteFileBytes(tmp / "file.dat", c.file);
    WriteFileBytes(tmp / "installed.dat", good);
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
      // Placeholders are mapped to paths in the temporary folder. Every other argument is passed
      // as written.
      args.push_back(a == "FILE"        ? tmp / "file.dat"
                     : a == "INSTALLED" ? tmp / "installed.dat"
                     : a == "OUT"       ? tmp / "out"
                                        : a);
    }
    RunResult r = Tool(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    // installed.dat is reset to a valid pack before each case and must be unchanged after it, even
    // for a refused merge.
    EXPECT_EQ(ReadFileBytes(tmp / "installed.dat"), good);
  }
}

TEST_F(PackToolTest, CreateRefusesFilesNotNamedByAnId) {
  // Refused names: not a number, one past the largest 32-bit id, a negative number and a
  // hexadecimal number.
  for (const char* name : {"readme.txt", "4294967296", "-1", "0x10"}) {
    SCOPED_TRACE(name);
    const std::string dir = tmp / "in";
    std::filesystem::remove_all(dir);
    Entries("in", {{1, "a"}});
    WriteFileBytes(dir + "/" + name, "b");
    RunResult r = Tool({"create", tmp / "out.dat", dir});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("the name is not an entry id"), std::string::npos) << r.err;
  }
  const std::string dup = Entries("dup", {{7, "a"}});
  // 007 reads as id 7, the same id as the file 7 already in the folder.
  WriteFileBytes(dup + "/007", "b");
  RunResult r = Tool({"create", tmp / "out.dat", dup});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("a second file for id 7"), std::string::npos) << r.err;
}

// A merge that was killed after its note was complete: list and extract settle it first, as
// the next merge would, and show the merged pack.
TEST_F(PackToolTest, AnUnfinishedMergeIsSettledBeforeTheFileIsRead) {
  const std::string installed = BuildPack({{1, "one"}, {2, "two"}});
  const std::string patch = BuildPack({{1, "a longer one"}, {3, "three"}});
  const std::string pack = tmp / "res.dat";
  WriteFileBytes(pack, installed);
  int operations = 0;
  {
    // With 0 as the limit the merge runs to the end, and Seen() gives the number of operations it
    // made.
    testsupport::ScopedWriteFault count(testsupport::ScopedWriteFault::kStop, 0);
    ASSERT_TRUE(MergePatchPack(pack, patch));
    operations = count.Seen();
  }
  const std::string merged = ReadFileBytes(pack);
  // The second merge starts from the same installed bytes as the first, so its operations line up
  // with the count.
  WriteFileBytes(pack, installed);
  {
    // Stopped at the last operation, the note's removal.
    testsupport::ScopedWriteFault stop(testsupport::ScopedWriteFault::kStop, operations);
    // Its result is not checked. The note left behind is what the test needs.
    MergePatchPack(pack, patch);
  }
  ASSERT_TRUE(std::filesystem::exists(PackNotePath(pack)));
  RunResult extract = Tool({"extract", pack, tmp / "out"});
  ASSERT_EQ(extract.exitCode, 0) << extract.err;
  EXPECT_NE(extract.err.find("had an unfinished merge"), std::string::npos) << extract.err;
  EXPECT_EQ(ReadFileBytes(tmp / "out/1"), "a longer one");
  EXPECT_EQ(ReadFileBytes(tmp / "out/3"), "three");
  // Extract first settled the merge, leaving the same bytes as the uninterrupted merge and
  // removing the note.
  EXPECT_EQ(ReadFileBytes(pack), merged);
  EXPECT_FALSE(std::filesystem::exists(PackNotePath(pack)));
  RunResult list = Tool({"list", pack});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  // With nothing left to settle, list writes nothing to stderr.
  EXPECT_EQ(list.err, "");
}

}  // namespace
