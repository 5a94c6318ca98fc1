#include "data/manifest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/c_locale.h"

namespace {

const char kLineEnd[] = "\r\n";

// Truncation toward zero; a value outside the 32-bit range (or not a number) gives INT32_MIN,
// the x86 conversion instruction's result for it, defined here so every compiler and system
// compares such a version the same way (a plain cast of it is undefined).
int32_t TruncateToInt32(double value) {
  if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Calls visit(line) for every "\r\n"-terminated line of text, in order: the walk of
// SplitAtFirst with "\r\n", without copying the rest of the text at every step.
template <typename Visit>
void ForEachLine(const std::string& text, Visit visit) {
  const size_t endLength = strlen(kLineEnd);
  size_t start = 0;
  for (size_t end; (end = text.find(kLineEnd, start)) != std::string::npos;
       start = end + endLength) {
    visit(text.substr(start, end - start));
  }
}

// The text after the first occurrence of marker, when the line holds it.
bool MarkerValue(const std::string& line, const char* marker, std::string* value) {
  size_t pos = line.find(marker);
  if (pos == std::string::npos) return false;
  *value = line.substr(pos + strlen(marker));
  return true;
}

// "%.4f" into the record's 8 bytes; false when the text needs more than 7 characters.
bool FormatVersionText(float number, char (&out)[PatchVersionInfo::kVersionSize]) {
  // Numbers in the manifest and the configuration always use "." as the decimal point.
  std::string text = platform::FormatC("%.4f", static_cast<double>(number));
  if (text.empty() || text.size() >= sizeof out) return false;
  memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

int32_t InstalledVersionUnits(const char* installedVersion) {
  double number = platform::ParseDoubleC(installedVersion) + 1e-10;
  return TruncateToInt32(number * 10000);
}

int32_t HeaderVersionUnits(float number) {
  // Each step is stored as a 32-bit float, as the comparison was first written; the small
  // addend lifts numbers such as 1.0024, whose nearest float lies just below, back over the
  // ten-thousandth.
  const float sum = static_cast<float>(static_cast<double>(number) + 1e-7);
  const float product = sum * 10000.0f;
  return TruncateToInt32(product);
}

bool ReadVersionHeader(const std::string& line, float* number) {
  if (line.empty() || line[0] != '[') return false;
  const char* start = line.c_str() + 1;
  char* end = nullptr;
  float value = platform::ParseFloatC(start, &end);
  if (end == start) return false;
  *number = value;
  return true;
}

CReadFile::~CReadFile() = default;

int CReadFile::ParseManifest(const char* installedVersion, const std::string& text) {
  const int32_t installedUnits = InstalledVersionUnits(installedVersion);
  m_versions.clear();
  if (text.empty()) return -1;

  int patchCount = 0;
  bool inNewerBlock = false;
  ForEachLine(text, [&](const std::string& line) {
    if (line.empty() || line.find('>') != std::string::npos) return;
    float number = 0;
    if (ReadVersionHeader(line, &number)) {
      auto version = std::make_unique<PatchVersionInfo>();
      inNewerBlock = installedUnits < HeaderVersionUnits(number) &&
                     FormatVersionText(number, version->version);
      if (inNewerBlock) m_versions.push_back(std::move(version));
      return;
    }
    if (!inNewerBlock || line.size() >= PatchFileInfo::kLineSize) return;
    auto file = std::make_unique<PatchFileInfo>();
    memcpy(file->line, line.data(), line.size());
    m_versions.back()->files.push_back(std::move(file));
    ++patchCount;
  });
  return patchCount;
}

std::string CollectDisplayInfo(const std::string& text) {
  std::string joined;
  ForEachLine(text, [&](const std::string& line) {
    std::string value;
    if (MarkerValue(line, kManifestDisplayMarker, &value)) joined += value;
  });
  return joined;
}

int LoadPatchServers(const std::string& text, std::vector<std::string>& servers) {
  servers.clear();
  ForEachLine(text, [&](const std::string& line) {
    std::string value;
    if (MarkerValue(line, kManifestServerMarker, &value)) servers.push_back(value);
  });
  return static_cast<int>(servers.size());
}
