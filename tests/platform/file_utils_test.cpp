/*
 * Checks the file helpers that read paths and names as GBK text, where a high byte starts a
 * two-byte character whose second byte may equal "\", "|" or "?". Searching, masking, folder
 * creation, path and extension splitting and name cleaning must all skip such second bytes. Folder
 * and file tests run inside the per-test temporary folder from TempDirTest and pass program-style
 * paths with backslashes. Further tests cover file creation at a set length with tracing, waiting
 * on threads, cutting CRLF lines, month names, date parsing under a chosen TZ, error texts and
 * size formatting.
 */
#include "platform/file_utils.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/event.h"
#include "platform/fs.h"
#include "platform/thread.h"
#include "platform/trace.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TempDirTest;

// GBK characters used below: the second byte of "\x81\x5C" is "\", of "\x81\x7C" is "|".
const std::string kBackslashTrail = "\x81\x5C";
// The "|" second byte matters to CleanPathChars, which must replace a real "|" but keep this one.
const std::string kBarTrail = "\x81\x7C";

// --- double-byte-safe search -------------------------------------------------------------

TEST(FileUtilsMbcs, MaskDoubleBytesOverwritesWholeCharactersOnly) {
  // Trace: "a\x81\x5Cb\xC4" becomes "a##b\xC4": the pair is masked as two marks, and the final
  // high byte, having no second byte, is left as it is.
  std::string text = "a" + kBackslashTrail + "b\xC4";  // the last high byte stands alone
  MaskDoubleBytes(text, '#');
  EXPECT_EQ(text, "a##b\xC4");

  // The zero byte does not complete the pair, so nothing is masked and the "\" after it stays a
  // real backslash.
  std::string withZero("\x81\0\\", 3);  // a high byte before a zero byte is one character
  MaskDoubleBytes(withZero, '#');
  EXPECT_EQ(withZero, std::string("\x81\0\\", 3));
}

TEST(FileUtilsMbcs, FindsOnlyCharactersOutsideDoubleByteCharacters) {
  const size_t npos = std::string::npos;
  struct Case {
    std::string text;
    char ch;
    size_t first, last;
  };
  // Example: in "a\x81\x5C\\b" the "\" at index 2 is the second byte of a character, so both
  // searches report the plain one at index 3.
  const Case cases[] = {
      {"a" + kBackslashTrail + "\\b", '\\', 3, 3},
      {"a\\" + kBackslashTrail, '\\', 1, 1},
      {kBackslashTrail + kBackslashTrail, '\\', npos, npos},
      {"x\\y\\z", '\\', 1, 3},
      {"\x81\\", '\\', npos, npos},  // lead byte then "\": one character
      {std::string("\x81\0\\", 3), '\\', 2, 2},
      {"ab\\\x81", '\x81', 3, 3},  // a high byte at the end is a character of its own
      {"\x81?a?", '?', 3, 3},      // the masked pair must not read as the searched "?"
      {"", '.', npos, npos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " for " + testing::PrintToString(c.ch));
    EXPECT_EQ(FindCharMbcs(c.text, c.ch), c.first);
    EXPECT_EQ(ReverseFindCharMbcs(c.text, c.ch), c.last);
  }
}

// --- MakePathDirs --------------------------------------------------------------------------

using MakePathDirsTest = TempDirTest;

// The result is the offset just past the last backslash, here path.size() minus the length of
// "file.txt"; only the folders are made, never the final name.
TEST_F(MakePathDirsTest, CreatesEveryFolderAlongBackslashPath) {
  std::string path = tmp.path() + "\\a\\b\\file.txt";
  EXPECT_EQ(MakePathDirs(path), static_cast<int>(path.size() - strlen("file.txt")));
  EXPECT_TRUE(platform::IsDirectory(tmp / "a"));
  EXPECT_TRUE(platform::IsDirectory(tmp / "a/b"));
  EXPECT_FALSE(platform::PathExists(tmp / "a/b/file.txt"));

  // Running again over existing folders succeeds the same way.
  EXPECT_EQ(MakePathDirs(path), static_cast<int>(path.size() - strlen("file.txt")));
}

