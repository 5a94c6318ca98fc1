/*
 * Splits a URL text into the protocol, host, port and path that the transfers use, and derives a
 * folder and a file name from the result. Parse keeps a lower-cased copy beside the text and
 * erases both the same way, so positions found in the copy also index the text. Scheme and host
 * come out lower case, while the path keeps its case.
 */
#include "download/download_request.h"

#include <algorithm>

#include "platform/file_utils.h"
#include "platform/text_utils.h"
#include "platform/trace.h"

namespace {

// Decimal value of a whole text, 0 when it is not a number.
int PortValue(const std::string& text) {
  // Five digits at most keeps value within int. For example, "8080" gives 8080, while "70000" gets
  // through this check and is then refused as 0 below.
  if (text.empty() || text.size() > 5) return 0;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value <= 65535 ? value : 0;
}

}  // namespace

bool RemoteUrl::Parse(const std::string& url) {
  strHost.clear();
  strPath.clear();
  nPort = 0;
  std::string text = TrimBlanks(url);
  strText = text;
  if (text.empty()) return false;
  // CR, LF and the other control bytes would end the request line early and let the rest of
  // the text add lines of its own.
  if (HasControlBytes(text)) {
    platform::TraceF("Refused a URL with control characters");
    return false;
  }
  // The replacement happens before any search, so "host\dir\f.zip" splits at its first separator
  // as "host/dir/f.zip" would.
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string lower = AsciiLower(text);
  size_t scheme = lower.find("://");
  if (scheme == std::string::npos) {
    text = "http://" + text;
    lower = "http://" + lower;
    scheme = 4;
  }
  strProtocol = lower.substr(0, scheme);
  text.erase(0, scheme + 3);
  lower.erase(0, scheme + 3);
  size_t slash = lower.find('/');
  if (slash == std::string::npos) return false;
  strPath = text.substr(slash);
  std::string hostPort = lower.substr(0, slash);
  size_t colon = hostPort.find(':');
  if (colon != std::string::npos) {
    strHost = hostPort.substr(0, colon);
    // A colon with nothing after it ("host:/a") gives port 0, because PortValue refuses an empty
    // text.
    nPort = static_cast<unsigned short>(PortValue(hostPort.substr(colon + 1)));
  } else {
    strHost = hostPort;
    nPort = DefaultPort(strProtocol);
  }
  return true;
}

std::string RemoteUrl::Folder() const {
  size_t slash = strText.rfind('/');
  return slash == std::string::npos ? "" : strText.substr(0, slash);
}

std::string RemoteUrl::FileName(std::string* extension) const {
  std::string base, ext;
  if (!SplitPathParts(strPath, nullptr, &base, &ext)) return "";
  if (extension != nullptr) *extension = ext;
  return ext.empty() ? base : base + "." + ext;
}

unsigned short RemoteUrl::DefaultPort(const std::string& protocol) {
  if (protocol == "ftp") return 21;
  if (protocol == "https") return 443;
  return 80;
}
