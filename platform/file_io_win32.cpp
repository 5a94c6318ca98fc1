#include "platform/file_io.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "platform/win32_text.h"

namespace platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE OsHandle(FileHandle fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Where a positioned read or write starts.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// What one ReadFile or WriteFile moves of what is left: at most 1 GiB (the calls count in DWORD).
DWORD Piece(size_t left) { return static_cast<DWORD>(std::min<size_t>(left, 1u << 30)); }

time_t TimeFromFileTime(const FILETIME& ft) {
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // 100 ns ticks since 1601-01-01; 11644473600 seconds lie between that and 1970.
  return static_cast<time_t>(ticks / 10000000ULL) - static_cast<time_t>(11644473600LL);
}

void Fill(const BY_HANDLE_FILE_INFORMATION& fi, FileInfo* info) {
  const DWORD a = fi.dwFileAttributes;
  info->isDirectory = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info->isLink = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  info->isRegular = !info->isDirectory && !info->isLink;
  info->size = (static_cast<uint64_t>(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow;
  // Read for everyone, write unless read-only; folders are searchable.
  info->mode = (a & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  if (info->isDirectory) info->mode |= 0111;
  info->modified = TimeFromFileTime(fi.ftLastWriteTime);
  info->device = fi.dwVolumeSerialNumber;
  info->inode = (static_cast<uint64_t>(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow;
  info->links = fi.nNumberOfLinks;
}

bool InfoByName(const std::string& path, DWORD extraFlags, FileInfo* info) {
  // No access rights asked: this works on files that are open elsewhere and on folders.
  HANDLE h = CreateFileW(WidePath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | extraFlags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FailWithLastError();
  BY_HANDLE_FILE_INFORMATION fi;
  const bool ok = GetFileInformationByHandle(h, &fi) != 0 || FailWithLastError();
  CloseHandle(h);
  if (ok) Fill(fi, info);
  return ok;
}

}  // namespace

bool InfoOf(const std::string& path, FileInfo* info) {
  if (!InfoByName(path, 0, info)) return false;
  info->isLink = false;  // links followed: what is described is the target
  info->isRegular = !info->isDirectory;
  return true;
}

bool LinkInfoOf(const std::string& path, FileInfo* info) {
  return InfoByName(path, FILE_FLAG_OPEN_REPARSE_POINT, info);
}

bool InfoOfOpen(FileHandle file, FileInfo* info) {
  BY_HANDLE_FILE_INFORMATION fi;
  if (!GetFileInformationByHandle(OsHandle(file), &fi)) return FailWithLastError();
  Fill(fi, info);
  info->isLink = false;
  info->isRegular = !info->isDirectory;
  return true;
}

FileHandle OpenForRead(const std::string& path) {
  HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  return DescriptorOfHandle(h, _O_RDONLY | _O_BINARY);
}

// No open of a file waits on Windows: pipes do not live among files.
FileHandle OpenForReadNoWait(const std::string& path) { return OpenForRead(path); }

// A positioned read moves the file position on Windows; no caller mixes the two kinds of read
// on one file.
int64_t ReadAt(FileHandle file, uint64_t offset, void* buffer, size_t length) {
  HANDLE h = OsHandle(file);
  size_t done = 0;
  while (done < length) {
    OVERLAPPED at = At(offset + done);
    DWORD got = 0;
    if (!ReadFile(h, static_cast<char*>(buffer) + done, Piece(length - done), &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      FailWithLastError();
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

int64_t ReadSome(FileHandle file, void* buffer, size_t length) {
  return _read(file, buffer, Piece(length));
}

int64_t LengthOf(FileHandle file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(OsHandle(file), &size)) {
    FailWithLastError();
    return -1;
  }
  return size.QuadPart;
}

FileHandle OpenForUpdate(const std::string& path, bool create) {
  HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                         create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return DescriptorOfHandle(h, _O_RDWR | _O_BINARY);
}

// A positioned write moves the file position on Windows; no caller mixes the two kinds of
// write on one file.
bool WriteAt(FileHandle file, uint64_t offset, const void* data, size_t length) {
  HANDLE h = OsHandle(file);
  size_t done = 0;
  while (done < length) {
    OVERLAPPED at = At(offset + done);
    DWORD written = 0;
    if (!WriteFile(h, static_cast<const char*>(data) + done, Piece(length - done), &written, &at)) {
      return FailWithLastError();
    }
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    done += written;
  }
  return true;
}

int64_t WriteSome(FileHandle file, const void* data, size_t length) {
  DWORD written = 0;
  if (!WriteFile(OsHandle(file), data, Piece(length), &written, nullptr)) {
    FailWithLastError();
    return -1;
  }
  return written;
}

bool TruncateFile(const std::string& path, uint64_t length) {
  const FileHandle fd = OpenForUpdate(path, false);
  if (fd == kNoFile) return false;
  const errno_t e = _chsize_s(fd, static_cast<long long>(length));
  _close(fd);
  if (e != 0) errno = e;
  return e == 0;
}

bool FlushFileData(const std::string& path) {
  // FlushFileBuffers needs a handle with write access.
  HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FailWithLastError();
  const bool ok = FlushFileBuffers(h) != 0 || FailWithLastError();
  CloseHandle(h);
  return ok;
}

bool SeekTo(FileHandle file, uint64_t offset) {
  return _lseeki64(file, static_cast<long long>(offset), SEEK_SET) ==
         static_cast<long long>(offset);
}

FILE* OpenNativeFile(const std::string& path, const char* mode) {
  std::wstring wideMode;
  for (const char* p = mode; *p != '\0'; ++p) wideMode.push_back(static_cast<wchar_t>(*p));
  wideMode += L"N";  // not inherited, the counterpart of "e"
  return _wfopen(WidePath(path).c_str(), wideMode.c_str());
}

bool CanOpenForWriting(const std::string& path) {
  // A running executable is open without sharing for writing: this fails for it.
  HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FailWithLastError();
  CloseHandle(h);
  return true;
}

bool IsReadable(const std::string& path) { return _waccess(WidePath(path).c_str(), 4) == 0; }

bool IsWritable(const std::string& path) { return _waccess(WidePath(path).c_str(), 2) == 0; }

bool TryLockFile(FileHandle file) {
  // The whole range a file can have; released by the system when the handle closes.
  OVERLAPPED at{};
  if (LockFileEx(OsHandle(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                 MAXDWORD, &at)) {
    return true;
  }
  const DWORD error = GetLastError();
  errno = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EWOULDBLOCK
                                                                     : ErrnoFromWin32(error);
  return false;
}

bool CloseFile(FileHandle file) { return _close(file) == 0; }

bool ListFolder(const std::string& folder, std::vector<std::string>* names) {
  names->clear();
  std::string pattern = folder;
  if (!pattern.empty() && pattern.back() != '/' && pattern.back() != '\\') pattern += '/';
  pattern += '*';
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(WidePath(pattern).c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::string name = Utf8FromWide(data.cFileName);
    if (name != "." && name != "..") names->push_back(name);
  } while (FindNextFileW(h, &data));
  FindClose(h);
  return true;
}

std::string ResolvedPath(const std::string& path) {
  HANDLE h = CreateFileW(WidePath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  wchar_t buffer[32768];
  const DWORD n = GetFinalPathNameByHandleW(h, buffer, 32768, FILE_NAME_NORMALIZED);
  CloseHandle(h);
  if (n == 0 || n >= 32768) return "";
  std::wstring wide(buffer, n);
  // "\\?\C:\..." for a drive path; the prefix is not part of the name a user knows.
  if (wide.compare(0, 4, L"\\\\?\\") == 0 && wide.size() > 6 && wide[5] == L':') wide.erase(0, 4);
  std::replace(wide.begin(), wide.end(), L'\\', L'/');
  return Utf8FromWide(wide);
}

bool ChangeDirectory(const std::string& path) {
  return SetCurrentDirectoryW(WidePath(path).c_str()) != 0 || FailWithLastError();
}

bool StdoutIsTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace platform
