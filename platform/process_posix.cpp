/*
 * Finds and starts programs on POSIX and lists running processes through /proc. StartProcess
 * splits the command line with SplitCommandLine and resolves argv[0] with FindProgram. When that
 * fails, StartErrorFor picks an errno that separates a missing file from an unusable one, looking
 * at the same folder and working-directory candidates as FindProgram but not at PATH. Otherwise
 * the program is spawned in a new session with default signal dispositions and an empty mask, and
 * its pid goes to a detached reaper thread. ListProcesses reads the exe link and comm file of each
 * numeric /proc entry.
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include "platform/fs.h"

// The parent's environment, handed unchanged to posix_spawn so the child inherits it.
extern char** environ;

namespace platform {

namespace {

// Returns empty both on failure and when the target fills the whole buffer, because readlink does
// not say whether it truncated; it writes no terminating NUL, hence the explicit length.
std::string ReadLink(const std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return "";
  return std::string(buf, static_cast<size_t>(n));
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The root stays "/" rather than becoming empty: "/ls" gives "/", and "ls" with no slash gives
// ".".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Prefixes the current directory without resolving "." or "..", and gives empty when getcwd fails;
// "bin/x" run from /home gives "/home/bin/x".
std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return "";
  return std::string(cwd) + "/" + path;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// stat follows symlinks, so a link to an executable counts; AT_EACCESS checks against the
// effective ids, as exec does.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// Why a program that FindProgram turned down cannot be started: EACCES when something is
// there under its name that is no executable file, otherwise the error of looking it up.
int StartErrorFor(const std::string& program, const std::string& workingDir) {
  // The same base as FindProgram uses: an empty working directory means the current one.
  const std::string dir = workingDir.empty() ? "." : workingDir;
  std::vector<std::string> candidates;
  if (program.find('/') != std::string::npos) {
    candidates.push_back(program[0] == '/' ? program : Join(dir, program));
  } else {
    // PATH is not searched here, so a bare name that exists nowhere in these folders reports
    // ENOENT.
    std::string self = ReadLink("/proc/self/exe");
    if (!self.empty()) candidates.push_back(Join(FolderOf(self), program));
    candidates.push_back(Join(dir, program));
  }
  // ENOENT stays unless a stat fails for another reason, such as EACCES on a folder along the
  // path; the last such errno wins.
  int error = ENOENT;
  for (const std::string& path : candidates) {
    struct stat st;
    // Something exists under this name but FindProgram refused it: a folder, another non-regular
    // file, or a file without execute permission.
    if (::stat(path.c_str(), &st) == 0) return EACCES;
    if (errno != ENOENT) error = errno;
  }
  return error;
}

// Waits for the child on a detached thread so that it does not linger as a zombie; the thread
// retries only on EINTR and ignores the status.
void ReapInBackground(pid_t pid) {
  try {
    std::thread([pid] {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until this process ends.
  }
}

}  // namespace

// Relative hits go through Absolute(). A hit beside the running executable is returned as it was
// built, which is already absolute because /proc/self/exe links to an absolute path.
std::string FindProgram(const std::string& program, const std::string& workingDir) {
  if (program.empty()) return "";
  std::string name = NativePath(program);
  const std::string dir = workingDir.empty() ? "." : workingDir;
  // A name that contains a slash is never searched for: it is used as given when absolute, and
  // otherwise taken relative to dir.
  if (name.find('/') != std::string::npos) {
    std::string path = name[0] == '/' ? name : Join(dir, name);
    return IsExecutableFile(path) ? Absolute(path) : "";
  }
  std::string self = ReadLink("/proc/self/exe");
  if (!self.empty()) {
    std::string path = Join(FolderOf(self), name);
    if (IsExecutableFile(path)) return path;
  }
  std::string local = Join(dir, name);
  if (IsExecutableFile(local)) return Absolute(local);
  const char* pathVar = getenv("PATH");
  std::string rest = pathVar != nullptr ? pathVar : "";
  size_t start = 0;
  // The <= lets an empty entry after a final colon be read. "/bin:/usr/bin" yields "/bin" and then
  // "/usr/bin", after which start lies past the end.
  while (start <= rest.size()) {
    size_t colon = rest.find(':', start);
    if (colon == std::string::npos) colon = rest.size();
    std::string entry = rest.substr(start, colon - start);
    start = colon + 1;
    // An empty entry would mean the current folder, which was already looked at.
    if (entry.empty()) continue;
    std::string path = Join(entry, name);
    if (IsExecutableFile(path)) return Absolute(path);
  }
  return "";
}

bool StartProcess(const std::string& commandLine, const std::string& workingDir, ProcessId* pid,
                  int* error) {
  *pid = 0;
  *error = 0;
  // args[0] is empty for a line that begins with a blank or with "" as the program; both cases
  // report ENOENT.
  std::vector<std::string> args = SplitCommandLine(commandLine);
  if (args.empty() || args[0].empty()) {
    *error = ENOENT;
    return false;
  }
  std::string path = FindProgram(args[0], workingDir);
  if (path.empty()) {
    *error = StartErrorFor(NativePath(args[0]), workingDir);
    return false;
  }
  // argv points into args, so args must outlive the posix_spawn call; argv[0] stays the program as
  // written, not the resolved path.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The child changes into workingDir before exec, so relative names resolved by FindProgram mean
  // the same there; a chdir failure comes back as posix_spawn's return code.
  if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
  // A session of its own, and signal handling and mask as a fresh program expects them
  // whatever this process ignores or blocks.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // The default set takes effect only with POSIX_SPAWN_SETSIGDEF set below, and the mask only with
  // POSIX_SPAWN_SETSIGMASK.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // Every descriptor this program opens is close-on-exec, so only 0, 1 and 2 are passed on.
  static_assert(sizeof(ProcessId) == sizeof(pid_t));
  // posix_spawn returns an errno value instead of setting errno, so rc goes straight into *error.
  int rc = ::posix_spawn(pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *pid = 0;
    *error = rc;
    return false;
  }
  // Reaping begins only after a successful spawn; once the child has been reaped, ProcessRuns on
  // its pid turns false.
  ReapInBackground(*pid);
  return true;
}

ProcessId CurrentProcessId() { return ::getpid(); }

// kill with signal 0 only checks that the process exists, and EPERM means it exists but belongs to
// another user. A pid of zero or less would address process groups, so it is refused.
bool ProcessRuns(ProcessId pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> list;
  // Without /proc the list is empty.
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return list;
  while (dirent* entry = ::readdir(proc)) {
    const char* name = entry->d_name;
    if (*name == '\0') continue;
    bool digits = true;
    for (const char* p = name; *p != '\0'; ++p) digits = digits && *p >= '0' && *p <= '9';
    // Only all-digit names are process folders, so ".", ".." and "self" are skipped.
    if (!digits) continue;
    ProcessEntry e;
    e.pid = static_cast<ProcessId>(atol(name));
    std::string dir = std::string("/proc/") + name;
    // Kernel threads and other users' processes have no readable exe link: the name stays
    // empty. A process that ended during the scan has no comm either and is left out.
    e.exeName = BaseName(ReadLink(dir + "/exe"));
    // The kernel appends " (deleted)" to the exe link of a removed or replaced executable; the
    // suffix is cut so "app (deleted)" becomes "app".
    const std::string deleted = " (deleted)";
    if (e.exeName.size() > deleted.size() &&
        e.exeName.compare(e.exeName.size() - deleted.size(), deleted.size(), deleted) == 0) {
      e.exeName.resize(e.exeName.size() - deleted.size());
    }
    int fd = ::open((dir + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[64];
    // comm holds a short name ending in a newline, which fits in one read of this buffer.
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) continue;
    e.processName.assign(buf, static_cast<size_t>(n));
    if (!e.processName.empty() && e.processName.back() == '\n') e.processName.pop_back();
    list.push_back(std::move(e));
  }
  ::closedir(proc);
  return list;
}

}  // namespace platform
