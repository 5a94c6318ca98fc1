// Programs run under strace (POSIX): whether a tool is installed, and a command line that
// runs a program traced, for the tests that kill it on entering a chosen system call.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace testsupport {

// The program is on the PATH (the tests that need it skip without it).
inline bool HaveProgram(const std::string& name) {
  return RunProgram({"sh", "-c", "command -v " + name}).exitCode == 0;
}

// argv run under strace with these options (an empty argv: the prefix to put before one).
// LeakSanitizer cannot work in a traced process, so a sanitizer build runs it there without
// leak checks.
inline std::vector<std::string> UnderStrace(const std::vector<std::string>& options,
                                            const std::vector<std::string>& argv) {
  const char* asan = getenv("ASAN_OPTIONS");
  std::vector<std::string> out = {
      "env", std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0",
      "strace"};
  out.insert(out.end(), options.begin(), options.end());
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

// The system calls an strace log (-o, -qq) records, in the order they were entered: the
// second half of a call that another thread interrupted ("<... resumed>") is not counted again.
inline std::vector<std::string> TracedCalls(const std::string& log) {
  std::vector<std::string> calls;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const size_t paren = line.find('(');
    if (paren == std::string::npos || line.find("resumed>") != std::string::npos) continue;
    const size_t start = line.find_last_of(' ', paren);
    calls.push_back(line.substr(start == std::string::npos ? 0 : start + 1, paren - start - 1));
  }
  return calls;
}

// The first child of process pid (0 when it has none): the program that a wrapper such as
// strace or timeout runs.
inline pid_t ChildOf(pid_t pid) {
  std::istringstream children(ReadFileBytes("/proc/" + std::to_string(pid) + "/task/" +
                                            std::to_string(pid) + "/children"));
  pid_t child = 0;
  children >> child;
  return child;
}

}  // namespace testsupport
