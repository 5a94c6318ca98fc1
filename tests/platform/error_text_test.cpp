#include "platform/error_text.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace {

using platform::SystemErrorText;

TEST(ErrorTextTest, KnownCodeGivesTextEndingWithALineEnd) {
  for (int code : {ENOENT, EACCES, ECONNREFUSED}) {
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

}  // namespace
