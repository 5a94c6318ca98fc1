// The configuration file's bytes as the store reads them: unscrambled, then looked up by the
// keys the updater uses and by a key of the input's choosing, and a value set in the text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/config_scrambler.h"
#include "data/config_store.h"
#include "fuzz/fuzz_support.h"

namespace {

bool HasLineBytes(const std::string& s) {
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::string key = input.ConsumeRandomLengthString(64);
  std::string value = input.ConsumeRandomLengthString(64);
  std::string scrambled = input.ConsumeRemainingBytesAsString();

  std::string text = scrambled;
  CConfigScrambler scrambler;
  scrambler.Apply(reinterpret_cast<uint8_t*>(text.data()), text.size(), true);
  // Scrambling is its own inverse.
  std::string again = text;
  CConfigScrambler().Apply(reinterpret_cast<uint8_t*>(again.data()), again.size(), false);
  FUZZ_CHECK(again == scrambled);

  // "Ver", "DownIp0", "MainWeb" and a GBK key ("图片0").
  for (const std::string& k : std::vector<std::string>{"Ver", "DownIp0", "MainWeb",
                                                       "\xCD\xBC\xC6\xAC" "0", key}) {
    size_t start = 0, length = 0;
    std::string found = ConfigLookup(text, k, &start, &length);
    FUZZ_CHECK(start + length <= text.size());
    FUZZ_CHECK(length < kConfigMaxLine);
    FUZZ_CHECK(!HasLineBytes(found));
    if (length > 0) FUZZ_CHECK(text.compare(start, length, text, start, length) == 0);
  }

  std::string newText, line;
  if (!ConfigComposeSet(text, key, value, &newText, &line)) return 0;
  FUZZ_CHECK(line == key + "=" + value + "\n");
  if (key.empty() || HasLineBytes(key) || HasLineBytes(value)) return 0;
  // The value always reads back: its own line replaced, a new line before another line that
  // matched, or a line appended (after a line feed that ends an open last line).
  FUZZ_CHECK(ConfigLookup(newText, key, nullptr, nullptr) == value);
  return 0;
}
