// Loopback throughput of the socket layer alone, plain or TLS, built for Linux and for Windows
// (run under wine): SIZE bytes of PATH fetched as N ranges over N connections at once, the
// bytes thrown away. Usage: socket_fetch HOST PORT PATH SIZE N [CA_FILE]; with CA_FILE the
// connections are TLS. Prints one line: connections, MiB, seconds, MiB/s.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "download/socket_client.h"
#include "download/tls_context.h"

namespace {

// The body bytes of one range request, or -1.
long long FetchRange(const char* host, unsigned short port, const char* path, long long from,
                     long long to, const TlsContext* tls) {
  CSocketClient s;
  if (!s.ConnectTo(host, port)) return -1;
  if (tls != nullptr && !s.StartTls(*tls, host)) {
    fprintf(stderr, "%s\n", s.TlsFailure().c_str());
    return -1;
  }
  if (!s.SendCommand("GET %s HTTP/1.0\r\nHost: %s\r\nRange: bytes=%lld-%lld\r\n\r\n", path, host,
                     from, to)) {
    return -1;
  }
  std::vector<char> buffer(CSocketClient::kBlockSize);
  std::string head;
  long long body = -1;
  for (;;) {
    int n = s.ReceiveSome(buffer.data(), static_cast<int>(buffer.size()), true);
    if (n < 0) return s.PeerClosed() ? body : -1;
    if (body >= 0) {
      body += n;
      continue;
    }
    head.append(buffer.data(), static_cast<size_t>(n));
    size_t end = head.find("\r\n\r\n");
    if (end != std::string::npos) body = static_cast<long long>(head.size() - end - 4);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: socket_fetch HOST PORT PATH SIZE N [CA_FILE]\n");
    return 2;
  }
  const char* host = argv[1];
  auto port = static_cast<unsigned short>(atoi(argv[2]));
  const char* path = argv[3];
  long long size = atoll(argv[4]);
  int n = atoi(argv[5]);
  if (n < 1 || size < n) return 2;
  std::shared_ptr<TlsContext> tls;
  if (argc > 6) {
    std::string error;
    tls = TlsContext::Create(argv[6], &error);
    if (!tls) {
      fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  std::atomic<long long> total{0};
  std::atomic<bool> failed{false};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    long long from = size / n * i;
    long long to = i == n - 1 ? size - 1 : size / n * (i + 1) - 1;
    threads.emplace_back([&, from, to] {
      long long got = FetchRange(host, port, path, from, to, tls.get());
      if (got != to - from + 1) failed = true;
      if (got > 0) total += got;
    });
  }
  for (std::thread& t : threads) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double mib = static_cast<double>(total.load()) / (1024.0 * 1024.0);
  printf("%d %.1f %.3f %.1f\n", n, mib, seconds, mib / seconds);
  return failed ? 1 : 0;
}
