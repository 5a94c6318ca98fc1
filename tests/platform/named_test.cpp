/*
 * Checks the POSIX named objects: the private runtime folder, single-holder instance names, and
 * auto-reset named events. RuntimeDir takes QUILLON_RUNTIME_DIR, or a "quillon" folder under
 * XDG_RUNTIME_DIR. It must refuse any folder that others could open, replace or own.
 * NamedInstance::Create gives a name to one holder at a time and reports through `exists` whether
 * someone else holds it. NamedEvent::Create and SignalNamedEvent pass a signal that is seen once.
 * BackgroundHelper runs platform_test_helper with its stdout on a pipe for the cases that need a
 * second process. NamedTest points the runtime folder at a new folder in tmp for each test and
 * restores the environment afterwards.
 */
#include "platform/named.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

using platform::NamedEvent;
using platform::NamedInstance;
using platform::SignalNamedEvent;
using testsupport::BinPath;
using testsupport::RunProgram;

// platform_test_helper running in the background with its output on a pipe. Killed and
// reaped at the latest when the object goes.
class BackgroundHelper {
 public:
  // If pipe2 fails, m_out stays -1 and m_pid stays 0, so Started() is false and ReadLine returns
  // "" once its time runs out.
  explicit BackgroundHelper(const std::vector<std::string>& args) {
    int fds[2];
    // O_CLOEXEC closes both pipe ends at exec, so the child gets only the duplicate made below.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The duplicate on descriptor 1 does not carry close-on-exec, so it becomes the child's stdout
    // while the originals close at exec.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::vector<std::string> all{BinPath("platform_test_helper")};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // execv-style argv needs char*. The pointers point into `all`, which lives until the spawn is
    // done.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // If the spawn fails, m_pid is set back to 0, so Started() is false and Kill does nothing.
    if (posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) m_pid = 0;
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end must be closed, or read would never see end of output after the child
    // exits and ReadLine could only time out.
    close(fds[1]);
    m_out = fds[0];
  }
  ~BackgroundHelper() {
    Kill();
    if (m_out >= 0) close(m_out);
  }
  bool Started() const { return m_pid > 0; }

  // The next line of output, without its line end; empty at end of output or after ms.
  std::string ReadLine(int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      size_t nl = m_buffer.find('\n');
      if (nl != std::string::npos) {
        std::string line = m_buffer.substr(0, nl);
        m_buffer.erase(0, nl + 1);
        return line;
      }
      // The time left is taken again each round, so several reads share one deadline.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      pollfd p{m_out, POLLIN, 0};
      // A timeout, a poll error or interruption, or an invalid m_out (-1, which poll ignores) all
      // end in "". A partial line stays buffered.
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return "";
      char buf[256];
      ssize_t n = read(m_out, buf, sizeof buf);
      // 0 means the child closed its stdout; a read error is treated the same way.
      if (n <= 0) return "";
      m_buffer.append(buf, static_cast<size_t>(n));
    }
  }

  // SIGKILL cannot be caught. waitpid is retried on EINTR so the child is always reaped, and
  // clearing m_pid makes a second call from the destructor a no-op.
  void Kill() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    int status;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = 0;
  }

 private:
  pid_t m_pid = 0;
  int m_out = -1;
  std::string m_buffer;
};

