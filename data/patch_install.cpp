#include "data/patch_install.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "data/pack.h"
#include "data/zip_reader.h"
#include "platform/fs.h"
#include "platform/trace.h"

namespace {

int ClampToInt(uint64_t value) { return value > INT_MAX ? INT_MAX : static_cast<int>(value); }

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The resolved working directory; "" when it cannot be resolved (then no symbolic link is
// trusted).
std::string ResolvedWorkingDirectory() {
  char* resolved = realpath(".", nullptr);
  if (resolved == nullptr) return "";
  std::string root = resolved;
  free(resolved);
  return root;
}

bool IsWithin(const std::string& path, const std::string& root) {
  if (root.empty()) return false;
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

// False when a folder of the name, or the name itself, is a symbolic link already there that
// leads outside root (or nowhere). What does not exist yet is created below root.
bool StaysInside(const std::string& name, const std::string& root) {
  const std::string native = platform::NativePath(name);
  for (size_t end = 0; end != std::string::npos;) {
    end = native.find('/', end + 1);
    const std::string prefix = native.substr(0, end);
    struct stat st;
    if (lstat(prefix.c_str(), &st) != 0) return true;
    if (!S_ISLNK(st.st_mode)) continue;
    char* resolved = realpath(prefix.c_str(), nullptr);
    if (resolved == nullptr) return false;
    bool inside = IsWithin(resolved, root);
    free(resolved);
    if (!inside) return false;
  }
  return true;
}

// Creates the folder named by the text before every "/" of the name; failures (mostly: it is
// there already) are left to the file's own open.
void MakeMemberFolders(const std::string& name) {
  for (size_t slash = name.find('/'); slash != std::string::npos;
       slash = name.find('/', slash + 1)) {
    platform::MakeDirectory(name.substr(0, slash));
  }
}

// Makes an existing file writable for its owner, the counterpart of clearing the read-only,
// hidden and system attributes.
void ClearAttributes(const std::string& path) {
  const std::string native = platform::NativePath(path);
  struct stat st;
  if (stat(native.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) {
    chmod(native.c_str(), (st.st_mode & 07777) | S_IWUSR);
  }
}

enum class Outcome { kNext, kFail };

class ArchiveInstaller {
 public:
  ArchiveInstaller(IInstallView& view, const std::string& archivePath)
      : m_view(view), m_archivePath(archivePath) {}

  bool Run();

 private:
  Outcome InstallMember(const ZipMemberInfo& member);
  // The open member whole; false (and traced) when it reads short or cannot be held.
  bool ReadWholeMember(const ZipMemberInfo& member, std::string* bytes);
  Outcome MergePack(const ZipMemberInfo& member, const std::string& image);
  Outcome WritePlainFile(const ZipMemberInfo& member, const std::string& bytes);

  IInstallView& m_view;
  const std::string m_archivePath;
  CZipReader m_zip;
  std::string m_root;
};

bool ArchiveInstaller::Run() {
  if (!m_zip.Open(m_archivePath)) return false;
  char status[256];
  snprintf(status, sizeof status, kInstallStatusFormat, m_zip.GetMemberCount());
  m_view.SetStatusText(status);
  m_view.FileBarSetRange(m_zip.GetTotalSize());
  platform::Trace("");
  m_root = ResolvedWorkingDirectory();

  for (const ZipMemberInfo& member : m_zip.Members()) {
    if (InstallMember(member) == Outcome::kFail) {
      m_zip.Close();
      return false;
    }
  }
  m_zip.Close();
  platform::RemoveFile(m_archivePath);
  platform::Trace("");
  platform::Trace("\r\n");
  return true;
}

Outcome ArchiveInstaller::InstallMember(const ZipMemberInfo& member) {
  const std::string& name = member.name;
  if (!IsRelativeMemberName(name) || !StaysInside(name, m_root) || !m_zip.OpenMember(name)) {
    platform::Trace(kTraceBadMember + name);
    return Outcome::kNext;
  }
  MakeMemberFolders(name);

  std::string bytes;
  if (Contains(name, ".dat")) {
    // An empty member is no pack, and written as a plain file it would wipe the installed pack.
    if (member.uncompressedSize == 0) return Outcome::kNext;
    if (!ReadWholeMember(member, &bytes)) return Outcome::kFail;
    if (bytes.size() > kPackHeaderSize && IsPatchPack(bytes)) return MergePack(member, bytes);
    // Not a patch pack: it replaces the installed file whole, from the bytes already read.
  } else if (member.uncompressedSize > 0 && !ReadWholeMember(member, &bytes)) {
    return Outcome::kFail;
  }
  return WritePlainFile(member, bytes);
}

bool ArchiveInstaller::ReadWholeMember(const ZipMemberInfo& member, std::string* bytes) {
  try {
    bytes->resize(member.uncompressedSize);
  } catch (const std::bad_alloc&) {
    platform::Trace(kTraceBadMember + member.name);
    return false;
  }
  // A member that delivers less than its size is damaged: installing the part would leave a cut
  // file behind while the archive counted as installed.
  if (m_zip.ReadMember(bytes->data(), bytes->size()) != static_cast<int64_t>(bytes->size())) {
    platform::Trace(kTraceBadMember + member.name);
    return false;
  }
  return true;
}

Outcome ArchiveInstaller::MergePack(const ZipMemberInfo& member, const std::string& image) {
  if (!MergePatchPack(member.name, image)) {
    platform::Trace(kTracePackFailed + member.name);
    return Outcome::kFail;
  }
  m_view.FileBarAdvance(ClampToInt(image.size()));
  platform::Trace(kTracePackMerged + member.name);
  return Outcome::kNext;
}

Outcome ArchiveInstaller::WritePlainFile(const ZipMemberInfo& member, const std::string& bytes) {
  std::string target = member.name;
  if (platform::PathExists(target)) ClearAttributes(target);

  // Executables may be running; they are moved aside rather than overwritten.
  const bool isExe = Contains(target, ".exe");
  FILE* out = isExe ? nullptr : platform::OpenFile(target, "wb");
  if (out == nullptr) {
    if (Contains(target, kUpdaterExeName)) {
      target = kNewUpdaterExeName;
      m_view.SetSelfUpdateFlags();
    }
    const std::string backup = target + kBackupSuffix;
    if (platform::RemoveFile(backup)) platform::Trace(kTraceBackupDeleted + target);
    if (platform::RenameFile(target, backup)) platform::Trace(kTraceRenamedToBackup + target);
    out = platform::OpenFile(target, "wb");
    // A new executable must be runnable, as the one it replaces was (the updater starts
    // "KestaOL.exe" next).
    if (out != nullptr && isExe) platform::MakeExecutable(fileno(out));
  }
  if (out == nullptr) {
    platform::Trace(kTraceCannotCreate + target);
    m_view.ShowInstallMessage(target + kInstallCannotReplaceMessage);
    m_view.OnExit();
    return Outcome::kFail;
  }
  if (member.uncompressedSize == 0) {
    fclose(out);
    platform::Trace(kTraceEmptyFile + target);
    return Outcome::kNext;
  }
  const bool written = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (fclose(out) != 0 || !written) {
    platform::Trace(kTraceWriteFailed + target);
    return Outcome::kFail;
  }
  m_view.FileBarAdvance(ClampToInt(bytes.size()));
  platform::Trace(kTraceFileWritten + target);
  return Outcome::kNext;
}

}  // namespace

bool IsInstallableArchiveName(const std::string& archivePath) {
  size_t dot = archivePath.find('.');
  return dot != std::string::npos && archivePath.compare(dot, std::string::npos, ".zip") == 0;
}

bool IsRelativeMemberName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;   // a drive
  const std::string native = platform::NativePath(name);  // separators as the file system sees them
  for (size_t start = 0; start <= native.size();) {
    size_t end = native.find('/', start);
    if (end == std::string::npos) end = native.size();
    if (native.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

bool StaysInGameFolder(const std::string& name) {
  return IsRelativeMemberName(name) && StaysInside(name, ResolvedWorkingDirectory());
}

bool InstallZipArchive(IInstallView& view, const std::string& archivePath) {
  return ArchiveInstaller(view, archivePath).Run();
}

bool InstallPatchArchive(IInstallView& view, const std::string& archivePath) {
  if (!IsInstallableArchiveName(archivePath)) return true;
  return InstallZipArchive(view, archivePath);
}
