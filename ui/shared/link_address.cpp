#include "ui/shared/link_address.h"

#include <cstring>

namespace {

// ASCII only: the schemes and "www." are ASCII, and a GBK byte never equals one of them.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const size_t n = strlen(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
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
