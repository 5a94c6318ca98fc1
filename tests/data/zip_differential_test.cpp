// Our zip reader on zlib against zziplib's over a table of archives: made by Python's zipfile
// and by Info-ZIP's zip, and damaged on purpose. Both must list the same members, give the same
// bytes and refuse the same archives and members.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/zip_archive_zlib.h"
#include "data/zip_archive_zzip.h"
#include "tests/data/zip_fixture.h"
#include "tests/support/test_support.h"

namespace {

using ziptest::Folder;
using ziptest::MakeZip;
using ziptest::Member;
using ziptest::Method;
using ziptest::Repetitive;

const std::string kChinese = "\xD6\xD0\xCE\xC4";  // GBK 中文
const std::string kBackslashTrail = "\x81\x5C";   // a GBK character whose second byte is "\"

uint32_t Get32(const std::string& b, size_t at) {
  // Reads four bytes as a little-endian value, as ZIP stores numbers. The top byte is widened to
  // uint32_t before its shift by 24, so a byte of 0x80 or more is not shifted into the sign bit of
  // a promoted int.
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
                               static_cast<uint8_t>(b[at + 2]) << 16 |
                               static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24);
}
uint16_t Get16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
// Overwrites four bytes in place, low byte first. Nothing is appended, so at + 3 must already lie
// inside the string.
void Put32(std::string* b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) (*b)[at + k] = static_cast<char>(v >> (8 * k));
}
void Put16(std::string* b, size_t at, uint16_t v) {
  (*b)[at] = static_cast<char>(v);
  (*b)[at + 1] = static_cast<char>(v >> 8);
}

// Where the records of a well-formed archive are.
struct Layout {
  // Offset of the end of central directory record. The record's entry count is at +8, its
  // directory size at +12, its directory offset at +16 and its comment length at +20.
  size_t end = 0;                 // the end record
  std::vector<size_t> directory;  // each directory record
  // Taken from the directory record's local header offset at +42, not found by searching, so it
  // only holds for an archive whose offsets are still true.
  std::vector<size_t> local;      // each member's local header (from its directory record)
  std::vector<size_t> data;       // each member's data
  explicit Layout(const std::string& b) {
    // The last "PK\5\6" in the bytes. This is only right while no comment or data after the real
    // record holds that signature, so Layout is built from intact archives only.
    end = b.rfind(std::string("PK\5\6", 4));
    size_t at = Get32(b, end + 16);
    // The count is re-read from the end record on every pass. Folder records are counted too, so
    // in the base archive index 0 is "data/", 1 the stored member, 2 the deflated one and 3 the
    // GBK one.
    for (uint16_t k = 0; k < Get16(b, end + 8); ++k) {
      directory.push_back(at);
      const size_t l = Get32(b, at + 42);
      local.push_back(l);
      // Data starts after the 30-byte local header, its name (length at +26) and its extra field
      // (length at +28). For example, a name of 15 bytes with no extra gives l + 45.
      data.push_back(l + 30 + Get16(b, l + 26) + Get16(b, l + 28));
      // The next directory record follows this one's 46 fixed bytes, name (+28), extra (+30) and
      // comment (+32).
      at += 46 + Get16(b, at + 28) + Get16(b, at + 30) + Get16(b, at + 32);
    }
  }
};

