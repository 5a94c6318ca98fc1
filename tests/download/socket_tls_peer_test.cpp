// CSocketClient with TLS against real servers: nginx on the Linux side of a wine run, named by
// QUILLON_TLS_PEERS ("pki=DIR;size=BYTES;plain=PORT;good=PORT;other=PORT;expired=PORT;
// untrusted=PORT"), which tests/download/windows_socket_test.sh sets; the certificates are
// those of make_test_certs.sh, and every server serves f.bin of the given size. (A Windows
// program cannot start nginx itself; on Linux, https_test.cpp covers the same ground through
// the engine.)
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/socket_client.h"
#include "download/tls_context.h"
#include "platform/trace.h"

namespace {

std::map<std::string, std::string> Peers() {
  std::map<std::string, std::string> peers;
  const char* text = getenv("QUILLON_TLS_PEERS");
  std::string rest = text != nullptr ? text : "";
  while (!rest.empty()) {
    size_t end = rest.find(';');
    std::string item = rest.substr(0, end);
    size_t eq = item.find('=');
    if (eq != std::string::npos) peers[item.substr(0, eq)] = item.substr(eq + 1);
    rest = end == std::string::npos ? "" : rest.substr(end + 1);
  }
  return peers;
}

unsigned short Port(const std::map<std::string, std::string>& peers, const char* name) {
  auto it = peers.find(name);
  return static_cast<unsigned short>(it != peers.end() ? atoi(it->second.c_str()) : 0);
}

std::shared_ptr<TlsContext> Context(const std::string& caFile) {
  std::string error;
  std::shared_ptr<TlsContext> context = TlsContext::Create(caFile, &error);
  EXPECT_TRUE(context) << caFile << ": " << error;
  return context;
}

// GET path over s (HTTP/1.0: the server closes after the answer); the bytes of the answer
// after its header, or -1 when the connection fails before a clean end.
long long BodyToTheEnd(CSocketClient& s, const char* path) {
  if (!s.SendCommand("GET %s HTTP/1.0\r\nHost: x\r\n\r\n", path)) return -1;
  std::string head;
  long long body = 0;
  std::vector<char> buffer(CSocketClient::kBlockSize);
  for (;;) {
    int n = s.ReceiveSome(buffer.data(), static_cast<int>(buffer.size()), true);
    if (n < 0) return s.PeerClosed() ? body : -1;
    if (body == 0 && head.find("\r\n\r\n") == std::string::npos) {
      head.append(buffer.data(), static_cast<size_t>(n));
      size_t end = head.find("\r\n\r\n");
      if (end != std::string::npos) body = static_cast<long long>(head.size() - end - 4);
    } else {
      body += n;
    }
  }
}

TEST(SocketTlsPeerTest, VerifiedConnectionsCarryTheWholeFileToTheClose) {
  auto peers = Peers();
  if (peers.empty()) GTEST_SKIP() << "QUILLON_TLS_PEERS is not set";
  const long long size = atoll(peers["size"].c_str());
  struct Case {
    const char* port;
    const char* host;
    const char* caFile;  // in pki; "" for a plain connection
  };
  const Case cases[] = {
      {"plain", "127.0.0.1", ""},
      {"good", "127.0.0.1", "ca.pem"},
      {"good", "localhost", "ca.pem"},  // a name: looked up, sent as SNI, matched as DNS entry
      {"untrusted", "127.0.0.1", "other-ca.pem"},
  };
  // The socket layer's trace, shown with a failure.
  auto trace = std::make_shared<std::string>();
  platform::SetTraceSink([trace](const std::string& line) { *trace += line + "\n"; });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.port) + " " + c.host);
    trace->clear();
    CSocketClient s;
    ASSERT_TRUE(s.ConnectTo(c.host, Port(peers, c.port)));
    if (*c.caFile != '\0') {
      std::shared_ptr<TlsContext> context = Context(peers["pki"] + "\\" + c.caFile);
      ASSERT_TRUE(context);
      ASSERT_TRUE(s.StartTls(*context, c.host)) << s.TlsFailure();
      EXPECT_TRUE(s.IsTls());
    }
    // Over TLS the end is nginx's close_notify: a clean close, not a cut connection.
    EXPECT_EQ(BodyToTheEnd(s, "/f.bin"), size) << *trace;
    EXPECT_TRUE(s.PeerClosed());
  }
  platform::SetTraceSink(nullptr);
}

TEST(SocketTlsPeerTest, CertificatesThatDoNotVerifyAreRefusedForGood) {
  auto peers = Peers();
  if (peers.empty()) GTEST_SKIP() << "QUILLON_TLS_PEERS is not set";
  struct Case {
    const char* port;
    const char* host;
    const char* caFile;
    const char* reason;
  };
  const Case cases[] = {
      // The test CA is in no trust store: only the CA file makes it trusted.
      {"good", "127.0.0.1", "", "unable to get local issuer certificate"},
      {"other", "127.0.0.1", "ca.pem", "IP address mismatch"},
      {"other", "localhost", "ca.pem", "hostname mismatch"},
      {"expired", "127.0.0.1", "ca.pem", "certificate has expired"},
      {"untrusted", "127.0.0.1", "ca.pem", "unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.port) + " " + c.host + " " + c.caFile);
    std::shared_ptr<TlsContext> context =
        Context(*c.caFile != '\0' ? peers["pki"] + "\\" + c.caFile : "");
    ASSERT_TRUE(context);
    CSocketClient s;
    ASSERT_TRUE(s.ConnectTo(c.host, Port(peers, c.port)));
    EXPECT_FALSE(s.StartTls(*context, c.host));
    EXPECT_TRUE(s.CertificateRefused());
    EXPECT_EQ(s.TlsFailure(),
              "the certificate of " + std::string(c.host) + " was refused: " + c.reason);
    EXPECT_FALSE(s.IsConnected());
    EXPECT_FALSE(s.IsTls());
  }
}

// A CA file that cannot be used stops the context from being made, with a reason; no peers
// needed.
TEST(SocketTlsPeerTest, UnusableCaFilesMakeNoContext) {
  namespace fs = std::filesystem;
  const fs::path tmp = fs::temp_directory_path() / "quillon-tls-ca-test";
  fs::create_directories(tmp);
  const std::string empty = (tmp / "empty.pem").string();
  const std::string broken = (tmp / "broken.pem").string();
  std::ofstream(empty) << "no certificate here\n";
  std::ofstream(broken) << "-----BEGIN CERTIFICATE-----\n@@@@\n-----END CERTIFICATE-----\n";
  for (const std::string& file : {(tmp / "missing.pem").string(), empty, broken}) {
    std::string error;
    EXPECT_FALSE(TlsContext::Create(file, &error)) << file;
    EXPECT_NE(error.find(file), std::string::npos) << error;
  }
  fs::remove_all(tmp);
}

}  // namespace
