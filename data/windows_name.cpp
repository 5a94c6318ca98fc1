#include "data/windows_name.h"

#include <cstdint>
#include <vector>

#include "platform/encoding.h"

namespace {

// The parts of a GBK path split at "/" and "\". The second byte of a double-byte character is
// never a separator, even when it has the value of "\".
std::vector<std::string> PartsOf(const std::string& gbk) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < gbk.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(gbk[i]);
    if (c >= 0x81 && c <= 0xFE && i + 1 < gbk.size()) {
      parts.back() += gbk.substr(i, 2);
      ++i;
    } else if (c == '/' || c == '\\') {
      parts.emplace_back();
    } else {
      parts.back() += gbk[i];
    }
  }
  return parts;
}

// A part as Windows looks it up: the blanks and dots that end it are dropped. (Neither byte
// can be the second byte of a GBK character, which is 0x40 or above.)
std::string WithoutClosingBlanksAndDots(std::string part) {
  while (!part.empty() && (part.back() == ' ' || part.back() == '.')) part.pop_back();
  return part;
}

// Upper case as Windows compares names, for the letters that have a case partner in GBK
// (ASCII, full-width Latin, Greek, Cyrillic, Roman numerals) and the Latin letters around them.
uint32_t UpperAsWindows(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c < 0x80) return c;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c & 1 ? c - 1 : c;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c & 1 ? c : c - 1;
  if (c >= 0x1CD && c <= 0x1DC) return c & 1 ? c : c - 1;
  if (c == 0x1F9) return 0x1F8;
  if (c == 0x3C2) return 0x3A3;  // the final sigma
  if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3CB)) return c - 0x20;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  if (c >= 0x2170 && c <= 0x217F) return c - 0x10;
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;
  return c;
}

void AppendUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A valid UTF-8 text (as GbkToUtf8 gives) in upper case.
std::string UpperUtf8(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length && i + k < utf8.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    AppendUtf8(UpperAsWindows(c), &out);
    i += length;
  }
  return out;
}

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

std::string WindowsNameKey(const std::string& gbkPath) {
  std::string key;
  bool first = true;
  for (const std::string& part : PartsOf(gbkPath)) {
    if (!first) key += '/';
    first = false;
    const std::string found = WithoutClosingBlanksAndDots(part);
    std::string utf8;
    // Bytes that are not GBK cannot be a name Windows has; kept as they are, they still
    // differ from every name that is.
    key += platform::GbkToUtf8(found, &utf8) ? UpperUtf8(utf8) : UpperAscii(found);
  }
  return key;
}

bool IsPossibleShortName(const std::string& gbkPart) {
  const size_t dot = gbkPart.find('.');
  const std::string base = gbkPart.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : gbkPart.substr(dot + 1);
  // A "~" of its own: the second byte of a double-byte character may have its value.
  bool tilde = false;
  for (size_t i = 0; i < base.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(base[i]);
    if (c >= 0x81 && c <= 0xFE) {
      ++i;
    } else if (c == '~') {
      tilde = true;
    }
  }
  if (base.empty() || base.size() > 8 || !tilde) return false;
  if (dot == std::string::npos) return true;
  return !extension.empty() && extension.size() <= 3 && extension.find('.') == std::string::npos;
}

bool IsUnambiguousOnWindows(const std::string& gbkPath, std::string* why) {
  auto no = [why, &gbkPath](const char* reason) {
    *why = "\"" + gbkPath + "\" " + reason;
    return false;
  };
  for (const std::string& part : PartsOf(gbkPath)) {
    if (part.find(':') != std::string::npos) return no("names a data stream of a file");
    if (!part.empty() && WithoutClosingBlanksAndDots(part).empty()) {
      return no("has a part of only blanks and dots");
    }
    if (IsPossibleShortName(part)) return no("may be the short name of another file");
  }
  return true;
}
