#include "data/patch_install.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "data/pack.h"
#include "data/zip_reader.h"
#include "platform/file_io.h"
#include "platform/file_write.h"
#include "platform/fs.h"
#include "platform/trace.h"

namespace {

int ClampToInt(uint64_t value) { return value > INT_MAX ? INT_MAX : static_cast<int>(value); }

// A write that failed for lack of space: no retry helps until the player frees some.
bool IsDiskFull(int error) {
#ifdef EDQUOT
  if (error == EDQUOT) return true;
#endif
  return error == ENOSPC;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The resolved working directory; "" when it cannot be resolved (then no symbolic link is
// trusted).
std::string ResolvedWorkingDirectory() { return platform::ResolvedPath("."); }

bool IsWithin(const std::string& path, const std::string& root) {
  if (root.empty()) return false;
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

// False when a folder of the name, or the name itself, is a symbolic link already there that
// leads outside root (or nowhere). What does not exist yet is created below root. Folders found
// to stay inside are added to *known, when given, and not looked at again: installation makes
// folders and files, never links.
bool StaysInside(const std::string& name, const std::string& root,
                 std::set<std::string>* known = nullptr) {
  const std::string native = platform::NativePath(name);
  for (size_t end = 0; end != std::string::npos;) {
    end = native.find('/', end + 1);
    const std::string prefix = native.substr(0, end);
    const bool folder = end != std::string::npos;
    if (folder && known != nullptr && known->count(prefix) != 0) continue;
    platform::FileInfo st;
    if (!platform::LinkInfoOf(prefix, &st)) return true;
    if (st.isLink) {
      const std::string resolved = platform::ResolvedPath(prefix);
      if (resolved.empty() || !IsWithin(resolved, root)) return false;
    }
    if (folder && known != nullptr) known->insert(prefix);
  }
  return true;
}

// Makes an existing file writable for its owner, the counterpart of clearing the read-only,
// hidden and system attributes.
void ClearAttributes(const std::string& path) {
  const std::string native = platform::NativePath(path);
  platform::FileInfo st;
  if (platform::InfoOf(native, &st) && (st.mode & 0200) == 0) {
    platform::ChangeModeOf(native, st.mode | 0200);
  }
}

// Whether the file could be opened for writing, as overwriting it needs (a running program,
// a folder or a file of another owner cannot); nothing is changed.
bool CanOpenForWriting(const std::string& native) { return platform::CanOpenForWriting(native); }

// Both files exist and hold the same bytes.
bool SameBytes(const std::string& nativeA, const std::string& nativeB) {
  platform::FileInfo a, b;
  if (!platform::InfoOf(nativeA, &a) || !platform::InfoOf(nativeB, &b)) return false;
  if (!a.isRegular || !b.isRegular || a.size != b.size) return false;
  FILE* fa = platform::OpenNativeFile(nativeA, "rb");
  FILE* fb = platform::OpenNativeFile(nativeB, "rb");
  bool same = fa != nullptr && fb != nullptr;
  static constexpr size_t kPiece = 65536;
  std::vector<char> pa(kPiece), pb(kPiece);
  while (same) {
    const size_t na = fread(pa.data(), 1, kPiece, fa);
    const size_t nb = fread(pb.data(), 1, kPiece, fb);
    same = na == nb && memcmp(pa.data(), pb.data(), na) == 0;
    if (na < kPiece) break;
  }
  if (fa != nullptr) fclose(fa);
  if (fb != nullptr) fclose(fb);
  return same;
}

// Gives the file at target a second name, backup, that keeps its bytes once target is
// replaced: a hard link, so the target's name never goes missing on the way and an interrupted
// installation finds the installed file or the new one there, never nothing. Where the file
// system has no hard links the bytes are copied, and as a last resort the target is renamed.
// False when there is nothing to move aside or it cannot be. Program paths.
bool MoveAside(const std::string& target, const std::string& backup) {
  if (platform::LinkNative(platform::NativePath(target), platform::NativePath(backup))) return true;
  if (errno == ENOENT) return false;
  if (platform::IsRegularFile(target) && platform::CopyFileReplacing(target, backup)) return true;
  return platform::RenameFile(target, backup);
}

enum class Outcome { kNext, kFail };
enum class Copy { kDone, kReadShort, kWriteFailed };

class ArchiveInstaller {
 public:
  ArchiveInstaller(IInstallView& view, const std::string& archivePath)
      : m_view(view), m_archivePath(archivePath) {}

  bool Run();

 private:
  Outcome InstallMember(size_t index, const ZipMemberInfo& member);
  void MakeMemberFolders(const std::string& name);
  void RemoveLeftoversIn(const std::string& nativeFolder);
  // The open member whole, read in pieces as it arrives; false (and traced) when it reads
  // short.
  bool ReadWholeMember(const ZipMemberInfo& member, std::string* bytes);
  Copy CopyMemberTo(int fd, const ZipMemberInfo& member);
  Outcome MergePack(const ZipMemberInfo& member, const std::string& image);
  // Installs the open member, read from where it stands, as a file.
  Outcome WritePlainFile(const ZipMemberInfo& member);
  Outcome CannotCreate(const std::string& target);
  // A write for target failed with error: traced, and when the disk is full the player is told
  // which folder needs space. The archive stays for the next run either way.
  Outcome WriteFailed(const std::string& target, int error);

  IInstallView& m_view;
  const std::string m_archivePath;
  CZipReader m_zip;
  std::string m_root;
  std::set<std::string> m_madeFolders;    // folders created (or found) by this installation
  std::set<std::string> m_cleanFolders;   // folders whose leftovers were removed (native)
  std::set<std::string> m_insideFolders;  // folders known to stay in the game folder (native)
  std::vector<char> m_piece;
  int m_folderError = 0;  // a folder could not be made for lack of space
};

bool ArchiveInstaller::Run() {
  if (!m_zip.Open(m_archivePath)) return false;
  char status[256];
  snprintf(status, sizeof status, kInstallStatusFormat, m_zip.GetMemberCount());
  m_view.SetStatusText(status);
  m_view.FileBarSetRange(m_zip.GetTotalSize());
  platform::Trace("");
  m_root = ResolvedWorkingDirectory();

  const std::vector<ZipMemberInfo>& members = m_zip.Members();
  for (size_t k = 0; k < members.size(); ++k) {
    if (InstallMember(k, members[k]) == Outcome::kFail) {
      m_zip.Close();
      return false;
    }
  }
  m_zip.Close();
  // One flush for every file of the archive, before the archive goes and the caller records
  // the version: after a power loss the archive is still there, or everything is on disk.
  if (!platform::SyncFileSystem("")) {
    WriteFailed(m_archivePath, errno);
    return false;
  }
  platform::RemoveFile(m_archivePath);
  platform::Trace("");
  platform::Trace("\r\n");
  return true;
}

// Creates the folder named by the text before every "/" of the name; failures (mostly: it is
// there already) are left to the file's own creation. A folder is tried once per archive.
void ArchiveInstaller::MakeMemberFolders(const std::string& name) {
  for (size_t slash = name.find('/'); slash != std::string::npos;
       slash = name.find('/', slash + 1)) {
    std::string folder = name.substr(0, slash);
    if (m_madeFolders.insert(folder).second && !platform::MakeDirectory(folder) &&
        IsDiskFull(errno)) {
      m_folderError = errno;  // the file's creation there fails next, for this reason
    }
  }
}

// Temporary files that an interrupted installation left in a folder go before this one writes
// there.
void ArchiveInstaller::RemoveLeftoversIn(const std::string& nativeFolder) {
  if (m_cleanFolders.insert(nativeFolder).second) platform::RemoveStaleTempFiles(nativeFolder);
}

Outcome ArchiveInstaller::InstallMember(size_t index, const ZipMemberInfo& member) {
  const std::string& name = member.name;
  if (!IsRelativeMemberName(name) || !StaysInside(name, m_root, &m_insideFolders) ||
      !m_zip.OpenMemberAt(index)) {
    platform::Trace(kTraceBadMember + name);
    return Outcome::kNext;
  }
  // A member that claims more than its data can hold is damaged: it would read short.
  if (!m_zip.SizeIsPossible(member)) {
    platform::Trace(kTraceBadMember + name);
    return Outcome::kFail;
  }
  MakeMemberFolders(name);

  if (Contains(name, ".dat")) {
    // An empty member is no pack, and written as a plain file it would wipe the installed pack.
    if (member.uncompressedSize == 0) return Outcome::kNext;
    if (member.uncompressedSize > kPackHeaderSize) {
      // Only a patch pack is held whole; its header shows it before the rest is read.
      std::string image(kPackHeaderSize + 1, '\0');
      if (m_zip.ReadMember(image.data(), image.size()) != static_cast<int64_t>(image.size())) {
        platform::Trace(kTraceBadMember + name);
        return Outcome::kFail;
      }
      if (IsPatchPack(image)) {
        if (!ReadWholeMember(member, &image)) return Outcome::kFail;
        return MergePack(member, image);
      }
      // Not a patch pack: it replaces the installed file whole, read again from its start.
      if (!m_zip.RewindMember()) {
        platform::Trace(kTraceBadMember + name);
        return Outcome::kFail;
      }
    }
  }
  return WritePlainFile(member);
}

bool ArchiveInstaller::ReadWholeMember(const ZipMemberInfo& member, std::string* bytes) {
  // A member that delivers less than its size is damaged: installing the part would leave a cut
  // file behind while the archive counted as installed. What it claims is never taken at its
  // word: memory grows with what arrives.
  static constexpr size_t kPiece = size_t{1} << 20;
  try {
    bytes->reserve(std::min<size_t>(member.uncompressedSize, 16 * kPiece));
    while (bytes->size() < member.uncompressedSize) {
      const size_t have = bytes->size();
      const size_t piece = std::min<size_t>(member.uncompressedSize - have, kPiece);
      bytes->resize(have + piece);
      const int64_t n = m_zip.ReadMember(bytes->data() + have, piece);
      if (n != static_cast<int64_t>(piece)) {
        platform::Trace(kTraceBadMember + member.name);
        return false;
      }
    }
  } catch (const std::bad_alloc&) {
    platform::Trace(kTraceBadMember + member.name);
    return false;
  }
  return true;
}

Copy ArchiveInstaller::CopyMemberTo(int fd, const ZipMemberInfo& member) {
  static constexpr size_t kPiece = size_t{1} << 20;
  const size_t want = std::min<size_t>(member.uncompressedSize, kPiece);
  if (m_piece.size() < want) m_piece.resize(want);
  for (uint64_t left = member.uncompressedSize; left > 0;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, m_piece.size()));
    const int64_t n = m_zip.ReadMember(m_piece.data(), piece);
    if (n <= 0) return Copy::kReadShort;
    if (!platform::WriteAll(fd, m_piece.data(), static_cast<size_t>(n))) return Copy::kWriteFailed;
    if (static_cast<size_t>(n) < piece) return Copy::kReadShort;
    left -= static_cast<uint64_t>(n);
  }
  return Copy::kDone;
}

Outcome ArchiveInstaller::MergePack(const ZipMemberInfo& member, const std::string& image) {
  errno = 0;
  if (!MergePatchPack(member.name, image)) {
    const int error = errno;
    platform::Trace(kTracePackFailed + member.name);
    if (IsDiskFull(error)) WriteFailed(member.name, error);
    return Outcome::kFail;
  }
  m_view.FileBarAdvance(ClampToInt(image.size()));
  platform::Trace(kTracePackMerged + member.name);
  return Outcome::kNext;
}

Outcome ArchiveInstaller::WriteFailed(const std::string& target, int error) {
  platform::Trace(kTraceWriteFailed + target);
  if (!IsDiskFull(error)) return Outcome::kFail;
  // The folder as the player finds it in a file manager: the whole path.
  std::string folder = platform::FolderOf(platform::NativePath(target));
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  if (!m_root.empty()) folder = folder.empty() ? m_root : m_root + "/" + folder;
  char text[4096];
  snprintf(text, sizeof text, kInstallDiskFullFormat, folder.c_str());
  m_view.ShowInstallMessage(text);
  return Outcome::kFail;
}

Outcome ArchiveInstaller::CannotCreate(const std::string& target) {
  platform::Trace(kTraceCannotCreate + target);
  m_view.ShowInstallMessage(target + kInstallCannotReplaceMessage);
  m_view.OnExit();
  return Outcome::kFail;
}

// The new file is written whole under a temporary name beside its target, and only then takes
// the target's name, so the target holds the installed file or the new one at every moment and
// a member that reads short, or a full disk, leaves the installed file as it was. Executables,
// and files that cannot be opened for writing, keep the installed file under the "_bak" name.
Outcome ArchiveInstaller::WritePlainFile(const ZipMemberInfo& member) {
  std::string target = member.name;
  platform::FileInfo installed;
  bool exists = platform::InfoOf(platform::NativePath(target), &installed);
  if (exists && (installed.mode & 0200) == 0) {
    ClearAttributes(target);
    exists = platform::InfoOf(platform::NativePath(target), &installed);
  }

  // Executables may be running; they are moved aside rather than overwritten.
  const bool isExe = Contains(target, ".exe");
  const bool moveAside = isExe || (exists && !CanOpenForWriting(platform::NativePath(target)));
  const bool selfUpdate = moveAside && Contains(target, kUpdaterExeName);
  if (selfUpdate) {
    target = kNewUpdaterExeName;
    exists = platform::InfoOf(platform::NativePath(target), &installed);
  }
  const std::string native = platform::NativePath(target);
  const std::string folder = platform::FolderOf(native);
  RemoveLeftoversIn(folder);

  platform::TempFile temp;
  if (!temp.Create(folder)) {
    // A folder that could not be made for lack of space is missing now: the same full disk.
    const int error = errno == ENOENT && m_folderError != 0 ? m_folderError : errno;
    return IsDiskFull(error) ? WriteFailed(target, error) : CannotCreate(target);
  }
  // A file written over keeps its mode; a new executable must be runnable, as the one it
  // replaces was (the updater starts "KestaOL.exe" next).
  bool written = exists && !moveAside ? platform::ChangeMode(temp.fd(), installed.mode)
                                      : !isExe || platform::MakeExecutable(temp.fd());
  if (written) {
    const Copy copy = CopyMemberTo(temp.fd(), member);
    if (copy == Copy::kReadShort) {
      platform::Trace(kTraceBadMember + member.name);
      return Outcome::kFail;
    }
    written = copy == Copy::kDone;
  }
  if (!written) return WriteFailed(target, errno);
  if (selfUpdate) m_view.SetSelfUpdateFlags();

  if (moveAside && SameBytes(native, temp.path())) {
    // The installed file is already the new one (an installation that was interrupted after
    // putting it in place): moving it aside would put it over the backup of the file before.
    temp.Discard();
  } else if (moveAside) {
    // The new bytes are on disk before the installed file is moved aside.
    if (!platform::SyncFile(temp.fd())) return WriteFailed(target, errno);
    const std::string backup = target + kBackupSuffix;
    if (platform::RemoveFile(backup)) platform::Trace(kTraceBackupDeleted + target);
    if (MoveAside(target, backup)) {
      platform::Trace(kTraceRenamedToBackup + target);
    } else if (platform::PathExists(target)) {
      // Replacing it now would lose the installed file for good (a full disk, say).
      return CannotCreate(target);
    }
    if (!temp.RenameTo(native)) return CannotCreate(target);
  } else if (!temp.RenameTo(native)) {
    return CannotCreate(target);
  }

  if (member.uncompressedSize == 0) {
    platform::Trace(kTraceEmptyFile + target);
    return Outcome::kNext;
  }
  m_view.FileBarAdvance(ClampToInt(member.uncompressedSize));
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
