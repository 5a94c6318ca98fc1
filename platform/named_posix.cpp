#include "platform/named.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/wait_deadline.h"

namespace platform {

namespace {

std::string FolderFromEnvironment() {
  const char* own = getenv("QUILLON_RUNTIME_DIR");
  if (own != nullptr && *own != '\0') return own;
  const char* xdg = getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && *xdg != '\0') return std::string(xdg) + "/quillon";
  return "/tmp/quillon-" + std::to_string(geteuid());
}

// A name becomes one file in the runtime folder: it may not reach outside it.
bool IsValidName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// The path of NAME + suffix in the runtime folder, or empty (errno set).
std::string ObjectPath(const std::string& name, const char* suffix) {
  if (!IsValidName(name)) {
    errno = EINVAL;
    return "";
  }
  std::string dir = RuntimeDir();
  if (dir.empty()) return "";
  return dir + "/" + name + suffix;
}

void CloseKeepingErrno(int fd) {
  int e = errno;
  ::close(fd);
  errno = e;
}

// A FIFO that this user owns; anything else found under the name is not ours to use.
bool IsOurFifo(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (!S_ISFIFO(st.st_mode) || st.st_uid != geteuid()) {
    errno = EEXIST;
    return false;
  }
  return true;
}

// write() that neither raises SIGPIPE nor leaves one pending when the last reader went away
// between open and write: EPIPE comes back as an error instead.
ssize_t WriteWithoutSigpipe(int fd, const void* data, size_t size) {
  sigset_t pipeSet, oldSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
  ssize_t n;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno == EPIPE && !wasPending) {
    int e = errno;
    timespec zero{0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
    errno = e;
  }
  pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
  return n;
}

}  // namespace

std::string RuntimeDirName() { return FolderFromEnvironment(); }

bool NamedObjectsUsable(std::string* folder, int* error) {
  if (!RuntimeDir().empty()) return true;
  *error = errno;
  *folder = RuntimeDirName();
  return false;
}

std::string RuntimeDir() {
  std::string dir = FolderFromEnvironment();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "";
  // lstat: a symbolic link planted under the name is refused, not followed.
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return "";
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    errno = EACCES;
    return "";
  }
  return dir;
}

// ---- NamedInstance: an flock() on NAME.lock. The kernel drops the lock with the last
// descriptor of the open file, so it goes with the process however that ends. The file itself
// stays: removing it would let two processes lock two different files of the same name.

std::unique_ptr<NamedInstance> NamedInstance::Create(const std::string& name, bool* alreadyExists) {
  *alreadyExists = false;
  std::string path = ObjectPath(name, ".lock");
  if (path.empty()) return nullptr;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    *alreadyExists = errno == EWOULDBLOCK;
    CloseKeepingErrno(fd);
    return nullptr;
  }
  return std::unique_ptr<NamedInstance>(new NamedInstance(fd));
}

NamedInstance::~NamedInstance() { ::close(m_fd); }

// ---- NamedEvent: a FIFO at NAME.event. Signalled means a byte waits in the pipe. Holders
// open it for reading and writing, so they never see end-of-file and a signaller always finds
// a reader while one exists. The pipe's buffer is freed when the last holder closes it, which
// is what keeps a signal from outliving every holder.

std::unique_ptr<NamedEvent> NamedEvent::Create(const std::string& name) {
  std::string path = ObjectPath(name, ".event");
  if (path.empty()) return nullptr;
  if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return nullptr;
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  if (!IsOurFifo(fd)) {
    CloseKeepingErrno(fd);
    return nullptr;
  }
  return std::unique_ptr<NamedEvent>(new NamedEvent(fd, std::move(path)));
}

NamedEvent::~NamedEvent() { ::close(m_fd); }

bool NamedEvent::Wait(uint32_t ms) {
  WaitDeadline deadline(ms);
  pollfd p{m_fd, POLLIN, 0};
  for (;;) {
    if (PollUntil(&p, 1, deadline) <= 0) return false;
    // Drain every byte: signals that arrived before this wait count once.
    bool gotOne = false;
    char buf[256];
    for (;;) {
      ssize_t n = ::read(m_fd, buf, sizeof buf);
      if (n > 0) {
        gotOne = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    // Another holder may have drained it first; then wait on for the rest of the time.
    if (gotOne) return true;
  }
}

bool NamedEvent::Set() {
  char one = 1;
  // A full pipe (EAGAIN) is an event that is already signalled.
  ssize_t n = WriteWithoutSigpipe(m_fd, &one, 1);
  return n == 1 || (n < 0 && errno == EAGAIN);
}

bool SignalNamedEvent(const std::string& name) {
  std::string path = ObjectPath(name, ".event");
  if (path.empty()) return false;
  // Non-blocking write-only open fails with ENXIO when no process has the FIFO open for
  // reading, that is, when no process holds the event.
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  if (!IsOurFifo(fd)) {
    CloseKeepingErrno(fd);
    return false;
  }
  char one = 1;
  ssize_t n = WriteWithoutSigpipe(fd, &one, 1);
  bool ok = n == 1 || (n < 0 && errno == EAGAIN);
  CloseKeepingErrno(fd);
  return ok;
}

}  // namespace platform
