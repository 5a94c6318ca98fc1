#include "platform/fs.h"

#include <cerrno>
#include <string>

#include "platform/encoding.h"
#include "platform/file_io.h"
#include "platform/file_write.h"

namespace platform {

std::string NativePath(const std::string& path) {
  std::string out = path;
  bool ascii = true;
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (c >= 0x80) ascii = false;
    if (c >= 0x81 && c <= 0xFE && i + 1 < out.size() && out[i + 1] != '\0') {
      ++i;  // a double-byte character: its second byte is never a separator
    } else if (c == '\\') {
      out[i] = '/';
    }
  }
  if (ascii) return out;  // the same in GBK and UTF-8: no conversion needed
  std::string utf8;
  if (GbkToUtf8(out, &utf8)) return utf8;
  return out;
}

namespace {
bool StatOf(const std::string& path, FileInfo* info) { return InfoOf(NativePath(path), info); }
}  // namespace

bool PathExists(const std::string& path) {
  FileInfo st;
  return StatOf(path, &st);
}

bool IsDirectory(const std::string& path) {
  FileInfo st;
  return StatOf(path, &st) && st.isDirectory;
}

bool IsRegularFile(const std::string& path) {
  FileInfo st;
  return StatOf(path, &st) && st.isRegular;
}

bool MakeDirectory(const std::string& path) { return MakeDirNative(NativePath(path)); }

bool SameFile(const std::string& a, const std::string& b) {
  FileInfo sa, sb;
  if (!StatOf(a, &sa) || !StatOf(b, &sb)) return false;
  return sa.device == sb.device && sa.inode == sb.inode;
}

bool RemoveFile(const std::string& path) { return RemoveNative(NativePath(path)); }

bool RenameFile(const std::string& from, const std::string& to) {
  return RenameNative(NativePath(from), NativePath(to));
}

bool CopyFileReplacing(const std::string& from, const std::string& to) {
  FileHandle in = OpenForRead(NativePath(from));
  if (in == kNoFile) return false;
  FileInfo st;
  if (!InfoOfOpen(in, &st)) {
    CloseFile(in);
    return false;
  }
  // Write a temporary file beside the target and rename it over, so a reader of the target
  // sees the old or the new file, never half of one.
  const std::string target = NativePath(to);
  const std::string folder = FolderOf(target);
  RemoveStaleTempFiles(folder);
  TempFile temp;
  bool ok = temp.Create(folder, st.mode);
  char buf[65536];
  while (ok) {
    const int64_t n = ReadSome(in, buf, sizeof buf);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = WriteAll(temp.fd(), buf, static_cast<size_t>(n));
  }
  int e = errno;
  CloseFile(in);
  ok = ok && temp.RenameTo(target);
  if (!ok) {
    e = errno;
    temp.Discard();
  }
  errno = e;
  return ok;
}

int64_t FileSize(const std::string& path) {
  FileInfo st;
  if (!StatOf(path, &st) || !st.isRegular) return -1;
  return static_cast<int64_t>(st.size);
}

time_t FileModifiedTime(const std::string& path) {
  FileInfo st;
  if (!StatOf(path, &st)) return -1;
  return st.modified;
}

namespace {

// The whole file behind file, whose information info gave; a file that shrank meanwhile fails
// with EIO.
bool ReadOpenFile(FileHandle file, const FileInfo& info, size_t maxBytes, std::string* bytes) {
  if (!info.isRegular) {
    errno = info.isDirectory ? EISDIR : EINVAL;
    return false;
  }
  if (info.size > maxBytes) {
    errno = EFBIG;
    return false;
  }
  bytes->resize(static_cast<size_t>(info.size));
  size_t done = 0;
  while (done < bytes->size()) {
    const int64_t n = ReadSome(file, bytes->data() + done, bytes->size() - done);
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string* bytes) {
  bytes->clear();
  // A FIFO with no writer would otherwise hold the open for ever.
  const FileHandle file = OpenForReadNoWait(NativePath(path));
  if (file == kNoFile) return false;
  FileInfo info;
  const bool ok = InfoOfOpen(file, &info) && ReadOpenFile(file, info, maxBytes, bytes);
  const int error = errno;
  CloseFile(file);
  if (!ok) {
    bytes->clear();
    errno = error;
  }
  return ok;
}

}  // namespace platform
