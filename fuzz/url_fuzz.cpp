// URL splitting (a patch server's address from the manifest, a redirect's target) and the
// request built from what it gives: no URL may add a line to the request.
#include <cstddef>
#include <cstdint>
#include <string>

#include "download/download_http.h"
#include "download/download_pub.h"
#include "fuzz/fuzz_support.h"

namespace {

// The request's lines must be exactly the engine's own: CR and LF only as line ends, and the
// same number of lines as for any plain URL.
void CheckRequest(const std::string& request, size_t expectLines) {
  size_t lines = 0;
  for (size_t i = 0; i < request.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(request[i]);
    if (c == '\r') {
      FUZZ_CHECK(i + 1 < request.size() && request[i + 1] == '\n');
      ++lines;
      ++i;
      continue;
    }
    FUZZ_CHECK(c >= 0x20 && c != 0x7f);
  }
  FUZZ_CHECK(lines == expectLines);
  FUZZ_CHECK(request.compare(0, 4, "GET ") == 0);
}

size_t LinesOf(const std::string& request) {
  size_t n = 0;
  for (size_t at = request.find("\r\n"); at != std::string::npos; at = request.find("\r\n", at + 2))
    ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string url(reinterpret_cast<const char*>(data), size);
  std::string host, path, protocol;
  unsigned short port = 0;
  if (CDownloadPub::ParseURL(url.c_str(), host, path, port, protocol)) {
    FUZZ_CHECK(!path.empty() && path[0] == '/');
    for (char c : host + path + protocol) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
  }

  static const size_t plainLines = [] {
    CDownloadHttp plain;
    plain.SetURL("http://127.0.0.1/a/b.zip");
    return LinesOf(plain.BuildRequest(true));
  }();
  CDownloadHttp http;
  if (http.SetURL(url.c_str())) {
    std::string extension;
    http.GetRemoteFileName(&extension);
    http.GetURLFolder();
    CheckRequest(http.BuildRequest(true), plainLines);
  }
  return 0;
}
