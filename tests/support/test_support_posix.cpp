// The POSIX half of the test support: temporary folders, running programs, snapshots that
// see modes and links, and the test locale.
#include "tests/support/test_support.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

// environ hands spawned programs this process's environment, so variables a test sets with setenv,
// such as QUILLON_RUNTIME_DIR, reach them.
extern char** environ;

namespace testsupport {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  // An empty TMPDIR counts as unset; mkdtemp replaces the six X characters in place, so templ ends
  // up naming the folder it made.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/quillon-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
  }
  m_path = templ;
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::string& stdinText) {
  RunResult result;
  int inPipe[2], outPipe[2], errPipe[2];
  // O_CLOEXEC keeps every pipe end out of the child except the copies made as 0, 1 and 2;
  // otherwise the child would hold write ends of its own output pipes and the reads below would
  // never see end of file.
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  // The change of folder happens in the child before exec, so the parent's working folder is
  // untouched.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH for args[0], so names such as sh, timeout or localedef work without
  // a full path.
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops the child's ends at once: an output pipe reaches end of file only when every
  // write end is closed, which the read loop relies on.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << strerror(rc);
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }
  // Standard input is fed from a second thread while output is drained here, so a child that fills
  // an output pipe before reading all its input cannot block the parent; closing fd gives the
  // child end of file.
  std::thread writer([fd = inPipe[1], stdinText] {
    size_t done = 0;
    while (done < stdinText.size()) {
      ssize_t n = write(fd, stdinText.data() + done, stdinText.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR count as readable too: the read then returns 0 or fails, which retires
      // that stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        // A fd of -1 makes poll ignore the entry; the loop ends once both streams are retired.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  writer.join();
  int status = 0;
  // The child is reaped only after both streams ended; one killed by a signal leaves exitCode at
  // -1.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

namespace {
// Depth-first walk recording each entry under prefix plus its name; lstat reports a link as a
// link, so a link to a folder is recorded but never descended into.
void AddSnapshot(const std::string& folder, const std::string& prefix,
                 std::map<std::string, std::string>* out) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      (*out)[prefix + name + "/"] = "folder";
      AddSnapshot(path, prefix + name + "/", out);
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = readlink(path.c_str(), target, sizeof target);
      (*out)[prefix + name] = "link " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else {
      char mode[16];
      // Only the permission, setuid, setgid and sticky bits are kept, in octal followed by a
      // space: a 0644 file gives "644 " then its bytes.
      snprintf(mode, sizeof mode, "%o ", static_cast<unsigned>(st.st_mode & 07777));
      (*out)[prefix + name] = mode + ReadFileBytes(path);
    }
  }
  closedir(dir);
}
}  // namespace

std::map<std::string, std::string> FolderSnapshot(const std::string& folder) {
  std::map<std::string, std::string> out;
  AddSnapshot(folder, "", &out);
  return out;
}

std::string CommaDecimalLocaleDir() {
  // Made once per build tree; localedef takes seconds. Written beside and renamed into place,
  // so tests running at the same time never see half a locale.
  const std::string dir = std::string(QUILLON_BIN_DIR) + "/../test-locales";
  const std::string locale = dir + "/de_DE.UTF-8";
  // LC_NUMERIC, the category holding the decimal point, appears at the final path only through the
  // rename below, so its presence means the locale is complete.
  if (std::filesystem::exists(locale + "/LC_NUMERIC")) return dir;
  std::filesystem::create_directories(dir);
  // The process id in the stage name keeps tests that build at the same time out of each other's
  // files.
  const std::string stage = dir + "/stage-" + std::to_string(getpid());
  RunResult r = RunProgram({"localedef", "-i", "de_DE", "-f", "UTF-8", stage});
  // localedef warns (exit 1) about things this test does not use; the files are what count.
  if (!std::filesystem::exists(stage + "/LC_NUMERIC")) {
    std::filesystem::remove_all(stage);
    return "";
  }
  std::error_code ec;
  std::filesystem::rename(stage, locale, ec);
  if (ec) std::filesystem::remove_all(stage);  // another test got there first
  // Checked again so a process that lost the rename still returns dir once the winner's locale is
  // in place.
  return std::filesystem::exists(locale + "/LC_NUMERIC") ? dir : "";
}

}  // namespace testsupport
