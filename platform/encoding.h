// GBK (code page 936) <-> UTF-8. Stored and compared texts are GBK bytes; texts shown to a
// person or used as native file names are UTF-8.
#pragma once

#include <string>

namespace platform {

// Exact conversions: false when the input is not valid in its encoding or a character has no
// counterpart; *out is then left unspecified.
bool GbkToUtf8(const std::string& gbk, std::string* out);
bool Utf8ToGbk(const std::string& utf8, std::string* out);

// For display: bytes that do not convert become '?'.
std::string GbkToUtf8Lossy(const std::string& gbk);

}  // namespace platform
