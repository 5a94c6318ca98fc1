// The texts of the windows' repair boxes: what the player reads before agreeing to a repair.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "platform/encoding.h"
#include "ui/shared/maintenance_menu.h"

namespace {

// Builds a check result from the damaged names and the byte count the repair would download.
MaintenanceReport Found(std::initializer_list<DamagedName> damaged, uint64_t fetchBytes) {
  MaintenanceReport report;
  report.damaged = damaged;
  report.fetchBytes = fetchBytes;
  return report;
}

TEST(RepairBoxTextTest, TheQuestionNamesEachDamageInTheBoxesLanguage) {
  std::string gbkName;
  // The damaged name is handed over in GBK and must come out in the question as the expected text
  // spells it.
  ASSERT_TRUE(platform::Utf8ToGbk("新建文件夹/说明.txt", &gbkName));
  struct Case {
    MaintenanceReport report;
    std::string expected;
  } cases[] = {
      {Found({}, 0), "客户端文件完好!"},
      {Found({{"a.txt", Damage::kMissing}}, 23),
       "发现 1 个损坏的文件,修复需要下载 23 b,是否立即修复?\n\na.txt: 丢失"},
      {Found({{gbkName, Damage::kTruncated},
              {"c.bin", Damage::kNotAFile},
              {"data/res.dat #2", Damage::kEntryContentDiffers},
              {"data/pack.dat", Damage::kPackUnreadable}},
             3 * 1024 * 1024),
       "发现 4 个损坏的文件,修复需要下载 3.00 M,是否立即修复?\n\n新建文件夹/说明.txt: 不完整\n"
       "c.bin: 不是文件\ndata/res.dat #2: 条目已损坏\ndata/pack.dat: 资源包无法读取"},
  };
  // An empty report gives the intact sentence. Otherwise the question gives the count and the
  // download size, with 23 written as "23 b" and 3 * 1024 * 1024 as "3.00 M". A blank line
  // follows, then one "name: words" line for each damage, in the report's order.
  for (const Case& c : cases) EXPECT_EQ(CheckResultText(c.report), c.expected);
}

TEST(RepairBoxTextTest, EveryDamageHasItsOwnWordsAndAtMostEightNamesAreListed) {
  const Damage all[] = {Damage::kMissing,          Damage::kNotAFile,
                        Damage::kTruncated,        Damage::kSizeDiffers,
                        Damage::kContentDiffers,   Damage::kPackUnreadable,
                        Damage::kEntryMissing,     Damage::kEntryTruncated,
                        Damage::kEntrySizeDiffers, Damage::kEntryContentDiffers};
  std::set<std::string> words;
  MaintenanceReport report;
  for (Damage d : all) {
    const std::string w = DamageWordsForPlayer(d);
    EXPECT_NE(w, "?");
    // Each damage's words must hold no lowercase ASCII letter.
    EXPECT_EQ(w.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << w;
    words.insert(w);
    // The ten damages get the names f0 to f9, one each, in order.
    report.damaged.push_back({"f" + std::to_string(report.damaged.size()), d});
  }
  EXPECT_EQ(words.size(), std::size(all));  // no two damages read alike
  const std::string text = CheckResultText(report);
  // Only the first eight names, f0 to f7, are listed; f8 and f9 are left out, and the text ends in
  // "\n...".
  EXPECT_NE(text.find("\nf7: "), std::string::npos) << text;
  EXPECT_EQ(text.find("\nf8: "), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 4), "\n...");
}

}  // namespace
