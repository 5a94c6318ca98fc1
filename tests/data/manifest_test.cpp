#include "data/manifest.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The versions and patch lines a parse left, as "version: line | line" texts.
std::vector<std::string> Blocks(const CReadFile& file) {
  std::vector<std::string> out;
  for (const auto& v : file.Versions()) {
    std::string block = std::string(v->version) + ":";
    for (const auto& f : v->files) block += std::string(" ") + f->line + " |";
    out.push_back(block);
  }
  return out;
}

TEST(ManifestVersion, HeadersAreComparedInTenThousandthsWithFloatArithmetic) {
  struct Case {
    const char* installed;
    const char* header;
    bool newer;
    const char* versionText;  // stored when newer
  };
  const Case cases[] = {
      {"1.0023", "[1.0024]", true, "1.0024"},
      {"1.0023", "[1.0023]", false, ""},
      {"1.0023", "[1.0022]", false, ""},
      {"1.0023", "[1.00235]", false, ""},  // equal at four decimals
      {"1.0023", "[1.00239]", false, ""},
      {"1.5", "[2]", true, "2.0000"},
      {"1.0", "[1.5]", true, "1.5000"},
      {"0.9999", "[1.0000]", true, "1.0000"},
      {"9.0000", "[9.0001]", true, "9.0001"},
      {"99.9998", "[99.9999]", true, "99.9999"},
      // The nearest float to 2.0001 lies so far below it that 1e-7 does not lift it back:
      // the header counts as 2.0000 and is not newer. Kept as published versions rely on the
      // comparison the updater has always made.
      {"2.0000", "[2.0001]", false, ""},
      {"2.0000", "[2.0002]", true, "2.0002"},
      // The header format: "[" first, white space before the number, no closing "]" needed,
      // anything after the number ignored.
      {"1.0023", "[ 1.0024", true, "1.0024"},
      {"1.0023", "[1.0024] release", true, "1.0024"},
      {"1.0023", "[+1.1]", true, "1.1000"},
      {"1.0023", "[11e-1]", true, "1.1000"},
      // The installed text: leading white space skipped, conversion stops at the first
      // character that cannot continue the number, no number gives 0.
      {"  1.0023", "[1.0023]", false, ""},
      {"1,5", "[1.0001]", true, "1.0001"},
      {"", "[0.0001]", true, "0.0001"},
      {"abc", "[0.0000]", false, ""},
      {"", "[-1]", false, ""},
      // Out of range or not a number: the truncation gives the lowest integer, never newer.
      {"", "[nan]", false, ""},
      {"", "[inf]", false, ""},
      {"", "[1e12]", false, ""},
      // "%.4f" needs more than 7 characters from 100 upward: such a header opens no block,
      // since the cut text would be recorded as the installed version.
      {"1.0", "[100]", false, ""},
      {"-20", "[-10.5]", false, ""},
      {"-20", "[-1.5]", true, "-1.5000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.installed) + " vs " + c.header);
    CReadFile file;
    const std::string text = std::string("DispInfo>x\r\n") + c.header + "\r\n1-p.zip\r\n";
    const int count = file.ParseManifest(c.installed, text);
    if (c.newer) {
      EXPECT_EQ(count, 1);
      EXPECT_EQ(Blocks(file), std::vector<std::string>{std::string(c.versionText) + ": 1-p.zip |"});
    } else {
      EXPECT_EQ(count, 0);
      EXPECT_TRUE(file.Versions().empty());
    }
  }
}

TEST(ManifestVersion, UnitsOfBothSides) {
  EXPECT_EQ(InstalledVersionUnits("1.0023"), 10023);
  EXPECT_EQ(InstalledVersionUnits("0.0003"), 3);          // 2.9999999999999996 without 1e-10
  EXPECT_EQ(InstalledVersionUnits("1.00229999"), 10022);  // truncated, not rounded
  EXPECT_EQ(InstalledVersionUnits("-0.5"), -4999);        // toward zero
  EXPECT_EQ(InstalledVersionUnits("1e300"), INT32_MIN);
  EXPECT_EQ(HeaderVersionUnits(1.0024f), 10024);
  EXPECT_EQ(HeaderVersionUnits(2.0001f), 20000);
  EXPECT_EQ(HeaderVersionUnits(-0.00005f), 0);

  float number = 0;
  EXPECT_TRUE(ReadVersionHeader("[\t7.25x", &number));
  EXPECT_EQ(number, 7.25f);
  for (const char* line : {"x[1.0024]", "[]", "[.", "[x1", " [1.0", "1.0024]"}) {
    EXPECT_FALSE(ReadVersionHeader(line, &number)) << line;
  }
}

TEST(ManifestParse, BlocksFollowTheInstalledVersionInManifestOrder) {
  const std::string text =
      "DispInfo>welcome\r\n"
      "orphan-before-any-header.zip\r\n"
      "[1.0022]\r\n"
      "2-old/p1.0022.zip\r\n"
      "[1.0025]\r\n"
      "3-v25/a.zip\r\n"
      "DownIp>127.0.0.1:8081\r\n"  // a marker inside a block does not end it
      "4-v25/b.zip\r\n"
      "1-has>marker.zip\r\n"  // holds ">": not a patch line
      "\r\n"                  // empty
      "x[1.0030]\r\n"         // not a header: a patch line of the open block
      "[1.0023]\r\n"          // the installed version closes the block
      "5-ignored.zip\r\n"
      "[1.0024]\r\n"
      "6-v24/a.zip\r\n"
      "[1.0026]\r\n"  // newer, without lines
      "[1.0027]\r\n"
      "7-v27.zip\nstill-the-same-line\r\n"  // a bare line feed does not end a line
      "8-unterminated.zip";                 // after the last "\r\n": not examined
  CReadFile file;
  EXPECT_EQ(file.ParseManifest("1.0023", text), 5);
  EXPECT_EQ(Blocks(file), (std::vector<std::string>{
                              "1.0025: 3-v25/a.zip | 4-v25/b.zip | x[1.0030] |",
                              "1.0024: 6-v24/a.zip |",
                              "1.0026:",
                              "1.0027: 7-v27.zip\nstill-the-same-line |",
                          }));
  for (const auto& v : file.Versions()) {
    for (const auto& f : v->files) {
      EXPECT_EQ(f->size, 0);
      EXPECT_TRUE(f->server.empty());
    }
  }
}

TEST(ManifestParse, ReplacesThePreviousListAndReportsAnEmptyText) {
  CReadFile file;
  ASSERT_EQ(file.ParseManifest("1.0", "[2.0]\r\n1-a.zip\r\n1-b.zip\r\n"), 2);
  ASSERT_EQ(file.Versions().size(), 1u);

  EXPECT_EQ(file.ParseManifest("1.0", "[3.0]\r\n"), 0);
  EXPECT_EQ(Blocks(file), std::vector<std::string>{"3.0000:"});

  EXPECT_EQ(file.ParseManifest("1.0", ""), -1);
  EXPECT_TRUE(file.Versions().empty());

  // A single line without "\r\n" is never seen.
  EXPECT_EQ(file.ParseManifest("1.0", "[2.0]"), 0);
  EXPECT_TRUE(file.Versions().empty());
}

TEST(ManifestParse, PatchLinesLongerThanTheRecordAreLeftOut) {
  const std::string fits = "1-" + std::string(253, 'a');     // 255 characters
  const std::string tooLong = "1-" + std::string(254, 'b');  // 256 characters
  CReadFile file;
  EXPECT_EQ(file.ParseManifest("1.0", "[2.0]\r\n" + tooLong + "\r\n" + fits + "\r\n"), 1);
  ASSERT_EQ(file.Versions().size(), 1u);
  ASSERT_EQ(file.Versions()[0]->files.size(), 1u);
  EXPECT_EQ(std::string(file.Versions()[0]->files[0]->line), fits);
}

TEST(ManifestMarkers, DisplayTextAndServers) {
  struct Case {
    std::string text;
    std::string display;
    std::vector<std::string> servers;
  };
  const Case cases[] = {
      {"[2.0]\r\n1-a.zip\r\n", "", {}},
      {"DispInfo>\r\n", "", {}},  // present but empty: the manifest is not valid
      {"DispInfo>Hello, \r\nxDispInfo>world\r\n", "Hello, world", {}},
      {"DispInfo>a>DispInfo>b\r\n", "a>DispInfo>b", {}},  // after the first occurrence
      {"dispinfo>a\r\n", "", {}},                         // case-sensitive
      {"DispInfo>a\nDownIp>1.2.3.4\n", "", {}},           // bare line feeds: no line at all
      {"DispInfo>a\nDownIp>h:1\r\n", "a\nDownIp>h:1", {"h:1"}},
      {"DownIp>127.0.0.1:8080\r\n[1.1]\r\nDownIp>\r\nDownIp>mirror/x\r\nDownIp>last",
       "",
       {"127.0.0.1:8080", "", "mirror/x"}},
      {"DispInfo>\xD6\xD0\xCE\xC4\r\n", "\xD6\xD0\xCE\xC4", {}},  // GBK bytes as they are
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(CollectDisplayInfo(c.text), c.display);
    std::vector<std::string> servers = {"stale"};
    EXPECT_EQ(LoadPatchServers(c.text, servers), static_cast<int>(c.servers.size()));
    EXPECT_EQ(servers, c.servers);
  }
}

}  // namespace
