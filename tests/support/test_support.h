// Shared helpers for the tests.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// A test fixture whose every test runs with its own TempDir.
class TempDirTest : public ::testing::Test {
 protected:
  TempDir tmp;
};

// Polls pred until it holds or the deadline passes; returns its last value.
bool WaitFor(const std::function<bool()>& pred,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
// WriteFileBytes, making the folders on the way first.
void PutFile(const std::string& path, const std::string& bytes);

struct RunResult {
  int exitCode = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};
// Runs a program with arguments (no shell) in cwd (empty: current) and collects its output.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd = "",
                     const std::string& stdinText = "");
// Every file and folder below folder: relative name -> "MODE BYTES" for a file (permission bits
// in octal), "folder" for a folder (its name ends in "/"), "link TARGET" for a symbolic link.
std::map<std::string, std::string> FolderSnapshot(const std::string& folder);

// A binary built by this project: build/bin/NAME.
std::string BinPath(const std::string& name);

// A folder for LOCPATH that holds "de_DE.UTF-8", a locale whose decimal point is a comma;
// "" when it cannot be made (localedef and the locales package are needed).
std::string CommaDecimalLocaleDir();

}  // namespace testsupport
