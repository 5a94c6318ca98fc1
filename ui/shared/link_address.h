// The addresses the link buttons may open with the desktop's default handler: web addresses
// only. The configuration is a file on the player's disk; a value such as "/usr/bin/x" or
// "file:///..." must not become a program started by a click.
#pragma once

#include <string>

// The address to open for a configured UTF-8 value: the value itself for an "http://" or
// "https://" address (scheme in any case), "http://" + value for a bare "www." host; "" for
// anything else.
std::string LinkAddressToOpen(const std::string& value);
