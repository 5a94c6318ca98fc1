#include "data/patch_line.h"

#include <algorithm>
#include <cstdlib>

#include "data/config_store.h"
#include "data/patch_install.h"
#include "platform/fs.h"
#include "platform/text_utils.h"

std::string PatchNameOf(const std::string& line) {
  size_t dash = line.find('-');
  return dash == std::string::npos ? line : line.substr(dash + 1);
}

std::string FileNameOf(const std::string& patchName) {
  size_t slash = patchName.rfind('/');
  return slash == std::string::npos ? patchName : patchName.substr(slash + 1);
}

int ThreadCountOf(const std::string& line) {
  int count = atoi(line.c_str());
  return std::clamp(count, 1, 8);
}

bool IsSafePatchName(const std::string& patchName) {
  // The same rule as for the members of an archive, and no control bytes: the name also
  // becomes part of a request line.
  return !patchName.empty() && !HasControlBytes(patchName) && IsRelativeMemberName(patchName);
}

std::string NormalisedName(const std::string& name) {
  const std::string native = platform::NativePath(name);
  std::string out;
  for (size_t start = 0; start <= native.size();) {
    size_t end = native.find('/', start);
    if (end == std::string::npos) end = native.size();
    std::string part = native.substr(start, end - start);
    if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + part;
    start = end + 1;
  }
  return out;
}

namespace {

// Whether path names the updater's configuration, by its name or, when both exist, as the
// same file reached some other way (a link inside the game folder).
bool IsConfigurationFile(const std::string& path) {
  if (NormalisedName(path) == kConfigPath) return true;
  return platform::SameFile(path, kConfigPath);
}

}  // namespace

bool IsPatchNameUsableHere(const std::string& patchName,
                           std::string (*partialFileOf)(const std::string& localPath)) {
  // The patch name reaches three places: the file of that name in the game folder (deleted),
  // the folders on its path (made), and the download under "patch".
  const std::string download = std::string(kPatchDir) + "/" + FileNameOf(patchName);
  for (const std::string& path : {patchName, download, partialFileOf(download)}) {
    if (!StaysInGameFolder(path) || IsConfigurationFile(path)) return false;
  }
  return true;
}