// Everything a reader tells about an archive, as text, so that a difference shows as one.
template <class Reader>
std::string Describe(const std::string& path) {
  Reader zip;
  // Every reader that fails to open gives this same line, so a case's expectation can test for
  // exactly this text.
  if (!zip.Open(path)) return "not opened\n";
  std::string out = "total " + std::to_string(zip.GetTotalSize()) + "\n";
  // 1 MiB per read. The deflated base member of 370000 bytes takes several reads, which tests that
  // state carries across calls.
  std::vector<char> buffer(size_t{1} << 20);
  auto readAll = [&](std::string* bytes) {
    for (;;) {
      const int64_t n = zip.ReadMember(buffer.data(), buffer.size());
      // A negative count is an error and zero is the end. An error at any piece makes the whole
      // member count as refused, even after earlier bytes came through.
      if (n < 0) return false;
      if (n == 0) return true;
      bytes->append(buffer.data(), static_cast<size_t>(n));
    }
  };
  // A member counts as read when it gives all its bytes without an error: then they are shown.
  auto outcome = [&](bool opened, uint32_t size) -> std::string {
    if (!opened) return "cannot open";
    std::string bytes;
    // Bytes that stop short of the directory's size are refused too. A reader that ends early
    // without an error still shows as refused.
    if (!readAll(&bytes) || bytes.size() != size) return "refused";
    std::string again;
    // Reads the member a second time after RewindMember. A rewind that fails or gives other bytes
    // is marked on the line but does not change the outcome word.
    const bool rewound = zip.RewindMember() && readAll(&again) && again == bytes;
    // Only a hash of the bytes is shown. std::hash gives equal values for equal strings within one
    // run, which is all that comparing the two readers needs.
    return "read " + std::to_string(std::hash<std::string>{}(bytes)) +
           (rewound ? "" : " (rewind differs)");
  };
  for (size_t k = 0; k < zip.Members().size(); ++k) {
    const ZipMemberInfo m = zip.Members()[k];
    std::string upper = m.name;
    // Upper-cases ASCII a to z only; bytes of 0x80 and above are left alone. Opening by this name
    // checks the lookup that ignores case, as "data/stored.txt" becomes "DATA/STORED.TXT".
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    // The name is shown in hex, so NUL or high bytes in it stay printable and comparable.
    out += ziptest::Hex(m.name) + " [" + m.folder + "|" + m.file + "] " +
           std::to_string(m.compressedSize) + "/" + std::to_string(m.uncompressedSize) + " m" +
           std::to_string(m.method) + (zip.SizeIsPossible(m) ? "" : " impossible") + ": at " +
           outcome(zip.OpenMemberAt(k), m.uncompressedSize);
    // For two names that differ only in case, the by-name open reaches the first match. The later
    // member then shows the first one's bytes and is refused when their sizes differ.
    out += ", by name " + outcome(zip.OpenMember(upper), m.uncompressedSize) + "\n";
  }
  // Adds text only when a name that no member has still opens. Otherwise the description is
  // unchanged.
  out += zip.OpenMember("no such member") ? "opened a missing member\n" : "";
  return out;
}

// What zziplib is expected to do with a case: read every member, refuse or reject the sizes of at
// least one, or not open the archive.
enum class Expect { kAllRead, kSomeRefused, kNotOpened };

struct Case {
  const char* name;
  // Builds the archive inside the given temporary folder and returns its bytes. The test then
  // writes them to its own path.
  std::function<std::string(const testsupport::TempDir&)> make;  // the archive's bytes
  Expect expect;
};

std::string Python(const testsupport::TempDir& tmp, const std::vector<Member>& members,
                   bool streamed = false) {
  // Every call writes the same made.zip, so each call replaces the archive of the call before.
  MakeZip(tmp / "made.zip", members, streamed);
  return testsupport::ReadFileBytes(tmp / "made.zip");
}

// Three members: stored, deflated (large enough for several reads of the inflater's input),
// and a GBK name; a folder record first.
std::string Base(const testsupport::TempDir& tmp) {
  return Python(tmp,
                {Folder("data/"),
                 {"data/stored.txt", "stored bytes, as they are", Method::kStored},
                 {"data/big.bin", Repetitive(300000) + Repetitive(70000, 'k'), Method::kDeflated},
                 {"gbk/" + kChinese + ".txt", "zh", Method::kDeflated}});
}

// The base archive with one change.
Case Damaged(const char* name, Expect expect, std::function<void(std::string*, const Layout&)> f) {
  // The base archive is made anew for each run, and its Layout is taken before f changes any byte.
  // f therefore works on the intact offsets.
  return {name,
          [f](const testsupport::TempDir& tmp) {
            std::string b = Base(tmp);
            f(&b, Layout(b));
            return b;
          },
          expect};
}

std::string InfoZip(const testsupport::TempDir& tmp, const std::vector<std::string>& options) {
  const std::string src = tmp / "src";
  testsupport::PutFile(src + "/data/" + kChinese + ".txt", Repetitive(20000));
  testsupport::PutFile(src + "/top.bin", "top");
  // Options come after "-q -r" and before the archive path. The command runs inside src, so
  // members are named "data/..." and "top.bin".
  std::vector<std::string> argv{"zip", "-q", "-r"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {tmp / "info.zip", "data", "top.bin"});
  const testsupport::RunResult r = testsupport::RunProgram(argv, src);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return testsupport::ReadFileBytes(tmp / "info.zip");
}

