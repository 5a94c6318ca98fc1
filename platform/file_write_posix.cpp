/*
 * POSIX versions of the write operations. Each one asks WriteAllowed first, so the test hook can
 * refuse it with an errno before any system call is made. The flush calls also return success
 * without flushing when FlushToDisk is off, after the hook has been asked.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_write.h"
#include "platform/file_write_os.h"

namespace platform {

int OpenForWrite(const std::string& path, int flags, FileMode mode) {
  if (!WriteAllowed(WriteOp::kOpen, path)) return kNoFile;
  // kOpenReadWrite wins when both access flags are given.
  int native = O_CLOEXEC;
  native |= (flags & kOpenReadWrite) != 0 ? O_RDWR : O_WRONLY;
  if (flags & kOpenCreate) native |= O_CREAT;
  if (flags & kOpenExclusive) native |= O_EXCL;
  if (flags & kOpenTruncate) native |= O_TRUNC;
  return ::open(path.c_str(), native, static_cast<mode_t>(mode));
}

namespace {

// Writes every byte, at the file position (offset null) or from *offset on; a write that
// makes no progress counts as an I/O error rather than looping for ever.
bool WriteEvery(int fd, const void* data, size_t length, const uint64_t* offset) {
  // The hook is asked once per call, not once per partial write.
  if (!WriteAllowed(WriteOp::kWrite, "")) return false;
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
  if (!WriteAllowed(WriteOp::kTruncate, "")) return false;
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

bool ChangeMode(int fd, FileMode mode) {
  if (!WriteAllowed(WriteOp::kChangeMode, "")) return false;
  return ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

bool ChangeModeOf(const std::string& path, FileMode mode) {
  if (!WriteAllowed(WriteOp::kChangeMode, path)) return false;
  return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool SyncFile(int fd) {
  if (!WriteAllowed(WriteOp::kSync, "")) return false;
  // With flushes off, the hook has still been asked, so tests can make a flush fail.
  return !FlushToDisk() || ::fsync(fd) == 0;
}

bool SyncFolder(const std::string& folder) {
  if (!WriteAllowed(WriteOp::kSync, folder)) return false;
  if (!FlushToDisk()) return true;
  // An empty folder means the working folder; O_DIRECTORY makes the open fail when the path is not
  // a folder.
  int fd = ::open((folder.empty() ? "." : folder.c_str()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  // close may overwrite errno, so the fsync error is kept for the caller.
  const int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

bool SyncFileSystem(const std::string& path) {
  if (!WriteAllowed(WriteOp::kSync, path)) return false;
  if (!FlushToDisk()) return true;
  // Any file of the file system serves syncfs; O_NONBLOCK keeps the open from waiting on a special
  // file.
  int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const bool ok = ::syncfs(fd) == 0;
  const int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

bool RenameNative(const std::string& from, const std::string& to) {
  // The hook is given the target name, not the temporary source.
  if (!WriteAllowed(WriteOp::kRename, to)) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool LinkNative(const std::string& existing, const std::string& newName) {
  if (!WriteAllowed(WriteOp::kLink, newName)) return false;
  return ::link(existing.c_str(), newName.c_str()) == 0;
}

bool RemoveNative(const std::string& path) {
  if (!WriteAllowed(WriteOp::kRemove, path)) return false;
  return ::unlink(path.c_str()) == 0;
}

bool MakeDirNative(const std::string& path, FileMode mode) {
  if (!WriteAllowed(WriteOp::kMakeDir, path)) return false;
  return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

// Unlike the Windows version, this neither flushes nor asks the fault hook; a plain close.
bool CloseTempFile(int fd) { return ::close(fd) == 0; }

}  // namespace platform
