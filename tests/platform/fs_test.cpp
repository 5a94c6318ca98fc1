/*
 * Checks how program paths map to native paths, and the file helpers that use that mapping.
 * NativePath turns backslashes into '/' and GBK text into UTF-8, but leaves a 0x5C that is the
 * second byte of a two-byte character alone. The FsFileTest cases run in a fresh temporary folder
 * `tmp` from TempDirTest. They copy files over others, round-trip modified times, and reach
 * folders and files with GBK names through their UTF-8 native names.
 */
#include "platform/fs.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using platform::NativePath;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// A lone backslash becomes '/', but one that ends a two-byte character stays inside it. Bytes that
// start no character are kept as they are.
TEST(FsTest, NativePathTurnsSeparatorsButNotSecondBytesOfGbkCharacters) {
  struct Case {
    const char* path;
    const char* native;
  } cases[] = {
      {"patch\\sub/file.txt", "patch/sub/file.txt"},
      {"\x81\x5C\\x", "\xE4\xB9\x97/x"},                      // 乗 ends in 0x5C
      {"\xCD\xBC\xC6\xAC\\0", "\xE5\x9B\xBE\xE7\x89\x87/0"},  // 图片\0
      {"bad\xFF\\name", "bad\xFF/name"},  // not GBK: bytes kept, 0xFF leads no character
      {"", ""},
  };
  // The input path is the failure message, so a failing case names itself.
  for (const Case& c : cases) EXPECT_EQ(NativePath(c.path), c.native) << c.path;
}

class FsFileTest : public testsupport::TempDirTest {};

TEST_F(FsFileTest, CopyFileReplacingReplacesTheTargetWithContentAndMode) {
  std::string from = tmp / "from", to = tmp / "to";
  // Nine bytes with a NUL inside, so a copy that stops at the first NUL would fail.
  WriteFileBytes(from, std::string("new\0bytes", 9));
  ASSERT_EQ(chmod(from.c_str(), 0750), 0);
  // The old content is longer than the new, so a copy that does not truncate would leave old bytes
  // after "new\0bytes".
  WriteFileBytes(to, "old content that is longer");
  ASSERT_TRUE(platform::CopyFileReplacing(from, to));
  EXPECT_EQ(ReadFileBytes(to), std::string("new\0bytes", 9));
  struct stat st;
  ASSERT_EQ(stat(to.c_str(), &st), 0);
  // Masking with 07777 compares the permission and special bits only, not the file type bits.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST_F(FsFileTest, CopyFileReplacingFromAMissingFileLeavesTheTarget) {
  std::string to = tmp / "to";
  WriteFileBytes(to, "kept");
  // The target must still be intact when the source cannot be opened, so it must not be truncated
  // first.
  EXPECT_FALSE(platform::CopyFileReplacing(tmp / "missing", to));
  EXPECT_EQ(ReadFileBytes(to), "kept");
}

TEST_F(FsFileTest, ModifiedTimeRoundTrips) {
  std::string file = tmp / "f";
  WriteFileBytes(file, "x");
  const time_t when = 1262304000;  // 2010-01-01 00:00:00 UTC
  ASSERT_TRUE(platform::SetFileModifiedTime(file, when));
  EXPECT_EQ(platform::FileModifiedTime(file), when);
  // A missing file reads as -1, and setting its time fails instead of creating it.
  EXPECT_EQ(platform::FileModifiedTime(tmp / "missing"), -1);
  EXPECT_FALSE(platform::SetFileModifiedTime(tmp / "missing", when));
}

TEST_F(FsFileTest, ProgramPathsReachGbkNamedFiles) {
  // A GBK program path names the file whose native (UTF-8) name is its conversion. (The
  // native names are checked without the library: they are no program paths.)
  const std::string gbkFolder = "\xCD\xBC\xC6\xAC";  // 图片
  // The folder is made through its GBK program path; the stat below checks it under its UTF-8
  // name.
  ASSERT_TRUE(platform::MakeDirectory(tmp.path() + "/" + gbkFolder));
  struct stat st;
  ASSERT_EQ(stat((tmp / "\xE5\x9B\xBE\xE7\x89\x87").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Mixed separators: the backslash before a.txt has to be turned as well.
  FILE* f = platform::OpenFile(tmp.path() + "/" + gbkFolder + "\\a.txt", "wb");
  ASSERT_NE(f, nullptr);
  fputs("abc", f);
  fclose(f);
  EXPECT_EQ(platform::FileSize(tmp.path() + "/" + gbkFolder + "\\a.txt"), 3);
  EXPECT_EQ(ReadFileBytes(tmp / "\xE5\x9B\xBE\xE7\x89\x87/a.txt"), "abc");
}

}  // namespace
