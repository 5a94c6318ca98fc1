#include "data/zip_archive_zlib.h"
#include "data/zip_archive_zzip.h"

#include <sys/stat.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/data/zip_fixture.h"
#include "tests/support/test_support.h"

namespace {

using ziptest::Folder;
using ziptest::MakeZip;
using ziptest::Member;
using ziptest::Method;
using ziptest::Repetitive;

// GBK for 中文 and a character whose second byte is "\" (0x5C).
const std::string kChinese = "\xD6\xD0\xCE\xC4";
const std::string kBackslashTrail = "\x81\x5C";

// Every test runs with each reader the build has: the one CZipReader is, and the other.
template <class Reader>
class ZipReaderTest : public testsupport::TempDirTest {
 protected:
  std::string Archive() const { return this->tmp / "p.zip"; }

  // Opens the member and reads it with a buffer larger than it.
  static std::string ReadAll(Reader& zip, const std::string& name) {
    EXPECT_TRUE(zip.OpenMember(name)) << name;
    std::string buf(1 << 20, '\0');
    int64_t n = zip.ReadMember(buf.data(), buf.size());
    EXPECT_GE(n, 0);
    buf.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return buf;
  }
};

#ifdef QUILLON_HAVE_ZZIP
using Readers = ::testing::Types<ZipArchiveZzip, ZipArchiveZlib>;
#else
using Readers = ::testing::Types<ZipArchiveZlib>;
#endif
TYPED_TEST_SUITE(ZipReaderTest, Readers);

TYPED_TEST(ZipReaderTest, ListsFileMembersInDirectoryOrderWithTheirParts) {
  const std::string big = Repetitive(50000);
  MakeZip(this->Archive(), {
                               Folder("data/"),
                               {"data/a/b.dat", big, Method::kDeflated},
                               {"readme.txt", "hello", Method::kStored},
                               Folder("win\\"),
                               {"win\\sub\\x.exe", "MZ", Method::kStored},
                               {"gbk/" + kChinese + ".txt", "zh", Method::kDeflated},
                               {"gbk/" + kBackslashTrail, "trail", Method::kStored},
                               {"empty.txt", "", Method::kStored},
                           });
  TypeParam zip;
  ASSERT_TRUE(zip.Open(this->Archive()));
  struct Expected {
    std::string name, folder, file;
    bool deflated;
    uint32_t size;
  };
  const Expected expected[] = {
      {"data/a/b.dat", "data/a/", "b.dat", true, 50000},
      {"readme.txt", "", "readme.txt", false, 5},
      {"win\\sub\\x.exe", "win/sub/", "x.exe", false, 2},
      {"gbk/" + kChinese + ".txt", "gbk/", kChinese + ".txt", true, 2},
      {"gbk/" + kBackslashTrail, "gbk/", kBackslashTrail, false, 5},
      {"empty.txt", "", "empty.txt", false, 0},
  };
  ASSERT_EQ(zip.GetMemberCount(), 6);
  for (size_t i = 0; i < 6; ++i) {
    const ZipMemberInfo& m = zip.Members()[i];
    SCOPED_TRACE(m.name);
    EXPECT_EQ(m.name, expected[i].name);
    EXPECT_EQ(m.folder, expected[i].folder);
    EXPECT_EQ(m.file, expected[i].file);
    EXPECT_EQ(m.uncompressedSize, expected[i].size);
    if (expected[i].deflated && m.uncompressedSize > 100) {
      EXPECT_LT(m.compressedSize, m.uncompressedSize);
    } else if (!expected[i].deflated) {
      EXPECT_EQ(m.compressedSize, m.uncompressedSize);
    }
  }
  EXPECT_EQ(zip.GetTotalSize(), 50000 + 5 + 2 + 2 + 5);

  zip.Close();
  EXPECT_EQ(zip.GetMemberCount(), 0);
  EXPECT_EQ(zip.GetTotalSize(), 0);
}

TYPED_TEST(ZipReaderTest, FolderRecordsCountInTheTotalButAreNoMembers) {
  // A folder record that carries data (some tools write such records) still adds its size.
  MakeZip(this->Archive(), {Folder("a/"), {"a/b/", "xyz", Method::kStored}, Folder("c\\")});
  TypeParam zip;
  ASSERT_TRUE(zip.Open(this->Archive()));
  EXPECT_EQ(zip.GetMemberCount(), 0);
  EXPECT_EQ(zip.GetTotalSize(), 3);
}

TYPED_TEST(ZipReaderTest, ReadsStoredAndDeflatedMembersAndRewinds) {
  const std::string big = Repetitive(300000, 'k');
  MakeZip(this->Archive(), {
                               {"Stored.bin", std::string("\0\1\2\3", 4), Method::kStored},
                               {"Deflated.bin", big, Method::kDeflated},
                               {"packed.bz", "bzip2 is not read", Method::kBzip2},
                               {"empty", "", Method::kDeflated},
                           });
  TypeParam zip;
  ASSERT_TRUE(zip.Open(this->Archive()));
  char byte;
  EXPECT_EQ(zip.ReadMember(&byte, 1), 0) << "no member open";
  EXPECT_FALSE(zip.RewindMember());

  EXPECT_EQ(TestFixture::ReadAll(zip, "Stored.bin"), std::string("\0\1\2\3", 4));
  EXPECT_EQ(TestFixture::ReadAll(zip, "deflated.BIN"), big)
      << "names are compared without regard to case";
  EXPECT_EQ(TestFixture::ReadAll(zip, "empty"), "");

  // Reading in pieces, then from the start again.
  ASSERT_TRUE(zip.OpenMember("Deflated.bin"));
  std::string first(1000, '\0');
  ASSERT_EQ(zip.ReadMember(first.data(), first.size()), 1000);
  EXPECT_EQ(first, big.substr(0, 1000));
  ASSERT_TRUE(zip.RewindMember());
  std::string again(big.size(), '\0');
  EXPECT_EQ(zip.ReadMember(again.data(), again.size()), static_cast<int64_t>(big.size()));
  EXPECT_EQ(again, big);

  EXPECT_FALSE(zip.OpenMember("packed.bz")) << "only stored and deflate";
  EXPECT_FALSE(zip.OpenMember("missing"));
  EXPECT_EQ(zip.ReadMember(&byte, 1), 0) << "a failed open leaves no member open";
}

TYPED_TEST(ZipReaderTest, AMemberThatClaimsMoreThanItHoldsReadsAsDamaged) {
  const std::string data = Repetitive(4000);
  MakeZip(this->Archive(), {{"cut.bin", data, Method::kDeflated, 9000},
                            {"cut-stored.bin", data, Method::kStored, 9000}});
  TypeParam zip;
  ASSERT_TRUE(zip.Open(this->Archive()));
  for (const char* name : {"cut.bin", "cut-stored.bin"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(zip.OpenMember(name));
    std::string buf(9000, '\0');
    const int64_t n = zip.ReadMember(buf.data(), buf.size());
    // The deflate stream ends early; stored data runs into the directory and the archive's
    // end. Either way its bytes are not handed over as the whole member.
    EXPECT_EQ(n, -1);
    EXPECT_EQ(zip.ReadMember(buf.data(), buf.size()), -1) << "and it stays damaged";
  }
}

// Changes no inflater can see are caught by the CRC-32 at the member's end: a byte of stored
// data, or a directory CRC that promises other bytes. Everything before the last piece reads;
// the last piece is refused, also after a rewind.
TYPED_TEST(ZipReaderTest, AMemberWhoseCrcDoesNotMatchIsRefusedAtItsEnd) {
  const std::string text = Repetitive(3000, 'f');
  MakeZip(this->Archive(), {{"stored.txt", text, Method::kStored},
                            {"deflated.txt", text, Method::kDeflated},
                            {"good.txt", text, Method::kStored}});
  std::string bytes = testsupport::ReadFileBytes(this->Archive());
  bytes[bytes.find(text) + 2500] ^= 0x01;
  const size_t second =
      bytes.find(std::string("PK\1\2", 4), bytes.find(std::string("PK\1\2", 4)) + 4);
  bytes[second + 16] ^= 0x01;
  testsupport::WriteFileBytes(this->Archive(), bytes);
  TypeParam zip;
  ASSERT_TRUE(zip.Open(this->Archive()));
  for (const char* name : {"stored.txt", "deflated.txt"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(zip.OpenMember(name));
    for (int pass = 0; pass < 2; ++pass) {
      std::string buf(1000, '\0');
      EXPECT_EQ(zip.ReadMember(buf.data(), buf.size()), 1000);
      EXPECT_EQ(zip.ReadMember(buf.data(), buf.size()), 1000);
      EXPECT_EQ(zip.ReadMember(buf.data(), buf.size()), -1);
      EXPECT_TRUE(zip.RewindMember());
    }
  }
  EXPECT_EQ(TestFixture::ReadAll(zip, "good.txt"), text);
}

// Every member opens by its own directory record: also one whose name differs from an earlier
// one only in case, which a search by name without regard to case never reaches.
TYPED_TEST(ZipReaderTest, MembersOpenByTheirOwnDirectoryRecord) {
  std::vector<Member> members;
  for (int k = 0; k < 300; ++k) {
    members.push_back({"d" + std::to_string(k % 7) + "/f" + std::to_string(k) + ".txt",
                       Repetitive(static_cast<size_t>(k) * 13, static_cast<char>('a' + k % 20)),
                       k % 2 ? Method::kDeflated : Method::kStored});
  }
  members.push_back({"Same.txt", "first", Method::kStored});
  members.push_back({"SAME.TXT", "second", Method::kDeflated});
  members.push_back({"packed.bz", "bzip2 is not read", Method::kBzip2});
  MakeZip(this->Archive(), members);
  TypeParam zip;
  ASSERT_TRUE(zip.Open(this->Archive()));
  ASSERT_EQ(zip.GetMemberCount(), 303);
  for (size_t k = 0; k < 302; ++k) {
    SCOPED_TRACE(members[k].name);
    ASSERT_TRUE(zip.OpenMemberAt(k));
    std::string buf(members[k].data.size() + 1, '\0');
    EXPECT_EQ(zip.ReadMember(buf.data(), buf.size()), static_cast<int64_t>(members[k].data.size()));
    buf.resize(members[k].data.size());
    EXPECT_EQ(buf, members[k].data);
    EXPECT_EQ(zip.Members()[k].method, members[k].method == Method::kStored ? 0 : 8);
  }
  EXPECT_EQ(TestFixture::ReadAll(zip, "SAME.TXT"), "first") << "by name, the first match";
  EXPECT_FALSE(zip.OpenMemberAt(302)) << "only stored and deflate";
  EXPECT_FALSE(zip.OpenMemberAt(303));
}

// The archive is read through a buffer of the reader's own: members of every size, stored and
// deflated, read in directory order, backwards, in pieces and again from their start.
TYPED_TEST(ZipReaderTest, ReadsEveryMemberOfALargeArchiveInAnyOrder) {
  std::vector<Member> members;
  uint32_t x = 7;
  for (int k = 0; k < 40; ++k) {
    const size_t size = k % 10 == 0 ? 300000 + k * 1000 : (k * 7919) % 20000;
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    if (k % 3 == 0) data = Repetitive(size, static_cast<char>('a' + k % 20));
    members.push_back({"m" + std::to_string(k), data, k % 2 ? Method::kDeflated : Method::kStored});
  }
  MakeZip(this->Archive(), members);
  TypeParam zip;
  ASSERT_TRUE(zip.Open(this->Archive()));
  ASSERT_EQ(zip.GetMemberCount(), 40);
  auto readAt = [&](size_t k, size_t piece) {
    EXPECT_TRUE(zip.OpenMemberAt(k));
    std::string out, buf(piece, '\0');
    for (int64_t n; (n = zip.ReadMember(buf.data(), buf.size())) > 0;) out.append(buf.data(), n);
    return out;
  };
  for (size_t k = 0; k < 40; ++k) EXPECT_EQ(readAt(k, 1 << 20), members[k].data) << k;
  for (size_t k = 40; k-- > 0;) EXPECT_EQ(readAt(k, 1000), members[k].data) << k;
  ASSERT_TRUE(zip.OpenMemberAt(10));
  std::string head(5000, '\0');
  ASSERT_EQ(zip.ReadMember(head.data(), head.size()), 5000);
  ASSERT_TRUE(zip.RewindMember());
  std::string whole(members[10].data.size(), '\0');
  EXPECT_EQ(zip.ReadMember(whole.data(), whole.size()), static_cast<int64_t>(whole.size()));
  EXPECT_EQ(whole, members[10].data);
}

// Sizes in the directory are checked against what the archive can hold before anything is
// read: a stored member is as long as its data, a deflated one at most 1032 times it.
TYPED_TEST(ZipReaderTest, SizesThatCannotBeTrue) {
  const std::string data = Repetitive(4000);
  MakeZip(this->Archive(), {
                               {"honest.bin", data, Method::kDeflated},
                               {"honest-stored.bin", data, Method::kStored},
                               {"empty.bin", "", Method::kDeflated},
                               {"more-but-possible.bin", data, Method::kDeflated, 9000},
                               {"four-gib.bin", data, Method::kDeflated, 0xFFFFFFFFLL},
                               {"stored-more.bin", data, Method::kStored, 4001},
                           });
  TypeParam zip;
  ASSERT_TRUE(zip.Open(this->Archive()));
  const bool possible[] = {true, true, true, true, false, false};
  ASSERT_EQ(zip.GetMemberCount(), 6);
  for (size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(zip.SizeIsPossible(zip.Members()[k]), possible[k]) << zip.Members()[k].name;
  }
  ZipMemberInfo larger = zip.Members()[0];
  larger.compressedSize = 1 << 30;  // more than the whole archive
  larger.uncompressedSize = 1 << 30;
  EXPECT_FALSE(zip.SizeIsPossible(larger));
}

TYPED_TEST(ZipReaderTest, OpenFailsForWhatIsNoArchive) {
  testsupport::WriteFileBytes(this->tmp / "text.zip", "this is not a zip archive at all");
  testsupport::WriteFileBytes(this->tmp / "empty.zip", "");
  TypeParam zip;
  EXPECT_FALSE(zip.Open(this->tmp / "missing.zip"));
  EXPECT_FALSE(zip.Open(this->tmp / "text.zip"));
  EXPECT_FALSE(zip.Open(this->tmp / "empty.zip"));
  EXPECT_FALSE(zip.OpenMember("x"));
}

TYPED_TEST(ZipReaderTest, ReadsAnArchiveMadeByZipWithGbkNames) {
  // Info-ZIP stores file names as the bytes the file system holds.
  const std::string src = this->tmp / "src";
  ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((src + "/data").c_str(), 0755), 0);
  testsupport::WriteFileBytes(src + "/data/" + kChinese + ".txt", Repetitive(20000));
  testsupport::WriteFileBytes(src + "/top.bin", "top");
  testsupport::RunResult r = testsupport::RunProgram(
      {"zip", "-q", "-r", "-n", ".bin", this->Archive(), "data", "top.bin"}, src);
  ASSERT_EQ(r.exitCode, 0) << r.err;

  TypeParam zip;
  ASSERT_TRUE(zip.Open(this->Archive()));
  ASSERT_EQ(zip.GetMemberCount(), 2);
  EXPECT_EQ(zip.Members()[0].name, "data/" + kChinese + ".txt");
  EXPECT_LT(zip.Members()[0].compressedSize, 20000u);
  EXPECT_EQ(zip.Members()[1].compressedSize, 3u) << "-n .bin stores it";
  EXPECT_EQ(zip.GetTotalSize(), 20003);
  EXPECT_EQ(TestFixture::ReadAll(zip, "data/" + kChinese + ".txt"), Repetitive(20000));
  EXPECT_EQ(TestFixture::ReadAll(zip, "top.bin"), "top");
}

}  // namespace
