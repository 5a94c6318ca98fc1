#include "launcher/config_keys.h"

#include <filesystem>
#include <unistd.h>
#include <utility>

#include <gtest/gtest.h>

#include "data/config_store.h"
#include "tests/support/test_support.h"

namespace {

// The process-wide store reads its file relative to the working directory, the game folder.
class GameDirTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    m_oldDir = std::filesystem::current_path();
    std::filesystem::create_directories(tmp / "cvf/conf");
    std::filesystem::current_path(tmp.path());
  }
  void TearDown() override {
    std::filesystem::current_path(m_oldDir);
    ConfigReload();  // leave the process-wide store empty for the next test
  }
  void WriteConfig(const std::string& text) {
    ASSERT_TRUE(WriteConfigFile(kConfigPath, text));
    ConfigReload();
  }

 private:
  std::filesystem::path m_oldDir;
};

TEST_F(GameDirTest, InstalledVersionKeepsSevenCharacters) {
  WriteConfig("Ver=12.34567\n");
  char version[8] = "unset";
  ASSERT_TRUE(ReadInstalledVersion(version));
  EXPECT_STREQ(version, "12.3456");

  WriteConfig("Ver=1.0\n");
  ASSERT_TRUE(ReadInstalledVersion(version));
  EXPECT_STREQ(version, "1.0");
}

TEST_F(GameDirTest, MissingVersionLeavesTheBufferAlone) {
  WriteConfig("Ver=\nDownIp0=a\n");
  char version[8] = "unset";
  EXPECT_FALSE(ReadInstalledVersion(version));
  EXPECT_STREQ(version, "unset");
}

TEST_F(GameDirTest, WriteInstalledVersionRewritesTheFile) {
  WriteConfig("DownIp0=a\r\nVer=1.0023\r\n");
  ASSERT_TRUE(WriteInstalledVersion("1.0024"));
  std::string text;
  ASSERT_TRUE(ReadConfigFile(kConfigPath, &text));
  EXPECT_EQ(text, "DownIp0=a\r\nVer=1.0024\n");
  char version[8];
  ASSERT_TRUE(ReadInstalledVersion(version));
  EXPECT_STREQ(version, "1.0024");
}

TEST_F(GameDirTest, ManifestServersStopAtTheFirstMissingNumber) {
  const struct {
    const char* text;
    std::vector<std::string> servers;
  } cases[] = {
      {"DownIp0=a\nDownIp1=b\nDownIp2=c\n", {"a", "b", "c"}},
      {"DownIp1=b\nDownIp2=c\n", {}},                   // no DownIp0: nothing read
      {"DownIp0=a\nDownIp2=c\n", {"a"}},                 // gap at 1
      {"DownIp0=a\nDownIp1=\nDownIp2=c\n", {"a"}},       // empty value ends the list
      {"DownIp0=a\nDownIp10=j\n", {"a"}},                // DownIp1= is not in DownIp10=
  };
  for (const auto& c : cases) {
    WriteConfig(c.text);
    std::vector<std::string> servers{"stale"};
    EXPECT_EQ(LoadManifestServers(servers), static_cast<int>(c.servers.size())) << c.text;
    EXPECT_EQ(servers, c.servers) << c.text;
  }
}

TEST_F(GameDirTest, NoConfigurationFile) {
  ConfigReload();
  std::vector<std::string> servers;
  EXPECT_EQ(LoadManifestServers(servers), 0);
  char version[8] = "unset";
  EXPECT_FALSE(ReadInstalledVersion(version));
  EXPECT_FALSE(WriteInstalledVersion("1.0"));
  EXPECT_FALSE(std::filesystem::exists(kConfigPath));
}

TEST_F(GameDirTest, ChineseKeysAreGbk) {
  // "图片0=http://h/p" with the key in GBK, as an operator's file holds it.
  WriteConfig(std::string(kKeyPicture0) + "=http://h/p\n" + kKeyForumWeb + "=http://f/\n");
  EXPECT_EQ(ConfigGetValue(kKeyPicture0), "http://h/p");
  EXPECT_EQ(ConfigGetValue(kKeyForumWeb), "http://f/");
  EXPECT_EQ(ConfigGetValue(kKeyPicture1), "");
}

TEST_F(GameDirTest, IdleTimeoutIsWholeSecondsWithinADay) {
  const struct {
    const char* line;
    uint32_t ms;
  } cases[] = {
      {"", 60000},                    // missing: the default
      {"IdleTimeout=5\n", 5000},
      {"IdleTimeout=86400\n", 86400000},
      {"IdleTimeout=86401\n", 60000},  // more than a day
      {"IdleTimeout=0\n", 60000},
      {"IdleTimeout=-5\n", 60000},
      {"IdleTimeout=1.5\n", 60000},
      {"IdleTimeout=99999999999\n", 60000},  // would overflow the milliseconds
  };
  for (const auto& c : cases) {
    WriteConfig(std::string("Ver=1.0\n") + c.line);
    EXPECT_EQ(ReadIdleTimeoutMs(), c.ms) << c.line;
  }
}

