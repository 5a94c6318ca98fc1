// The stand-alone fetch of a small text file, as the update check uses it, against the
// fault-injecting server.
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/download_http.h"
#include "tests/download/test_servers.h"
#include "tests/support/test_support.h"

namespace {

using dltest::FaultServer;
using dltest::NotifyRecorder;

struct FetchCase {
  const char* path;
  bool wantBody;
  int result;       // -2: the file's size
  bool textIsFile;  // otherwise text must be empty
  size_t maxRequests;
};

class FetchToMemoryTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    for (int i = 0; text.size() < 3000; ++i)
      text += "line " + std::to_string(i) + " of the list\r\n";
    testsupport::WriteFileBytes(tmp / "served.txt", text);
  }
  std::string text;
};

TEST_F(FetchToMemoryTest, ReturnsSizeAndTextOrFailsWithinBounds) {
  const FetchCase cases[] = {
      {"/ok/update.txt", true, -2, true, 20},
      {"/ok/update.txt", false, -2, false, 1},
      {"/split/update.txt", true, -2, true, 20},
      {"/x/redir-rel/update.txt", true, -2, true, 40},
      {"/nolength/update.txt", true, 0, false, 1},
      // Refused at once: the stand-alone fetch has no cookie fallback.
      {"/cookie404/update.txt", true, -1, false, 1},
      {"/loop/update.txt", true, -1, false, 25},
      // The body comes a moment after the header (a busy server sends them apart): it is
      // waited for, not asked for again and again.
      {"/slowbody/update.txt", true, -2, true, 1},
      {"/slowbody/update.txt", false, -2, false, 1},
  };
  for (const FetchCase& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.wantBody ? " body" : " size"));
    testsupport::TempDir dir;
    FaultServer server(tmp / "served.txt", dir / "requests.log");
    ASSERT_TRUE(server.ok());
    CDownloadHttp http;
    http.SetAccount(nullptr, nullptr);
    ASSERT_TRUE(http.SetURL(server.Url(c.path).c_str()));
    std::string got = "stale";
    int expected = c.result == -2 ? static_cast<int>(text.size()) : c.result;
    EXPECT_EQ(http.FetchToMemory(got, c.wantBody), expected);
    EXPECT_EQ(got, c.textIsFile ? text : "");
    EXPECT_LE(server.Requests().size(), c.maxRequests);
  }
}

// A request that is never answered ends after the transfer's idle time-out, and the fetch asks
// again, so the text still comes within the fetch's own bound.
TEST_F(FetchToMemoryTest, UnansweredRequestEndsAfterTheIdleTimeOutAndIsAskedAgain) {
  FaultServer server(tmp / "served.txt", tmp / "requests.log");
  ASSERT_TRUE(server.ok());
  CDownloadHttp http;
  http.SetIdleTimeout(300);
  ASSERT_TRUE(http.SetURL(server.Url("/silentonce/update.txt").c_str()));
  std::string got;
  auto fetched = std::async(std::launch::async, [&] { return http.FetchToMemory(got, true); });
  ASSERT_EQ(fetched.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(fetched.get(), static_cast<int>(text.size()));
  EXPECT_EQ(got, text);
  EXPECT_GE(server.Requests().size(), 2u);
}

TEST_F(FetchToMemoryTest, RedirectToAnAbsolutePathIsNotifiedWithoutOwner) {
  FaultServer server(tmp / "served.txt", tmp / "requests.log");
  ASSERT_TRUE(server.ok());
  NotifyRecorder recorder;
  CDownloadHttp http;
  ASSERT_TRUE(http.SetURL(server.Url("/redir-abs/update.txt").c_str()));
  std::string got;
  EXPECT_EQ(http.FetchToMemory(got, true), static_cast<int>(text.size()));
  EXPECT_EQ(got, text);
  std::vector<_DownloadNotifyPara> records = recorder.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].nKind, DNK_FILE_NAME);
  EXPECT_EQ(records[0].nIndex, -1);
  EXPECT_EQ(records[0].pOwner, nullptr);
  EXPECT_EQ(recorder.FileNames(), std::vector<std::string>{"moved.bin"});
}

}  // namespace
