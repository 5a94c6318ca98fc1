// A controller test in a game folder of its own: the current directory is tmp/game (with the
// configuration's folder), the updater's runtime folder tmp/rt; both are restored afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/launcher/controller_fakes.h"
#include "tests/support/test_support.h"

namespace ctltest {

class GameFolderTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    m_oldDir = std::filesystem::current_path();
    std::filesystem::create_directories(tmp / "game/cvf/conf");
    std::filesystem::current_path(tmp / "game");
    setenv("QUILLON_RUNTIME_DIR", (tmp / "rt").c_str(), 1);
  }
  void TearDown() override {
    std::filesystem::current_path(m_oldDir);
    unsetenv("QUILLON_RUNTIME_DIR");
  }

 private:
  std::filesystem::path m_oldDir;
};

// The manifest on a server of host, with its display line.
inline void PutManifest(FakeHost& host, const std::string& server, const std::string& body) {
  const std::string text = "DispInfo>test\r\n" + body;
  host.servers[server]["update.txt"] = {static_cast<int>(text.size()), text};
}

}  // namespace ctltest
