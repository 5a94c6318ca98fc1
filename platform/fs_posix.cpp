/*
 * POSIX versions of the modification-time, execute-bit and fopen helpers; each passes the program
 * path through NativePath before the system call.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/file_write.h"

namespace platform {

bool SetFileModifiedTime(const std::string& path, time_t t) {
  timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time unchanged, so only the modification time is set.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = t;
  times[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, NativePath(path).c_str(), times, 0) == 0;
}

bool MakeExecutable(FileHandle fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  // Permission, setuid, setgid and sticky bits are kept: 0644 gives 0444 >> 2 = 0111, so 0755.
  mode_t mode = st.st_mode & 07777;
  mode |= (mode & 0444) >> 2;  // r -> x for each of user, group, others
  return ChangeMode(fd, mode);
}

FILE* OpenFile(const std::string& path, const char* mode) {
  std::string m = std::string(mode) + "e";
  return ::fopen(NativePath(path).c_str(), m.c_str());
}

}  // namespace platform
