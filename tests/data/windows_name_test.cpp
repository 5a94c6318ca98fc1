// The names Windows opens as one file: the key both systems compare index paths by, and the
// indexes that name the updater's own files, or one file twice, through such an alias.
#include <gtest/gtest.h>

#include "data/install_index.h"
#include "data/windows_name.h"
#include "platform/encoding.h"

namespace {

std::string Gbk(const std::string& utf8) {
  std::string gbk;
  EXPECT_TRUE(platform::Utf8ToGbk(utf8, &gbk)) << utf8;
  return gbk;
}

TEST(WindowsName, NamesWindowsOpensAsOneFileHaveOneKey) {
  const struct {
    const char* a;
    const char* b;
  } same[] = {
      {"cvf/conf/4258808854.conf", "cvf/conf/4258808854.conf."},
      {"cvf/conf/4258808854.conf", "cvf/conf/4258808854.conf "},
      {"cvf/conf/4258808854.conf", "cvf/conf/4258808854.conf. . "},
      {"cvf/conf/4258808854.conf", "cvf./conf/4258808854.conf"},
      {"cvf/conf/4258808854.conf", "cvf /conf /4258808854.conf"},
      {"cvf/conf/4258808854.conf", "CVF\\Conf\\4258808854.CONF"},
      {"Ａ大写.txt", "ａ大写.txt"},  // full-width letters have a case
      {"说明/Ω.txt", "说明/ω.txt"},
      {"Я.txt", "я.txt"},
      {"Ⅹ.txt", "ⅹ.txt"},
  };
  for (const auto& c : same) {
    EXPECT_EQ(WindowsNameKey(Gbk(c.a)), WindowsNameKey(Gbk(c.b))) << c.a << " | " << c.b;
  }
  const struct {
    const char* a;
    const char* b;
  } different[] = {
      {"cvf/conf/4258808854.conf", "cvf/conf/4258808854.con"},
      {"a.txt", ".a.txt"},  // leading dots and blanks are part of the name
      {"a.txt", " a.txt"},
      {"Ａ.txt", "A.txt"},  // a full-width letter is not its ASCII twin
      {"大写.txt", "小写.txt"},
  };
  for (const auto& c : different) {
    EXPECT_NE(WindowsNameKey(Gbk(c.a)), WindowsNameKey(Gbk(c.b))) << c.a << " | " << c.b;
  }
  // A double-byte character whose second byte has the value of "\" is no separator.
  EXPECT_EQ(WindowsNameKey(Gbk("圽/a.txt")), "圽/A.TXT");  // 圽 is 0x88 0x5C
}

TEST(WindowsName, AmbiguousNamesAreTold) {
  const char* const ambiguous[] = {
      "cvf/conf/4258~L3N.CON",  // wine's short name of 4258808854.conf
      "cvf/conf/425880~1.CON",  // Windows' short name of it
      "GAMEDA~1/x.txt",
      "cvf/conf/4258808854.conf::$DATA",
      "cvf/conf/4258808854.conf:x",
      "a/ ./b.txt",
      "a/.../b.txt",
  };
  for (const char* name : ambiguous) {
    std::string why;
    EXPECT_FALSE(IsUnambiguousOnWindows(Gbk(name), &why)) << name;
    EXPECT_FALSE(why.empty()) << name;
  }
  const char* const plain[] = {"data/map.txt", "a~b~longer.txt", "a.~qx~", "新手指南/说明.txt",
                               "x.tar.gz",     ".hidden",        "readme"};
  for (const char* name : plain) {
    std::string why;
    EXPECT_TRUE(IsUnambiguousOnWindows(Gbk(name), &why)) << name << ": " << why;
  }
}

// An index is refused when it reaches the updater's own files by another spelling, or names
// one file twice, so that a repair never writes them and never stops converging.
TEST(WindowsName, AnIndexNamingTheUpdatersFilesOrOneFileTwiceIsRefused) {
  const std::string object = "3 " + Sha256Hex(Sha256Of("abc")) + " 11 ";
  const std::string head = "Quillon-Index 1\r\nVersion 1.0\r\nF " + object + "fine.txt\r\n";
  const char* const hostile[] = {
      "cvf/conf/4258808854.conf.",
      "cvf/conf/4258808854.conf ",
      "cvf./conf/4258808854.conf",
      "Cvf/CONF/4258808854.Conf",
      "cvf/conf/4258~L3N.CON",
      "cvf/conf/4258808854.conf::$DATA",
      "patch./v1_0024_1.zip",
      "PATCH /x.zip",
      "Kesta.exe.",
      "KestaOL.exe ",
      "game.exe_bak.",
      "fine.txt.",  // the file on the first line again
      "FINE.TXT",
  };
  for (const char* path : hostile) {
    InstallIndex index;
    std::string why;
    EXPECT_FALSE(ParseInstallIndex(head + "F " + object + path + "\r\n", &index, &why)) << path;
    EXPECT_FALSE(why.empty());
  }
  const std::string twins =
      head + "F " + object + Gbk("Ａ大写.txt") + "\r\nF " + object + Gbk("ａ大写.txt") + "\r\n";
  InstallIndex index;
  std::string why;
  EXPECT_FALSE(ParseInstallIndex(twins, &index, &why));
  EXPECT_NE(why.find("twice"), std::string::npos) << why;
  // Names that only look alike stay apart.
  const std::string apart =
      head + "F " + object + Gbk("Ａ大写.txt") + "\r\nF " + object + "A" + Gbk("大写.txt") + "\r\n";
  EXPECT_TRUE(ParseInstallIndex(apart, &index, &why)) << why;
}

}  // namespace