// The trail "\" inside the folder name splits nothing, so one folder is made whole and the result
// points just past the real last backslash.
TEST_F(MakePathDirsTest, SkipsBackslashThatIsSecondByteOfCharacter) {
  std::string folder = tmp.path() + "\\" + kBackslashTrail + "dir";
  std::string path = folder + "\\f";
  EXPECT_EQ(MakePathDirs(path), static_cast<int>(path.size() - 1));
  EXPECT_TRUE(platform::IsDirectory(folder));
  // No folder named after the lone lead byte was made.
  EXPECT_FALSE(platform::PathExists(tmp.path() + "/\x81"));
}

// With no backslash at all, nothing is created and the result is 0.
TEST_F(MakePathDirsTest, SlashIsNoSeparatorForIt) {
  EXPECT_EQ(MakePathDirs(tmp.path() + "/x/y/file"), 0);
  EXPECT_FALSE(platform::PathExists(tmp / "x"));
}

// "plain" is a regular file, so "sub" cannot be made under it and the whole call gives -1.
TEST_F(MakePathDirsTest, FailsWhenFolderCannotBeCreated) {
  testsupport::WriteFileBytes(tmp / "plain", "not a folder");
  EXPECT_EQ(MakePathDirs(tmp.path() + "\\plain\\sub\\f"), -1);
}

TEST_F(MakePathDirsTest, LongPrefixIsCreatedWhole) {
  // Folders are never created under a shortened name, however long the prefix.
  std::string deep = tmp.path() + "\\" + std::string(200, 'a') + "\\" + std::string(120, 'b');
  // Guarantees the prefix is longer than 255 bytes, so a shorter limit inside MakePathDirs would
  // show up as a wrong result or a missing folder.
  ASSERT_GT(deep.size(), 255u);
  EXPECT_EQ(MakePathDirs(deep + "\\f"), static_cast<int>(deep.size() + 1));
  EXPECT_TRUE(platform::IsDirectory(deep));
}

// --- SplitPathName, SplitFileExt, SplitPathParts -----------------------------------------

using SplitPathNameTest = TempDirTest;

TEST_F(SplitPathNameTest, SplitsAtLastSeparatorOfThePath) {
  struct Case {
    std::string path, folder, name;
  };
  // A "/" anywhere makes "/" the split point, so a "\" before it stays in the folder; a trail-byte
  // "\" never splits, and an empty path gives two empty parts.
  const Case cases[] = {
      {"nosuchdir/sub/file.txt", "nosuchdir/sub/", "file.txt"},
      {"nosuchdir\\sub\\file.txt", "nosuchdir\\sub\\", "file.txt"},
      {"nosuch\\mixed/name", "nosuch\\mixed/", "name"},  // a "/" makes "/" the separator
      {"file.txt", "", "file.txt"},
      {"nosuchdir/", "nosuchdir/", ""},
      {"d\\" + kBackslashTrail, "d\\", kBackslashTrail},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.path));
    // Both buffers start as "junk" so an empty result proves the function wrote a terminator
    // rather than leaving the old text.
    char name[260] = "junk";
    char folder[260] = "junk";
    EXPECT_TRUE(SplitPathName(c.path.c_str(), name, sizeof name, folder, sizeof folder));
    EXPECT_STREQ(folder, c.folder.c_str());
    EXPECT_STREQ(name, c.name.c_str());
  }
}

// The path is checked on disk: an existing folder, with or without a trailing "/", is returned
// whole with a "/" and an empty name.
TEST_F(SplitPathNameTest, ExistingFolderIsAllFolder) {
  ASSERT_TRUE(platform::MakeDirectory(tmp / "sub"));
  for (const std::string& path : {tmp / "sub", tmp / "sub/"}) {
    SCOPED_TRACE(path);
    char name[260] = "junk";
    char folder[260];
    EXPECT_TRUE(SplitPathName(path.c_str(), name, sizeof name, folder, sizeof folder));
    EXPECT_EQ(std::string(folder), tmp / "sub/");
    EXPECT_STREQ(name, "");
  }
}

