// Windows only, for the platform layer's own use: UTF-16 for the wide API, and errno values
// for Win32 errors, so callers see the same contract (false or -1 with errno set) as on POSIX.
//
// Native paths are UTF-8 byte strings on both systems (fs.h). A path that is not valid UTF-8
// was kept as raw GBK bytes by NativePath, and is read as code page 936: the game's own names
// are GBK, so that reading opens the file the bytes name.
#pragma once

#include <string>

#include <windows.h>

namespace platform {

std::wstring WidePath(const std::string& path);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf8FromWide(const std::wstring& text);
// UTF-16 from a given code page; false when the bytes are not valid in it.
bool WideFromCodePage(unsigned codePage, const std::string& bytes, std::wstring* out);
// UTF-16 to a code page; false when a character has no counterpart there (never for UTF-8).
bool CodePageFromWide(unsigned codePage, const std::wstring& text, std::string* out);
// errno for a Win32 error code.
int ErrnoFromWin32(DWORD error);
// Sets errno from GetLastError(); returns false, for "return FailWithLastError();".
bool FailWithLastError();
// A C runtime descriptor (with _open_osfhandle's flags) that owns h, a CreateFileW result. -1
// with errno set when h is INVALID_HANDLE_VALUE (from GetLastError) or no descriptor is left
// (EMFILE; h is closed).
int DescriptorOfHandle(HANDLE h, int flags);

}  // namespace platform
