// CSocketClient against small servers of the test's own on loopback. The same tests run on
// Linux and, built for Windows, under wine.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "download/socket_client.h"
#include "download/socket_client_os.h"
#include "download/tls_context.h"
#include "platform/event.h"

namespace {

// The few socket calls the test servers make, on either system.
#ifdef _WIN32
using TestSocket = SOCKET;
constexpr int kCloexec = 0;
constexpr int kNoSignal = 0;
constexpr int kShutBoth = SD_BOTH;
void CloseSocket(TestSocket s) { closesocket(s); }
void SetNonBlocking(TestSocket s) {
  u_long one = 1;
  ioctlsocket(s, FIONBIO, &one);
}
// The test's own sockets may come before the client's first one, which starts Winsock.
const bool g_winsockStarted = [] {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();
#else
using TestSocket = int;
constexpr int kCloexec = SOCK_CLOEXEC;
constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr int kShutBoth = SHUT_RDWR;
void CloseSocket(TestSocket s) { close(s); }
void SetNonBlocking(TestSocket s) { fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK); }
#endif

// Polls pred until it holds or 10 s have passed; whether it held. (The suite's own test support
// is not built for Windows; this file runs on both.)
bool WaitFor(const std::function<bool()>& pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A listening socket on 127.0.0.1; each accepted connection gets the packets in order and is
// then kept open until the client closes it (or the listener goes).
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<std::string> packets, int backlog = 8)
      : m_packets(std::move(packets)) {
    m_fd = socket(AF_INET, SOCK_STREAM | kCloexec, 0);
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
    shutdown(m_fd, kShutBoth);
    CloseSocket(m_fd);
    if (m_thread.joinable()) m_thread.join();
  }
  // Serves one connection on a thread: sends the packets, records what the client sends. How
  // the bytes are cut between receives is left to the network; framing_test.cpp covers every
  // cut.
  void ServeOne() {
    m_thread = std::thread([this] {
      TestSocket c = accept(m_fd, nullptr, nullptr);
      if (c == static_cast<TestSocket>(-1)) return;
      for (const std::string& p : m_packets)
        send(c, p.data(), static_cast<int>(p.size()), kNoSignal);
      char buf[65536];
      for (ssize_t n; (n = recv(c, buf, sizeof buf, 0)) > 0;) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_received.append(buf, static_cast<size_t>(n));
      }
      CloseSocket(c);
    });
  }
  unsigned short port() const { return m_port; }
  TestSocket fd() const { return m_fd; }
  std::string Received() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_received;
  }

 private:
  std::vector<std::string> m_packets;
  TestSocket m_fd;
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

// Dotted addresses are taken as they are (no lookup); anything else is a name to look up.
TEST(SocketClientTest, OnlyAStrictDottedAddressIsAnAddress) {
  struct Case {
    const char* text;
    bool ok;
    unsigned char bytes[4];
  };
  const Case cases[] = {
      {"127.0.0.1", true, {127, 0, 0, 1}},
      {"255.255.255.255", true, {255, 255, 255, 255}},
      {"10.20.30.40", true, {10, 20, 30, 40}},
      {"0.0.0.0", true, {0, 0, 0, 0}},
      {"256.0.0.1", false, {}},
      {"1.2.3", false, {}},
      {"1.2.3.4.5", false, {}},
      {"1.2.3.4 ", false, {}},
      {"01.2.3.4", false, {}},
      {"1..3.4", false, {}},
      {"1.2.3.0004", false, {}},
      {"-1.2.3.4", false, {}},
      {"localhost", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    uint32_t address = 0xDEADBEEF;
    EXPECT_EQ(CSocketClient::ParseDottedAddress(c.text, &address), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(memcmp(&address, c.bytes, 4), 0) << c.text;
    }
  }
  EXPECT_FALSE(CSocketClient::ParseDottedAddress(nullptr, nullptr));
}

TEST(SocketClientTest, ReplyCodeIsTheLeadingDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"  227 Entering", "227"}, {"150-x", "150"}, {"abc", ""}, {"", ""}, {"42", "42"}};
  for (const auto& [line, code] : cases) EXPECT_EQ(CSocketClient::GetReplyCode(line), code) << line;
  EXPECT_EQ(CSocketClient::GetReplyCode(nullptr), "");
}

