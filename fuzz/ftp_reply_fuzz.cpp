// FTP control replies as they arrive: lines completed across receives of any size, their
// codes, the passive reply's address and port, and the size a transfer reply announces. The
// data connection never goes anywhere but the control connection's peer.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "download/download_ftp.h"
#include "download/framing.h"
#include "download/socket_client.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr size_t kMaxPending = CSocketClient::kBlockSize;

// Every line the reply reader takes out of text fed in the given pieces, up to the first
// line too long to use.
std::vector<std::string> Lines(const std::string& text, FuzzedDataProvider* split) {
  std::vector<std::string> lines;
  std::string pending;
  size_t at = 0;
  std::string_view received;
  for (;;) {
    std::string line;
    ReplyLineStatus status = TakeReplyLine(pending, received, kMaxPending, &line);
    received = {};
    if (status == ReplyLineStatus::kLine) {
      FUZZ_CHECK(line.find("\r\n") == std::string::npos);
      lines.push_back(line);
      continue;
    }
    if (status == ReplyLineStatus::kTooLong) {
      lines.push_back("<too long>");
      break;
    }
    FUZZ_CHECK(pending.size() < kMaxPending);
    if (at >= text.size()) break;
    size_t n = split == nullptr ? text.size() - at
                                : split->ConsumeIntegralInRange<size_t>(1, text.size() - at);
    received = std::string_view(text).substr(at, n);
    at += n;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  FuzzedDataProvider split(data, 8);
  std::string text(reinterpret_cast<const char*>(data) + 8, size - 8);

  std::vector<std::string> whole = Lines(text, nullptr);
  std::vector<std::string> pieces = Lines(text, &split);
  // Where the receives happened to cut the text changes nothing.
  FUZZ_CHECK(whole == pieces);

  for (const std::string& line : whole) {
    std::string code = CSocketClient::GetReplyCode(line.c_str());
    FUZZ_CHECK(code.find_first_not_of("0123456789") == std::string::npos);
    std::string address;
    unsigned short port = 0;
    if (CSocketClient::ParsePassiveReply(line.c_str(), address, port)) {
      FUZZ_CHECK(CDownloadFtp::DataAddress(address, "127.0.0.1") == "127.0.0.1");
    }
    FUZZ_CHECK(CDownloadFtp::DataAddress(address, "") == "");
    long long announced = CDownloadFtp::SizeInTransferReply(line);
    FUZZ_CHECK(announced >= -1);
  }
  return 0;
}