const Case kCases[] = {
    {"python, stored, deflated, GBK, folders",
     [](const testsupport::TempDir& t) {
       return Python(t, {Folder("data/"),
                         {"data/a/b.dat", Repetitive(50000), Method::kDeflated},
                         {"readme.txt", "hello", Method::kStored},
                         Folder("win\\"),
                         {"win\\sub\\x.exe", "MZ", Method::kStored},
                         {"gbk/" + kChinese + ".txt", "zh", Method::kDeflated},
                         {"gbk/" + kBackslashTrail, "trail", Method::kStored},
                         {"empty.txt", "", Method::kStored},
                         {"empty-deflated.txt", "", Method::kDeflated}});
     },
     Expect::kAllRead},
    {"python, data descriptors",
     [](const testsupport::TempDir& t) {
       return Python(t,
                     {{"d/one.bin", Repetitive(200000), Method::kDeflated},
                      {"d/two.txt", "two", Method::kStored},
                      {kChinese, "", Method::kDeflated}},
                     true);
     },
     Expect::kAllRead},
    // By name the first of them opens, so the second's name gives the first's bytes.
    // By name the first of them opens, so the second's name gives the first's bytes.
    {"python, names that differ in case only",
     [](const testsupport::TempDir& t) {
       return Python(
           t, {{"Same.txt", "first", Method::kStored}, {"same.TXT", "second", Method::kDeflated}});
     },
     Expect::kSomeRefused},
    {"python, bzip2 member",
     [](const testsupport::TempDir& t) {
       return Python(
           t, {{"a.txt", "plain", Method::kStored}, {"b.txt", Repetitive(1000), Method::kBzip2}});
     },
     Expect::kSomeRefused},
    {"python, no members", [](const testsupport::TempDir& t) { return Python(t, {}); },
     Expect::kNotOpened},
    {"python, only a folder",
     [](const testsupport::TempDir& t) { return Python(t, {Folder("x/")}); }, Expect::kAllRead},
    {"info-zip, deflated and stored",
     [](const testsupport::TempDir& t) {
       // "-n .bin" makes zip store files ending in .bin without compressing them. The archive then
       // holds a stored member as well as a deflated one.
       return InfoZip(t, {"-n", ".bin"});
     },
     Expect::kAllRead},
    {"info-zip, zip64 records forced",
     [](const testsupport::TempDir& t) { return InfoZip(t, {"-fz"}); }, Expect::kNotOpened},
    {"info-zip, from a pipe (data descriptors)",
     [](const testsupport::TempDir& t) {
       // "-" makes zip read the member from the program's input, here 100000 repetitive bytes, and
       // "-fd" asks for a data descriptor after its data.
       testsupport::RunResult r = testsupport::RunProgram({"zip", "-q", "-fd", t / "pipe.zip", "-"},
                                                          "", Repetitive(100000));
       EXPECT_EQ(r.exitCode, 0) << r.err;
       return testsupport::ReadFileBytes(t / "pipe.zip");
     },
     Expect::kAllRead},
    {"a comment that holds an end record",
     [](const testsupport::TempDir& t) {
       std::string b = Base(t);
       const Layout l(b);
       // Only 20 bytes: a signature and 16 zeros, two bytes short of a full end record.
       const std::string fake = std::string("PK\5\6", 4) + std::string(16, '\0');
       // The real record's comment length is set to 20, so the appended fake is exactly its
       // comment. The last "PK\5\6" in the file is then inside the comment.
       Put16(&b, l.end + 20, static_cast<uint16_t>(fake.size()));
       return b + fake;
     },
     Expect::kNotOpened},
    {"data prepended",
     [](const testsupport::TempDir& t) { return std::string(100, 'x') + Base(t); },
     Expect::kNotOpened},
    {"the only record's comment overruns the directory",
     [](const testsupport::TempDir& t) {
       std::string b = Python(t, {{"only.txt", "only", Method::kStored}});
       // Comment length of the one directory record, set to 500. This runs past the directory into
       // the end record, and both readers are still expected to read the member.
       Put16(&b, Layout(b).directory[0] + 32, 500);
       return b;
     },
     Expect::kAllRead},
    Damaged("intact", Expect::kAllRead, [](std::string*, const Layout&) {}),
    Damaged("cut in the middle", Expect::kNotOpened,
            [](std::string* b, const Layout&) { b->resize(b->size() / 2); }),
    Damaged("last byte cut", Expect::kAllRead,
            [](std::string* b, const Layout&) { b->pop_back(); }),
    Damaged("end record cut to 20 bytes", Expect::kAllRead,
            [](std::string* b, const Layout&) { b->resize(b->size() - 2); }),
    Damaged("end record cut to 19 bytes", Expect::kNotOpened,
            [](std::string* b, const Layout&) { b->resize(b->size() - 3); }),
    Damaged("stored data flipped", Expect::kSomeRefused,
            [](std::string* b, const Layout& l) { (*b)[l.data[1] + 3] ^= 0x20; }),
    Damaged("deflated data flipped", Expect::kSomeRefused,
            [](std::string* b, const Layout& l) { (*b)[l.data[2] + 500] ^= 0x01; }),
    Damaged("directory CRC wrong", Expect::kSomeRefused,
            [](std::string* b, const Layout& l) { (*b)[l.directory[3] + 16] ^= 0x01; }),
    Damaged("uncompressed size too large", Expect::kSomeRefused,
            [](std::string* b, const Layout& l) {
              // Directory record of the deflated member, at +24 (uncompressed size). Adding 1000
              // makes the inflated bytes fall short of the claim.
              Put32(b, l.directory[2] + 24, Get32(*b, l.directory[2] + 24) + 1000);
            }),
    Damaged("uncompressed size too small", Expect::kSomeRefused,
            [](std::string* b, const Layout& l) {
              Put32(b, l.directory[2] + 24, Get32(*b, l.directory[2] + 24) - 1000);
            }),
    Damaged("stored size too large", Expect::kSomeRefused,
            [](std::string* b, const Layout& l) {
              // Both sizes of the stored member are set to 100000, so its claimed data runs far
              // past its real 25 bytes.
              Put32(b, l.directory[1] + 20, 100000);
              Put32(b, l.directory[1] + 24, 100000);
            }),
    Damaged("compressed size too small", Expect::kSomeRefused,
            [](std::string* b, const Layout& l) { Put32(b, l.directory[2] + 20, 100); }),
    // Read to its end all the same, but the sizes fail the check made before installing.
    // Read to its end all the same, but the sizes fail the check made before installing.
    Damaged("compressed size beyond the archive", Expect::kSomeRefused,
            [](std::string* b, const Layout& l) { Put32(b, l.directory[2] + 20, 0x7FFFFFF0); }),
    Damaged("sizes of ZIP64", Expect::kSomeRefused,
            [](std::string* b, const Layout& l) {
              // 0xFFFFFFFF in both sizes is the value ZIP keeps for "see the ZIP64 extra field".
              Put32(b, l.directory[2] + 20, 0xFFFFFFFF);
              Put32(b, l.directory[2] + 24, 0xFFFFFFFF);
            }),
    Damaged("local header offset into data", Expect::kSomeRefused,
            [](std::string* b, const Layout& l) { Put32(b, l.directory[2] + 42, 7); }),
    Damaged("local header offset beyond the end", Expect::kSomeRefused,
            [](std::string* b, const Layout& l) { Put32(b, l.directory[3] + 42, 0xFFFFFF00); }),
    Damaged("local header disagrees on name length", Expect::kSomeRefused,
            [](std::string* b, const Layout& l) { Put16(b, l.local[1] + 26, 3); }),
    Damaged("local header disagrees on sizes and method", Expect::kAllRead,
            [](std::string* b, const Layout& l) {
              // Only the local header is changed here: compressed size 5, uncompressed 0xFFFFFFFF
              // and method stored. The case expects every member read, so both readers go by the
              // directory record's values.
              Put32(b, l.local[2] + 18, 5);
              Put32(b, l.local[2] + 22, 0xFFFFFFFF);
              Put16(b, l.local[2] + 8, 0);
            }),
    Damaged("unknown method", Expect::kSomeRefused,
            [](std::string* b, const Layout& l) { Put16(b, l.directory[2] + 10, 99); }),
    Damaged("method whose low byte is deflate", Expect::kAllRead,
            [](std::string* b, const Layout& l) { Put16(b, l.directory[2] + 10, 0x108); }),
    Damaged("stored member said to be deflated", Expect::kSomeRefused,
            [](std::string* b, const Layout& l) { Put16(b, l.directory[1] + 10, 8); }),
    Damaged("a NUL inside a name", Expect::kAllRead,
            [](std::string* b, const Layout& l) { (*b)[l.directory[1] + 46 + 6] = '\0'; }),
    Damaged("directory signature broken", Expect::kNotOpened,
            [](std::string* b, const Layout& l) { (*b)[l.directory[2]] = 'Q'; }),
    Damaged("more entries than records", Expect::kNotOpened,
            [](std::string* b, const Layout& l) { Put16(b, l.end + 8, 5); }),
    Damaged("fewer entries than records", Expect::kAllRead,
            [](std::string* b, const Layout& l) { Put16(b, l.end + 8, 2); }),
    Damaged("no entries", Expect::kNotOpened,
            [](std::string* b, const Layout& l) { Put16(b, l.end + 8, 0); }),
    Damaged("last record's comment overruns the directory", Expect::kAllRead,
            [](std::string* b, const Layout& l) { Put16(b, l.directory[3] + 32, 500); }),
    Damaged("an earlier record's comment overruns the directory", Expect::kNotOpened,
            [](std::string* b, const Layout& l) { Put16(b, l.directory[1] + 32, 5000); }),
    Damaged("a name overruns the directory", Expect::kNotOpened,
            [](std::string* b, const Layout& l) { Put16(b, l.directory[3] + 28, 5000); }),
    Damaged(
        "directory offset too large", Expect::kAllRead,
        [](std::string* b, const Layout& l) { Put32(b, l.end + 16, Get32(*b, l.end + 16) + 10); }),
    Damaged(
        "directory offset too small", Expect::kNotOpened,
        [](std::string* b, const Layout& l) { Put32(b, l.end + 16, Get32(*b, l.end + 16) - 10); }),
    Damaged("directory offset of ZIP64", Expect::kNotOpened,
            [](std::string* b, const Layout& l) { Put32(b, l.end + 16, 0xFFFFFFFF); }),
    Damaged("directory size beyond the archive", Expect::kNotOpened,
            [](std::string* b, const Layout& l) { Put32(b, l.end + 12, 0x10000000); }),
    Damaged("directory size larger than before the end record", Expect::kNotOpened,
            [](std::string* b, const Layout& l) {
              // The directory claims one byte more than all the bytes before the end record,
              // starting at offset 0.
              Put32(b, l.end + 12, static_cast<uint32_t>(l.end + 1));
              Put32(b, l.end + 16, 0);
            }),
    Damaged("directory size zero", Expect::kNotOpened,
            [](std::string* b, const Layout& l) { Put32(b, l.end + 12, 0); }),
};

