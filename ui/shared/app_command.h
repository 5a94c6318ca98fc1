// "app:" links of the web views, the same on every system: which addresses are commands and
// which ids of a view's command table a command name reaches.
#pragma once

#include <string>
#include <vector>

// One command reachable through "app:NAME" links. A table ends with an entry whose name is
// nullptr.
struct AppCommandEntry {
  const char* name;
  int id;
};

// True when the address's first four bytes are "app:" in any letter case; *rest (when given)
// is what follows them. Only ASCII letters fold, so no byte of a multibyte character ever
// matches a letter of the prefix.
bool IsAppAddress(const std::string& address, std::string* rest);

// The ids of every entry named name (ignoring ASCII letter case), in table order. A null table
// matches nothing.
std::vector<int> MatchAppCommands(const AppCommandEntry* table, const std::string& name);
