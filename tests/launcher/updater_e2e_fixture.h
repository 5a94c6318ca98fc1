// The updater end to end: a game folder of the test's own beside its nginx, the configuration
// written as an operator writes it.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/download/nginx_test.h"
#include "tests/support/test_support.h"

namespace e2etest {

// The game folder tmp/game, with its configuration's folder; quillon-cli runs there.
class GameFolderE2E : public dltest::NginxTest {
 protected:
  void SetUp() override {
    dltest::NginxTest::SetUp();
    if (HasFatalFailure()) return;
    m_game = tmp / "game";
    std::filesystem::create_directories(m_game + "/cvf/conf");
  }

  std::string Game(const std::string& name) const { return m_game + "/" + name; }
  // The configuration, written as an operator does: UTF-8 text through quillon-tool.
  void WriteConfig(const std::string& text) {
    testsupport::WriteFileBytes(tmp / "config.txt", text);
    testsupport::RunResult r =
        testsupport::RunProgram({testsupport::BinPath("quillon-tool"), "config", "encode",
                                 tmp / "config.txt", Game("cvf/conf/4258808854.conf")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  std::string m_game;
};

}  // namespace e2etest
