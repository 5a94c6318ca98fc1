// File system access for program paths.
//
// A program path is a GBK byte string in which both "\" and "/" separate folders: names from
// the manifest, the archives and the configuration may use either. NativePath turns it into the
// name the file system sees: separators become "/" (a "\" that is the second byte of a double-byte
// character is not a separator) and the text is converted to UTF-8 when it is valid GBK; otherwise
// its bytes are kept.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/types.h"

namespace platform {

std::string NativePath(const std::string& path);

bool PathExists(const std::string& path);  // file, folder or anything else
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
bool MakeDirectory(const std::string& path);  // one level; false (errno set) when it fails
bool RemoveFile(const std::string& path);
// Both paths exist and, links followed, are the same file.
bool SameFile(const std::string& a, const std::string& b);
// Replaces an existing target atomically.
bool RenameFile(const std::string& from, const std::string& to);
bool CopyFileReplacing(const std::string& from, const std::string& to);
// Size of a regular file, -1 when it cannot be read.
int64_t FileSize(const std::string& path);
// Modification time, -1 when it cannot be read.
time_t FileModifiedTime(const std::string& path);
bool SetFileModifiedTime(const std::string& path, time_t t);
// Gives an open file the execute bits its read bits have (as chmod +x under the umask does).
// Windows has no execute bits: there it succeeds without a change.
bool MakeExecutable(FileHandle fd);
// fopen of the native path; mode as for fopen, "e" (close on exec) is always added. On Windows
// the file is opened by its wide name and is not inherited.
FILE* OpenFile(const std::string& path, const char* mode);
// Reads a whole regular file of at most maxBytes into bytes. Opening never waits (a FIFO or a
// device at path is refused, not waited on); anything but a regular file fails with EISDIR
// (a folder) or EINVAL, one larger than maxBytes with EFBIG, without reading it.
bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string* bytes);

}  // namespace platform
