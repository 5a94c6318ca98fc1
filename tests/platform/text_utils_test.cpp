/*
 * SplitAtFirst cuts text at the first separator only, leaving the part before it in text and the
 * rest in rest; with no separator it returns false and leaves both text and rest as they were.
 */
#include "platform/text_utils.h"

#include <gtest/gtest.h>

namespace {

TEST(SplitAtFirst, CutsAtTheFirstOccurrenceOnly) {
  const struct {
    const char* text;
    const char* separator;
    bool found;
    const char* before;
    const char* rest;
  } cases[] = {
      {"key=value=more", "=", true, "key", "value=more"},
      {"=leading", "=", true, "", "leading"},
      {"trailing=", "=", true, "trailing", ""},
      {"a\r\nb\r\nc", "\r\n", true, "a", "b\r\nc"},
      {"no separator", "=", false, "no separator", "untouched"},
      {"", "=", false, "", "untouched"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    // The sentinel shows that rest is left untouched when nothing is found.
    std::string rest = "untouched";
    EXPECT_EQ(SplitAtFirst(text, c.separator, rest), c.found) << c.text;
    EXPECT_EQ(text, c.before) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
  }
}

}  // namespace
