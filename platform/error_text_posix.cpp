#include "platform/error_text.h"

#include <cstring>

#include "platform/encoding.h"

namespace platform {

std::string SystemErrorText(int code) {
  char buf[256];
  // The GNU strerror_r returns a pointer that may or may not be buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  if (text == nullptr || *text == '\0' || strncmp(text, "Unknown error", 13) == 0) return "";
  return std::string(text) + "\r\n";
}

std::string SystemErrorTextGbk(int code) { return LocaleTextToGbk(SystemErrorText(code)); }

}  // namespace platform
