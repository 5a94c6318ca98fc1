// The update manifest "update.txt": version blocks with their patch lines, patch servers and
// the display text whose presence marks a manifest as valid.
//
// All three parsers are pure functions over the text. Only lines ended by "\r\n" are seen;
// whatever follows the last "\r\n" is not examined (the controller appends one "\r\n" to the
// fetched text first). Bytes are taken as they are: no trimming, no encoding conversion.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The manifest's name on the servers.
inline constexpr char kManifestFileName[] = "update.txt";

// Marker lines: a line holding the marker anywhere carries the text after its first occurrence.
inline constexpr char kManifestDisplayMarker[] = "DispInfo>";
inline constexpr char kManifestServerMarker[] = "DownIp>";

// One patch line of a newer version: "count-path" as published.
struct PatchFileInfo {
  static constexpr size_t kLineSize = 256;  // at most 255 characters and a zero byte

  char line[kLineSize] = {};
  int32_t size = 0;    // the archive's size, set by the controller from the servers' answers
  std::string server;  // the server that reported the size, set by the controller
};

// One version newer than the installed one, with its patch lines in manifest order.
struct PatchVersionInfo {
  static constexpr size_t kVersionSize = 8;  // at most 7 characters and a zero byte

  char version[kVersionSize] = {};  // "%.4f" of the header's number; stored later as "Ver"
  std::vector<std::unique_ptr<PatchFileInfo>> files;
};

// The parsed manifest: the newer versions in manifest order. The controller reorders the list
// and takes records out of it; records still in the list are freed with it.
class CReadFile {
 public:
  CReadFile() = default;
  virtual ~CReadFile();
  CReadFile(const CReadFile&) = delete;
  CReadFile& operator=(const CReadFile&) = delete;

  // Replaces the list with the versions newer than installedVersion and returns the number of
  // patch lines stored under them; -1 when text is empty. A version header is newer when its
  // number, in ten-thousandths, is above the installed one's. A header whose "%.4f" text does
  // not fit in 7 characters opens no block (its lines are ignored), and a patch line longer
  // than 255 characters is left out, since either would be stored cut and so name the wrong
  // version or the wrong file.
  int ParseManifest(const char* installedVersion, const std::string& text);

  std::vector<std::unique_ptr<PatchVersionInfo>>& Versions() { return m_versions; }
  const std::vector<std::unique_ptr<PatchVersionInfo>>& Versions() const { return m_versions; }

 private:
  std::vector<std::unique_ptr<PatchVersionInfo>> m_versions;
};

// The texts after "DispInfo>" of every line that holds it, joined without separator.
std::string CollectDisplayInfo(const std::string& text);

// Clears servers, appends the text after "DownIp>" of every line that holds it, in order, and
// returns how many there are.
int LoadPatchServers(const std::string& text, std::vector<std::string>& servers);

// The version comparison in ten-thousandths, exposed for the tools and tests.
// Installed: the text read as a double (leading white space skipped, no number gives 0), plus
// 1e-10, times 10000, truncated toward zero.
int32_t InstalledVersionUnits(const char* installedVersion);
// A header's number: as a 32-bit float plus 1e-7 (stored as a float), times 10000 (stored as a
// float), truncated toward zero. Values outside the 32-bit range give INT32_MIN (what the x86
// truncating conversion yields for them), so such a header reads as older than any version.
int32_t HeaderVersionUnits(float number);
// True when line is a version header: "[" first, then a decimal number (white space before it
// allowed); the rest of the line is ignored. The number is read as a 32-bit float.
bool ReadVersionHeader(const std::string& line, float* number);