// The name is cut to fit ("ghi" plus terminator in 4 bytes) without failing, but "abcdef/" needs 8
// bytes, so a 7-byte folder buffer fails the call.
TEST_F(SplitPathNameTest, NameIsCutAndFolderMustFit) {
  char name[4];
  char folder[8];
  EXPECT_TRUE(SplitPathName("abcdef/ghijkl", name, sizeof name, folder, sizeof folder));
  EXPECT_STREQ(folder, "abcdef/");
  EXPECT_STREQ(name, "ghi");

  char small[7];
  EXPECT_FALSE(SplitPathName("abcdef/ghijkl", name, sizeof name, small, sizeof small));
}

TEST(SplitFileExtTest, SplitsAtLastDotOfTheFileName) {
  struct Case {
    std::string name, base, ext;
  };
  // The split uses the last dot of the last path part only: "name." keeps its dot in the base,
  // ".profile" has an empty base, and dots in folder names are ignored.
  const Case cases[] = {
      {"archive.tar.gz", "archive.tar", "gz"},
      {"name.", "name.", ""},
      {"noext", "noext", ""},
      {".profile", "", "profile"},
      {"dir\\file.txt", "dir\\file", "txt"},
      {"\xCE\xC4\xBC\xFE.txt", "\xCE\xC4\xBC\xFE", "txt"},
      // A dot in a folder name starts no extension and cuts nothing off.
      {"dir.d/file", "dir.d/file", ""},
      {"v1.0\\readme", "v1.0\\readme", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    char base[260] = "junk";
    char ext[260] = "junk";
    EXPECT_TRUE(SplitFileExt(c.name.c_str(), base, sizeof base, ext, sizeof ext));
    EXPECT_EQ(std::string(base), c.base);
    EXPECT_EQ(std::string(ext), c.ext);
  }
}

// Base "abcdef" needs 7 bytes with its terminator, so 6 bytes fail the call, while the extension
// is merely cut to "tx" in 3 bytes.
TEST(SplitFileExtTest, BaseBufferMustHoldTheCut) {
  char base[7];
  char ext[3];
  EXPECT_TRUE(SplitFileExt("abcdef.txt", base, sizeof base, ext, sizeof ext));
  EXPECT_STREQ(base, "abcdef");
  EXPECT_STREQ(ext, "tx");  // cut to the buffer

  char tiny[6];
  EXPECT_FALSE(SplitFileExt("abcdef.txt", tiny, sizeof tiny, ext, sizeof ext));
}

TEST(SplitPathPartsTest, DeliversRequestedParts) {
  std::string folder, base, ext;
  ASSERT_TRUE(SplitPathParts("nosuchdir/sub/file.tar.gz", &folder, &base, &ext));
  EXPECT_EQ(folder, "nosuchdir/sub/");
  EXPECT_EQ(base, "file.tar");
  EXPECT_EQ(ext, "gz");

  std::string onlyExt;
  // A null pointer skips that part, so only the extension is asked for here.
  EXPECT_TRUE(SplitPathParts("/remote/path/v2.zip", nullptr, nullptr, &onlyExt));
  EXPECT_EQ(onlyExt, "zip");
}

// 300 folder characters are too long; on failure none of the three strings is touched, so callers
// keep their earlier values.
TEST(SplitPathPartsTest, DeliversNothingWhenFolderIsTooLong) {
  std::string folder = "keep", base = "keep", ext = "keep";
  std::string path = "nosuch/" + std::string(300, 'd') + "/file.txt";
  EXPECT_FALSE(SplitPathParts(path, &folder, &base, &ext));
  EXPECT_EQ(folder, "keep");
  EXPECT_EQ(base, "keep");
  EXPECT_EQ(ext, "keep");
}

// --- EnsureTrailingSlash and CleanPathChars ------------------------------------------------

TEST(EnsureTrailingSlashTest, AppendsMissingSeparatorAndCleans) {
  struct Case {
    std::string in;
    char sep;
    size_t size;
    std::string out;
  };
  // Size counts the terminator: "abc" fills 4 bytes and gets no separator, while "a?c" in 5 bytes
  // gets both the cleaning of "?" to "_" and the "/"; an empty string gets nothing.
  const Case cases[] = {
      {"patch", '\\', 260, "patch\\"},
      {"patch\\", '\\', 260, "patch\\"},
      {"patch/", '\\', 260, "patch/\\"},  // only the given separator counts as present
      {"", '\\', 260, ""},
      {"C:\\game\\a:b", '\\', 260, "C:\\game\\a_b\\"},
      {"d\\" + kBackslashTrail, '\\', 260, "d\\" + kBackslashTrail + "\\"},
      {"abc", '/', 4, "abc"},   // no room for the separator
      {"a?c", '/', 5, "a_c/"},  // exactly room
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in) + " size " + std::to_string(c.size));
    // Filling with 'x' past the copied terminator exposes any append that forgets to write a new
    // terminator.
    std::vector<char> buf(c.size, 'x');
    memcpy(buf.data(), c.in.c_str(), c.in.size() + 1);
    EnsureTrailingSlash(buf.data(), buf.size(), c.sep);
    EXPECT_EQ(std::string(buf.data()), c.out);
  }
}

