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

}  // namespace
