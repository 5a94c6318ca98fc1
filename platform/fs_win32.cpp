/*
 * Windows versions of the same helpers. Paths go through NativePath and then WidePath before each
 * wide-character call.
 */
#include "platform/fs.h"

#include <windows.h>

#include "platform/file_io.h"
#include "platform/win32_text.h"

namespace platform {

bool SetFileModifiedTime(const std::string& path, time_t t) {
  // Backup semantics let a folder handle be opened as well as a file.
  HANDLE h = CreateFileW(WidePath(NativePath(path)).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FailWithLastError();
  // FILETIME counts 100-nanosecond ticks from 1601, 11644473600 seconds before 1970; t = 0 gives
  // 116444736000000000.
  const uint64_t ticks = (static_cast<uint64_t>(t) + 11644473600ULL) * 10000000ULL;
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // The null creation and access times are left unchanged.
  const bool ok = SetFileTime(h, nullptr, nullptr, &ft) != 0 || FailWithLastError();
  CloseHandle(h);
  return ok;
}

// Whether a file can run is decided by its name on Windows.
bool MakeExecutable(FileHandle) { return true; }

FILE* OpenFile(const std::string& path, const char* mode) {
  return OpenNativeFile(NativePath(path), mode);
}

}  // namespace platform
