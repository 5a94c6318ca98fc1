/*
 * Checks the POSIX process functions. SplitCommandLine parses by Windows rules. FindProgram
 * searches beside the executable, then in the working folder, then on PATH. StartProcess runs a
 * program in a given folder with parsed arguments, passes on no descriptor the test opened,
 * reports start failures as errno values, and reaps the child in the background. ListProcesses
 * reports executable and process names. Started programs are shell scripts written into tmp or
 * platform_test_helper. The test sees their results only through files they write or through
 * process state, polled with WaitFor.
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/event.h"
#include "platform/fs.h"
#include "platform/named.h"
#include "tests/support/test_support.h"

namespace {

using platform::FindProgram;
using platform::ListProcesses;
using platform::SplitCommandLine;
using platform::StartProcess;
using testsupport::BinPath;
using testsupport::ReadFileBytes;
using testsupport::WaitFor;
using testsupport::WriteFileBytes;
using Args = std::vector<std::string>;

// The first token, the program, follows different rules from the arguments after it. Each group of
// cases below shows one rule.
TEST(ProcessCommandLineTest, FollowsTheWindowsRules) {
  struct Case {
    const char* line;
    Args args;
  } cases[] = {
      // The launch line: quoted program, and a blank at the end that starts nothing.
      {"\"KorvaneM.exe\" 123 Yes 0123abcd ", {"KorvaneM.exe", "123", "Yes", "0123abcd"}},
      {"prog a\tb   c", {"prog", "a", "b", "c"}},
      {"", {}},
      {"prog", {"prog"}},
      {"prog   ", {"prog"}},
      // The program token: no backslash or quote processing, a quoted one ends at its quote.
      {"\"C:\\Program Files\\g.exe\" x", {"C:\\Program Files\\g.exe", "x"}},
      {"a\\\"b c", {"a\\\"b", "c"}},
      {"\"a b\"c d", {"a b", "c", "d"}},
      {"\"unterminated prog", {"unterminated prog"}},
      {" leading", {"", "leading"}},
      // Quotes group blanks and may sit inside an argument.
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p x\"a b\"y", {"p", "xa by"}},
      {"p \"\" b", {"p", "", "b"}},
      {"p \"\"", {"p", ""}},
      {"p \"open to the end", {"p", "open to the end"}},
      // Backslashes: literal unless they precede a quote.
      {"p a\\b a\\\\b", {"p", "a\\b", "a\\\\b"}},
      {"p a\\\"b", {"p", "a\"b"}},           // 1 backslash: literal quote
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},   // 2: one backslash, quote delimits
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},     // 3: one backslash and a literal quote
      {"p \"a\\\\\" b", {"p", "a\\", "b"}},  // a quoted argument ending in a backslash
      // Doubled quotes inside a quoted part: a literal quote that ends the quoted part.
      {"p \"a\"\"b c\" d", {"p", "a\"b", "c d"}},
      {"p \"\"\"a\"\"\"", {"p", "\"a\""}},
  };
  // Comparing whole vectors also checks the number of arguments, including empty ones.
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

// Resolving both sides lets paths compare equal when tmp lies under a symbolic link. It returns ""
// on failure.
std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) != nullptr ? buf : "";
}

// The #! line makes exec run the body with /bin/sh. The ASSERT in a void helper returns only from
// this helper, not from the test.
void WriteScript(const std::string& path, const std::string& body) {
  WriteFileBytes(path, "#!/bin/sh\n" + body);
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

class ProcessTest : public testsupport::TempDirTest {};

// Decoys at each step of the search: tmp/platform_test_helper loses to the one beside the
// executable, and tmp/sh wins over PATH. An empty folder falls through to PATH.
TEST_F(ProcessTest, FindProgramLooksBesideTheExecutableThenInTheWorkingDirThenOnPath) {
  WriteScript(tmp / "platform_test_helper", "exit 0\n");
  WriteScript(tmp / "sh", "exit 0\n");
  ASSERT_EQ(mkdir((tmp / "sub").c_str(), 0700), 0);
  WriteScript(tmp / "sub/run.sh", "exit 0\n");
  WriteFileBytes(tmp / "plain.txt", "not a program");
  ASSERT_EQ(mkdir((tmp / "folder.exe").c_str(), 0700), 0);
  const std::string empty = tmp / "empty";
  ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);

  // realpath on both sides, because the found path may be spelled differently from BinPath's.
  EXPECT_EQ(RealPath(FindProgram("platform_test_helper", tmp.path())),
            RealPath(BinPath("platform_test_helper")));
  EXPECT_EQ(FindProgram("sh", tmp.path()), tmp / "sh");
  std::string onPath = FindProgram("sh", empty);
  EXPECT_EQ(onPath.front(), '/') << onPath;
  EXPECT_EQ(onPath.substr(onPath.rfind('/')), "/sh");
  // Found on PATH, so it cannot be the copy in tmp.
  EXPECT_NE(onPath, tmp / "sh");

  // A program with a folder is taken relative to the working directory only.
  EXPECT_EQ(FindProgram("sub/run.sh", tmp.path()), tmp / "sub/run.sh");
  // Backslashes in the program name are turned into '/' before the lookup.
  EXPECT_EQ(FindProgram("sub\\run.sh", tmp.path()), tmp / "sub/run.sh");
  EXPECT_EQ(FindProgram(tmp / "sub/run.sh", empty), tmp / "sub/run.sh");
  EXPECT_EQ(FindProgram("sub/run.sh", empty), "");
  // "./sh" has a folder part, so the lookup stays in the working folder and does not go on to
  // PATH.
  EXPECT_EQ(FindProgram("./sh", empty), "");

  // A non-executable file, a folder even with an .exe name, a missing name and an empty name are
  // all not found.
  for (const char* name : {"plain.txt", "folder.exe", "missing.exe", ""}) {
    EXPECT_EQ(FindProgram(name, tmp.path()), "") << name;
  }
}

// Returns a marker instead of "" on timeout, so the failure message shows that the file never
// appeared.
std::string WaitForFile(const std::string& path) {
  if (!WaitFor([&] { return platform::PathExists(path); })) return "(never written)";
  return ReadFileBytes(path);
}

TEST_F(ProcessTest, StartsAScriptInTheWorkingDirectoryWithItsArguments) {
  // The script writes out.tmp and renames it to out, so WaitForFile never reads a half-written
  // file.
  WriteScript(tmp / "run.sh",
              "printf '%s\\n' \"$@\" > out.tmp\n"
              "pwd >> out.tmp\n"
              "mv out.tmp out\n");
  const std::string cwd = RealPath(tmp.path());
  struct Case {
    const char* line;
    std::string written;
  } cases[] = {
      {"\"run.sh\" 123 Yes 0123abcd ", "123\nYes\n0123abcd\n" + cwd + "\n"},
      {"run.sh \"two words\" say\\\"hi \"\"", "two words\nsay\"hi\n\n" + cwd + "\n"},
  };
  for (const Case& c : cases) {
    // Removes the previous case's output, so the wait below sees only this case's file.
    std::remove((tmp / "out").c_str());
    platform::ProcessId pid = 0;
    // -1 to start with, so the check below shows that StartProcess sets 0 on success.
    int error = -1;
    ASSERT_TRUE(StartProcess(c.line, tmp.path(), &pid, &error)) << c.line << ": " << error;
    EXPECT_GT(pid, 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(WaitForFile(tmp / "out"), c.written) << c.line;
    // Reaped in the background: no zombie stays behind.
    EXPECT_TRUE(WaitFor([pid] { return kill(pid, 0) != 0 && errno == ESRCH; })) << c.line;
  }
}

// Descriptors of the test process that a started program may inherit.
std::set<std::string> InheritableDescriptors() {
  // Lists /proc/self/fd and keeps only the descriptors without FD_CLOEXEC, which an exec would
  // pass on.
  std::set<std::string> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    int fd = atoi(e->d_name);
    // The open listing shows its own descriptor, which is not one the process keeps.
    if (fd == dirfd(dir)) continue;
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fds.insert(e->d_name);
  }
  closedir(dir);
  return fds;
}

TEST_F(ProcessTest, ChildGetsTheProgramAsWrittenAndNoneOfOurDescriptors) {
  // What the test process had open before: the child may inherit that, nothing we add.
  const std::set<std::string> inheritable = InheritableDescriptors();
  // Descriptors of our own kinds that must stay with this process.
  platform::Event event;
  // The old value is copied, because setenv may invalidate the pointer getenv returned. This
  // fixture has no TearDown that would restore it.
  const char* oldDir = getenv("QUILLON_RUNTIME_DIR");
  std::string savedDir = oldDir != nullptr ? oldDir : "";
  setenv("QUILLON_RUNTIME_DIR", (tmp / "run").c_str(), 1);
  bool exists = false;
  auto instance = platform::NamedInstance::Create("ZizaDodeva", &exists);
  auto named = platform::NamedEvent::Create("StopEvent");
  // The runtime folder is needed only for the two Create calls, so the variable is restored right
  // after them.
  if (oldDir != nullptr) {
    setenv("QUILLON_RUNTIME_DIR", savedDir.c_str(), 1);
  } else {
    unsetenv("QUILLON_RUNTIME_DIR");
  }
  ASSERT_NE(instance, nullptr);
  ASSERT_NE(named, nullptr);
  FILE* file = platform::OpenFile(tmp / "open.txt", "wb");
  ASSERT_NE(file, nullptr);

  platform::ProcessId pid = 0;
  int error = 0;
  // The program is named without a folder and found beside the executable. The child must still
  // get the name as written as argv[0].
  ASSERT_TRUE(StartProcess("\"platform_test_helper\" report report.txt \"two words\"", tmp.path(),
                           &pid, &error))
      << error;
  std::string report = WaitForFile(tmp / "report.txt");
  // The file stays open until the report exists, so its descriptor was open while the child
  // started.
  fclose(file);

  // Reads the helper's report: one arg: line per argument, one cwd: line, and a fds: line of
  // descriptor numbers.
  std::istringstream lines(report);
  std::string line;
  Args args;
  std::string cwd;
  std::set<std::string> childFds;
  while (std::getline(lines, line)) {
    if (line.rfind("arg:", 0) == 0) args.push_back(line.substr(4));
    if (line.rfind("cwd:", 0) == 0) cwd = line.substr(4);
    if (line.rfind("fds:", 0) == 0) {
      std::istringstream fds(line.substr(4));
      for (std::string fd; fds >> fd;) childFds.insert(fd);
    }
  }
  EXPECT_EQ(args, (Args{"platform_test_helper", "report", "report.txt", "two words"}));
  EXPECT_EQ(cwd, RealPath(tmp.path()));
  // The child must have exactly the descriptors the test process itself inherited, and none of the
  // five opened above.
  EXPECT_EQ(childFds, inheritable) << report;
}

// ENOENT for a missing program or an empty line, EACCES for a non-executable file or a folder, and
// ENOEXEC for an executable file with no program format. pid starts at 123 to show that a failed
// start sets it to 0.
TEST_F(ProcessTest, ReportsWhyAProgramCannotStart) {
  WriteFileBytes(tmp / "plain.exe", "not executable");
  WriteFileBytes(tmp / "garbage.exe", std::string("\x01\x02\x03 no program format", 22));
  ASSERT_EQ(chmod((tmp / "garbage.exe").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp / "folder.exe").c_str(), 0700), 0);
  struct Case {
    const char* line;
    int error;
  } cases[] = {
      {"\"missing.exe\" 1 Yes", ENOENT}, {"sub/missing.exe", ENOENT}, {"", ENOENT},
      {"\"plain.exe\"", EACCES},         {"./plain.exe", EACCES},     {"./folder.exe", EACCES},
      {"garbage.exe", ENOEXEC},
  };
  for (const Case& c : cases) {
    platform::ProcessId pid = 123;
    int error = 0;
    EXPECT_FALSE(StartProcess(c.line, tmp.path(), &pid, &error)) << c.line;
    EXPECT_EQ(error, c.error) << c.line;
    EXPECT_EQ(pid, 0) << c.line;
  }
}

TEST(ListProcessesTest, FindsThisProcessByItsExecutable) {
  char self[PATH_MAX];
  // readlink does not add a terminating NUL, so one byte is kept free for it.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  std::string base = std::string(self).substr(std::string(self).rfind('/') + 1);
  bool found = false;
  for (const auto& p : ListProcesses()) {
    if (p.pid != getpid()) continue;
    found = true;
    EXPECT_EQ(p.exeName, base);
    EXPECT_EQ(p.processName, base.substr(0, 15));  // the kernel keeps 15 characters
  }
  EXPECT_TRUE(found);
}

TEST_F(ProcessTest, ListFindsAStartedScriptByItsProcessName) {
  // Run through #!, the executable is the shell; the process name is the script's own.
  WriteScript(tmp / "KorvaneM.exe", "sleep 30\n");
  platform::ProcessId pid = 0;
  int error = 0;
  ASSERT_TRUE(StartProcess("\"KorvaneM.exe\" 123 Yes 0123abcd ", tmp.path(), &pid, &error))
      << error;
  // A session of its own, so the test can end the script and its sleep together.
  EXPECT_TRUE(WaitFor([pid] { return getsid(pid) == pid; }));

  platform::ProcessEntry entry;
  EXPECT_TRUE(WaitFor([&] {
    for (const auto& p : ListProcesses()) {
      // The script may not have been exec'd yet when StartProcess returns, so the list is polled
      // until the entry shows the script's name.
      if (p.pid == pid && p.processName == "KorvaneM.exe") {
        entry = p;
        return true;
      }
    }
    return false;
  }));
  EXPECT_NE(entry.exeName, "KorvaneM.exe");
  EXPECT_FALSE(entry.exeName.empty());

  // A negative pid sends the signal to the whole process group. The session leader also leads its
  // group, so the script's sleep dies with it.
  ASSERT_EQ(kill(-pid, SIGKILL), 0);
  // Vanishing with ESRCH shows that the background reaping also collected the killed script.
  EXPECT_TRUE(WaitFor([pid] { return kill(pid, 0) != 0 && errno == ESRCH; }));
}

}  // namespace