TEST(CleanPathCharsTest, ReplacesCharactersNamesCannotHold) {
  struct Case {
    std::string in;
    bool flatten;
    std::string out;
  };
  // A ":" survives only as a drive after a leading letter ("c:" stays, "1:x" and "::" change);
  // flatten also turns "/" and "\" into "_"; GBK second bytes are never replaced.
  const Case cases[] = {
      {"C:\\games\\a:b\\", false, "C:\\games\\a_b\\"},
      {"C:\\games\\a:b\\", true, "C__games_a_b_"},
      {"\\lead\\x*?\"<>|y/", false, "\\lead\\x______y/"},
      {"/abs/p:q", false, "/abs/p_q"},
      {"c:", false, "c:"},
      {"1:x", false, "1_x"},  // a drive is a letter
      {"::", false, "__"},
      {"a/b\\c", true, "a_b_c"},
      // Second bytes "|" and "\" belong to their characters and stay.
      {kBarTrail + "|", false, kBarTrail + "_"},
      {kBackslashTrail + "\\x", true, kBackslashTrail + "_x"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in) + (c.flatten ? " flatten" : ""));
    EXPECT_EQ(CleanPathChars(c.in, c.flatten), c.out);
  }
}

// --- CreateFileOfSize -----------------------------------------------------------------------

class CreateFileOfSizeTest : public TempDirTest {
 protected:
  // Clears the trace sink so a lambda holding a test's local vector is not called after that test
  // ends.
  void TearDown() override { platform::SetTraceSink(nullptr); }
};

TEST_F(CreateFileOfSizeTest, ReplacesFileWithOneOfTheLength) {
  std::string path = tmp / "part.bin";
  testsupport::WriteFileBytes(path, std::string(5000, 'o'));
  // -1 and 0 both give an empty file, and 5LL << 30 (5 GiB) checks lengths past 32 bits; each call
  // replaces the file made before it.
  for (long long length : {10LL, 0LL, 1000LL, -1LL, 5LL << 30}) {
    SCOPED_TRACE(length);
    ASSERT_TRUE(CreateFileOfSize(path, length));
    EXPECT_EQ(platform::FileSize(path), length > 0 ? length : 0);
  }
  ASSERT_TRUE(CreateFileOfSize(path, 4));
  // Four zero bytes, not the earlier "o" bytes, show the file is made anew rather than cut down.
  EXPECT_EQ(testsupport::ReadFileBytes(path), std::string(4, '\0'));  // old bytes are gone
}

TEST_F(CreateFileOfSizeTest, AcceptsProgramPathWithBackslashes) {
  ASSERT_TRUE(platform::MakeDirectory(tmp / "patch"));
  // The backslash path is written to the same file that the forward-slash path reads back.
  EXPECT_TRUE(CreateFileOfSize(tmp.path() + "\\patch\\v1.zip.~jqz~", 64));
  EXPECT_EQ(platform::FileSize(tmp / "patch/v1.zip.~jqz~"), 64);
}

TEST_F(CreateFileOfSizeTest, TracesFailureWithSystemText) {
  std::vector<std::string> lines;
  platform::SetTraceSink([&lines](const std::string& line) { lines.push_back(line); });
  std::string path = tmp / "missing/file";
  EXPECT_FALSE(CreateFileOfSize(path, 10));
  ASSERT_EQ(lines.size(), 1u);
  // The missing folder makes the create fail with ENOENT, and exactly one trace line holds the
  // path in brackets followed by that error's system text.
  EXPECT_EQ(lines[0], "Create file [" + path + "] failed. " + GetSystemErrorText(ENOENT));
}

