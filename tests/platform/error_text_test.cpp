#include "platform/error_text.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/encoding.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using platform::SystemErrorText;

TEST(ErrorTextTest, KnownCodeGivesTextEndingWithALineEnd) {
#ifdef _WIN32
  const int codes[] = {ENOENT, EACCES, ENOSPC};  // the C runtime has no texts for socket errors
#else
  const int codes[] = {ENOENT, EACCES, ECONNREFUSED};
#endif
  for (int code : codes) {
    std::string text = SystemErrorText(code);
    ASSERT_GT(text.size(), 2u) << code;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << code;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line only: " << text;
  }
}

TEST(ErrorTextTest, UnknownCodeGivesNothing) {
  EXPECT_EQ(SystemErrorText(99999), "");
  EXPECT_EQ(SystemErrorText(-5), "");
}

// What a player reads: one line that ends the same way, and on Windows the system's own message
// (in the system's language), never the C runtime's English text.
TEST(ErrorTextTest, ThePlayersTextIsTheSystemsMessage) {
  for (int code : {ENOENT, EACCES, ENOEXEC}) {
    const std::string text = platform::SystemErrorTextGbk(code);
    ASSERT_GT(text.size(), 2u) << code;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line only: " << text;
#ifdef _WIN32
    EXPECT_NE(text, platform::LocaleTextToGbk(SystemErrorText(code))) << text;
#endif
  }
#ifdef _WIN32
  wchar_t wide[512];
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     ERROR_FILE_NOT_FOUND, LANG_SYSTEM_DEFAULT, wide, 512, nullptr);
  ASSERT_GT(n, 0u);
  std::string utf8;
  ASSERT_TRUE(platform::GbkToUtf8(platform::SystemErrorTextGbk(ENOENT), &utf8));
  char first[64] = {};
  WideCharToMultiByte(CP_UTF8, 0, wide, 4, first, sizeof first, nullptr, nullptr);
  EXPECT_EQ(utf8.rfind(first, 0), 0u) << utf8 << " | " << first;
#endif
}

}  // namespace
