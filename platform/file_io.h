// Reading files and asking about them: the read-side counterpart of file_write.h, for the
// layers above, which include no OS header. Paths are native paths (platform::NativePath
// already applied). Failures return false or -1 with errno set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

struct FileInfo {
  bool isDirectory = false;
  bool isRegular = false;
  bool isLink = false;  // only from LinkInfoOf: the name itself is a symbolic link
  uint64_t size = 0;
  FileMode mode = 0;  // permission bits
  time_t modified = 0;
  // Identity of the file: equal pairs name the same file (device and inode, or volume and
  // file index on Windows).
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t links = 1;  // names the file has; 0 once the last was removed while it is open
};

// stat(): links followed.
bool InfoOf(const std::string& path, FileInfo* info);
// lstat(): a symbolic link is described as itself.
bool LinkInfoOf(const std::string& path, FileInfo* info);
bool InfoOfOpen(FileHandle file, FileInfo* info);

// Opens an existing file for reading; kNoFile on failure.
FileHandle OpenForRead(const std::string& path);
// The same, but an open that would wait (a FIFO without a writer) returns at once; for files
// whose kind is checked only once they are open.
FileHandle OpenForReadNoWait(const std::string& path);
// Reads at offset without moving the file position: bytes read, fewer than length only at the
// end of the file, -1 on an error. EINTR and short reads are continued.
int64_t ReadAt(FileHandle file, uint64_t offset, void* buffer, size_t length);
// Reads at the file position: bytes read (0 at the end), -1 on an error.
int64_t ReadSome(FileHandle file, void* buffer, size_t length);
// Length of an open file, -1 on an error.
int64_t LengthOf(FileHandle file);
// Opens for reading and writing, creating the file when create is set, never truncating. For
// the download engine's own files: unlike OpenForWrite this is no operation of the write seam.
FileHandle OpenForUpdate(const std::string& path, bool create);
// Writes the whole buffer at offset (without moving the file position on POSIX) / at the
// file position; EINTR and short writes are continued. Not operations of the write seam.
bool WriteAt(FileHandle file, uint64_t offset, const void* data, size_t length);
// Bytes written at the file position (at least 1 unless length is 0), -1 on an error.
int64_t WriteSome(FileHandle file, const void* data, size_t length);
// truncate(): cuts or extends the file at path to length.
bool TruncateFile(const std::string& path, uint64_t length);
// Flushes the data of the file at path to the disk (fdatasync).
bool FlushFileData(const std::string& path);

// A small named value kept with a file that goes with the file and changes nothing in it: an
// extended attribute (name as given) on POSIX. On Windows, where alternate data streams do not
// survive every copy and wine keeps none, it is a file beside it, "PATH.~tag-LAST" (LAST: the
// name after its last "."), written whole by a rename and holding the identity (volume and
// file index) of the file it belongs to; a tag whose file is not that one anymore (removed and
// made anew) reads as missing.
bool SetFileTag(const std::string& path, const std::string& name, const std::string& value);
// False when there is none or it cannot be read; at most maxSize bytes are read.
bool GetFileTag(const std::string& path, const std::string& name, size_t maxSize,
                std::string* value);
bool RemoveFileTag(const std::string& path, const std::string& name);

// Moves the file position; false on an error.
bool SeekTo(FileHandle file, uint64_t offset);
// fopen() of a native path, not inherited by programs this process starts.
FILE* OpenNativeFile(const std::string& path, const char* mode);
// Whether an existing file could be opened for writing, as overwriting it needs: false for a
// running program on Windows, a folder, a file of another owner. Nothing is changed, and the
// write fault seam is not consulted (nothing is written).
bool CanOpenForWriting(const std::string& path);

// access(): whether the file exists and this process may read it / write it. On Windows
// "writable" means the read-only attribute is not set.
bool IsReadable(const std::string& path);
bool IsWritable(const std::string& path);

// Takes an exclusive lock on an open file without waiting: false (errno EWOULDBLOCK) when another
// open file description holds it. The lock goes with the last close, however the process ends.
bool TryLockFile(FileHandle file);
// close(); false when it reports an error (written data that did not reach the file).
bool CloseFile(FileHandle file);

// The names in a folder ("" is the working folder), without "." and "..". False when it
// cannot be read.
bool ListFolder(const std::string& folder, std::vector<std::string>* names);
// The absolute path with links resolved, empty when it cannot be resolved.
std::string ResolvedPath(const std::string& path);
// chdir().
bool ChangeDirectory(const std::string& path);

// Creates a new file (never an existing one: EEXIST) that only this user can open, for a
// secret: mode 0600 on POSIX whatever the umask, a protected access list granting the owner
// alone on Windows. A symbolic link at path is refused.
FileHandle CreatePrivateFile(const std::string& path);
// Whether an open file is closed to other users: no group or other bits on POSIX (*mode gets
// the permission bits for the message); on Windows, its access list grants nobody but the
// owner, the system and administrators (*mode is 0600 or 0644 accordingly).
bool IsPrivateFile(FileHandle file, FileMode* mode);

// Whether the standard output is a terminal (a console on Windows).
bool StdoutIsTerminal();

}  // namespace platform
