#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <fcntl.h>
#include <algorithm>
#include <cerrno>

#include "platform/file_write.h"
#include "platform/file_write_os.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

HANDLE OsHandle(FileHandle fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

DWORD Disposition(int flags) {
  const bool create = (flags & kOpenCreate) != 0;
  const bool truncate = (flags & kOpenTruncate) != 0;
  if (create && (flags & kOpenExclusive) != 0) return CREATE_NEW;
  if (create) return truncate ? CREATE_ALWAYS : OPEN_ALWAYS;
  return truncate ? TRUNCATE_EXISTING : OPEN_EXISTING;
}

// The whole buffer, at the file position (offset null) or from *offset on. A positioned write
// moves the file position on Windows; no caller mixes the two kinds on one file.
bool WriteEvery(FileHandle fd, const void* data, size_t length, const uint64_t* offset) {
  if (!WriteAllowed(WriteOp::kWrite, "")) return false;
  HANDLE h = OsHandle(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  size_t done = 0;
  while (done < length) {
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(length - done, 1u << 30));
    OVERLAPPED at{};
    if (offset != nullptr) {
      const uint64_t where = *offset + done;
      at.Offset = static_cast<DWORD>(where);
      at.OffsetHigh = static_cast<DWORD>(where >> 32);
    }
    DWORD written = 0;
    if (!WriteFile(h, static_cast<const char*>(data) + done, piece, &written,
                   offset != nullptr ? &at : nullptr)) {
      return FailWithLastError();
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace

FileHandle OpenForWrite(const std::string& path, int flags, FileMode mode) {
  if (!WriteAllowed(WriteOp::kOpen, path)) return kNoFile;
  const DWORD access = (flags & kOpenReadWrite) != 0 ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
  // Shared for deletion too, so renaming over or removing a file that is open here works as it
  // does on POSIX; not inherited by programs this process starts.
  const DWORD attributes = (mode & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE h = CreateFileW(WidePath(path).c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         Disposition(flags), attributes, nullptr);
  return DescriptorOfHandle(h, _O_BINARY | ((flags & kOpenReadWrite) != 0 ? _O_RDWR : _O_WRONLY));
}

bool WriteAll(FileHandle fd, const void* data, size_t length) {
  return WriteEvery(fd, data, length, nullptr);
}

bool WriteAllAt(FileHandle fd, uint64_t offset, const void* data, size_t length) {
  return WriteEvery(fd, data, length, &offset);
}

bool TruncateTo(FileHandle fd, uint64_t size) {
  if (!WriteAllowed(WriteOp::kTruncate, "")) return false;
  const errno_t e = _chsize_s(fd, static_cast<long long>(size));
  if (e != 0) errno = e;
  return e == 0;
}

// Windows keeps one permission bit, "read-only". A file being written is writable, so there is
// nothing to set on an open file.
bool ChangeMode(FileHandle, FileMode) { return WriteAllowed(WriteOp::kChangeMode, ""); }

bool ChangeModeOf(const std::string& path, FileMode mode) {
  if (!WriteAllowed(WriteOp::kChangeMode, path)) return false;
  return _wchmod(WidePath(path).c_str(), (mode & 0200) != 0 ? _S_IREAD | _S_IWRITE : _S_IREAD) == 0;
}

bool SyncFile(FileHandle fd) {
  if (!WriteAllowed(WriteOp::kSync, "")) return false;
  if (!FlushToDisk()) return true;
  return FlushFileBuffers(OsHandle(fd)) != 0 || FailWithLastError();
}

// Renames are made with write-through and temporary files are flushed as they are closed:
// nothing is left for a folder flush. Flushing a whole volume needs administrator rights.
bool SyncFolder(const std::string& folder) { return WriteAllowed(WriteOp::kSync, folder); }

bool SyncFileSystem(const std::string& path) { return WriteAllowed(WriteOp::kSync, path); }

bool RenameNative(const std::string& from, const std::string& to) {
  if (!WriteAllowed(WriteOp::kRename, to)) return false;
  const std::wstring wideFrom = WidePath(from), wideTo = WidePath(to);
  constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), kFlags)) return true;
  const DWORD error = GetLastError();
  if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return FailWithLastError();
  // A running program's file cannot be replaced or removed, but it can be renamed: it moves
  // aside under a temporary name, which a later clean-up removes once the program has ended.
  const std::wstring aside = WidePath(NewTempName(FolderOf(to)));
  if (!MoveFileExW(wideTo.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
    errno = ErrnoFromWin32(error);
    return false;
  }
  if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), kFlags)) {
    DeleteFileW(aside.c_str());  // fails while the program runs; the clean-up takes it later
    return true;
  }
  const int failed = ErrnoFromWin32(GetLastError());
  MoveFileExW(aside.c_str(), wideTo.c_str(), MOVEFILE_WRITE_THROUGH);  // the old file back
  errno = failed;
  return false;
}

bool LinkNative(const std::string& existing, const std::string& newName) {
  if (!WriteAllowed(WriteOp::kLink, newName)) return false;
  return CreateHardLinkW(WidePath(newName).c_str(), WidePath(existing).c_str(), nullptr) != 0 ||
         FailWithLastError();
}

bool RemoveNative(const std::string& path) {
  if (!WriteAllowed(WriteOp::kRemove, path)) return false;
  const std::wstring wide = WidePath(path);
  if (DeleteFileW(wide.c_str())) return true;
  const DWORD error = GetLastError();
  // unlink() removes a read-only file too; Windows wants the attribute cleared first.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) &&
      DeleteFileW(wide.c_str())) {
    return true;
  }
  errno = ErrnoFromWin32(error);
  return false;
}

bool MakeDirNative(const std::string& path, FileMode) {
  if (!WriteAllowed(WriteOp::kMakeDir, path)) return false;
  return CreateDirectoryW(WidePath(path).c_str(), nullptr) != 0 || FailWithLastError();
}

bool CloseTempFile(FileHandle fd) {
  bool ok = !FlushToDisk() || FlushFileBuffers(OsHandle(fd)) != 0 || FailWithLastError();
  const int error = errno;
  if (_close(fd) != 0) return false;
  errno = error;
  return ok;
}

}  // namespace platform