class ZipDifferentialTest : public testsupport::TempDirTest {};

TEST_F(ZipDifferentialTest, BothReadersAgreeOnEveryArchive) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so files left by one case's Python or zip run cannot feed the
    // next.
    testsupport::TempDir work;
    const std::string path = work / "case.zip";
    testsupport::WriteFileBytes(path, c.make(work));
    const std::string zzip = Describe<ZipArchiveZzip>(path);
    const std::string ours = Describe<ZipArchiveZlib>(path);
    // The whole-text comparison: members, parts, sizes, methods, size checks and the outcome of
    // each open must all match line for line.
    EXPECT_EQ(ours, zzip);
    // The table's own expectation, so that a case that no longer damages what it meant to is
    // noticed.
    const bool opened = zzip != "not opened\n";
    // "impossible" counts as refused: a member whose sizes fail SizeIsPossible is one the
    // installer would not take, even if it read to its end.
    const bool someRefused = zzip.find("refused") != std::string::npos ||
                             zzip.find("impossible") != std::string::npos ||
                             zzip.find("cannot open") != std::string::npos;
    // Only zziplib's description is held against the table. Our reader is held to it through the
    // equality above.
    switch (c.expect) {
      case Expect::kNotOpened:
        EXPECT_FALSE(opened) << zzip;
        break;
      case Expect::kSomeRefused:
        EXPECT_TRUE(opened && someRefused) << zzip;
        break;
      case Expect::kAllRead:
        EXPECT_TRUE(opened && !someRefused) << zzip;
        break;
    }
  }
}

}  // namespace