// --- WaitOrTerminateThread ------------------------------------------------------------------

TEST(WaitOrTerminateThreadTest, NoThreadOrEndedThreadIsTrue) {
  // No thread counts as already finished.
  EXPECT_TRUE(WaitOrTerminateThread(nullptr, 0));

  auto quick = platform::Thread::Start([] {});
  ASSERT_NE(quick, nullptr);
  EXPECT_TRUE(WaitOrTerminateThread(quick.get(), 10000));
}

TEST(WaitOrTerminateThreadTest, ThreadOutlivingWaitIsLeftToFinish) {
  // The body owns what it touches, so it can run on after the waiter gives up.
  auto release = std::make_shared<platform::Event>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // The lambda holds its own shared_ptr copies, so the thread may run on after this test's frame
  // no longer waits for it.
  auto slow = platform::Thread::Start([release, finished] {
    release->Wait(platform::kInfinite);
    finished->store(true);
  });
  ASSERT_NE(slow, nullptr);

  // After 50 ms the call gives false, and finished stays false: the thread was not killed and
  // still runs to its end once released.
  EXPECT_FALSE(WaitOrTerminateThread(slow.get(), 50));
  EXPECT_FALSE(finished->load());

  release->Set();
  EXPECT_TRUE(testsupport::WaitFor([&] { return finished->load(); }));
}

// --- CutFirstLine and MonthFromName ---------------------------------------------------------

TEST(CutFirstLineTest, TakesLineEndedByCrLf) {
  struct Case {
    std::string in, line, rest;
  };
  // Only CRLF ends a line: a bare "\n" stays inside the line, and text without CRLF gives an empty
  // line and is left whole.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nServer: x\r\n", "HTTP/1.1 200 OK", "Server: x\r\n"},
      {"no line end", "", "no line end"},
      {"bare\nfeed\r\n", "bare\nfeed", ""},
      {"\r\nnext", "", "next"},  // an empty line still consumes its line end
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    std::string text = c.in;
    EXPECT_EQ(CutFirstLine(text), c.line);
    EXPECT_EQ(text, c.rest);
  }
}

