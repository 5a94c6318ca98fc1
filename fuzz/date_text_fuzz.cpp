// The date and time texts that servers' answers become (an HTTP date, a listing's date) and
// the month names in them.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/file_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  time_t t = 12345;
  int kind = ParseDateTimeText(text, &t);
  FUZZ_CHECK(kind >= 0 && kind <= 3);
  int month = MonthFromName(text.c_str());
  FUZZ_CHECK(month == -1 || (month >= 1 && month <= 13));
  return 0;
}