// "MaxDownloadRate" is whole KiB/s; anything else is no limit. What the window writes reads
// back as the limit it chose, and replaces the line in place.
TEST_F(GameDirTest, MaxDownloadRateIsWholeKibPerSecond) {
  const struct {
    const char* line;
    int64_t bytesPerSecond;
  } cases[] = {
      {"", 0},
      {"MaxDownloadRate=0\n", 0},
      {"MaxDownloadRate=64\n", 64 * 1024},
      {"MaxDownloadRate=1073741824\n", int64_t{1} << 40},
      {"MaxDownloadRate=1073741825\n", 0},
      {"MaxDownloadRate=-5\n", 0},
      {"MaxDownloadRate=1.5\n", 0},
      {"MaxDownloadRate=64K\n", 0},
  };
  for (const auto& c : cases) {
    WriteConfig(std::string("Ver=1.0\n") + c.line);
    EXPECT_EQ(ReadMaxDownloadRate(), c.bytesPerSecond) << c.line;
  }
  WriteConfig("Ver=1.0\nMaxDownloadRate=64\nMainWeb=x\n");
  ASSERT_TRUE(WriteMaxDownloadRate(512 * 1024));
  EXPECT_EQ(ReadMaxDownloadRate(), 512 * 1024);
  ASSERT_TRUE(WriteMaxDownloadRate(1000));  // rounded to the nearest KiB/s, at least 1
  EXPECT_EQ(ConfigGetValue(kKeyMaxDownloadRate), "1");
  ASSERT_TRUE(WriteMaxDownloadRate(0));
  EXPECT_EQ(ReadMaxDownloadRate(), 0);
  EXPECT_EQ(ConfigGetValue(kKeyMainWeb), "x");
}

// Server entries become URLs: a bare host stays plain http, a scheme is kept as written.
TEST(ServerFileUrlTest, BareHostsArePlainHttpAndSchemesAreKept) {
  const std::pair<const char*, const char*> cases[] = {
      {"mirror.example", "http://mirror.example/update.txt"},
      {"127.0.0.1:8080/game", "http://127.0.0.1:8080/game/update.txt"},
      {"https://mirror.example", "https://mirror.example/update.txt"},
      {"HTTPS://Mirror:8443/game", "HTTPS://Mirror:8443/game/update.txt"},
      {"http://mirror.example", "http://mirror.example/update.txt"},
      {"httpsmirror", "http://httpsmirror/update.txt"},
  };
  for (const auto& [server, url] : cases) EXPECT_EQ(ServerFileUrl(server, "update.txt"), url);
}

// Files written by hand or by older tools may hold a key's KEY= inside another key's line. The
// updater's own writes then go where its next read finds them, and the other line stays whole.
TEST_F(GameDirTest, OwnWritesNeverTakeOverAnotherKeysLine) {
  const std::string picture = std::string(kKeyPicture0) + "=http://p/?UpdateSequence=1";
  WriteConfig("Ver=1.0023\n" + picture + "\nMainWeb=http://n/?Ver=9\nDownIp0=a");
  ASSERT_EQ(ReadAcceptedSequence(), 1u);
  ASSERT_TRUE(RememberAcceptedSequence(5));
  EXPECT_EQ(ReadAcceptedSequence(), 5u);
  ASSERT_TRUE(WriteInstalledVersion("1.0024"));
  ASSERT_TRUE(RememberUpdateKeys("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="));
  std::string text;
  ASSERT_TRUE(ReadConfigFile(kConfigPath, &text));
  EXPECT_EQ(text, "Ver=1.0024\nUpdateSequence=5\n" + picture +
                      "\nMainWeb=http://n/?Ver=9\nDownIp0=a\n"
                      "UpdateKey=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n");
  EXPECT_EQ(ConfigGetValue(kKeyPicture0), "http://p/?UpdateSequence=1");
  EXPECT_EQ(ConfigGetValue(kKeyMainWeb), "http://n/?Ver=9");
  EXPECT_EQ(ConfigGetValue("DownIp0"), "a");
}

// Which key a line would answer for besides its own, by the substring rule of the lookup.
TEST_F(GameDirTest, ValuesThatStandInForOtherKeysAreNotWritten) {
  const struct {
    std::string key;
    std::string value;
    std::string standsInFor;
  } cases[] = {
      {"MainWeb", "http://news/?DownIp1=HOST", "DownIp1"},
      {"MainWeb", "http://news/?UpdateKey=x", "UpdateKey"},
      {kKeyPicture0, "http://p/?UpdateSequence=1", "UpdateSequence"},
      {"XVer", "1", "Ver"},  // the key itself ends in another key
      {"DownIp0", "a/?DownIp12=b", "DownIp12"},
      {"Note", "LaunchSalt=s", "LaunchSalt"},
      // Its own key again, digits that name no other server, and plain query strings are fine.
      {"MainWeb", "http://n/?MainWeb=1&a=b", ""},
      {"DownIp1", "host/DownIp=1", ""},
      {"DownIp11", "h", ""},
      {"MainWeb", "http://n/?Version=1", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeyStoodInFor(c.key, c.value), c.standsInFor) << c.key << "=" << c.value;
  }
  // A key list that would answer for DownIp4 (the key's base64 text ends in "DownIp4=") is
  // refused by the updater as well.
  WriteConfig("Ver=1\nDownIp0=a\n");
  const std::string keys = std::string(36, 'A') + "DownIp4=";
  EXPECT_FALSE(RememberUpdateKeys(keys));
  EXPECT_EQ(ConfigGetValue(kKeyUpdateKey), "");
}

}  // namespace
