/*
 * Tests IsAppAddress and MatchAppCommands. IsAppAddress takes only addresses that begin with
 * "app:" in any ASCII case and hands back the bytes after the colon. MatchAppCommands collects the
 * id of every table entry whose whole name equals the given one, ignoring case.
 */
#include "ui/shared/app_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(AppLinks, OnlyTheAppSchemeIsTaken) {
  struct Case {
    std::string address;
    bool taken;
    const char* rest;
  } cases[] = {
      {"app:exit", true, "exit"},
      {"APP:Exit", true, "Exit"},
      {"aPp:", true, ""},
      {"app:\xcd\xbc\xc6\xac", true, "\xcd\xbc\xc6\xac"},
      {"application/x", false, ""},  // its fourth byte is a letter, not the colon
      {"http://x/app:exit", false, ""},
      {"ap", false, ""},
      {"", false, ""},
      {" app:exit", false, ""},
      // Bytes that fold to "APP:" only in a locale that folds beyond ASCII.
      {std::string("\xc1pp:x"), false, ""},
  };
  for (const Case& c : cases) {
    // Presetting rest shows that a refused address leaves the out-parameter as it was.
    std::string rest = "untouched";
    EXPECT_EQ(IsAppAddress(c.address, &rest), c.taken) << c.address;
    EXPECT_EQ(rest, c.taken ? c.rest : "untouched") << c.address;
  }
  // A null out-parameter is accepted.
  EXPECT_TRUE(IsAppAddress("app:go", nullptr));
}

TEST(AppLinks, EveryEntryOfTheNameMatches) {
  // Reading stops at the {nullptr, 0} entry, so "go" with 11 after it is never matched: "Go"
  // yields only 7 and 9.
  const AppCommandEntry table[] = {{"go", 7},     {"stop", 8},  {"GO", 9},
                                   {"go on", 10}, {nullptr, 0}, {"go", 11}};
  struct Case {
    std::string name;
    std::vector<int> ids;
  } cases[] = {
      {"Go", {7, 9}},  {"stop", {8}}, {"exit", {}}, {"", {}},
      {"go on", {10}}, {"g", {}},     {"gop", {}},  {std::string("go\0x", 4), {}},
  };
  // Prefixes such as "g", longer names such as "gop", and a name with an embedded NUL all match
  // nothing.
  for (const Case& c : cases) {
    EXPECT_EQ(MatchAppCommands(table, c.name), c.ids) << c.name;
  }
  // A null table and a table holding only the end marker both give an empty list.
  EXPECT_EQ(MatchAppCommands(nullptr, "go"), (std::vector<int>{}));
  const AppCommandEntry empty[] = {{nullptr, 0}};
  EXPECT_EQ(MatchAppCommands(empty, "go"), (std::vector<int>{}));
}
