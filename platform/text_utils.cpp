/*
 * Byte-wise string helpers that use no locale.
 */
#include "platform/text_utils.h"

bool SplitAtFirst(std::string& text, const std::string& separator, std::string& rest) {
  if (separator.empty()) return false;
  size_t pos = text.find(separator);
  if (pos == std::string::npos) return false;
  rest = text.substr(pos + separator.size());
  text.resize(pos);
  return true;
}

std::string TrimBlanks(const std::string& text) {
  size_t b = text.find_first_not_of(' ');
  // Empty text, or text that is all spaces, gives an empty result.
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(' ');
  return text.substr(b, e - b + 1);
}

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool HasControlBytes(const std::string& text) {
  for (unsigned char c : text) {
    // Bytes are read unsigned, so GBK bytes of 0x80 and above are never taken for control bytes.
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}
