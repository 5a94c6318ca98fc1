/*
 * Converts between byte strings and UTF-16 for Win32 calls, and maps Win32 errors to errno values.
 * Both conversion directions are strict: they fail rather than substitute characters. Each calls
 * the API twice, first to size the buffer and then to fill it. WidePath tries UTF-8, then code
 * page 936, then a lenient 936 decode. DescriptorOfHandle wraps a HANDLE in a C runtime descriptor
 * and reports failure through errno.
 */
#include "platform/win32_text.h"

#include <io.h>

#include <cerrno>

namespace platform {

bool WideFromCodePage(unsigned codePage, const std::string& bytes, std::wstring* out) {
  out->clear();
  // Empty input is handled here because a zero length would make the sizing call return 0, which
  // counts as failure below.
  if (bytes.empty()) return true;
  // MB_ERR_INVALID_CHARS makes an invalid byte sequence fail the call, so false means the bytes
  // are not valid text in that code page.
  const int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(),
                                    static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return false;
  out->resize(static_cast<size_t>(n));
  return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(),
                             static_cast<int>(bytes.size()), out->data(), n) == n;
}

bool CodePageFromWide(unsigned codePage, const std::wstring& text, std::string* out) {
  out->clear();
  if (text.empty()) return true;
  const bool utf8 = codePage == CP_UTF8;
  // Only the UTF code pages refuse the "used default char" out-parameter.
  BOOL usedDefault = FALSE;
  // WC_NO_BEST_FIT_CHARS stops an unmappable character from turning into a look-alike; the default
  // char is used instead, and usedDefault reports the loss.
  BOOL* lossy = utf8 ? nullptr : &usedDefault;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int n = WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, lossy);
  // Checked already after sizing, so a lossy conversion fails before any output is written.
  if (n <= 0 || usedDefault) return false;
  out->resize(static_cast<size_t>(n));
  return WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()),
                             out->data(), n, nullptr, lossy) == n &&
         !usedDefault;
}

std::wstring WidePath(const std::string& path) {
  std::wstring wide;
  if (WideFromCodePage(CP_UTF8, path, &wide)) return wide;
  // Text that is not valid UTF-8 is read as code page 936 (GBK).
  if (WideFromCodePage(936, path, &wide)) return wide;
  // Neither: let the system make what it can of it; the file will not be found.
  const int n = MultiByteToWideChar(936, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  wide.resize(static_cast<size_t>(n > 0 ? n : 0));
  if (n > 0)
    MultiByteToWideChar(936, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
  return wide;
}

std::string Utf8FromWide(const std::wstring& text) {
  std::string out;
  CodePageFromWide(CP_UTF8, text, &out);
  return out;
}

// Codes not listed fall back to EIO, so callers always get a nonzero errno for a failure code.
int ErrnoFromWin32(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_MOD_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      return ENOEXEC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_NOT_SUPPORTED:
      return ENOSYS;
    default:
      return EIO;
  }
}

// Returns false so that a failing call can end with return FailWithLastError().
bool FailWithLastError() {
  errno = ErrnoFromWin32(GetLastError());
  return false;
}

int DescriptorOfHandle(HANDLE h, int flags) {
  if (h == INVALID_HANDLE_VALUE) {
    // GetLastError is read before any other call can overwrite it.
    FailWithLastError();
    return -1;
  }
  // On success the descriptor owns h, and closing it with _close closes the handle too.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
  if (fd < 0) {
    // On failure h is closed here, so the caller never closes the handle, whatever the outcome.
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

}  // namespace platform
