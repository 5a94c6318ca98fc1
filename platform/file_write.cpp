#include "platform/file_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>

namespace platform {

namespace {

std::mutex s_hookMutex;
WriteFaultHook s_hook;
std::atomic<bool> s_hookSet{false};
std::atomic<bool> s_flushToDisk{true};

// False (errno set) when the test seam refuses the operation.
bool Allowed(WriteOp op, const std::string& path) {
  if (!s_hookSet.load(std::memory_order_acquire)) return true;
  WriteFaultHook hook;
  {
    std::lock_guard<std::mutex> lock(s_hookMutex);
    hook = s_hook;
  }
  if (!hook) return true;
  const int error = hook(op, path);
  if (error == 0) return true;
  errno = error;
  return false;
}

std::string FolderOrDot(const std::string& folder) { return folder.empty() ? "." : folder; }

// The temporary files this process has open: those are never leftovers.
std::mutex s_tempMutex;
std::set<std::string> s_openTemps;
std::atomic<unsigned> s_tempCount{0};

void ForgetTemp(const std::string& path) {
  std::lock_guard<std::mutex> lock(s_tempMutex);
  s_openTemps.erase(path);
}

bool IsOpenHere(const std::string& path) {
  std::lock_guard<std::mutex> lock(s_tempMutex);
  return s_openTemps.count(path) != 0;
}

bool ProcessRuns(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

bool AllDigits(const std::string& text) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

constexpr char kTempPrefix[] = ".~quillon-";

}  // namespace

const char* WriteOpName(WriteOp op) {
  switch (op) {
    case WriteOp::kOpen: return "open";
    case WriteOp::kWrite: return "write";
    case WriteOp::kTruncate: return "truncate";
    case WriteOp::kSync: return "sync";
    case WriteOp::kRename: return "rename";
    case WriteOp::kLink: return "link";
    case WriteOp::kRemove: return "remove";
    case WriteOp::kMakeDir: return "mkdir";
    case WriteOp::kChangeMode: return "chmod";
  }
  return "?";
}

void SetWriteFaultHook(WriteFaultHook hook) {
  std::lock_guard<std::mutex> lock(s_hookMutex);
  s_hook = std::move(hook);
  s_hookSet.store(static_cast<bool>(s_hook), std::memory_order_release);
}

void SetFlushToDisk(bool on) { s_flushToDisk.store(on); }

int OpenForWrite(const std::string& path, int flags, mode_t mode) {
  if (!Allowed(WriteOp::kOpen, path)) return -1;
  return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}

namespace {

// Writes every byte, at the file position (offset null) or from *offset on; a write that
// makes no progress counts as an I/O error rather than looping for ever.
bool WriteEvery(int fd, const void* data, size_t length, const uint64_t* offset) {
  if (!Allowed(WriteOp::kWrite, "")) return false;
  size_t done = 0;
  while (done < length) {
    const char* from = static_cast<const char*>(data) + done;
    ssize_t n = offset != nullptr
                    ? ::pwrite(fd, from, length - done, static_cast<off_t>(*offset + done))
                    : ::write(fd, from, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool WriteAll(int fd, const void* data, size_t length) {
  return WriteEvery(fd, data, length, nullptr);
}

bool WriteAllAt(int fd, uint64_t offset, const void* data, size_t length) {
  return WriteEvery(fd, data, length, &offset);
}

bool TruncateTo(int fd, uint64_t size) {
  if (!Allowed(WriteOp::kTruncate, "")) return false;
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

bool ChangeMode(int fd, mode_t mode) {
  if (!Allowed(WriteOp::kChangeMode, "")) return false;
  return ::fchmod(fd, mode) == 0;
}

bool ChangeModeOf(const std::string& path, mode_t mode) {
  if (!Allowed(WriteOp::kChangeMode, path)) return false;
  return ::chmod(path.c_str(), mode) == 0;
}

bool SyncFile(int fd) {
  if (!Allowed(WriteOp::kSync, "")) return false;
  return !s_flushToDisk.load() || ::fsync(fd) == 0;
}

bool SyncFolder(const std::string& folder) {
  if (!Allowed(WriteOp::kSync, folder)) return false;
  if (!s_flushToDisk.load()) return true;
  int fd = ::open(FolderOrDot(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

bool SyncFileSystem(const std::string& path) {
  if (!Allowed(WriteOp::kSync, path)) return false;
  if (!s_flushToDisk.load()) return true;
  int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const bool ok = ::syncfs(fd) == 0;
  const int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

bool RenameNative(const std::string& from, const std::string& to) {
  if (!Allowed(WriteOp::kRename, to)) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool LinkNative(const std::string& existing, const std::string& newName) {
  if (!Allowed(WriteOp::kLink, newName)) return false;
  return ::link(existing.c_str(), newName.c_str()) == 0;
}

bool RemoveNative(const std::string& path) {
  if (!Allowed(WriteOp::kRemove, path)) return false;
  return ::unlink(path.c_str()) == 0;
}

bool MakeDirNative(const std::string& path, mode_t mode) {
  if (!Allowed(WriteOp::kMakeDir, path)) return false;
  return ::mkdir(path.c_str(), mode) == 0;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

TempFile::~TempFile() { Discard(); }

bool TempFile::Create(const std::string& folder, mode_t mode) {
  Discard();
  const std::string path = folder + kTempPrefix + std::to_string(::getpid()) + "-" +
                           std::to_string(s_tempCount.fetch_add(1) + 1);
  {
    // Known as open before it exists, so no clean-up of this process takes it for a leftover.
    std::lock_guard<std::mutex> lock(s_tempMutex);
    s_openTemps.insert(path);
  }
  m_fd = OpenForWrite(path, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (m_fd < 0) {
    const int error = errno;
    ForgetTemp(path);
    errno = error;
    return false;
  }
  m_path = path;
  return true;
}

bool TempFile::Close() {
  if (m_fd < 0) return true;
  const bool ok = ::close(m_fd) == 0;
  m_fd = -1;
  return ok;
}

bool TempFile::RenameTo(const std::string& target) {
  if (m_path.empty() || !Close()) return false;
  if (!RenameNative(m_path, target)) return false;
  ForgetTemp(m_path);
  m_path.clear();
  return true;
}

void TempFile::Discard() {
  Close();
  if (m_path.empty()) return;
  const int error = errno;
  // When this fails (the process is being stopped), the file is a leftover for the next write.
  RemoveNative(m_path);
  ForgetTemp(m_path);
  m_path.clear();
  errno = error;
}

bool IsTempFileName(const std::string& name, pid_t* pid) {
  const size_t prefix = sizeof kTempPrefix - 1;
  if (name.compare(0, prefix, kTempPrefix) != 0) return false;
  const size_t dash = name.find('-', prefix);
  if (dash == std::string::npos) return false;
  const std::string pidText = name.substr(prefix, dash - prefix);
  if (!AllDigits(pidText) || !AllDigits(name.substr(dash + 1))) return false;
  const unsigned long long value = std::stoull(pidText);
  if (value == 0 || value > 0x7FFFFFFF) return false;
  if (pid != nullptr) *pid = static_cast<pid_t>(value);
  return true;
}

int RemoveStaleTempFiles(const std::string& folder) {
  DIR* dir = ::opendir(FolderOrDot(folder).c_str());
  if (dir == nullptr) return 0;
  const pid_t self = ::getpid();
  int removed = 0;
  while (dirent* entry = ::readdir(dir)) {
    pid_t pid = 0;
    if (!IsTempFileName(entry->d_name, &pid)) continue;
    const std::string path = folder + entry->d_name;
    // Another process that runs may be writing it; this process knows its own.
    if (pid == self ? IsOpenHere(path) : ProcessRuns(pid)) continue;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (RemoveNative(path)) ++removed;
  }
  ::closedir(dir);
  return removed;
}

int RemoveTaggedLeftovers(const std::string& folder, const std::string& tag) {
  DIR* dir = ::opendir(FolderOrDot(folder).c_str());
  if (dir == nullptr) return 0;
  int removed = 0;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const size_t at = name.rfind(tag);
    if (at == std::string::npos || at == 0) continue;
    const std::string pidText = name.substr(at + tag.size());
    if (!AllDigits(pidText)) continue;
    const unsigned long long pid = std::stoull(pidText);
    if (pid == 0 || pid > 0x7FFFFFFF || ProcessRuns(static_cast<pid_t>(pid))) continue;
    const std::string path = folder + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (RemoveNative(path)) ++removed;
  }
  ::closedir(dir);
  return removed;
}

bool ReplaceFileContents(const std::string& path, const std::string& bytes) {
  struct stat st;
  const bool replaces = ::stat(path.c_str(), &st) == 0;
  const std::string folder = FolderOf(path);
  RemoveStaleTempFiles(folder);
  TempFile temp;
  if (!temp.Create(folder, 0644)) return false;
  // The mode of the file it replaces, exactly: the umask has no say over an existing file.
  const bool ok = (!replaces || ChangeMode(temp.fd(), st.st_mode & 07777)) &&
                  WriteAll(temp.fd(), bytes.data(), bytes.size()) && SyncFile(temp.fd()) &&
                  temp.RenameTo(path);
  if (!ok) {
    const int error = errno;
    temp.Discard();
    errno = error;
    return false;
  }
  // The new name itself lasts only once the folder is flushed; the write has succeeded either
  // way, so a failure here is not reported.
  SyncFolder(folder);
  return true;
}

}  // namespace platform