// The traces of failed connects and sends name the error: Winsock's codes are not errno values
// and need the system's own texts.
TEST(SocketClientTest, SocketErrorsHaveTheSystemsText) {
#ifdef _WIN32
  const int refused = WSAECONNREFUSED;
#else
  const int refused = ECONNREFUSED;
#endif
  const std::string text = socket_os::ErrorText(refused);
  ASSERT_GT(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  EXPECT_NE(text[text.size() - 3], '\n');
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
      // Fields far beyond a byte still name a port (modulo 65,536), never an overflow.
      {"227 (127,0,0,1,1172544623,5)", true, "127.0.0.1", 28421},
      {"227 (127,0,0,1,-1,7)", true, "127.0.0.1", 65287},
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
  ASSERT_TRUE(WaitFor([&] { return server.Received().size() >= 40959u + 10u; }));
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

// Connections that fill the backlog of a listener that never accepts, so that further
// handshakes stay pending.
class BacklogFiller {
 public:
  explicit BacklogFiller(unsigned short port) {
    for (int i = 0; i < 4; ++i) {
      TestSocket fd = socket(AF_INET, SOCK_STREAM | kCloexec, 0);
      SetNonBlocking(fd);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(port);
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
      m_fds.push_back(fd);
    }
  }
  ~BacklogFiller() {
    for (TestSocket fd : m_fds) CloseSocket(fd);
  }

 private:
  std::vector<TestSocket> m_fds;
};

TEST(SocketClientTest, StopEventEndsAConnectThatCannotComplete) {
  ScriptedServer server({}, 0);
  BacklogFiller filler(server.port());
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
}

// A peer that stays silent ends each blocking step with failure once the idle time-out has
// passed, with no stop and no cancel; the step says so (TimedOut), unlike a closed peer.
TEST(SocketClientTest, SilentPeerEndsEveryBlockingStepAfterTheIdleTimeOut) {
  enum Step { kReceive, kReply, kConnect };
  for (Step step : {kReceive, kReply, kConnect}) {
    SCOPED_TRACE(step);
    ScriptedServer server({}, step == kConnect ? 0 : 8);
    std::unique_ptr<BacklogFiller> filler;
    if (step == kConnect) {
      filler = std::make_unique<BacklogFiller>(server.port());
    } else {
      server.ServeOne();
    }
    CSocketClient s;
    s.SetIdleTimeout(300);
    auto result = std::async(std::launch::async, [&] {
      if (step == kConnect) return s.ConnectTo("127.0.0.1", server.port()) ? 1 : -1;
      if (!s.ConnectTo("127.0.0.1", server.port())) return 0;
      if (step == kReply) return s.ReadReply(nullptr, true);
      char buf[64];
      return s.ReceiveSome(buf, sizeof buf, true);
    });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), -1);
    EXPECT_TRUE(s.TimedOut());
    EXPECT_FALSE(s.IsConnected());
  }
  // A peer that closes is no time-out.
  ScriptedServer closing({});
  CSocketClient s;
  std::thread closer([&] { CloseSocket(accept(closing.fd(), nullptr, nullptr)); });
  ASSERT_TRUE(s.ConnectTo("127.0.0.1", closing.port()));
  closer.join();
  char buf[64];
  EXPECT_EQ(s.ReceiveSome(buf, sizeof buf, true), -1);
  EXPECT_FALSE(s.TimedOut());
}

// A name lookup that never returns: it runs on a thread of its own, and the socket stops
// waiting for it on a stop, a cancel or the idle time-out. The lookup ends later on its own.
class BlockingResolver {
 public:
  BlockingResolver() { CSocketClient::SetResolver(&Resolve); }
  ~BlockingResolver() {
    s_release.Set();
    EXPECT_TRUE(WaitFor([] { return s_ended.load() == s_started.load(); }));
    CSocketClient::SetResolver(nullptr);
    s_release.Reset();
  }
  static int Started() { return s_started.load(); }

