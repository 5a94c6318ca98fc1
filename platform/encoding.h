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
// A text in the encoding codeset names (an iconv name) as GBK; characters GBK lacks become '?'.
std::string ToGbkLossy(const std::string& text, const char* codeset);
// A text the C library made in the process locale's encoding (a system error text, say), as
// GBK, so it can join a GBK message.
std::string LocaleTextToGbk(const std::string& text);

}  // namespace platform
