#include "ui/shared/app_command.h"

#include <string.h>

namespace {

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whole strings equal ignoring ASCII letter case; the C library's own forms differ between
// systems (strcasecmp, _stricmp) and may follow the process locale.
bool EqualNoCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (FoldAscii(*a) != FoldAscii(*b)) return false;
  }
  return *a == *b;
}

}  // namespace

bool IsAppAddress(const std::string& address, std::string* rest) {
  static const char kPrefix[] = "app:";
  if (address.size() < 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    if (FoldAscii(address[i]) != kPrefix[i]) return false;
  }
  if (rest != nullptr) *rest = address.substr(4);
  return true;
}

std::vector<int> MatchAppCommands(const AppCommandEntry* table, const std::string& name) {
  std::vector<int> ids;
  // A name with an embedded NUL names no entry: the table's names are C strings.
  if (memchr(name.data(), '\0', name.size()) != nullptr) return ids;
  for (const AppCommandEntry* e = table; e != nullptr && e->name != nullptr; ++e) {
    if (EqualNoCase(e->name, name.c_str())) ids.push_back(e->id);
  }
  return ids;
}
