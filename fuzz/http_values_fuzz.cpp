// The values of an answer's header fields: Content-Range, Content-Length, dates
// (Last-Modified), the status line, a field looked up by name, and the Base64 of credentials.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "download/download_http.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::string value = input.ConsumeRandomLengthString(256);
  std::string rest = input.ConsumeRemainingBytesAsString();

  long long first = 0, last = 0, total = 0;
  if (CDownloadHttp::ParseContentRange(value, &first, &last, &total)) {
    FUZZ_CHECK(first >= 0 && first <= last);
    FUZZ_CHECK(total == -1 || last < total);
    FUZZ_CHECK(CDownloadHttp::ParseContentRangeStart(value) == first);
  }
  long long start = CDownloadHttp::ParseContentRangeStart(value);
  FUZZ_CHECK(start >= -1);
  FUZZ_CHECK(CDownloadHttp::ParseContentLength(value) >= -1);
  CDownloadHttp::ParseHttpDate(value);
  int code = CDownloadHttp::ParseStatusCode(value);
  FUZZ_CHECK(code >= 0);

  std::string encoded;
  int n = CDownloadHttp::Base64Encode(value.c_str(), encoded);
  size_t plain = value.find('\0') == std::string::npos ? value.size() : value.find('\0');
  FUZZ_CHECK(static_cast<size_t>(n) == (plain + 2) / 3 * 4);
  FUZZ_CHECK(encoded.size() == static_cast<size_t>(n));

  // A field by name in a whole header: the value never runs past its line.
  for (const char* name : {"content-length:", "content-range:", "last-modified:", "etag:",
                           "location:"}) {
    std::string field = CDownloadHttp::GetHeaderValue(name, rest);
    FUZZ_CHECK(field.find("\r\n") == std::string::npos);
  }
  return 0;
}
