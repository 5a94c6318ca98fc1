#include "platform/encoding.h"

#include <cstring>

#include "platform/win32_text.h"

namespace platform {

namespace {

constexpr unsigned kGbk = 936;

// The code page of an iconv-style codeset name, 0 when it is not one this build knows.
unsigned CodePageOf(const char* codeset) {
  if (codeset == nullptr) return 0;
  if (_stricmp(codeset, "UTF-8") == 0 || _stricmp(codeset, "UTF8") == 0) return CP_UTF8;
  if (_stricmp(codeset, "GBK") == 0 || _stricmp(codeset, "CP936") == 0) return kGbk;
  if (_stricmp(codeset, "ASCII") == 0 || _stricmp(codeset, "ANSI_X3.4-1968") == 0) return 20127;
  return 0;
}

// Converts one character at a time from the front of in, '?' for a byte that starts no valid
// character in from (the lossy conversions: one bad byte spoils nothing around it).
std::wstring WideLossy(unsigned from, const std::string& in) {
  std::wstring wide;
  if (WideFromCodePage(from, in, &wide)) return wide;
  wide.clear();
  size_t i = 0;
  while (i < in.size()) {
    std::wstring piece;
    size_t len = 1;
    for (; len <= 4 && i + len <= in.size(); ++len) {
      if (WideFromCodePage(from, in.substr(i, len), &piece)) break;
    }
    if (len > 4 || i + len > in.size()) {
      wide.push_back(L'?');
      ++i;
      continue;
    }
    wide += piece;
    i += len;
  }
  return wide;
}

// UTF-16 to a code page, '?' for each character it lacks.
std::string NarrowLossy(unsigned to, const std::wstring& wide) {
  std::string out;
  if (CodePageFromWide(to, wide, &out)) return out;
  out.clear();
  for (size_t i = 0; i < wide.size(); ++i) {
    size_t len = IS_HIGH_SURROGATE(wide[i]) && i + 1 < wide.size() ? 2 : 1;
    std::string piece;
    if (CodePageFromWide(to, wide.substr(i, len), &piece)) {
      out += piece;
    } else {
      out.push_back('?');
    }
    i += len - 1;
  }
  return out;
}

}  // namespace

bool GbkToUtf8(const std::string& gbk, std::string* out) {
  std::wstring wide;
  return WideFromCodePage(kGbk, gbk, &wide) && CodePageFromWide(CP_UTF8, wide, out);
}

bool Utf8ToGbk(const std::string& utf8, std::string* out) {
  std::wstring wide;
  return WideFromCodePage(CP_UTF8, utf8, &wide) && CodePageFromWide(kGbk, wide, out);
}

std::string GbkToUtf8Lossy(const std::string& gbk) {
  return NarrowLossy(CP_UTF8, WideLossy(kGbk, gbk));
}

std::string ToGbkLossy(const std::string& text, const char* codeset) {
  const unsigned from = CodePageOf(codeset);
  if (from == 0) return text;  // a codeset this build does not know
  return NarrowLossy(kGbk, WideLossy(from, text));
}

std::string LocaleTextToGbk(const std::string& text) {
  // The C runtime's texts are in the ANSI code page, which the manifest sets to UTF-8.
  return NarrowLossy(kGbk, WideLossy(GetACP(), text));
}

}  // namespace platform
