// Small text routines shared by the configuration store, the manifest and the patch sequence.
#pragma once

#include <string>

// Cuts text at the first occurrence of separator: rest gets everything after it, text
// everything before it. Returns false and changes nothing when the separator does not occur
// (or is empty).
bool SplitAtFirst(std::string& text, const std::string& separator, std::string& rest);
