/*
 * Implements the file_io.h calls on POSIX as thin wrappers over system calls, where a FileHandle
 * is a plain descriptor and failure is reported by the return value with errno left as the call
 * set it. The functions share no state. The three info calls pass their struct stat through Fill.
 * Reads and writes retry on EINTR, and the positioned ones use pread and pwrite so the file
 * position never moves. File tags map directly onto extended attributes.
 */
#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

// Masking with 07777 keeps the permission bits together with setuid, setgid and sticky, and drops
// the type bits, which become the three flags instead. isLink can be true only after lstat,
// because stat follows links.
void Fill(const struct stat& st, FileInfo* info) {
  info->isDirectory = S_ISDIR(st.st_mode);
  info->isRegular = S_ISREG(st.st_mode);
  info->isLink = S_ISLNK(st.st_mode);
  info->size = static_cast<uint64_t>(st.st_size);
  info->mode = st.st_mode & 07777;
  info->modified = st.st_mtime;
  info->device = static_cast<uint64_t>(st.st_dev);
  info->inode = static_cast<uint64_t>(st.st_ino);
  info->links = static_cast<uint64_t>(st.st_nlink);
}

}  // namespace

bool InfoOf(const std::string& path, FileInfo* info) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  Fill(st, info);
  return true;
}

bool LinkInfoOf(const std::string& path, FileInfo* info) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  Fill(st, info);
  return true;
}

bool InfoOfOpen(FileHandle file, FileInfo* info) {
  struct stat st;
  if (::fstat(file, &st) != 0) return false;
  Fill(st, info);
  return true;
}

FileHandle OpenForRead(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

FileHandle OpenForReadNoWait(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// Loops until length bytes have been read or pread returns 0 at the end of the file. Example: a
// 100-byte file read at offset 90 for 20 bytes gets 10 bytes, then 0, and returns 10. An error
// after partial progress returns -1 and drops the count.
int64_t ReadAt(FileHandle file, uint64_t offset, void* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(file, static_cast<char*>(buffer) + done, length - done,
                        static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

// Returns the result of a single read, so a short count is passed on to the caller rather than
// continued.
int64_t ReadSome(FileHandle file, void* buffer, size_t length) {
  for (;;) {
    ssize_t n = ::read(file, buffer, length);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

int64_t LengthOf(FileHandle file) {
  struct stat st;
  if (::fstat(file, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

FileHandle OpenForUpdate(const std::string& path, bool create) {
  return ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
}

// A pwrite that returns 0 would make this loop spin forever, so it is treated as a full disk and
// reported with errno ENOSPC.
bool WriteAt(FileHandle file, uint64_t offset, const void* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::pwrite(file, static_cast<const char*>(data) + done, length - done,
                         static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

int64_t WriteSome(FileHandle file, const void* data, size_t length) {
  for (;;) {
    ssize_t n = ::write(file, data, length);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool TruncateFile(const std::string& path, uint64_t length) {
  return ::truncate(path.c_str(), static_cast<off_t>(length)) == 0;
}

// Opens a descriptor of its own, because only a path is given. errno is saved across close so that
// the caller sees the fdatasync error.
bool FlushFileData(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fdatasync(fd) == 0;
  const int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

bool SetFileTag(const std::string& path, const std::string& name, const std::string& value) {
  return ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// The buffer holds maxSize bytes, so a larger value makes getxattr fail instead of being cut
// short. The result is trimmed to the n bytes actually returned.
bool GetFileTag(const std::string& path, const std::string& name, size_t maxSize,
                std::string* value) {
  std::string buffer(maxSize, '\0');
  const ssize_t n = ::getxattr(path.c_str(), name.c_str(), buffer.data(), buffer.size());
  if (n < 0) return false;
  value->assign(buffer.data(), static_cast<size_t>(n));
  return true;
}

bool RemoveFileTag(const std::string& path, const std::string& name) {
  return ::removexattr(path.c_str(), name.c_str()) == 0;
}

// lseek returns the new offset, or -1 on failure, so comparing it with the requested offset
// detects the error.
bool SeekTo(FileHandle file, uint64_t offset) {
  return ::lseek(file, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

// The "e" mode flag opens the stream close-on-exec.
FILE* OpenNativeFile(const std::string& path, const char* mode) {
  return ::fopen(path.c_str(), (std::string(mode) + "e").c_str());
}

// O_NONBLOCK makes a FIFO with no reader fail at once instead of blocking. O_NOCTTY keeps a
// terminal from becoming the controlling terminal. Without O_TRUNC, the file is left unchanged.
bool CanOpenForWriting(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool IsReadable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

bool IsWritable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

// Only EINTR is retried. A held lock fails with errno EWOULDBLOCK.
bool TryLockFile(FileHandle file) {
  int r;
  do {
    r = ::flock(file, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool CloseFile(FileHandle file) { return ::close(file) == 0; }

bool ListFolder(const std::string& folder, std::vector<std::string>* names) {
  names->clear();
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return false;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  ::closedir(dir);
  return true;
}

// With a null buffer, realpath allocates the result with malloc, so it is copied into a string and
// then freed.
std::string ResolvedPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return "";
  std::string out = resolved;
  free(resolved);
  return out;
}

bool ChangeDirectory(const std::string& path) { return ::chdir(path.c_str()) == 0; }

// O_EXCL refuses an existing file and O_NOFOLLOW refuses a link. The umask can only clear bits
// from 0600, and fchmod then sets exactly 0600. If fchmod fails, the new file is removed and errno
// from fchmod is restored.
FileHandle CreatePrivateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return kNoFile;
  if (::fchmod(fd, 0600) != 0) {  // whatever the umask left
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = error;
    return kNoFile;
  }
  return fd;
}

// Example: mode 0640 masked with 077 gives 040, so the file is not private and *mode is 0640.
bool IsPrivateFile(FileHandle file, FileMode* mode) {
  struct stat st;
  if (::fstat(file, &st) != 0) return false;
  *mode = st.st_mode & 0777;
  return (st.st_mode & 077) == 0;
}

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace platform
