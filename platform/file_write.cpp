/*
 * Holds the state every write operation shares: the fault hook and the flush switch, which the
 * platform halves read through WriteAllowed and FlushToDisk, and the set of temporary names this
 * process has open. TempFile adds its name to that set before it creates the file, and takes it
 * out again once the file is renamed into place or discarded. RemoveStaleTempFiles reads the set
 * so that it spares this process's live files while it removes those of ended processes.
 * ReplaceFileContents runs the full sequence: clean up leftovers, create, copy the mode, write,
 * flush, rename, then flush the folder.
 */
#include "platform/file_write.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <vector>

#include "platform/file_io.h"
#include "platform/file_write_os.h"
#include "platform/process.h"

namespace platform {

namespace {

std::mutex s_hookMutex;
WriteFaultHook s_hook;
// Mirrors whether s_hook is set, so the usual case with no hook skips the mutex; it is stored with
// release after s_hook and read with acquire.
std::atomic<bool> s_hookSet{false};
std::atomic<bool> s_flushToDisk{true};

}  // namespace

bool WriteAllowed(WriteOp op, const std::string& path) {
  if (!s_hookSet.load(std::memory_order_acquire)) return true;
  // The hook is copied under the lock and called after the lock is released, so it runs without
  // s_hookMutex held.
  WriteFaultHook hook;
  {
    std::lock_guard<std::mutex> lock(s_hookMutex);
    hook = s_hook;
  }
  if (!hook) return true;
  const int error = hook(op, path);
  if (error == 0) return true;
  // The hook's value becomes errno, so the caller sees the refusal as if the system call had
  // failed with it.
  errno = error;
  return false;
}

bool FlushToDisk() { return s_flushToDisk.load(); }

namespace {

// The temporary files this process has open: those are never leftovers.
std::mutex s_tempMutex;
std::set<std::string> s_openTemps;
// A count shared by every folder; together with the process id it keeps this process's names
// unique.
std::atomic<unsigned> s_tempCount{0};

void ForgetTemp(const std::string& path) {
  std::lock_guard<std::mutex> lock(s_tempMutex);
  s_openTemps.erase(path);
}

bool IsOpenHere(const std::string& path) {
  std::lock_guard<std::mutex> lock(s_tempMutex);
  return s_openTemps.count(path) != 0;
}

bool AllDigits(const std::string& text) {
  // At most 10 digits, so the std::stoull calls below cannot go out of range; 9999999999 fits
  // easily in 64 bits.
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

constexpr char kTempPrefix[] = ".~quillon-";

}  // namespace

std::string NewTempName(const std::string& folder) {
  // fetch_add returns the old count, so a process's first name ends in "-1", its second in "-2".
  return folder + kTempPrefix + std::to_string(CurrentProcessId()) + "-" +
         std::to_string(s_tempCount.fetch_add(1) + 1);
}

const char* WriteOpName(WriteOp op) {
  switch (op) {
    case WriteOp::kOpen:
      return "open";
    case WriteOp::kWrite:
      return "write";
    case WriteOp::kTruncate:
      return "truncate";
    case WriteOp::kSync:
      return "sync";
    case WriteOp::kRename:
      return "rename";
    case WriteOp::kLink:
      return "link";
    case WriteOp::kRemove:
      return "remove";
    case WriteOp::kMakeDir:
      return "mkdir";
    case WriteOp::kChangeMode:
      return "chmod";
  }
  return "?";
}

void SetWriteFaultHook(WriteFaultHook hook) {
  std::lock_guard<std::mutex> lock(s_hookMutex);
  s_hook = std::move(hook);
  s_hookSet.store(static_cast<bool>(s_hook), std::memory_order_release);
}

void SetFlushToDisk(bool on) { s_flushToDisk.store(on); }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

TempFile::~TempFile() { Discard(); }

bool TempFile::Create(const std::string& folder, FileMode mode) {
  // Reusing a TempFile for a second Create first closes and removes the previous file.
  Discard();
  const std::string path = NewTempName(folder);
  {
    // Known as open before it exists, so no clean-up of this process takes it for a leftover.
    std::lock_guard<std::mutex> lock(s_tempMutex);
    s_openTemps.insert(path);
  }
  // Exclusive creation fails instead of taking over a file that already has this name.
  m_fd = OpenForWrite(path, kOpenWriteOnly | kOpenCreate | kOpenExclusive, mode);
  if (m_fd < 0) {
    // errno is kept across ForgetTemp, so the caller sees the open's error.
    const int error = errno;
    ForgetTemp(path);
    errno = error;
    return false;
  }
  m_path = path;
  return true;
}

bool TempFile::Close() {
  if (m_fd == kNoFile) return true;
  const bool ok = CloseTempFile(m_fd);
  m_fd = kNoFile;
  return ok;
}

bool TempFile::RenameTo(const std::string& target) {
  // Without a name, or after a failed close or rename, m_path stays set, so Discard or the
  // destructor still removes the file.
  if (m_path.empty() || !Close()) return false;
  if (!RenameNative(m_path, target)) return false;
  ForgetTemp(m_path);
  m_path.clear();
  return true;
}

void TempFile::Discard() {
  Close();
  if (m_path.empty()) return;
  // Discard runs on failure paths, so the errno of the failure that led here is kept.
  const int error = errno;
  // When this fails (the process is being stopped), the file is a leftover for the next write.
  RemoveNative(m_path);
  ForgetTemp(m_path);
  m_path.clear();
  errno = error;
}

bool IsTempFileName(const std::string& name, ProcessId* pid) {
  // sizeof counts the terminating zero, hence the - 1.
  const size_t prefix = sizeof kTempPrefix - 1;
  if (name.compare(0, prefix, kTempPrefix) != 0) return false;
  const size_t dash = name.find('-', prefix);
  if (dash == std::string::npos) return false;
  const std::string pidText = name.substr(prefix, dash - prefix);
  if (!AllDigits(pidText) || !AllDigits(name.substr(dash + 1))) return false;
  const unsigned long long value = std::stoull(pidText);
  // Zero and values above the largest positive 32-bit int are rejected before the cast to
  // ProcessId.
  if (value == 0 || value > 0x7FFFFFFF) return false;
  if (pid != nullptr) *pid = static_cast<ProcessId>(value);
  return true;
}

int RemoveStaleTempFiles(const std::string& folder) {
  std::vector<std::string> names;
  if (!ListFolder(folder, &names)) return 0;
  const ProcessId self = CurrentProcessId();
  int removed = 0;
  for (const std::string& name : names) {
    ProcessId pid = 0;
    if (!IsTempFileName(name, &pid)) continue;
    const std::string path = folder + name;
    // Another process that runs may be writing it; this process knows its own.
    if (pid == self ? IsOpenHere(path) : ProcessRuns(pid)) continue;
    FileInfo info;
    // Only regular files are removed; a folder or symbolic link carrying a temporary name is left
    // alone.
    if (!LinkInfoOf(path, &info) || !info.isRegular || info.isLink) continue;
    if (RemoveNative(path)) ++removed;
  }
  return removed;
}

int RemoveTaggedLeftovers(const std::string& folder, const std::string& tag) {
  std::vector<std::string> names;
  if (!ListFolder(folder, &names)) return 0;
  int removed = 0;
  for (const std::string& name : names) {
    const size_t at = name.rfind(tag);
    // rfind takes the last occurrence, so the tag may also appear inside NAME; at == 0 leaves no
    // NAME. With tag ".publish-", "a.zip.publish-4711" gives pid text "4711".
    if (at == std::string::npos || at == 0) continue;
    const std::string pidText = name.substr(at + tag.size());
    if (!AllDigits(pidText)) continue;
    const unsigned long long pid = std::stoull(pidText);
    // No exception is made for this process: it runs, so its own tagged files are always kept.
    if (pid == 0 || pid > 0x7FFFFFFF || ProcessRuns(static_cast<ProcessId>(pid))) continue;
    const std::string path = folder + name;
    FileInfo info;
    if (!LinkInfoOf(path, &info) || !info.isRegular || info.isLink) continue;
    if (RemoveNative(path)) ++removed;
  }
  return removed;
}

bool ReplaceFileContents(const std::string& path, const std::string& bytes) {
  FileInfo st;
  // Records whether path exists, so that its mode can be copied onto the new file.
  const bool replaces = InfoOf(path, &st);
  const std::string folder = FolderOf(path);
  // Removes earlier leftovers before this write adds its own temporary file.
  RemoveStaleTempFiles(folder);
  TempFile temp;
  if (!temp.Create(folder, 0644)) return false;
  // The mode of the file it replaces, exactly: the umask has no say over an existing file.
  const bool ok = (!replaces || ChangeMode(temp.fd(), st.mode)) &&
                  WriteAll(temp.fd(), bytes.data(), bytes.size()) && SyncFile(temp.fd()) &&
                  temp.RenameTo(path);
  if (!ok) {
    const int error = errno;
    // Removes the temporary file, which still holds its name whenever any step failed.
    temp.Discard();
    errno = error;
    return false;
  }
  // The new name itself lasts only once the folder is flushed; the write has succeeded either
  // way, so a failure here is not reported.
  SyncFolder(folder);
  return true;
}

}  // namespace platform
