/*
 * Maps a whole regular file read-only with mmap and closes the descriptor right after, since the
 * mapping outlives it; the destructor unmaps.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

MappedFile::~MappedFile() {
  if (m_data != nullptr) munmap(m_data, m_size);
}

bool MappedFile::Open(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // A failed fstat sets errno; EINVAL fills in only while errno is still 0.
  if (!ok && errno == 0) errno = EINVAL;
  m_size = ok ? static_cast<size_t>(st.st_size) : 0;
  // mmap refuses a zero length, so an empty file stays unmapped and View is empty.
  if (ok && m_size > 0) {
    void* data = mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ok = data != MAP_FAILED;
    m_data = ok ? static_cast<char*>(data) : nullptr;
    if (!ok) m_size = 0;
  }
  // close may change errno; the failing step's error is kept for the caller.
  const int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

}  // namespace platform
