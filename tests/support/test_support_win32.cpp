// The Windows half of the test support: temporary folders and folder snapshots. Programs are
// not run from Windows tests (servers and tools run on the Linux side of the cross build).
#include "tests/support/test_support.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace testsupport {

namespace {
std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}
}  // namespace

TempDir::TempDir() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  std::random_device random;
  for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
    const std::filesystem::path candidate =
        base /
        ("quillon-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate, ec)) m_path = Utf8(candidate);
  }
  if (m_path.empty()) ADD_FAILURE() << "cannot make a temporary folder";
}

namespace {
void AddSnapshot(const std::filesystem::path& folder, const std::string& prefix,
                 std::map<std::string, std::string>* out) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = Utf8(entry.path().filename());
    if (entry.is_directory(ec)) {
      (*out)[prefix + name + "/"] = "folder";
      AddSnapshot(entry.path(), prefix + name + "/", out);
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream ss;
      ss << in.rdbuf();
      (*out)[prefix + name] = ss.str();
    }
  }
}
}  // namespace

std::map<std::string, std::string> FolderSnapshot(const std::string& folder) {
  std::map<std::string, std::string> out;
  AddSnapshot(std::filesystem::u8path(folder), "", &out);
  return out;
}

}  // namespace testsupport
