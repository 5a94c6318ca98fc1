// The manifest's index line of a version as publish writes it, made from the index publish left
// in the store under root.
#pragma once

#include <filesystem>
#include <string>

#include "data/install_index.h"
#include "tests/support/test_support.h"

inline std::string PublishedIndexLine(const std::string& root, const std::string& version) {
  for (const auto& e : std::filesystem::directory_iterator(root + "/store/index")) {
    const std::string text = testsupport::ReadFileBytes(e.path().string());
    if (text.find("\r\nVersion " + version + "\r\n") != std::string::npos) {
      return IndexMarkerLine(version, text.size(), Sha256Of(text));
    }
  }
  return "(no index of " + version + ")";
}