// Every test gets a runtime folder of its own, passed on to the helper by the environment.
class NamedTest : public testsupport::TempDirTest {
 protected:
  // Set before any test body runs, so every RuntimeDir call sees it. tmp/run does not exist yet,
  // which lets the first test check that it is created.
  void SetUp() override {
    SaveAndSet("QUILLON_RUNTIME_DIR", (tmp / "run").c_str());
    runDir = tmp / "run";
  }
  // Puts each variable back to its value from before its first SaveAndSet, or unsets it if it had
  // none.
  void TearDown() override {
    for (auto& [name, value] : m_saved) {
      if (value.first) {
        setenv(name.c_str(), value.second.c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  // Only the first call for a name records the old value, so later calls cannot overwrite it with
  // the test's own value. A null value unsets the variable.
  void SaveAndSet(const std::string& name, const char* value) {
    if (m_saved.count(name) == 0) {
      const char* old = getenv(name.c_str());
      m_saved[name] = {old != nullptr, old != nullptr ? old : ""};
    }
    if (value != nullptr) {
      setenv(name.c_str(), value, 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::string runDir;

 private:
  // For each variable: whether it was set before the test, and its value then.
  std::map<std::string, std::pair<bool, std::string>> m_saved;
};

// ---- RuntimeDir

using NamedRuntimeDirTest = NamedTest;

TEST_F(NamedRuntimeDirTest, IsCreatedPrivateWhenMissing) {
  // The folder is used exactly as given and is created when missing.
  ASSERT_EQ(platform::RuntimeDir(), runDir);
  struct stat st;
  // lstat, so a symbolic link would not pass as a folder here.
  ASSERT_EQ(lstat(runDir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(platform::RuntimeDir(), runDir);  // and accepted once it exists
}

TEST_F(NamedRuntimeDirTest, FallsBackToAFolderInTheUsersRuntimeFolder) {
  // Both variables go through SaveAndSet, so TearDown restores the caller's values.
  SaveAndSet("QUILLON_RUNTIME_DIR", nullptr);
  SaveAndSet("XDG_RUNTIME_DIR", tmp.path().c_str());
  EXPECT_EQ(platform::RuntimeDir(), tmp / "quillon");
  EXPECT_TRUE(platform::IsDirectory(tmp / "quillon"));
}

// Each case plants something under a fresh name. RuntimeDir must then return "", both Create calls
// must fail with `exists` false, and no lock file may appear inside.
TEST_F(NamedRuntimeDirTest, RefusesAFolderOthersCouldUseOrPlant) {
  struct Case {
    const char* what;
    std::function<bool(const std::string& dir)> make;
  } cases[] = {
      {"open to the group and others",
       [](const std::string& dir) {
         // mkdir's mode is reduced by the umask; chmod afterwards sets the exact bits the case
         // needs.
         return mkdir(dir.c_str(), 0700) == 0 && chmod(dir.c_str(), 0755) == 0;
       }},
      {"open to the group",
       [](const std::string& dir) {
         return mkdir(dir.c_str(), 0700) == 0 && chmod(dir.c_str(), 0770) == 0;
       }},
      {"a symbolic link to a private folder",
       [this](const std::string& dir) {
         std::string target = tmp / "elsewhere";
         // The link's target is private itself, so only the link is what must be refused.
         return mkdir(target.c_str(), 0700) == 0 && symlink(target.c_str(), dir.c_str()) == 0;
       }},
      {"a file",
       [](const std::string& dir) {
         testsupport::WriteFileBytes(dir, "");
         // A file with private mode bits, so it can only be refused for not being a folder.
         return chmod(dir.c_str(), 0600) == 0;
       }},
      {"a folder of another user",
       [](const std::string& dir) {
         // Only root can give a folder away; for anyone else the case cannot be built.
         return geteuid() == 0 && mkdir(dir.c_str(), 0700) == 0 &&
                chown(dir.c_str(), 65534, 65534) == 0;
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The counter gives each case its own folder, so what one case leaves behind cannot affect the
    // next.
    std::string dir = tmp / ("dir" + std::to_string(n++));
    // Only the other-user case may fail to build. For any other case, EXPECT_STREQ fails with the
    // case's description.
    if (!c.make(dir)) {
      EXPECT_STREQ(c.what, "a folder of another user") << "could not build the case";
      continue;
    }
    SaveAndSet("QUILLON_RUNTIME_DIR", dir.c_str());
    EXPECT_EQ(platform::RuntimeDir(), "") << c.what;
    bool exists = true;
    EXPECT_EQ(NamedInstance::Create("ZizaDodeva", &exists), nullptr) << c.what;
    // A refused folder must not be reported as the name being held by someone else.
    EXPECT_FALSE(exists) << c.what;
    EXPECT_EQ(NamedEvent::Create("StopEvent"), nullptr) << c.what;
    EXPECT_FALSE(platform::PathExists(dir + "/ZizaDodeva.lock")) << c.what;
  }
}

// ---- NamedInstance

using NamedInstanceTest = NamedTest;

// Within one process a held name refuses a second holder with `exists` true. Releasing it through
// reset frees it again.
TEST_F(NamedInstanceTest, ExistsWhileHeldInThisProcess) {
  bool exists = true;
  auto first = NamedInstance::Create("ZizaDodeva", &exists);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(exists);

  EXPECT_EQ(NamedInstance::Create("ZizaDodeva", &exists), nullptr);
  EXPECT_TRUE(exists);
  auto other = NamedInstance::Create("OtherName", &exists);
  EXPECT_NE(other, nullptr) << "names are independent";

  first.reset();
  // The returned instance is a temporary and is released at the end of this statement.
  EXPECT_NE(NamedInstance::Create("ZizaDodeva", &exists), nullptr);
  EXPECT_FALSE(exists);
}

TEST_F(NamedInstanceTest, HeldByAnotherProcessUntilItIsKilled) {
  BackgroundHelper helper({"hold", "ZizaDodeva"});
  ASSERT_TRUE(helper.Started());
  // The test waits for "held" before trying the name, so it never takes the name before the helper
  // does.
  ASSERT_EQ(helper.ReadLine(10000), "held");

  bool exists = false;
  EXPECT_EQ(NamedInstance::Create("ZizaDodeva", &exists), nullptr);
  EXPECT_TRUE(exists);

  // The name must be free again although the holder ran no clean-up of its own.
  helper.Kill();  // SIGKILL: the process gets no chance to let go itself
  auto mine = NamedInstance::Create("ZizaDodeva", &exists);
  EXPECT_NE(mine, nullptr);
  EXPECT_FALSE(exists);
}

TEST_F(NamedInstanceTest, HeldHereIsSeenByAnotherProcess) {
  bool exists = true;
  auto mine = NamedInstance::Create("ZizaDodeva", &exists);
  ASSERT_NE(mine, nullptr);
  // The helper's Hold prints "exists" and exits 2 when it finds the name held.
  auto result = RunProgram({BinPath("platform_test_helper"), "hold", "ZizaDodeva"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.out, "exists\n");
}

// Every entry point must refuse these names. With runDir at tmp/run, "../Escaped" would otherwise
// create tmp/Escaped.lock or tmp/Escaped.event, which the last two checks look for.
TEST_F(NamedInstanceTest, NamesThatLeaveTheFolderAreRefused) {
  for (const char* name : {"", ".", "..", "../Escaped", "a/b", "/tmp/x"}) {
    bool exists = true;
    EXPECT_EQ(NamedInstance::Create(name, &exists), nullptr) << name;
    EXPECT_FALSE(exists) << name;
    EXPECT_EQ(NamedEvent::Create(name), nullptr) << name;
    EXPECT_FALSE(SignalNamedEvent(name)) << name;
  }
  EXPECT_FALSE(platform::PathExists(tmp / "Escaped.lock"));
  EXPECT_FALSE(platform::PathExists(tmp / "Escaped.event"));
}

// ---- NamedEvent

using NamedEventTest = NamedTest;

TEST_F(NamedEventTest, SignalFromAnotherProcessIsSeenOnce) {
  auto ev = NamedEvent::Create("StopEvent");
  ASSERT_NE(ev, nullptr);
  testsupport::RunResult result;
  // `result` is written on the thread and read only after join.
  std::thread signaller([&result] {
    result = RunProgram({BinPath("platform_test_helper"), "signal", "StopEvent"});
  });
  // The wait starts before or while the helper signals; either way the signal must be seen within
  // 10 s.
  EXPECT_TRUE(ev->Wait(10000));
  signaller.join();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Auto reset: the signal was used up by the wait above.
  EXPECT_FALSE(ev->Wait(0));
}

TEST_F(NamedEventTest, SeveralSignalsBeforeAWaitCountOnce) {
  auto ev = NamedEvent::Create("StopEvent");
  ASSERT_NE(ev, nullptr);
  // Two remote signals and a local Set leave a single pending signal.
  EXPECT_TRUE(SignalNamedEvent("StopEvent"));
  EXPECT_TRUE(SignalNamedEvent("StopEvent"));
  EXPECT_TRUE(ev->Set());
  EXPECT_TRUE(ev->Wait(0));
  EXPECT_FALSE(ev->Wait(0));
}

TEST_F(NamedEventTest, FdIsReadableWhileSignalled) {
  auto ev = NamedEvent::Create("StopEvent");
  ASSERT_NE(ev, nullptr);
  // Callers can poll the descriptor together with other descriptors. It must be readable exactly
  // while a signal is pending.
  pollfd p{ev->Fd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  ASSERT_TRUE(SignalNamedEvent("StopEvent"));
  EXPECT_EQ(poll(&p, 1, 0), 1);
  EXPECT_TRUE(ev->Wait(0));
  EXPECT_EQ(poll(&p, 1, 0), 0);
}

TEST_F(NamedEventTest, WaitTimesOutNoEarlierThanAsked) {
  auto ev = NamedEvent::Create("StopEvent");
  ASSERT_NE(ev, nullptr);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ev->Wait(120));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  // The upper bound is loose so that slow machines pass; only returning early is treated as a
  // fault.
  EXPECT_GE(ms, 120);
  EXPECT_LT(ms, 5000);
}

// Two holders of one name. Which one takes the signal is not fixed, so only the total is checked.
TEST_F(NamedEventTest, OneSignalReleasesOneOfTwoHolders) {
  auto a = NamedEvent::Create("StopEvent");
  auto b = NamedEvent::Create("StopEvent");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(SignalNamedEvent("StopEvent"));
  int released = (a->Wait(0) ? 1 : 0) + (b->Wait(0) ? 1 : 0);
  EXPECT_EQ(released, 1);
}

TEST_F(NamedEventTest, SignalWithoutAHolderFails) {
  // Never created: there is nothing to signal.
  errno = 0;
  EXPECT_FALSE(SignalNamedEvent("StopEvent"));
  // ENOENT marks a name that never existed; the helper reports the same failure as exit code 1.
  EXPECT_EQ(errno, ENOENT);
  auto result = RunProgram({BinPath("platform_test_helper"), "signal", "StopEvent"});
  EXPECT_EQ(result.exitCode, 1);

  // Created and closed again: the name is left behind but nobody holds the event.
  NamedEvent::Create("StopEvent").reset();
  errno = 0;
  EXPECT_FALSE(SignalNamedEvent("StopEvent"));
  // ENXIO separates a leftover name with no holder from a name that is missing.
  EXPECT_EQ(errno, ENXIO);
}

// A signal pending when the last holder closes is gone; a new holder starts unsignalled.
TEST_F(NamedEventTest, NoSignalOutlivesTheLastHolder) {
  auto ev = NamedEvent::Create("StopEvent");
  ASSERT_NE(ev, nullptr);
  ASSERT_TRUE(SignalNamedEvent("StopEvent"));
  ev.reset();
  ev = NamedEvent::Create("StopEvent");
  ASSERT_NE(ev, nullptr);
  EXPECT_FALSE(ev->Wait(0));
}

TEST_F(NamedEventTest, SomethingElseUnderTheNameIsLeftAlone) {
  // RuntimeDir creates runDir, so the cases below can plant things inside it.
  ASSERT_FALSE(platform::RuntimeDir().empty());
  const std::string path = runDir + "/StopEvent.event";
  const std::string fifo = tmp / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::function<bool()> plant;
  } cases[] = {
      {"a regular file",
       [&] {
         testsupport::WriteFileBytes(path, "data");
         return true;
       }},
      {"a symbolic link to a FIFO", [&] { return symlink(fifo.c_str(), path.c_str()) == 0; }},
      {"a folder", [&] { return mkdir(path.c_str(), 0700) == 0; }},
  };
  // A reader on the outside FIFO, so a write through the link would not just fail.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // O_NONBLOCK lets the open return at once, without waiting for a writer.
  ASSERT_GE(reader, 0);
  for (const Case& c : cases) {
    ASSERT_TRUE(c.plant()) << c.what;
    EXPECT_EQ(NamedEvent::Create("StopEvent"), nullptr) << c.what;
    EXPECT_FALSE(SignalNamedEvent("StopEvent")) << c.what;
    // A planted regular file must keep its content; a signal must not write into it.
    if (platform::IsRegularFile(path)) {
      EXPECT_EQ(testsupport::ReadFileBytes(path), "data") << "the file was written to";
    }
    // Clears whatever was planted, removing the link and not the FIFO, before the next case.
    std::filesystem::remove_all(path);
  }
  char byte;
  // With no writer, the read gives 0 or -1; a result of 1 means a signal went out through the
  // link.
  EXPECT_LE(read(reader, &byte, 1), 0) << "a byte went through the link";
  close(reader);
}

}  // namespace
