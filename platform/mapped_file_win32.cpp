/*
 * Maps a whole file read-only through a file-mapping object. Both the file and mapping handles are
 * closed before returning, and the open view alone keeps the data reachable until the destructor
 * unmaps it.
 */
#include "platform/mapped_file.h"

#include <windows.h>

#include <cerrno>

#include "platform/win32_text.h"

namespace platform {

MappedFile::~MappedFile() {
  if (m_data != nullptr) UnmapViewOfFile(m_data);
}

bool MappedFile::Open(const std::string& path) {
  HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FailWithLastError();
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(file, &info) != 0 || FailWithLastError();
  // Only folders are refused here.
  if (ok && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    errno = EINVAL;
    ok = false;
  }
  // The two 32-bit halves join: high 1 and low 16 give 4294967312 bytes.
  const uint64_t size =
      ok ? (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow : 0;
  m_size = static_cast<size_t>(size);
  if (ok && m_size > 0) {
    // Zero maximum size maps the whole file; an empty file cannot be mapped, so size 0 skips this.
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ok = mapping != nullptr || FailWithLastError();
    if (ok) {
      m_data = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
      ok = m_data != nullptr || FailWithLastError();
      CloseHandle(mapping);  // the view keeps the mapping
    }
    // The size is reset so View never pairs a size with a null pointer.
    if (!ok) m_size = 0;
  }
  // CloseHandle may touch errno; the failing step's error is kept.
  const int saved = errno;
  CloseHandle(file);
  errno = saved;
  return ok;
}

}  // namespace platform
