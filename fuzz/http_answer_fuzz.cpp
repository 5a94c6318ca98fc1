// An HTTP answer as it arrives: the header's end found across receives of any size, then the
// status line and header fields as the transfer reads them (size, resume support, dates,
// validators, redirects). A redirect must never make the next request carry a line of the
// server's choosing.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "download/download_http.h"
#include "download/framing.h"
#include "fuzz/fuzz_support.h"

namespace {

// The header's end as the socket loop finds it, one receive at a time.
size_t HeaderEndInPieces(FuzzedDataProvider& split, const std::string& answer) {
  std::string received;
  size_t at = 0;
  while (at < answer.size()) {
    size_t n = split.ConsumeIntegralInRange<size_t>(1, answer.size() - at);
    size_t before = received.size();
    received.append(answer, at, n);
    at += n;
    size_t end = FindHeaderEnd(received, before);
    if (end != std::string::npos) return end;
  }
  return std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first bytes choose the receive sizes and the transfer's role; the rest is the answer.
  if (size < 8) return 0;
  FuzzedDataProvider split(data, 8);
  std::string answer(reinterpret_cast<const char*>(data) + 8, size - 8);

  size_t whole = FindHeaderEnd(answer, 0);
  size_t pieces = HeaderEndInPieces(split, answer);
  FUZZ_CHECK(whole == pieces);
  if (whole != std::string::npos) {
    FUZZ_CHECK(whole + 4 <= answer.size());
    FUZZ_CHECK(answer.compare(whole, 4, "\r\n\r\n") == 0);
    FUZZ_CHECK(answer.substr(0, whole + 3).find("\r\n\r\n") == std::string::npos);
  }

  CDownloadHttp http;
  http.SetURL("http://127.0.0.1:8080/patches/v2/a.zip");
  const bool probe = split.ConsumeBool();
  http.SetIndex(probe ? -1 : 0);
  bool redirected = false;
  bool accepted = http.ParseResponse(answer, &redirected);
  // The probe takes the size of a 2xx answer: never a negative one.
  if (accepted && !redirected && probe) FUZZ_CHECK(http.GetFileSize() >= 0);
  if (accepted) {
    std::string request = http.BuildRequest(true);
    // Only the engine's own line ends: nothing from the answer adds or splits a line.
    size_t crlf = 0;
    for (size_t i = 0; i < request.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(request[i]);
      if (c == '\r') {
        FUZZ_CHECK(i + 1 < request.size() && request[i + 1] == '\n');
        ++crlf;
        ++i;
      } else {
        FUZZ_CHECK(c >= 0x20 && c != 0x7f);
      }
    }
    FUZZ_CHECK(crlf == 10);
  }
  return 0;
}
