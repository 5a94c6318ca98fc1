#include "platform/error_text.h"

#include <cerrno>
#include <cstring>

#include <windows.h>

#include "platform/encoding.h"

namespace platform {

namespace {

// The Win32 error an errno value of this layer stands for (win32_text.cpp maps the other
// way); 0 when there is none.
DWORD Win32ErrorOf(int code) {
  switch (code) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case ENOSYS:
      return ERROR_NOT_SUPPORTED;
    default:
      return 0;
  }
}

// The system's message for a Win32 error in the system's language (in any language when it
// has none there), as GBK on one line; empty when there is none.
std::string SystemMessageGbk(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                      FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  DWORD n = FormatMessageW(flags, nullptr, error, LANG_SYSTEM_DEFAULT,
                           reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0) {
    n = FormatMessageW(flags, nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  }
  if (n == 0 || text == nullptr) return "";
  std::wstring wide(text, n);
  LocalFree(text);
  while (!wide.empty() && (wide.back() == L' ' || wide.back() == L'\r' || wide.back() == L'\n')) {
    wide.pop_back();
  }
  const int size = WideCharToMultiByte(936, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                       0, nullptr, nullptr);
  std::string gbk(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(936, 0, wide.data(), static_cast<int>(wide.size()), gbk.data(), size,
                        nullptr, nullptr);
  }
  return gbk;
}

}  // namespace

// Errors reach here as errno values on both systems (the Win32 calls of this layer translate
// theirs), so the C runtime's texts serve.
std::string SystemErrorText(int code) {
  char buf[256];
  if (strerror_s(buf, sizeof buf, code) != 0 || buf[0] == '\0' ||
      strncmp(buf, "Unknown error", 13) == 0) {
    return "";
  }
  return std::string(buf) + "\r\n";
}

// The C runtime's texts are English whatever the player's language: the system's own message
// for the Win32 error behind the errno value is the one the player can read.
std::string SystemErrorTextGbk(int code) {
  const DWORD error = Win32ErrorOf(code);
  if (error != 0) {
    const std::string text = SystemMessageGbk(error);
    if (!text.empty()) return text + "\r\n";
  }
  return LocaleTextToGbk(SystemErrorText(code));
}

}  // namespace platform
