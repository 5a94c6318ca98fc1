#include "platform/encoding.h"

#include <clocale>

#include <gtest/gtest.h>

namespace {

using platform::GbkToUtf8;
using platform::GbkToUtf8Lossy;
using platform::Utf8ToGbk;

struct Pair {
  const char* gbk;
  const char* utf8;
};

TEST(EncodingTest, ConvertsBothWays) {
  const Pair cases[] = {
      {"\xCD\xBC\xC6\xAC\x30", "\xE5\x9B\xBE\xE7\x89\x87\x30"},  // 图片0
      {"patch/a.txt", "patch/a.txt"},
      {"", ""},
      {"\x81\x5C", "\xE4\xB9\x97"},  // a character whose second byte is '\'
  };
  for (const Pair& c : cases) {
    std::string out;
    ASSERT_TRUE(GbkToUtf8(c.gbk, &out)) << c.utf8;
    EXPECT_EQ(out, c.utf8);
    ASSERT_TRUE(Utf8ToGbk(c.utf8, &out)) << c.utf8;
    EXPECT_EQ(out, c.gbk);
    EXPECT_EQ(GbkToUtf8Lossy(c.gbk), c.utf8);
  }
}

TEST(EncodingTest, InvalidGbkFailsExactlyAndBecomesQuestionMarksLossily) {
  const Pair cases[] = {
      {"a\xFF"
       "b",
       "a?b"},                            // not a GBK byte
      {"\xCD\xBC\xCD", "\xE5\x9B\xBE?"},  // a lead byte cut off at the end
  };
  for (const Pair& c : cases) {
    std::string out;
    EXPECT_FALSE(GbkToUtf8(c.gbk, &out)) << c.utf8;
    EXPECT_EQ(GbkToUtf8Lossy(c.gbk), c.utf8);
  }
}

TEST(EncodingTest, Utf8WithoutAGbkCounterpartFails) {
  std::string out;
  EXPECT_FALSE(Utf8ToGbk("\xF0\x9F\x98\x80", &out));  // an emoji
  EXPECT_FALSE(Utf8ToGbk("a\xC3", &out));             // cut-off UTF-8
}

}  // namespace

#ifndef _WIN32  // the test sets a POSIX locale; Windows programs take the ANSI code page
// System error texts come in the locale's encoding and join GBK messages: a UTF-8 locale's
// Chinese text must arrive as GBK, never as raw UTF-8 bytes.
TEST(EncodingTest, LocaleTextsBecomeGbk) {
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  EXPECT_EQ(platform::LocaleTextToGbk("\xE5\x9B\xBE\xE7\x89\x87 No such file\r\n"),
            "\xCD\xBC\xC6\xAC No such file\r\n");
  setlocale(LC_CTYPE, "C");
  EXPECT_EQ(platform::LocaleTextToGbk("No such file or directory\r\n"),
            "No such file or directory\r\n");
  // From a Latin-1 locale's text: u-umlaut has a GBK counterpart (the pinyin letter), sharp s
  // has none and becomes a placeholder, never a stray byte.
  EXPECT_EQ(platform::ToGbkLossy("Gr\xFC\xDF", "ISO-8859-1"), "Gr\xA8\xB9?");
}
#endif