 private:
  static bool Resolve(const char*, uint32_t*) {
    ++s_started;
    s_release.Wait(platform::kInfinite);
    ++s_ended;
    return false;
  }
  static inline platform::Event s_release{true, false};
  static inline std::atomic<int> s_started{0};
  static inline std::atomic<int> s_ended{0};
};

TEST(SocketClientTest, NameLookupThatNeverReturnsEndsOnStopCancelOrIdleTimeOut) {
  enum Way { kStop, kCancel, kIdle };
  BlockingResolver resolver;
  for (Way way : {kStop, kCancel, kIdle}) {
    SCOPED_TRACE(way);
    platform::Event stop(true, false);
    CSocketClient s;
    s.SetStopEvent(&stop);
    s.SetIdleTimeout(way == kIdle ? 300 : 600000);
    int before = BlockingResolver::Started();
    auto connected =
        std::async(std::launch::async, [&] { return s.ConnectTo("mirror.example.invalid", 80); });
    ASSERT_TRUE(WaitFor([&] { return BlockingResolver::Started() > before; }));
    if (way == kStop) stop.Set();
    if (way == kCancel) s.CancelBlockingCall();
    ASSERT_EQ(connected.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(connected.get());
    EXPECT_FALSE(s.IsConnected());
    EXPECT_EQ(s.TimedOut(), way == kIdle);
  }
}

}  // namespace

namespace {

// The start of a ServerHello: a handshake record header announcing 80 bytes, and 2 of them.
const std::string kHalfServerHello("\x16\x03\x03\x00\x50\x02\x00", 7);

}  // namespace

// A server that accepts and then says nothing, or stops inside its ServerHello: the handshake
// ends by the idle time-out, as a plain receive would, and says so.
TEST(SocketClientTlsTest, HandshakeThatStallsEndsAfterTheIdleTimeOut) {
  std::string error;
  std::shared_ptr<TlsContext> context = TlsContext::Create("", &error);
  ASSERT_TRUE(context) << error;
  for (const std::vector<std::string>& packets :
       {std::vector<std::string>{}, std::vector<std::string>{kHalfServerHello}}) {
    SCOPED_TRACE(packets.size());
    ScriptedServer server(packets);
    server.ServeOne();
    CSocketClient s;
    s.SetIdleTimeout(300);
    ASSERT_TRUE(s.ConnectTo("127.0.0.1", server.port()));
    auto result = std::async(std::launch::async, [&] { return s.StartTls(*context, "127.0.0.1"); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_TRUE(s.TimedOut());
    EXPECT_FALSE(s.CertificateRefused());
    EXPECT_NE(s.TlsFailure().find("stalled"), std::string::npos) << s.TlsFailure();
    EXPECT_FALSE(s.IsConnected());
    EXPECT_FALSE(s.IsTls());
  }
}

// A stop or a cancel from another thread ends a handshake at once, long before the idle
// time-out.
TEST(SocketClientTlsTest, StopAndCancelEndAHandshakeAtOnce) {
  std::string error;
  std::shared_ptr<TlsContext> context = TlsContext::Create("", &error);
  ASSERT_TRUE(context) << error;
  for (bool useStop : {true, false}) {
    SCOPED_TRACE(useStop);
    ScriptedServer server({kHalfServerHello});
    server.ServeOne();
    platform::Event stop(true, false);
    CSocketClient s;
    s.SetStopEvent(&stop);
    s.SetIdleTimeout(600000);
    ASSERT_TRUE(s.ConnectTo("127.0.0.1", server.port()));
    auto result = std::async(std::launch::async, [&] { return s.StartTls(*context, "localhost"); });
    // The handshake is under way: the server has the ClientHello.
    ASSERT_TRUE(WaitFor([&] { return !server.Received().empty(); }));
    EXPECT_EQ(server.Received()[0], '\x16');
    if (useStop) {
      stop.Set();
    } else {
      s.CancelBlockingCall();
    }
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_FALSE(s.TimedOut());
    EXPECT_FALSE(s.CertificateRefused());
    EXPECT_FALSE(s.IsConnected());
  }
}
