#include "ui/gtk/link_address.h"

#include <strings.h>

#include <cstring>

namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const size_t n = strlen(prefix);
  return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

}  // namespace

std::string LinkAddressToOpen(const std::string& value) {
  for (char c : value) {
    // Blanks and control bytes have no place in an address (and could split a command line).
    if (static_cast<unsigned char>(c) <= ' ') return "";
  }
  for (const char* scheme : {"http://", "https://"}) {
    if (StartsWithNoCase(value, scheme)) return value.size() > strlen(scheme) ? value : "";
  }
  // The shell opens "www.example.com" in the browser too.
  if (StartsWithNoCase(value, "www.") && value.size() > 4) return "http://" + value;
  return "";
}
