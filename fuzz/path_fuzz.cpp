// The path helpers that names from servers and manifests pass through (a patch's file name, a
// download's local name): GBK-aware splitting into folder, name and extension into caller
// buffers of any size, cleaning, separators.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/file_utils.h"
#include "platform/fs.h"

namespace {

// A buffer of exactly n bytes, so that a write past it is caught.
std::vector<char> Buffer(size_t n) { return std::vector<char>(n, 'x'); }

void CheckTerminated(const std::vector<char>& b) {
  if (!b.empty()) FUZZ_CHECK(memchr(b.data(), '\0', b.size()) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  size_t nameSize = input.ConsumeIntegralInRange<size_t>(1, 300);
  size_t folderSize = input.ConsumeIntegralInRange<size_t>(1, 300);
  std::string text = input.ConsumeRemainingBytesAsString();
  // Relative names only: a name that happens to be a folder of this machine changes nothing
  // the harness wants to see, and the file system is left alone.
  std::string path = "quillon-fuzz-nowhere/" + text;

  std::vector<char> name = Buffer(nameSize), folder = Buffer(folderSize);
  if (SplitPathName(path.c_str(), name.data(), name.size(), folder.data(), folder.size())) {
    CheckTerminated(name);
    CheckTerminated(folder);
  }
  std::vector<char> base = Buffer(nameSize), ext = Buffer(folderSize);
  if (SplitFileExt(text.c_str(), base.data(), base.size(), ext.data(), ext.size())) {
    CheckTerminated(base);
    CheckTerminated(ext);
  }
  std::string f, b, e;
  SplitPathParts(path, &f, &b, &e);

  std::vector<char> slashed = Buffer(folderSize);
  size_t n = std::min(text.size(), folderSize - 1);
  memcpy(slashed.data(), text.data(), n);
  slashed[n] = '\0';
  EnsureTrailingSlash(slashed.data(), slashed.size(), '\\');
  CheckTerminated(slashed);

  std::string flat = CleanPathChars(text, true);
  FUZZ_CHECK(FindCharMbcs(flat, '\\') == std::string::npos);
  FUZZ_CHECK(FindCharMbcs(flat, '/') == std::string::npos);
  CleanPathChars(text, false);
  FindCharMbcs(text, '/');
  ReverseFindCharMbcs(text, '.');
  std::string masked = text;
  MaskDoubleBytes(masked, '_');
  FUZZ_CHECK(masked.size() == text.size());
  platform::NativePath(text);
  std::string lines = text;
  CutFirstLine(lines);
  return 0;
}
