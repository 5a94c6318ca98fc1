#include "platform/fs.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/encoding.h"
#include "platform/file_write.h"

namespace platform {

std::string NativePath(const std::string& path) {
  std::string out = path;
  bool ascii = true;
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (c >= 0x80) ascii = false;
    if (c >= 0x81 && c <= 0xFE && i + 1 < out.size() && out[i + 1] != '\0') {
      ++i;  // a double-byte character: its second byte is never a separator
    } else if (c == '\\') {
      out[i] = '/';
    }
  }
  if (ascii) return out;  // the same in GBK and UTF-8: no conversion needed
  std::string utf8;
  if (GbkToUtf8(out, &utf8)) return utf8;
  return out;
}

namespace {
bool StatOf(const std::string& path, struct stat* st) {
  return ::stat(NativePath(path).c_str(), st) == 0;
}
}  // namespace

bool PathExists(const std::string& path) {
  struct stat st;
  return StatOf(path, &st);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return StatOf(path, &st) && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return StatOf(path, &st) && S_ISREG(st.st_mode);
}

bool MakeDirectory(const std::string& path) { return MakeDirNative(NativePath(path)); }

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(NativePath(a).c_str(), &sa) != 0 || stat(NativePath(b).c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool RemoveFile(const std::string& path) { return RemoveNative(NativePath(path)); }

bool RenameFile(const std::string& from, const std::string& to) {
  return RenameNative(NativePath(from), NativePath(to));
}

bool CopyFileReplacing(const std::string& from, const std::string& to) {
  int in = ::open(NativePath(from).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (fstat(in, &st) != 0) {
    ::close(in);
    return false;
  }
  // Write a temporary file beside the target and rename it over, so a reader of the target
  // sees the old or the new file, never half of one.
  const std::string target = NativePath(to);
  const std::string folder = FolderOf(target);
  RemoveStaleTempFiles(folder);
  TempFile temp;
  bool ok = temp.Create(folder, st.st_mode & 07777);
  char buf[65536];
  while (ok) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = WriteAll(temp.fd(), buf, static_cast<size_t>(n));
  }
  int e = errno;
  ::close(in);
  ok = ok && temp.RenameTo(target);
  if (!ok) {
    e = errno;
    temp.Discard();
  }
  errno = e;
  return ok;
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  if (!StatOf(path, &st) || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

time_t FileModifiedTime(const std::string& path) {
  struct stat st;
  if (!StatOf(path, &st)) return -1;
  return st.st_mtime;
}

bool SetFileModifiedTime(const std::string& path, time_t t) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = t;
  times[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, NativePath(path).c_str(), times, 0) == 0;
}

bool MakeExecutable(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  mode |= (mode & 0444) >> 2;  // r -> x for each of user, group, others
  return ChangeMode(fd, mode);
}

FILE* OpenFile(const std::string& path, const char* mode) {
  std::string m = std::string(mode) + "e";
  return ::fopen(NativePath(path).c_str(), m.c_str());
}

namespace {

// The whole file behind fd, whose size st gave; a file that shrank meanwhile fails with EIO.
bool ReadOpenFile(int fd, const struct stat& st, size_t maxBytes, std::string* bytes) {
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxBytes) {
    errno = EFBIG;
    return false;
  }
  bytes->resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string* bytes) {
  bytes->clear();
  // O_NONBLOCK: an open of a FIFO with no writer would otherwise wait for one for ever.
  const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && ReadOpenFile(fd, st, maxBytes, bytes);
  const int error = errno;
  ::close(fd);
  if (!ok) {
    bytes->clear();
    errno = error;
  }
  return ok;
}

}  // namespace platform
