/*
 * Does the same on Windows with one process-wide C locale object passed to the _l functions, so
 * neither the process's nor the thread's locale changes.
 */
#include "platform/c_locale.h"

#include <locale.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
_locale_t CLocaleObject() {
  static const _locale_t s_locale = _create_locale(LC_ALL, "C");
  return s_locale;
}
}  // namespace

std::string FormatC(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = _vscprintf_l(format, CLocaleObject(), args);
  std::string out;
  // The length is measured first; the string gets one more byte for the terminator and is cut back
  // to n, while zero or a negative count leaves it empty.
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    _vsnprintf_l(out.data(), out.size(), format, CLocaleObject(), again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  va_end(args);
  return out;
}

double ParseDoubleC(const char* text, char** end) {
  if (text == nullptr) return 0;
  return _strtod_l(text, end, CLocaleObject());
}

float ParseFloatC(const char* text, char** end) {
  return static_cast<float>(ParseDoubleC(text, end));
}

}  // namespace platform
