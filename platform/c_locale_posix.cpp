/*
 * Formats and parses numbers in the C locale through one locale object made for the process's
 * life. FormatC switches only the calling thread to it with uselocale and restores the previous
 * locale before returning, while the parse functions hand it to the _l variants, leaving the
 * thread's locale as it was.
 */
#include "platform/c_locale.h"

#include <locale.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
// The C locale object, made once for the life of the process.
locale_t CLocale() {
  static const locale_t s_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return s_locale;
}
}  // namespace

std::string FormatC(const char* format, ...) {
  // uselocale changes the calling thread's locale only.
  locale_t previous = uselocale(CLocale());
  va_list args;
  va_start(args, format);
  char small[128];
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(small, sizeof small, format, args);
  std::string out;
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else if (n >= 0) {
    // The text did not fit in 128 bytes, but vsnprintf still reported its full length, so a second
    // pass writes into a string of n plus the terminator, using the copy because args was used up;
    // a negative n gives an empty string.
    out.resize(static_cast<size_t>(n) + 1);
    vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  va_end(args);
  uselocale(previous);
  return out;
}

double ParseDoubleC(const char* text, char** end) {
  if (text == nullptr) return 0;
  return strtod_l(text, end, CLocale());
}

float ParseFloatC(const char* text, char** end) { return strtof_l(text, end, CLocale()); }

}  // namespace platform