TEST(MonthFromNameTest, MapsAbbreviationsInAnyCase) {
  struct Case {
    const char* name;
    int month;
  };
  // Exactly three letters in any case give 1 to 12; empty or null text gives 13, and any other
  // length or unknown name gives -1.
  const Case cases[] = {{"JAN", 1},   {"jan", 1},  {"Feb", 2},   {"may", 5},
                        {"sEp", 9},   {"dec", 12}, {"", 13},     {nullptr, 13},
                        {"janu", -1}, {"ja", -1},  {"june", -1}, {"xyz", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(MonthFromName(c.name), c.month);
  }
}

// --- ParseDateTimeText ----------------------------------------------------------------------

// Runs each test in a chosen time zone and restores the caller's afterwards.
class ParseDateTimeTextTest : public ::testing::Test {
 protected:
  // Saves the caller's TZ, if any, and switches to UTC, so the local-time parse matches the timegm
  // values from Utc.
  void SetUp() override {
    if (const char* tz = getenv("TZ")) m_savedTz = tz;
    UseZone("UTC");
  }
  void TearDown() override {
    if (m_savedTz) {
      setenv("TZ", m_savedTz->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // tzset makes the C library reread TZ; without it the restored zone would not take effect.
    tzset();
  }
  static void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  static time_t Utc(int y, int mo, int d, int h, int mi, int s) {
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // timegm reads the fields as UTC whatever TZ is set, so expectations stay fixed while the
    // parser's zone changes.
    return timegm(&t);
  }

 private:
  std::optional<std::string> m_savedTz;
};

TEST_F(ParseDateTimeTextTest, ReadsDateAndTime) {
  struct Case {
    std::string text;
    int result;
    time_t value;
  };
  // Results: 1 for date and time, 2 for date only, 3 for time only (dated 1971-01-01), 0 when the
  // date is rejected. Trace: in "2008-13-06" the year is stored, the month 13 fails, so the value
  // is 2008-01-01 with result 0.
  const Case cases[] = {
      {"2008-05-06 07:08:09", 1, Utc(2008, 5, 6, 7, 8, 9)},
      {"2008-05-06 07:08:09 +0800 42", 1, Utc(2008, 5, 6, 7, 8, 9)},  // numbers after six
      {"2008-05-06", 2, Utc(2008, 5, 6, 0, 0, 0)},
      {"2008/05/06", 2, Utc(2008, 5, 6, 0, 0, 0)},
      {"12:30:45", 3, Utc(1971, 1, 1, 12, 30, 45)},
      {"9998-12-31 23:59:59", 1, Utc(9998, 12, 31, 23, 59, 59)},
      // Fields are stored one by one as they pass, and a failed check keeps what it stored.
      {"2008-13-06 01:02:03", 0, Utc(2008, 1, 1, 0, 0, 0)},
      {"2008-05-32 10:00:00", 0, Utc(2008, 5, 1, 0, 0, 0)},
      {"2008-05-06 07:99:09", 2, Utc(2008, 5, 6, 7, 0, 0)},
      {"25:61:00", 0, Utc(1971, 1, 1, 0, 0, 0)},
      // A valid year before 1971 still becomes 1971.
      {"1000-01-02", 2, Utc(1971, 1, 2, 0, 0, 0)},
      // Only the first 7 digits of a number count: the seconds are 0000045, not 459.
      {"2008-05-06 07:08:00000459", 1, Utc(2008, 5, 6, 7, 8, 45)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from 12345 shows whether each parse wrote the value at all.
    time_t t = 12345;
    EXPECT_EQ(ParseDateTimeText(c.text, &t), c.result);
    EXPECT_EQ(t, c.value);
  }
}

TEST_F(ParseDateTimeTextTest, LeavesValueWhenTextIsNoDate) {
  for (const char* text :
       {"2008-05", "2008.05.06", "2008-05.06", "", "no digits at all", "1 2 3 4 5 6"}) {
    SCOPED_TRACE(text);
    time_t t = 12345;
    EXPECT_EQ(ParseDateTimeText(text, &t), 0);
    EXPECT_EQ(t, 12345);
  }
}

TEST_F(ParseDateTimeTextTest, TakesTimeAsLocalWithDaylightSaving) {
  // Skips when the zone data is missing, since TZ would otherwise fall back to UTC and the offsets
  // below would not hold.
  if (!platform::PathExists("/usr/share/zoneinfo/Europe/Berlin")) {
    GTEST_SKIP() << "zone Europe/Berlin is not installed";
  }
  UseZone("Europe/Berlin");
  time_t t = 0;
  EXPECT_EQ(ParseDateTimeText("2008-01-15 12:00:00", &t), 1);
  EXPECT_EQ(t, Utc(2008, 1, 15, 11, 0, 0));  // CET, UTC+1
  EXPECT_EQ(ParseDateTimeText("2008-07-15 12:00:00", &t), 1);
  EXPECT_EQ(t, Utc(2008, 7, 15, 10, 0, 0));  // CEST, UTC+2
}

// --- GetSystemErrorText and FormatSize ------------------------------------------------------

TEST(GetSystemErrorTextTest, GivesSystemMessageWithLineEnd) {
  // The text is strerror's message plus CRLF; an unknown code gives an empty string.
  EXPECT_EQ(GetSystemErrorText(ENOENT), std::string(strerror(ENOENT)) + "\r\n");
  EXPECT_EQ(GetSystemErrorText(987654), "");
}

TEST(FormatSizeTest, PicksUnitByMagnitude) {
  struct Case {
    double bytes;
    const char* text;
  };
  // The unit is chosen from the raw value and then printed with two decimals: 1048575 is below 1
  // MiB, so it stays K, and 1048575 / 1024 = 1023.999 prints as "1024.00 K". Below 1024 the bytes
  // are cut to a whole number.
  const Case cases[] = {
      {0, "0 b"},
      {1023, "1023 b"},
      {1023.9, "1023 b"},
      {1024, "1.00 K"},
      {1536, "1.50 K"},
      {1048575, "1024.00 K"},
      {1048576, "1.00 M"},
      {1073741823, "1024.00 M"},
      {1073741824, "1.00 G"},
      {5.5 * 1073741824, "5.50 G"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(FormatSize(c.bytes), c.text);
  }
}

}  // namespace
