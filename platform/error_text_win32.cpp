#include "platform/error_text.h"

#include <cstring>

namespace platform {

// Errors reach here as errno values on both systems (the Win32 calls of this layer translate
// theirs), so the C runtime's texts serve.
std::string SystemErrorText(int code) {
  char buf[256];
  if (strerror_s(buf, sizeof buf, code) != 0 || buf[0] == '\0' ||
      strncmp(buf, "Unknown error", 13) == 0) {
    return "";
  }
  return std::string(buf) + "\r\n";
}

}  // namespace platform
