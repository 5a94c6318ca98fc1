// The write-type file operations of installation, pack merges and the configuration rewrite,
// in one place: every open for writing, write, truncation, flush, rename, link, removal,
// folder creation and mode change they make goes through here. That gives them one seam where
// a test makes the N-th such operation fail (a full disk) or stops everything from the N-th on
// (a killed process), and one set of rules for temporary files.
//
// Paths here are native paths (platform::NativePath already applied). Every operation returns
// false or -1 with errno set when it fails, as the system call does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/types.h"

namespace platform {

enum class WriteOp {
  kOpen,        // open for writing (or creating)
  kWrite,       // write or pwrite
  kTruncate,    // ftruncate
  kSync,        // fsync of a file or a folder, syncfs
  kRename,      // rename
  kLink,        // a second name for a file (link)
  kRemove,      // unlink
  kMakeDir,     // mkdir
  kChangeMode,  // chmod, fchmod
};
const char* WriteOpName(WriteOp op);

// Test seam: when set, called before each operation of this file with its kind and the path it
// concerns ("" when it works on an open descriptor). 0 lets the operation happen; any other
// value is an errno: the operation is not made and fails with it. Set it only while no other
// thread writes files through here.
using WriteFaultHook = std::function<int(WriteOp op, const std::string& path)>;
void SetWriteFaultHook(WriteFaultHook hook);

// Whether flushes (SyncFile, SyncFolder, SyncFileSystem) reach the disk. On by default; tests
// that run thousands of merges on a real disk turn it off, since a flush only matters when the
// power fails and costs milliseconds each. The operations still pass the fault hook.
void SetFlushToDisk(bool on);

// Flags of OpenForWrite: one access mode, and any of the others.
inline constexpr int kOpenWriteOnly = 1;
inline constexpr int kOpenReadWrite = 2;
inline constexpr int kOpenCreate = 4;     // O_CREAT
inline constexpr int kOpenExclusive = 8;  // O_EXCL: fail when it exists
inline constexpr int kOpenTruncate = 16;  // O_TRUNC

// open() for writing, never inherited by programs this process starts.
FileHandle OpenForWrite(const std::string& path, int flags, FileMode mode = 0666);
// The whole buffer at the file position / at offset; EINTR and short writes are continued.
bool WriteAll(FileHandle fd, const void* data, size_t length);
bool WriteAllAt(FileHandle fd, uint64_t offset, const void* data, size_t length);
bool TruncateTo(FileHandle fd, uint64_t size);
bool ChangeMode(FileHandle fd, FileMode mode);
bool ChangeModeOf(const std::string& path, FileMode mode);
// fsync of an open file; of a folder ("" is the working folder); syncfs of the file system
// holding path: one flush for everything written there, instead of one per file.
// On Windows a rename is made with write-through and a temporary file is flushed when it is
// closed, so the folder and file-system flushes have nothing left to do there.
bool SyncFile(FileHandle fd);
bool SyncFolder(const std::string& folder);
bool SyncFileSystem(const std::string& path);
bool RenameNative(const std::string& from, const std::string& to);
bool LinkNative(const std::string& existing, const std::string& newName);
bool RemoveNative(const std::string& path);
bool MakeDirNative(const std::string& path, FileMode mode = 0777);

// The folder part of a native path, with its trailing "/"; "" for a bare name.
std::string FolderOf(const std::string& path);

// Temporary files. A file is written under a temporary name in the folder of its target and
// renamed over the target once complete, so the target is always either the old or the new
// file. Temporary names are ".~quillon-PID-N": the process that made it and a count. A name of
// a process that no longer runs, or of this process but no longer open here, is a leftover of
// an interrupted write, which the next write into that folder removes.
class TempFile {
 public:
  TempFile() = default;
  // Closes the file; one that was neither renamed into place nor kept is removed.
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates a new temporary file in folder ("" or ending in "/") for writing, with mode
  // (before the umask). False when it cannot be made.
  bool Create(const std::string& folder, FileMode mode = 0666);
  FileHandle fd() const { return m_fd; }
  const std::string& path() const { return m_path; }
  // close(); false when it reports an error (data that did not reach the file).
  bool Close();
  // Closes it and renames it over target. False (the file stays for Discard) when either fails.
  bool RenameTo(const std::string& target);
  // Closes and removes it.
  void Discard();

 private:
  FileHandle m_fd = kNoFile;
  std::string m_path;
};

// True for a name (no folder) of the form ".~quillon-PID-N"; *pid receives PID.
bool IsTempFileName(const std::string& name, ProcessId* pid);
// Removes the temporary files in folder ("" or ending in "/") that nobody is writing: those of
// processes that ended, and this process's own that are no longer open here (a failed or
// interrupted write). Returns how many were removed.
int RemoveStaleTempFiles(const std::string& folder);

// Removes the regular files in folder ("" or ending in "/") named NAME + tag + PID (a tool's own
// temporary names, such as "v1_0024_1.zip.publish-4711") whose process no longer runs: the
// leftovers of runs that were killed. Returns how many were removed.
int RemoveTaggedLeftovers(const std::string& folder, const std::string& tag);

// Writes bytes to a temporary file beside path, flushes it, renames it over path and flushes
// the folder: path holds the old or the new bytes whatever happens, also after a power loss.
// Leftovers of earlier writes in that folder are removed first. A file that is replaced keeps
// its mode; a new one gets 0644 less the umask.
bool ReplaceFileContents(const std::string& path, const std::string& bytes);

}  // namespace platform
