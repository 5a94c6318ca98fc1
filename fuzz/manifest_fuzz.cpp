// The update manifest as fetched: the version blocks newer than an installed version chosen by
// the input, the display text, the patch servers; and the patch names the controller takes
// from the patch lines, which must never climb out of the game folder when judged safe.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "data/manifest.h"
#include "data/patch_line.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::string installed = input.ConsumeRandomLengthString(16);
  std::string text = input.ConsumeRemainingBytesAsString();
  // The controller appends one CR LF to what it fetched.
  text += "\r\n";

  CReadFile manifest;
  int count = manifest.ParseManifest(installed.c_str(), text);
  FUZZ_CHECK(count >= 0);
  int seen = 0;
  for (const auto& version : manifest.Versions()) {
    FUZZ_CHECK(memchr(version->version, '\0', sizeof version->version) != nullptr);
    FUZZ_CHECK(strlen(version->version) > 0);
    for (const auto& file : version->files) {
      ++seen;
      FUZZ_CHECK(memchr(file->line, '\0', sizeof file->line) != nullptr);
      std::string line = file->line;
      std::string name = PatchNameOf(line);
      int threads = ThreadCountOf(line);
      FUZZ_CHECK(threads >= 1 && threads <= 8);
      if (IsSafePatchName(name)) {
        FUZZ_CHECK(name[0] != '/' && name[0] != '\\');
        for (char c : name) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
      }
      FileNameOf(name);
    }
  }
  FUZZ_CHECK(seen == count);

  std::string display = CollectDisplayInfo(text);
  std::vector<std::string> servers;
  FUZZ_CHECK(LoadPatchServers(text, servers) == static_cast<int>(servers.size()));
  for (const std::string& s : servers) FUZZ_CHECK(s.find("\r\n") == std::string::npos);
  return 0;
}
