// Zip archives for the tests, written by Python's zipfile (tests/data/make_zip.py).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace ziptest {

enum class Method { kStored, kDeflated, kBzip2, kFolder };

struct Member {
  std::string name;  // stored bytes
  std::string data;
  Method method = Method::kDeflated;
  long long claimedSize = -1;  // >= 0: a damaged member that claims this uncompressed size
};

inline Member Folder(const std::string& name) { return {name, "", Method::kFolder}; }

inline std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Writes the archive; fails the test when Python cannot. streamed: as to a pipe, with a data
// descriptor after each member's data.
inline void MakeZip(const std::string& path, const std::vector<Member>& members,
                    bool streamed = false) {
  static const char* const methods[] = {"stored", "deflated", "bzip2", "dir"};
  std::string spec = "[";
  for (const Member& m : members) {
    if (spec.size() > 1) spec += ",";
    spec += "{\"name\":\"" + Hex(m.name) + "\",\"data\":\"" + Hex(m.data) + "\",\"method\":\"" +
            methods[static_cast<int>(m.method)] + "\"";
    if (m.claimedSize >= 0) spec += ",\"claim\":" + std::to_string(m.claimedSize);
    spec += "}";
  }
  spec += "]";
  const std::string specPath = path + ".json";
  testsupport::WriteFileBytes(specPath, spec);
  std::vector<std::string> argv{"/usr/bin/python3",
                                std::string(QUILLON_SOURCE_DIR) + "/tests/data/make_zip.py", path,
                                specPath};
  if (streamed) argv.push_back("--stream");
  testsupport::RunResult r = testsupport::RunProgram(argv);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::remove(specPath.c_str());
}

// Text that deflates well, so deflated members are visibly smaller.
inline std::string Repetitive(size_t size, char seed = 'a') {
  std::string s(size, ' ');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + (i / 7) % 5);
  return s;
}

}  // namespace ziptest
