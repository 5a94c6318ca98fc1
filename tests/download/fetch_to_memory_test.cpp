// The stand-alone fetch of a small text file, as the update check uses it, against the
// fault-injecting server.
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/download_http.h"
#include "download/memory_fetch.h"
#include "platform/ticks.h"
#include "platform/trace.h"
#include "tests/download/test_servers.h"
#include "tests/support/test_support.h"

namespace {

using dltest::FaultServer;
using dltest::Nginx;
using dltest::NotifyRecorder;
using dltest::RequestFor;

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
    int expected = c.result == -2 ? static_cast<int>(text.size()) : c.result;
    MemoryFetch got = FetchToMemory(RequestFor(server.Url(c.path)), c.wantBody);
    EXPECT_EQ(got.nSize, expected);
    EXPECT_EQ(got.strBody, c.textIsFile ? text : "");
    EXPECT_EQ(got.strRefusal, "");
    EXPECT_LE(server.Requests().size(), c.maxRequests);
  }
}

// A request that is never answered ends after the transfer's idle time-out, and the fetch asks
// again, so the text still comes within the fetch's own bound.
TEST_F(FetchToMemoryTest, UnansweredRequestEndsAfterTheIdleTimeOutAndIsAskedAgain) {
  FaultServer server(tmp / "served.txt", tmp / "requests.log");
  ASSERT_TRUE(server.ok());
  DownloadRequest request = RequestFor(server.Url("/silentonce/update.txt"));
  request.SetIdleTimeout(300);
  auto fetched = std::async(std::launch::async, [&] { return FetchToMemory(request, true); });
  ASSERT_EQ(fetched.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  MemoryFetch got = fetched.get();
  EXPECT_EQ(got.nSize, static_cast<int>(text.size()));
  EXPECT_EQ(got.strBody, text);
  EXPECT_GE(server.Requests().size(), 2u);
}

TEST_F(FetchToMemoryTest, RedirectToAnAbsolutePathIsNotifiedWithoutOwner) {
  FaultServer server(tmp / "served.txt", tmp / "requests.log");
  ASSERT_TRUE(server.ok());
  NotifyRecorder recorder;
  MemoryFetch got =
      FetchToMemory(RequestFor(server.Url("/redir-abs/update.txt")), true, recorder.Listener());
  EXPECT_EQ(got.nSize, static_cast<int>(text.size()));
  EXPECT_EQ(got.strBody, text);
  std::vector<_DownloadNotifyPara> records = recorder.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].nKind, DNK_FILE_NAME);
  EXPECT_EQ(records[0].nIndex, -1);
  EXPECT_EQ(records[0].pOwner, nullptr);
  EXPECT_EQ(recorder.FileNames(), std::vector<std::string>{"moved.bin"});
}

// Against nginx, which answers ranges as real servers do: a file of the largest size the fetch
// holds comes whole in a request or two, not in thousands of small ones; one byte more is no
// answer at all, decided by its announced size before its body is read.
TEST_F(FetchToMemoryTest, NginxFileUpToTheCapComesInFewRequestsAndALargerOneIsNoAnswer) {
  Nginx nginx(tmp / "nginx");
  ASSERT_TRUE(nginx.ok());
  const std::string atCap = dltest::RandomBytes(CDownloadHttp::kMaxFetchBytes, 7);
  testsupport::WriteFileBytes(nginx.www() + "/cap.txt", atCap);
  testsupport::WriteFileBytes(nginx.www() + "/over.txt", atCap + "x");
  struct Case {
    const char* path;
    int result;
    const std::string* body;  // nullptr: nothing
  } cases[] = {
      {"/cap.txt", CDownloadHttp::kMaxFetchBytes, &atCap},
      // Paced: the body arrives over seconds, still on the one connection.
      {"/slow/cap.txt", CDownloadHttp::kMaxFetchBytes, &atCap},
      {"/over.txt", -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    nginx.ClearAccessLog();
    const DownloadRequest request = RequestFor(nginx.Url(c.path));
    auto fetched = std::async(std::launch::async, [&] { return FetchToMemory(request, true); });
    ASSERT_EQ(fetched.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    MemoryFetch got = fetched.get();
    EXPECT_EQ(got.nSize, c.result);
    EXPECT_TRUE(got.strBody == (c.body != nullptr ? *c.body : std::string())) << got.strBody.size();
    // nginx logs a request once it has seen its end.
    ASSERT_TRUE(testsupport::WaitFor([&] { return !nginx.AccessLog().empty(); }));
    EXPECT_LE(nginx.AccessLog().size(), 2u);
  }
}

// A mirror that refuses every connection (nothing listens on its port): the fetch gives up
// after its retry time, asking less and less often; every fetch keeps to that rule on its own.
TEST_F(FetchToMemoryTest, DeadMirrorIsAskedAFewTimesPerFetchNotHundreds) {
  const int port = dltest::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  const std::string target = "Connecting to 127.0.0.1:" + std::to_string(port);
  std::atomic<int> attempts{0};
  platform::SetTraceSink([&](const std::string& line) {
    if (line.find(target) != std::string::npos) ++attempts;
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/update.txt";
  std::vector<int> perFetch;
  for (int fetch = 0; fetch < 2; ++fetch) {
    attempts = 0;
    const uint32_t start = platform::GetTickMs();
    EXPECT_EQ(FetchToMemory(RequestFor(url), true).nSize, -1);
    // Still tried for the whole retry time: a mirror that comes back soon is found.
    EXPECT_GE(platform::TicksSince(start), kMemoryRetryMs);
    perFetch.push_back(attempts.load());
  }
  platform::SetTraceSink(nullptr);
  for (int attemptsOfOne : perFetch) {
    EXPECT_GE(attemptsOfOne, 5);
    EXPECT_LE(attemptsOfOne, 12);
  }
}

}  // namespace
