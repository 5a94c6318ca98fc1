/*
 * Splits a string in place at the first separator, keeping the part before and returning the rest.
 */
#include "data/text_utils.h"

bool SplitAtFirst(std::string& text, const std::string& separator, std::string& rest) {
  if (separator.empty()) return false;
  size_t pos = text.find(separator);
  if (pos == std::string::npos) return false;
  rest = text.substr(pos + separator.size());
  text.resize(pos);
  return true;
}
