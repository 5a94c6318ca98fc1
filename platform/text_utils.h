// Small text routines shared by the configuration store, the manifest and the patch sequence.
#pragma once

#include <string>

// Cuts text at the first occurrence of separator: rest gets everything after it, text
// everything before it. Returns false and changes nothing when the separator does not occur
// (or is empty).
bool SplitAtFirst(std::string& text, const std::string& separator, std::string& rest);

// The text without the blanks (spaces only) at its start and end.
std::string TrimBlanks(const std::string& text);
// ASCII letters in lower case; other bytes (GBK included) unchanged.
std::string AsciiLower(std::string text);
// True when the text holds a control byte (below 0x20, or 0x7F): such text must never reach
// a request line, a command or a path.
bool HasControlBytes(const std::string& text);
