#include "tools/publish_manifest.h"

#include <climits>
#include <set>
#include <utility>

#include "data/manifest.h"
#include "data/patch_line.h"
#include "platform/c_locale.h"

namespace {

const char kCrLf[] = "\r\n";

// Every "\r\n"-ended line, as the parsers walk them, plus a last unended line when there is one.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find(kCrLf, start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool IsMarkerLine(const std::string& line) { return line.find('>') != std::string::npos; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ReadPublishVersion(const std::string& text, std::string* versionText, std::string* error) {
  // Digits, then optionally "." and up to four digits: what "%.4f" keeps and what any locale's
  // reader takes the same way.
  size_t k = 0;
  while (k < text.size() && IsDigit(text[k])) ++k;
  const size_t whole = k;
  size_t decimals = 0;
  if (k < text.size() && text[k] == '.') {
    ++k;
    while (k < text.size() && IsDigit(text[k])) ++k, ++decimals;
  }
  if (whole == 0 || k != text.size() || (text.find('.') != std::string::npos && decimals == 0)) {
    *error = "version \"" + text + "\" is not a decimal number such as 1.0024";
    return false;
  }
  if (decimals > 4) {
    *error = "version \"" + text + "\" has more than four decimals; the updater compares and "
             "records versions to four decimal places";
    return false;
  }
  float number = 0;
  if (!ReadVersionHeader("[" + text + "]", &number)) {
    *error = "version \"" + text + "\" does not read as a version header";
    return false;
  }
  const std::string recorded = platform::FormatC("%.4f", static_cast<double>(number));
  if (recorded.size() > PatchVersionInfo::kVersionSize - 1) {
    *error = "version \"" + text + "\" is recorded as \"" + recorded +
             "\", longer than the 7 characters the updater keeps (versions stay below 100)";
    return false;
  }
  // The recorded text is what the next check compares with: it must not read as older than the
  // header, or players would fetch the same version again and again.
  if (InstalledVersionUnits(recorded.c_str()) != HeaderVersionUnits(number)) {
    *error = "version \"" + text + "\" would be recorded as \"" + recorded +
             "\", which the updater reads as another version";
    return false;
  }
  *versionText = recorded;
  return true;
}

std::string NewestListedVersion(const std::string& manifest) {
  int32_t newest = INT32_MIN;
  std::string text;
  for (const std::string& line : Lines(manifest)) {
    float number = 0;
    if (line.empty() || IsMarkerLine(line) || !ReadVersionHeader(line, &number)) continue;
    const int32_t units = HeaderVersionUnits(number);
    if (units > newest) {
      newest = units;
      text = platform::FormatC("%.4f", static_cast<double>(number));
    }
  }
  return text;
}

namespace {

// The existing text as the updater can read it: every line ended by CR LF, and a display text
// there or given.
bool CheckExistingText(const std::string& existing, const ManifestEdit& edit, std::string* error) {
  for (size_t lf = existing.find('\n'); lf != std::string::npos; lf = existing.find('\n', lf + 1)) {
    if (lf == 0 || existing[lf - 1] != '\r') {
      *error = "update.txt has a line ended by a bare line feed; the updater sees only lines "
               "ended by CR LF and would read the rest as one line";
      return false;
    }
  }
  if (edit.info.empty() && CollectDisplayInfo(existing + kCrLf).empty()) {
    *error = "update.txt has no \"DispInfo>\" text, without which the updater ignores it: give "
             "--info TEXT";
    return false;
  }
  return true;
}

// False with a message when existing lists a version not below the new one or a patch of a
// name the new block uses. Collects the mirrors it lists.
bool CheckNotListed(const std::string& existing, const ManifestEdit& edit,
                    std::set<std::string>* listedMirrors, std::string* error) {
  float number = 0;
  ReadVersionHeader("[" + edit.versionText + "]", &number);
  const int32_t units = HeaderVersionUnits(number);
  std::set<std::string> listedNames;
  for (const std::string& line : Lines(existing)) {
    if (line.find(kManifestServerMarker) != std::string::npos) {
      listedMirrors->insert(line.substr(line.find(kManifestServerMarker) +
                                        sizeof kManifestServerMarker - 1));
    }
    float listed = 0;
    if (line.empty() || IsMarkerLine(line)) continue;
    if (ReadVersionHeader(line, &listed)) {
      if (HeaderVersionUnits(listed) >= units) {
        *error = "update.txt already lists version \"" + line + "\", not below " +
                 edit.versionText + "; a new version must be above every listed one";
        return false;
      }
      continue;
    }
    listedNames.insert(PatchNameOf(line));
  }
  for (const std::string& line : edit.lines) {
    if (listedNames.count(PatchNameOf(line))) {
      *error = "update.txt already lists the patch \"" + PatchNameOf(line) +
               "\"; the updater cannot fetch two patches of one name";
      return false;
    }
  }
  return true;
}

// existing line for line, the new display text in place of the first display line (or first),
// the mirrors not listed yet, then the new block.
std::string AppendBlock(const std::string& existing, const ManifestEdit& edit,
                        std::set<std::string> listedMirrors) {
  std::string out;
  bool infoPlaced = false;
  auto placeInfo = [&] {
    if (!edit.info.empty() && !infoPlaced) out += kManifestDisplayMarker + edit.info + kCrLf;
    infoPlaced = true;
  };
  if (existing.empty()) placeInfo();
  for (const std::string& line : Lines(existing)) {
    if (!edit.info.empty() && line.find(kManifestDisplayMarker) != std::string::npos) {
      placeInfo();  // the new text takes the place of the first display line
      continue;
    }
    out += line + kCrLf;
  }
  if (!infoPlaced && !edit.info.empty()) out = kManifestDisplayMarker + edit.info + kCrLf + out;
  for (const std::string& mirror : edit.mirrors) {
    if (listedMirrors.insert(mirror).second) out += kManifestServerMarker + mirror + kCrLf;
  }
  out += "[" + edit.versionText + "]" + kCrLf;
  for (const std::string& line : edit.lines) out += line + kCrLf;
  return out;
}

// Reads out back as the updater does, for a player at the newest version listed in existing:
// true when that player gets exactly the new block and a display text.
bool ReadsBack(const std::string& existing, const ManifestEdit& edit, const std::string& out,
               std::string* error) {
  const std::string before = NewestListedVersion(existing);
  CReadFile parsed;
  const int count = parsed.ParseManifest(before.empty() ? "0" : before.c_str(), out + kCrLf);
  bool exact = count == static_cast<int>(edit.lines.size()) && parsed.Versions().size() == 1 &&
               edit.versionText == parsed.Versions()[0]->version;
  for (size_t k = 0; exact && k < edit.lines.size(); ++k) {
    exact = edit.lines[k] == parsed.Versions()[0]->files[k]->line;
  }
  if (!exact || CollectDisplayInfo(out + kCrLf).empty()) {
    *error = "the new update.txt does not read back as the updater would need it (is a line of "
             "the new block longer than 255 characters, or does one hold \">\"?)";
    return false;
  }
  return true;
}

}  // namespace

bool ComposeManifest(const std::string& existing, const ManifestEdit& edit, std::string* text,
                     std::string* error) {
  std::set<std::string> listedMirrors;
  if (!CheckExistingText(existing, edit, error) ||
      !CheckNotListed(existing, edit, &listedMirrors, error)) {
    return false;
  }
  const std::string out = AppendBlock(existing, edit, std::move(listedMirrors));
  if (!ReadsBack(existing, edit, out, error)) return false;
  *text = out;
  return true;
}
