// File tags on Windows: a file beside the tagged one, bound to it by its identity.
#include <cerrno>
#include <cstdio>

#include "platform/file_io.h"
#include "platform/file_write.h"

namespace platform {

namespace {

constexpr char kMagic[] = "quillon-tag 1";

std::string TagPath(const std::string& path, const std::string& name) {
  const size_t dot = name.rfind('.');
  return path + ".~tag-" + (dot == std::string::npos ? name : name.substr(dot + 1));
}

// The first line of a tag: what makes this file the one it belongs to.
bool IdentityLine(const std::string& path, std::string* line) {
  FileInfo info;
  if (!InfoOf(path, &info) || !info.isRegular) return false;
  *line = std::string(kMagic) + " " + std::to_string(info.device) + " " +
          std::to_string(info.inode) + "\n";
  return true;
}

bool ReadSmallFile(const std::string& path, size_t maxSize, std::string* bytes) {
  FILE* f = OpenNativeFile(path, "rb");
  if (f == nullptr) return false;
  bytes->resize(maxSize + 1);
  const size_t n = fread(bytes->data(), 1, bytes->size(), f);
  const bool ok = !ferror(f);
  fclose(f);
  bytes->resize(n);
  return ok;
}

}  // namespace

bool SetFileTag(const std::string& path, const std::string& name, const std::string& value) {
  std::string identity;
  if (!IdentityLine(path, &identity)) return false;
  return ReplaceFileContents(TagPath(path, name), identity + value);
}

bool GetFileTag(const std::string& path, const std::string& name, size_t maxSize,
                std::string* value) {
  std::string identity, bytes;
  if (!IdentityLine(path, &identity)) return false;
  if (!ReadSmallFile(TagPath(path, name), identity.size() + maxSize, &bytes)) return false;
  if (bytes.size() > identity.size() + maxSize) {
    errno = ERANGE;
    return false;
  }
  // A tag of another file under the same name (this one was made anew) is none of this file's.
  if (bytes.compare(0, identity.size(), identity) != 0) {
    errno = ENODATA;
    return false;
  }
  value->assign(bytes, identity.size(), std::string::npos);
  return true;
}

bool RemoveFileTag(const std::string& path, const std::string& name) {
  return RemoveNative(TagPath(path, name));
}

}  // namespace platform
