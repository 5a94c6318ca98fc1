// CSocketClient against small servers of the test's own on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "download/socket_client.h"
#include "platform/event.h"
#include "tests/support/test_support.h"

namespace {

// A listening socket on 127.0.0.1; each accepted connection gets the packets in order and is
// then kept open until the client closes it (or the listener goes).
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<std::string> packets, int backlog = 8)
      : m_packets(std::move(packets)) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(m_fd, backlog);
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
    m_port = ntohs(sa.sin_port);
  }
  ~ScriptedServer() {
    shutdown(m_fd, SHUT_RDWR);
    close(m_fd);
    if (m_thread.joinable()) m_thread.join();
  }
  // Serves one connection on a thread: sends the packets, records what the client sends. How
  // the bytes are cut between receives is left to the network; framing_test.cpp covers every
  // cut.
  void ServeOne() {
    m_thread = std::thread([this] {
      int c = accept(m_fd, nullptr, nullptr);
      if (c < 0) return;
      for (const std::string& p : m_packets) send(c, p.data(), p.size(), MSG_NOSIGNAL);
      char buf[65536];
      for (ssize_t n; (n = recv(c, buf, sizeof buf, 0)) > 0;) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_received.append(buf, static_cast<size_t>(n));
      }
      close(c);
    });
  }
  unsigned short port() const { return m_port; }
  std::string Received() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_received;
  }

 private:
  std::vector<std::string> m_packets;
  int m_fd = -1;
  unsigned short m_port = 0;
  std::thread m_thread;
  std::mutex m_lock;
  std::string m_received;
};

TEST(SocketClientTest, ConnectRefusesEmptyHostAndPortZero) {
  CSocketClient s;
  EXPECT_FALSE(s.ConnectTo("", 80));
  EXPECT_FALSE(s.ConnectTo(nullptr, 80));
  EXPECT_FALSE(s.ConnectTo("127.0.0.1", 0));
  EXPECT_FALSE(s.IsConnected());
  // Nobody listens on a port just freed: refused, not connected.
  int port;
  {
    ScriptedServer gone({});
    port = gone.port();
  }
  EXPECT_FALSE(s.ConnectTo("127.0.0.1", static_cast<unsigned short>(port)));
  EXPECT_FALSE(s.IsConnected());
}

TEST(SocketClientTest, ReplyLinesOneAtATime) {
  struct Case {
    const char* name;
    std::vector<std::string> packets;
    std::vector<int> codes;  // results of successive blocking ReadReply calls
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"two lines in one packet",
       {"220-Welcome\r\n220 Ready\r\n"},
       {220, 220},
       {"220-Welcome", "220 Ready"}},
      {"no digits", {"hello\r\n331 User\r\n"}, {0, 331}, {"hello", "331 User"}},
      {"an empty line is a failure", {"\r\n230 In\r\n"}, {-1, 230}, {"", "230 In"}},
  };
  for (const Case& c : cases) {
    ScriptedServer server(c.packets);
    server.ServeOne();
    CSocketClient s;
    ASSERT_TRUE(s.ConnectTo("127.0.0.1", server.port())) << c.name;
    for (size_t i = 0; i < c.codes.size(); ++i) {
      std::string line = "stale";
      EXPECT_EQ(s.ReadReply(&line, true), c.codes[i]) << c.name << " #" << i;
      EXPECT_EQ(line, c.lines[i]) << c.name << " #" << i;
    }
    s.CloseConnection();
  }
}

TEST(SocketClientTest, PendingLinesNeedNoFurtherReceive) {
  ScriptedServer server({"220-Welcome\r\n220 Ready\r\n"});
  server.ServeOne();
  CSocketClient s;
  ASSERT_TRUE(s.ConnectTo("127.0.0.1", server.port()));
  EXPECT_TRUE(s.ExpectReply(220, nullptr));
  // The connection is gone, yet the second line is still there.
  s.CloseConnection();
  std::string line;
  EXPECT_EQ(s.ReadReply(&line, true), 220);
  EXPECT_EQ(line, "220 Ready");
  EXPECT_EQ(s.ReadReply(&line, true), -1);
  EXPECT_EQ(line, "");
}

