#include "data/pack.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <csignal>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/pack_file.h"
#include "platform/file_write.h"
#include "platform/fs.h"
#include "tests/data/pack_builder.h"
#include "tests/support/test_support.h"
#include "tests/support/write_faults.h"

namespace {

using packtest::BuildPack;
using packtest::Header;
using packtest::Slot;
using testsupport::ReadFileBytes;
using testsupport::ScopedWriteFault;
using testsupport::WriteFileBytes;

// Thousands of pack changes on a real disk: their flushes, which only matter when the power
// fails, would cost most of the time. The operations are still made and counted.
class NoFlushToDisk {
 public:
  NoFlushToDisk() { platform::SetFlushToDisk(false); }
  ~NoFlushToDisk() { platform::SetFlushToDisk(true); }
};

// A patch pack image: only its magic and version matter to WritePackEntry.
const std::string kPatchImage = BuildPack({{1, "x"}});

class PackTest : public testsupport::TempDirTest {
 protected:
  std::string Pack() const { return tmp / "res.dat"; }
  bool Write(uint32_t id, const std::string& data) {
    return WritePackEntry(Pack(), id, data.data(), static_cast<uint32_t>(data.size()), kPatchImage);
  }
};

TEST(PackFormat, PatchPackRecognition) {
  struct Case {
    const char* what;
    std::string image;
    bool patch;
  };
  const Case cases[] = {
      {"valid, 41 bytes", BuildPack({{1, "x"}}), true},
      {"bytes after the magic's zero are not significant",
       Header(1, "Kesta.VemraPack", 2008, 'J') + Slot(1, 1, 52) + "x", true},
      {"40 bytes", Header(1), false},
      {"count 0", Header(0) + "xyz", false},
      {"negative count", Header(0x80000000u) + "xyz", false},
      {"version 2007", BuildPack({{1, "x"}}, 0, "Kesta.VemraPack", 2007), false},
      {"longer magic", BuildPack({{1, "x"}}, 0, "Kesta.VemraPackX"), false},
      {"other magic", BuildPack({{1, "x"}}, 0, "Kesta.VemraPac"), false},
      {"magic without zero", std::string(32, 'K') + packtest::LE32(2008) + packtest::LE32(1) + "x",
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPatchPack(c.image), c.patch) << c.what;
}

TEST(PackFormat, PatchPackBounds) {
  std::string why;
  EXPECT_TRUE(CheckPatchPackBounds(BuildPack({{1, "abc"}, {2, ""}, {3, "de"}}), &why)) << why;

  struct Case {
    const char* what;
    std::string image;
  };
  const Case cases[] = {
      {"table past the end", Header(3) + Slot(1, 1, 40) + "abcdefghijklmnopqrstuvw"},
      {"block past the end", Header(1) + Slot(1, 5, 52) + "abcd"},
      {"offset far outside", Header(1) + Slot(1, 1, 0xFFFFFFFFu) + "abcd"},
      {"size wraps 32 bits", Header(1) + Slot(1, 0xFFFFFFF0u, 52) + "abcd"},
      {"more than 65,535 entries", Header(65536) + std::string(12 * 65536, '\0')},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(CheckPatchPackBounds(c.image, &why)) << c.what;
    EXPECT_FALSE(why.empty());
  }
  // 65,535 empty entries whose blocks all sit at the end are fine.
  std::string most = Header(65535);
  for (uint32_t k = 0; k < 65535; ++k) most += Slot(k, 0, 40 + 12 * 65535);
  EXPECT_TRUE(CheckPatchPackBounds(most, &why)) << why;
}

TEST_F(PackTest, NewPackHasOneEntryAndASpareSlot) {
  for (const std::string& before : {std::string("<none>"), std::string(""), std::string(39, 'z'),
                                    Header(0) + "leftover bytes"}) {
    SCOPED_TRACE(before);
    if (before == "<none>") {
      platform::RemoveFile(Pack());
    } else {
      WriteFileBytes(Pack(), before);
    }
    ASSERT_TRUE(Write(0xA1B2C3D4u, "DATA"));
    EXPECT_EQ(ReadFileBytes(Pack()),
              Header(1) + Slot(0xA1B2C3D4u, 4, 64) + std::string(12, '\0') + "DATA");
  }
}

TEST_F(PackTest, ReplacingAndAddingEntriesGivesTheseBytes) {
  ASSERT_TRUE(Write(7, "AAAA"));
  // A new entry takes the spare slot: the first block stays where it is.
  ASSERT_TRUE(Write(9, "BBBBBB"));
  const std::string two = Header(2) + Slot(7, 4, 64) + Slot(9, 6, 68) + "AAAA" + "BBBBBB";
  ASSERT_EQ(ReadFileBytes(Pack()), two);

  struct Case {
    const char* what;
    uint32_t id;
    std::string data;
    std::string after;
  };
  const Case cases[] = {
      {"smaller data in place, the idle tail stays", 9, "xy",
       Header(2) + Slot(7, 4, 64) + Slot(9, 2, 68) + "AAAA" + "xyBBBB"},
      {"same size in place", 7, "zzzz",
       Header(2) + Slot(7, 4, 64) + Slot(9, 6, 68) + "zzzz" + "BBBBBB"},
      {"larger data appended, the entry moves to the last slot", 7, "ZZZZZZZZ",
       Header(2) + Slot(9, 6, 68) + Slot(7, 8, 74) + "AAAA" + "BBBBBB" + "ZZZZZZZZ"},
      // No free space after the table: the lowest blocks go to the end of the file (the first
      // one twice) until 12 bytes are free, then the new slot covers the start of the old
      // blocks.
      {"new entry without room", 5, "C",
       Header(3) + Slot(9, 6, 78) + Slot(7, 4, 84) + Slot(5, 1, 88) + "AA" + "BBBBBB" + "AAAA" +
           "C"},
      {"empty data is an entry too", 9, "",
       Header(2) + Slot(7, 4, 64) + Slot(9, 0, 68) + "AAAA" + "BBBBBB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(Pack(), two);
    EXPECT_TRUE(Write(c.id, c.data));
    EXPECT_EQ(ReadFileBytes(Pack()), c.after);
  }
}

TEST_F(PackTest, ADamagedBlockThatCannotBeWrittenInPlaceGetsANewOne) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      // Written in place, the file would first be filled with zeros up to the block.
      {"block past the end of the file", Header(1) + Slot(1, 10, 1 << 20) + "abc",
       Header(1) + Slot(1, 2, 55) + "abc" + "xy"},
      // Written in place, the data would be lost under the slot rewritten after it.
      {"block over its own slot", Header(1) + Slot(1, 4, 40) + "abcd",
       Header(1) + Slot(1, 2, 56) + "abcd" + "xy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(Pack(), c.before);
    EXPECT_TRUE(Write(1, "xy"));
    EXPECT_EQ(ReadFileBytes(Pack()), c.after);
  }
}

TEST_F(PackTest, HeaderTakesThePatchMagicAndVersionAndKeepsItsOtherBytes) {
  // An installed pack with another magic, filler after its zero byte and another version.
  WriteFileBytes(Pack(), Header(1, "Old", 1999, 'Q') + Slot(3, 2, 52) + "hi");
  const std::string patch = Header(1, "Kesta.VemraPack", 2008, 'J') + Slot(1, 1, 52) + "x";
  ASSERT_TRUE(WritePackEntry(Pack(), 3, "yo", 2, patch));
  std::string expectedMagic = std::string("Kesta.VemraPack") + '\0' + std::string(16, 'Q');
  EXPECT_EQ(ReadFileBytes(Pack()),
            expectedMagic + packtest::LE32(2008) + packtest::LE32(1) + Slot(3, 2, 52) + "yo");
}

TEST_F(PackTest, EntriesThatCannotBeWrittenLeaveTheFileAsItWas) {
  struct Case {
    const char* what;
    std::string before;
    uint32_t id;
  };
  const Case cases[] = {
      {"table runs past the end", Header(3) + Slot(1, 1, 76) + "x", 2},
      {"first block empty while room is needed", Header(1) + Slot(1, 0, 52), 2},
      // Damaged tables whose first block does not bound the free space: the new slot would
      // cover the new block (at the end of the file) or another block.
      {"first block beyond the end of the file", Header(1) + Slot(1, 4, 200) + "abc", 2},
      {"empty first block beyond the end of the file", Header(1) + Slot(1, 0, 139) + "abc", 2},
      {"empty first block in the header, a block after the table",
       Header(2) + Slot(1, 0, 0) + Slot(3, 4, 64) + "abcd" + std::string(20, 'p'), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(Pack(), c.before);
    EXPECT_FALSE(Write(c.id, "new"));
    EXPECT_EQ(ReadFileBytes(Pack()), c.before);
  }
  EXPECT_FALSE(WritePackEntry(Pack(), 1, nullptr, 0, kPatchImage));
  EXPECT_FALSE(WritePackEntry(tmp / "missing/res.dat", 1, "x", 1, kPatchImage));
}

TEST_F(PackTest, BlocksNeverEndBeyondFourGiB) {
  // A sparse pack whose end lies just below 4 GiB: growing an entry by appending would need an
  // offset that 32 bits cannot hold.
  const std::string small = BuildPack({{1, "abcd"}, {2, "efgh"}});
  WriteFileBytes(Pack(), small);
  ASSERT_EQ(truncate(Pack().c_str(), 0xFFFFFFF8LL), 0);
  EXPECT_FALSE(Write(1, std::string(16, 'L')));
  EXPECT_TRUE(Write(2, "ab"));  // in place still works
  EXPECT_EQ(platform::FileSize(Pack()), 0xFFFFFFF8LL);

  const std::string patch = BuildPack({{1, std::string(16, 'L')}, {2, "cd"}});
  EXPECT_FALSE(MergePatchPack(Pack(), patch));
  EXPECT_FALSE(MergePatchPackByEntry(Pack(), patch));
  EXPECT_EQ(platform::FileSize(Pack()), 0xFFFFFFF8LL);
  int fd = open(Pack().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buf[2];
  EXPECT_EQ(pread(fd, buf, 2, 68), 2);
  close(fd);
  EXPECT_EQ(std::string(buf, 2), "cd");
}

TEST_F(PackTest, MalformedPatchPacksAreRejectedBeforeAnythingIsWritten) {
  const std::string installed = BuildPack({{1, "one"}}, 1);
  const std::string bad[] = {
      Header(2) + Slot(1, 1, 64) + Slot(2, 9, 64) + "ab",  // a block outside the image
      Header(70000) + Slot(1, 1, 52) + "x",                // too many entries
      Header(1) + "short",                                 // table outside the image
      BuildPack({{1, "x"}}, 0, "NotAPack"),
  };
  for (const std::string& image : bad) {
    WriteFileBytes(Pack(), installed);
    EXPECT_FALSE(MergePatchPack(Pack(), image));
    EXPECT_FALSE(MergePatchPackByEntry(Pack(), image));
    EXPECT_EQ(ReadFileBytes(Pack()), installed);
    EXPECT_FALSE(MergePatchPack(tmp / "absent.dat", image));
    EXPECT_FALSE(platform::PathExists(tmp / "absent.dat"));
  }
}

// Random installed packs of every shape the writer meets, random patch packs: the merge with
// one open file must leave the same bytes as one WritePackEntry per entry, and the installed
// pack must then hold the patch's data for every id it carries and its own data for the rest.
TEST_F(PackTest, MergeMatchesTheEntryByEntryWriterOnRandomPacks) {
  NoFlushToDisk noFlush;
  std::mt19937 rng(20240517);
  auto randomData = [&rng](size_t maxSize) {
    std::string s(std::uniform_int_distribution<size_t>(0, maxSize)(rng), '\0');
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
  };
  auto randomEntries = [&](size_t maxCount, size_t maxSize, uint32_t idRange, bool unique) {
    std::vector<packtest::Entry> entries;
    size_t count = std::uniform_int_distribution<size_t>(1, maxCount)(rng);
    std::vector<bool> used(idRange, false);
    for (size_t k = 0; k < count; ++k) {
      uint32_t id = static_cast<uint32_t>(rng() % idRange);
      if (unique && used[id]) continue;
      used[id] = true;
      entries.push_back({id, randomData(maxSize)});
    }
    return entries;
  };
  const std::string a = tmp / "fast.dat", b = tmp / "reference.dat";
  int shapes[8] = {};
  for (int round = 0; round < 480; ++round) {
    const int shape = round % 8;
    std::string installed;
    switch (shape) {
      case 0:  // missing
        break;
      case 1:  // too short for a header
        installed = randomData(39);
        break;
      case 2:  // tightly packed, no free space after the table
        installed = BuildPack(randomEntries(30, 40, 60, true));
        break;
      case 3:  // with free slots after the table
        installed = BuildPack(randomEntries(30, 40, 60, true), 1 + rng() % 3);
        break;
      case 4: {  // grown by the writer itself from nothing
        platform::RemoveFile(b);
        for (const auto& e : randomEntries(30, 40, 60, false)) {
          WritePackEntry(b, e.id, e.data.data(), static_cast<uint32_t>(e.data.size()), kPatchImage);
        }
        installed = ReadFileBytes(b);
        break;
      }
      case 5:  // blocks of a few bytes, so one new slot moves several of them
        installed = BuildPack(randomEntries(30, 4, 60, true));
        break;
      case 6:  // a shape the fast merge does not model: out of order, repeated ids
        installed = BuildPack(randomEntries(10, 20, 8, false));
        if (installed.size() > 64) std::swap(installed[44], installed[56]);
        break;
      case 7: {  // in order, but a block runs into the next one
        const auto entries = randomEntries(20, 40, 60, true);
        installed = BuildPack(entries);
        if (entries.size() >= 2) {
          const size_t k = rng() % (entries.size() - 1);
          const uint32_t stretched = packtest::ReadLE32(installed, 40 + 12 * k + 4) + 1 + rng() % 8;
          installed.replace(40 + 12 * k + 4, 4, packtest::LE32(stretched));
        }
        break;
      }
    }
    const std::string patch = BuildPack(randomEntries(40, 60, 60, false));
    SCOPED_TRACE("round " + std::to_string(round));
    for (const std::string& path : {a, b}) {
      platform::RemoveFile(path);
      if (shape != 0) WriteFileBytes(path, installed);
    }
    const bool fast = MergePatchPack(a, patch);
    const bool reference = MergePatchPackByEntry(b, patch);
    EXPECT_EQ(fast, reference);
    const std::string merged = ReadFileBytes(a);
    ASSERT_EQ(merged, ReadFileBytes(b));
    if (fast && shape < 6) {
      ++shapes[shape];
      std::map<uint32_t, std::string> expected;
      if (shape >= 2) expected = packtest::Contents(installed);
      for (const auto& e : packtest::Table(patch)) expected[e.id] = patch.substr(e.offset, e.size);
      EXPECT_EQ(packtest::Contents(merged), expected);
      EXPECT_EQ(packtest::Table(merged).size(), expected.size());
    }
  }
  // Every shape had merges that succeeded, so the contents check ran on each.
  for (int shape = 0; shape < 6; ++shape) EXPECT_GT(shapes[shape], 5) << "shape " << shape;
}

// The content of a pack file as a reader sees it: nothing when it is missing or too short.
std::map<uint32_t, std::string> ContentsOf(const std::string& bytes) {
  if (bytes.size() < 40) return {};
  return packtest::Contents(bytes);
}

// A merge stopped at any of its write-type operations, as a killed updater stops, or meeting a
// full disk there: the pack, once its note is settled as the next change settles it, is byte for
// byte the old or the new pack, and the merge run again ends exactly where an undisturbed merge
// ends. Two interrupted attempts in a row leave no more than one does.
TEST_F(PackTest, InterruptedMergesLeaveTheOldOrTheNewPackAndEndAsUndisturbed) {
  NoFlushToDisk noFlush;
  const std::string kMissing = "<missing>";
  struct Case {
    const char* what;
    std::string installed;
    std::string patch;
  };
  const Case cases[] = {
      {"in place, grown, new entries that need room",
       BuildPack({{1, "aaaa"}, {2, "bbbbbbbb"}, {3, "cc"}}),
       BuildPack({{2, "BB"}, {1, "AAAAAAAAAAAA"}, {7, "seven"}, {8, "eight"}})},
      {"a new entry in the spare slot", BuildPack({{1, "one"}}, 1), BuildPack({{5, "five"}})},
      {"no pack yet", kMissing, BuildPack({{1, "x"}, {2, "yy"}})},
      {"a file too short to be a pack", "short", BuildPack({{1, "x"}, {2, "yy"}})},
      {"a table out of order: merged entry by entry",
       Header(2) + Slot(2, 3, 64) + Slot(1, 3, 67) + "bbbaaa" + std::string(10, '-'),
       BuildPack({{1, "AAAAAA"}, {3, "three"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto reset = [&] {
      platform::RemoveFile(Pack());
      if (c.installed != kMissing) WriteFileBytes(Pack(), c.installed);
    };
    const std::string old = c.installed == kMissing ? "" : c.installed;
    reset();
    int operations = 0;
    {
      ScopedWriteFault count(ScopedWriteFault::kStop, 0);
      ASSERT_TRUE(MergePatchPack(Pack(), c.patch));
      operations = count.Seen();
    }
    const std::string merged = ReadFileBytes(Pack());
    ASSERT_NE(ContentsOf(merged), ContentsOf(old));
    EXPECT_FALSE(platform::PathExists(PackNotePath(Pack())));
    int oldSeen = 0, newSeen = 0;
    for (ScopedWriteFault::Kind kind : {ScopedWriteFault::kStop, ScopedWriteFault::kDiskFull}) {
      for (int at = 1; at <= operations; ++at) {
        SCOPED_TRACE((kind == ScopedWriteFault::kStop ? "stopped at " : "disk full at ") +
                     std::to_string(at) + " of " + std::to_string(operations));
        reset();
        for (int attempt = 0; attempt < 2; ++attempt) {
          ScopedWriteFault fault(kind, at);
          MergePatchPack(Pack(), c.patch);
        }
        ASSERT_TRUE(RecoverPack(Pack()));
        EXPECT_FALSE(platform::PathExists(PackNotePath(Pack())));
        const std::string now = platform::PathExists(Pack()) ? ReadFileBytes(Pack()) : "";
        EXPECT_TRUE(now == old || now == merged) << now.size() << " bytes";
        (now == merged ? newSeen : oldSeen)++;
        EXPECT_TRUE(MergePatchPack(Pack(), c.patch));
        EXPECT_EQ(ReadFileBytes(Pack()), merged);
      }
    }
    // Both outcomes occur: the sweep reached points before and after the change took effect.
    EXPECT_GT(oldSeen, 0);
    EXPECT_GT(newSeen, 0);
  }
}

// A note left by an interrupted change is replayed only onto the file it was written for: a
// pack replaced whole meanwhile (installed as a plain file) keeps its bytes.
TEST_F(PackTest, ANoteOfAnotherFileIsDroppedAndALiveChangeIsNotTouched) {
  NoFlushToDisk noFlush;
  const std::string installed = BuildPack({{1, "aaaa"}, {2, "bbbb"}});
  const std::string patch = BuildPack({{1, "AAAAAAAA"}});
  WriteFileBytes(Pack(), installed);
  int operations = 0;
  {
    ScopedWriteFault count(ScopedWriteFault::kStop, 0);
    ASSERT_TRUE(MergePatchPack(Pack(), patch));
    operations = count.Seen();
  }
  WriteFileBytes(Pack(), installed);
  {
    // The last operation removes the note: stopped there, the note is complete.
    ScopedWriteFault stop(ScopedWriteFault::kStop, operations);
    MergePatchPack(Pack(), patch);
  }
  ASSERT_TRUE(platform::PathExists(PackNotePath(Pack())));
  const std::string other = BuildPack({{9, "nine"}});
  WriteFileBytes(tmp / "other.dat", other);
  ASSERT_TRUE(platform::RenameFile(tmp / "other.dat", Pack()));
  ASSERT_TRUE(RecoverPack(Pack()));
  EXPECT_EQ(ReadFileBytes(Pack()), other);
  EXPECT_FALSE(platform::PathExists(PackNotePath(Pack())));

  // While one change of a pack is open, a second one fails rather than settle its note.
  {
    PackFile first;
    ASSERT_TRUE(first.Open(Pack()));
    ASSERT_TRUE(first.WriteAt(first.Size(), "tail", 4));
    PackFile second;
    EXPECT_FALSE(second.Open(Pack()));
    EXPECT_FALSE(MergePatchPack(Pack(), patch));
  }
  EXPECT_EQ(ReadFileBytes(Pack()), other) << "the uncommitted change was undone";
  EXPECT_TRUE(MergePatchPack(Pack(), patch));
}

// A write that reaches the file only in part (the file system fills up in the middle of it)
// must be cut off with the rest: the pack stays byte for byte as it was.
TEST_F(PackTest, AMergeCutShortByAFullFileSystemLeavesTheOldPack) {
  const std::string installed = BuildPack({{1, "one"}, {2, "two"}});
  const std::string patch = BuildPack({{1, std::string(6000, 'L')}, {3, "three"}});
  WriteFileBytes(Pack(), installed);
  auto mergeOnAFullDisk = [&] {
    signal(SIGXFSZ, SIG_IGN);
    // Writes past this size fail, and a write across it stops there, as on a full disk.
    const rlim_t limit = installed.size() + 3000;
    rlimit r{limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
    const bool merged = MergePatchPack(Pack(), patch);
    _exit(!merged && ReadFileBytes(Pack()) == installed ? 0 : 1);
  };
  EXPECT_EXIT(mergeOnAFullDisk(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadFileBytes(Pack()), installed);
  EXPECT_FALSE(platform::PathExists(PackNotePath(Pack())));
}

}  // namespace

namespace {

// A whole pack written as its entries' data arrives: the patch pack's layout byte for byte, and
// nothing that passes for a pack when an entry brings other bytes than its size.
TEST(PackImageTest, StreamedPackHasThePatchPackLayoutAndRefusesEntriesOfAnotherSize) {
  auto given = [](const std::string& bytes, bool ok = true) {
    return [bytes, ok](const PackSink& sink) {
      // In pieces, as an object is inflated.
      for (size_t at = 0; at < bytes.size(); at += 1000) {
        if (!sink(bytes.data() + at, std::min<size_t>(1000, bytes.size() - at))) return false;
      }
      return ok;
    };
  };
  const std::string big(5000, 'b');
  std::string out;
  const PackSink collect = [&out](const char* data, size_t length) {
    out.append(data, length);
    return true;
  };
  ASSERT_TRUE(
      WritePackImage({{7, 3, given("one")}, {2, 0, given("")}, {9, 5000, given(big)}}, collect));
  EXPECT_EQ(out, BuildPack({{7, "one"}, {2, ""}, {9, big}}));

  const struct {
    const char* name;
    PackImageEntry entry;
  } refused[] = {
      {"fewer bytes", {1, 5000, given(big.substr(1))}},
      {"more bytes", {1, 4999, given(big)}},
      {"a source that fails", {1, 5000, given(big, false)}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    out.clear();
    EXPECT_FALSE(WritePackImage({{7, 3, given("one")}, c.entry}, collect));
  }
  // A sink that fails stops the writing.
  EXPECT_FALSE(WritePackImage({{7, 3, given("one")}}, [](const char*, size_t) { return false; }));
}

}  // namespace
