/*
 * Converts between UTF-8 and BSTR with the Win32 code page calls, each in two passes: one to
 * measure, one to fill.
 */
#include "ui/win32/web_text_win32.h"

std::string Utf8FromBstr(const BSTR text) {
  if (text == nullptr) return std::string();
  // SysStringLen gives the length without the terminator, so embedded nulls are kept and none is
  // converted.
  const int length = static_cast<int>(SysStringLen(text));
  if (length == 0) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

BSTR BstrFromUtf8(const std::string& utf8) {
  // An empty input gives an empty BSTR rather than nullptr, which callers read as out of memory.
  if (utf8.empty()) return SysAllocStringLen(L"", 0);
  const int length = static_cast<int>(utf8.size());
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (size <= 0) return nullptr;
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(size));
  if (out == nullptr) return nullptr;
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out, size);
  return out;
}
