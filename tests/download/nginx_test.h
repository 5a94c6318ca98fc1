// A test that runs the updater or the tools against an nginx of its own on loopback.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/download/test_servers.h"
#include "tests/support/test_support.h"

namespace dltest {

// Every test has its own nginx (rate limit of /slow/ "1m") serving tmp/nginx/www, and its
// own runtime folder tmp/rt for the updater's named objects. A derived SetUp calls this one
// first and returns when it failed (HasFatalFailure()).
class NginxTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    // Named objects of these runs live here, apart from any other updater on the machine.
    setenv("QUILLON_RUNTIME_DIR", (tmp / "rt").c_str(), 1);
    m_nginx = std::make_unique<Nginx>(tmp / "nginx");
    ASSERT_TRUE(m_nginx->ok()) << testsupport::ReadFileBytes(tmp / "nginx/error.log");
  }
  void TearDown() override { unsetenv("QUILLON_RUNTIME_DIR"); }

  // The server as a configuration or a manifest names it: "127.0.0.1:PORT".
  std::string Server() const { return "127.0.0.1:" + std::to_string(m_nginx->port()); }
  // The folder nginx serves, and a file in it.
  std::string Root() const { return m_nginx->www(); }
  std::string Www(const std::string& name) const { return m_nginx->www() + "/" + name; }

  std::unique_ptr<Nginx> m_nginx;
};

}  // namespace dltest