TEST(SocketClientTest, PollingReportsNothingYetAsZero) {
  ScriptedServer server({});
  server.ServeOne();
  CSocketClient s;
  ASSERT_TRUE(s.ConnectTo("127.0.0.1", server.port()));
  char buf[16];
  EXPECT_EQ(s.ReceiveSome(buf, sizeof buf, false), 0);
  EXPECT_EQ(s.ReadReply(nullptr, false), 0);
  EXPECT_TRUE(s.IsConnected());
  EXPECT_EQ(s.ReceiveSome(nullptr, 4, true), -1);
  EXPECT_EQ(s.ReceiveSome(buf, -1, true), -1);
}

TEST(SocketClientTest, ReplyCodeIsTheLeadingDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"  227 Entering", "227"}, {"150-x", "150"}, {"abc", ""}, {"", ""}, {"42", "42"}};
  for (const auto& [line, code] : cases) EXPECT_EQ(CSocketClient::GetReplyCode(line), code) << line;
  EXPECT_EQ(CSocketClient::GetReplyCode(nullptr), "");
}

TEST(SocketClientTest, PassiveReplyGivesAddressAndPort) {
  struct Case {
    const char* reply;
    bool ok;
    const char* address;
    int port;
  };
  const Case cases[] = {
      {"227 Entering Passive Mode (10,0,0,5,19,137)", true, "10.0.0.5", 5001},
      {"227 ok ( 127, 0, 0, 1 , 4,1).", true, "127.0.0.1", 1025},
      {"227 (10,0,0,5,19)", false, "", 0},
      {"227 (10,0,0,5,19,137,1)", false, "", 0},
      {"227 10,0,0,5,19,137", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string address;
    unsigned short port = 0;
    EXPECT_EQ(CSocketClient::ParsePassiveReply(c.reply, address, port), c.ok) << c.reply;
    if (c.ok) {
      EXPECT_EQ(address, c.address);
      EXPECT_EQ(port, c.port);
    }
  }
}

TEST(SocketClientTest, CommandIsCutToItsBuffer) {
  ScriptedServer server({});
  server.ServeOne();
  CSocketClient s;
  ASSERT_TRUE(s.ConnectTo("127.0.0.1", server.port()));
  std::string longText(50000, 'x');
  EXPECT_TRUE(s.SendCommand("%s%d", longText.c_str(), 7));
  EXPECT_TRUE(s.SendCommand("USER %s\r\n", "ann"));
  s.CloseConnection();
  ASSERT_TRUE(testsupport::WaitFor([&] { return server.Received().size() >= 40959u + 10u; }));
  EXPECT_EQ(server.Received(), std::string(40959, 'x') + "USER ann\r\n");
}

TEST(SocketClientTest, StopAndCancelEndABlockingReceiveOnASilentConnection) {
  for (bool useStop : {true, false}) {
    ScriptedServer server({});
    server.ServeOne();
    platform::Event stop(true, false);
    CSocketClient s;
    s.SetStopEvent(&stop);
    ASSERT_TRUE(s.ConnectTo("127.0.0.1", server.port()));
    std::thread other([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (useStop) {
        stop.Set();
      } else {
        s.CancelBlockingCall();
      }
    });
    char buf[64];
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(s.ReceiveSome(buf, sizeof buf, true), -1);
    auto waited = std::chrono::steady_clock::now() - before;
    other.join();
    EXPECT_FALSE(s.IsConnected());
    EXPECT_LT(waited, std::chrono::seconds(5));
  }
}

TEST(SocketClientTest, StopEventEndsAConnectThatCannotComplete) {
  // A listener with a full backlog that never accepts: further handshakes stay pending.
  ScriptedServer server({}, 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(server.port());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    fillers.push_back(fd);
  }
  platform::Event stop(true, false);
  CSocketClient s;
  s.SetStopEvent(&stop);
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.Set();
  });
  auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.ConnectTo("127.0.0.1", server.port()));
  auto waited = std::chrono::steady_clock::now() - before;
  other.join();
  EXPECT_FALSE(s.IsConnected());
  EXPECT_GE(waited, std::chrono::milliseconds(250));  // it was pending, not refused
  EXPECT_LT(waited, std::chrono::seconds(5));
  for (int fd : fillers) close(fd);
}

}  // namespace
