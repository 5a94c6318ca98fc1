// The repair half of data/install_verify.h: damaged files are written whole through a
// temporary file, damaged pack entries through the pack's journal.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <optional>
#include <set>

#include "data/install_verify.h"
#include "data/pack.h"
#include "data/pack_file.h"
#include "data/patch_install.h"
#include "data/store_object.h"
#include "data/trust_crypto.h"
#include "platform/file_io.h"
#include "platform/file_utils.h"
#include "platform/file_write.h"
#include "platform/fs.h"
#include "platform/trace.h"

namespace {

// Pieces in which a kept entry is copied from the old pack to the new one.
constexpr size_t kCopyChunk = size_t{1} << 20;

struct ReadOnly {
  explicit ReadOnly(platform::FileHandle f) : fd(f) {}
  ~ReadOnly() {
    if (fd != platform::kNoFile) platform::CloseFile(fd);
  }
  ReadOnly(const ReadOnly&) = delete;
  ReadOnly& operator=(const ReadOnly&) = delete;
  platform::FileHandle fd;
};

// A full disk, a quota or a read-only file system: no retry helps until the player acts.
bool IsNoRoomError(int error) {
#ifdef EDQUOT
  if (error == EDQUOT) return true;
#endif
#ifdef EROFS
  if (error == EROFS) return true;
#endif
  return error == ENOSPC;
}

class Repairer {
 public:
  Repairer(const ObjectLocator& locate, RepairResult* result)
      : m_locate(locate), m_result(result) {}

  void File(const IndexFile& file, Damage what);
  void Pack(const IndexFile& file, const std::vector<const IndexEntry*>& entries);
  void Rebuild(const IndexFile& file, const std::set<uint32_t>& fetched, bool keepSound);
  bool ClearPath(const std::string& path, Damage what);
  bool Fail(const std::string& path, const std::string& why) {
    m_failedPaths.insert(path);
    m_result->failed.push_back(path + ": " + why);
    platform::Trace("repair: " + path + ": " + why);
    return false;
  }
  bool HasFailed(const std::string& path) const { return m_failedPaths.count(path) != 0; }
  // A write of path in folder failed with error: no room there is told apart from other
  // failures.
  void NoteWriteError(const std::string& path, const std::string& folder, int error) {
    if (!IsNoRoomError(error)) {
      if (m_result->writeFailedPath.empty()) m_result->writeFailedPath = path;
      return;
    }
    if (m_result->noRoom) return;
    m_result->noRoom = true;
    m_result->noRoomFolder = folder;
    if (!m_result->noRoomFolder.empty() && m_result->noRoomFolder.back() == '/') {
      m_result->noRoomFolder.pop_back();
    }
  }

 private:
  bool MakeFolders(const std::string& native);
  // fill writes the new bytes through its sink; false from fill without a failed write
  // means the data itself was wrong, which contentFault says.
  bool WriteWhole(const std::string& path, const char* contentFault,
                  const std::function<bool(const PackSink& write)>& fill);

  const ObjectLocator& m_locate;
  RepairResult* m_result;
  std::set<std::string> m_cleanFolders;
  std::set<std::string> m_failedPaths;
};

// What stands at a file's path and is no file is put out of the way: an empty folder is
// removed; anything else keeps its content under the name with "_bak".
bool Repairer::ClearPath(const std::string& path, Damage what) {
  // A folder on the way that is a link out of the game folder is not followed.
  if (!StaysInGameFolder(path)) return Fail(path, "leads out of the game folder");
  if (what != Damage::kNotAFile) return true;
  const std::string native = platform::NativePath(path);
  if (platform::IsDirectory(native)) {
    std::vector<std::string> names;
    if (platform::ListFolder(native, &names) && names.empty() && platform::RemoveNative(native)) {
      return true;
    }
  }
  const std::string aside = native + "_bak";
  if (platform::PathExists(aside))
    return Fail(path, "something else is in its place and at " + aside);
  return platform::RenameNative(native, aside) || Fail(path, "cannot move what is in its place");
}

bool Repairer::MakeFolders(const std::string& native) {
  for (size_t slash = native.find('/'); slash != std::string::npos;
       slash = native.find('/', slash + 1)) {
    platform::MakeDirNative(native.substr(0, slash));  // failures show in the file's creation
  }
  return true;
}

// A new file at path from fill, put in place by a rename: the old file stays whole until then.
bool Repairer::WriteWhole(const std::string& path, const char* contentFault,
                          const std::function<bool(const PackSink& write)>& fill) {
  const std::string native = platform::NativePath(path);
  MakeFolders(native);
  const std::string folder = platform::FolderOf(native);
  if (m_cleanFolders.insert(folder).second) platform::RemoveStaleTempFiles(folder);
  platform::FileInfo old;
  const bool existed = platform::InfoOf(native, &old) && old.isRegular;
  platform::TempFile temp;
  errno = 0;
  if (!temp.Create(folder)) {
    NoteWriteError(path, folder, errno);
    return Fail(path, "cannot create a file beside it");
  }
  if (existed) platform::ChangeMode(temp.fd(), old.mode);
  bool writeFailed = false;
  int writeError = 0;
  const platform::FileHandle fd = temp.fd();
  const PackSink write = [fd, &writeFailed, &writeError](const char* data, size_t length) {
    errno = 0;
    if (platform::WriteAll(fd, data, length)) return true;
    writeFailed = true;
    writeError = errno;
    return false;
  };
  if (!fill(write)) {
    if (!writeFailed) return Fail(path, contentFault);
    NoteWriteError(path, folder, writeError);
    return Fail(path, "a write failed: " + GetSystemErrorText(writeError));
  }
  errno = 0;
  if (!platform::SyncFile(temp.fd()) || !temp.RenameTo(native)) {
    NoteWriteError(path, folder, errno);
    return Fail(path, "cannot put the new file in place");
  }
  platform::SyncFolder(folder);
  return true;
}

void Repairer::File(const IndexFile& file, Damage what) {
  if (!ClearPath(file.path, what)) return;
  const std::string object = file.object.size == 0 ? "" : m_locate(file.object.sha256);
  const bool written = WriteWhole(file.path, "the fetched data does not match its digest",
                                  [&](const PackSink& write) {
                                    if (file.object.size == 0) return true;
                                    return InflateObject(object, file.object, write);
                                  });
  if (written) ++m_result->filesWritten;
}

// An entry's data from its fetched object, checked against its digest as it streams.
PackImageEntry FromObject(const IndexEntry& e, const ObjectLocator& locate) {
  const std::string native = e.object.size == 0 ? "" : locate(e.object.sha256);
  return PackImageEntry{e.id, static_cast<uint32_t>(e.object.size),
                        [native, object = e.object](const PackSink& sink) {
                          return object.size == 0 || InflateObject(native, object, sink);
                        }};
}

// size bytes at offset of the old pack; when want is given, they must have its digest.
PackImageEntry FromOldPack(platform::FileHandle fd, uint32_t id, uint32_t offset, uint32_t size,
                           const Sha256Digest* want) {
  std::optional<Sha256Digest> digest;
  if (want != nullptr) digest = *want;
  return PackImageEntry{id, size, [fd, offset, size, digest](const PackSink& sink) {
                          Sha256 sha;
                          std::vector<char> buffer(std::min<size_t>(size, kCopyChunk));
                          for (uint64_t done = 0; done < size;) {
                            const size_t piece =
                                static_cast<size_t>(std::min<uint64_t>(size - done, buffer.size()));
                            if (platform::ReadAt(fd, offset + done, buffer.data(), piece) !=
                                static_cast<int64_t>(piece)) {
                              return false;
                            }
                            if (digest) sha.Update(buffer.data(), piece);
                            if (!sink(buffer.data(), piece)) return false;
                            done += piece;
                          }
                          return !digest || sha.Final() == *digest;
                        }};
}

// Entries of the old pack that the index does not list and that stand clear of every other
// entry (their id once, their block inside the file, after the table and over no other
// block): the only ones whose data can be told to be what the game read.
std::vector<PackEntry> UnlistedSoundEntries(const std::vector<PackEntry>& table, uint64_t fileSize,
                                            const IndexFile& file) {
  std::map<uint32_t, int> uses;
  for (const PackEntry& e : table) ++uses[e.id];
  std::set<uint32_t> listed;
  for (const IndexEntry& e : file.entries) listed.insert(e.id);
  const uint64_t tableEnd = kPackHeaderSize + uint64_t{kPackEntrySize} * table.size();
  auto overlaps = [&table](const PackEntry& e) {
    return std::any_of(table.begin(), table.end(), [&e](const PackEntry& o) {
      return &o != &e && o.size > 0 && o.offset < uint64_t{e.offset} + e.size &&
             e.offset < uint64_t{o.offset} + o.size;
    });
  };
  std::vector<PackEntry> kept;
  for (const PackEntry& e : table) {
    if (listed.count(e.id) || uses[e.id] != 1) continue;
    if (e.size > 0 &&
        (e.offset < tableEnd || uint64_t{e.offset} + e.size > fileSize || overlaps(e))) {
      continue;
    }
    kept.push_back(e);
  }
  return kept;
}

void Repairer::Pack(const IndexFile& file, const std::vector<const IndexEntry*>& entries) {
  // Every object is read and checked before the pack is touched. Only the damaged entries are
  // held, as the patch pack the merge takes.
  std::vector<PackImageEntry> parts;
  for (const IndexEntry* e : entries) parts.push_back(FromObject(*e, m_locate));
  std::string image;
  if (!WritePackImage(parts, [&image](const char* data, size_t length) {
        image.append(data, length);
        return true;
      })) {
    Fail(file.path, "the fetched entries do not match their digests, or do not fit in a pack");
    return;
  }
  errno = 0;
  if (!ClearPath(file.path, Damage::kEntryContentDiffers)) return;
  errno = 0;
  if (!MergePatchPack(file.path, image)) {
    NoteWriteError(file.path, platform::FolderOf(platform::NativePath(file.path)), errno);
    Fail(file.path, "its entries cannot be written");
    return;
  }
  m_result->entriesWritten += static_cast<int>(entries.size());
}

// A pack made anew beside the old one and renamed over it, written as it is read: from the
// fetched objects of the damaged entries (every listed entry when the old pack cannot be read),
// and the old pack's sound entries, each checked against the index on the way.
void Repairer::Rebuild(const IndexFile& file, const std::set<uint32_t>& fetched, bool keepSound) {
  const std::string native = platform::NativePath(file.path);
  ReadOnly old(keepSound ? platform::OpenForReadNoWait(native) : platform::kNoFile);
  std::vector<PackEntry> table;
  platform::FileInfo info;
  if (keepSound && (old.fd == platform::kNoFile || !platform::InfoOfOpen(old.fd, &info) ||
                    !ReadPackTable(old.fd, info.size, &table))) {
    Fail(file.path, "the pack cannot be read");
    return;
  }
  std::map<uint32_t, PackEntry> first;  // the entry of each id the game reads
  for (const PackEntry& e : table) first.emplace(e.id, e);
  std::vector<PackImageEntry> parts;
  int written = 0;
  for (const IndexEntry& e : file.entries) {
    auto found = first.find(e.id);
    if (!keepSound || fetched.count(e.id) || found == first.end()) {
      parts.push_back(FromObject(e, m_locate));
      ++written;
    } else {
      parts.push_back(FromOldPack(old.fd, e.id, found->second.offset,
                                  static_cast<uint32_t>(e.object.size), &e.object.sha256));
    }
  }
  if (keepSound) {
    for (const PackEntry& e : UnlistedSoundEntries(table, info.size, file)) {
      parts.push_back(FromOldPack(old.fd, e.id, e.offset, e.size, nullptr));
    }
  }
  if (!WriteWhole(file.path,
                  "an entry does not match its digest, or the old pack cannot be read",
                  [&parts](const PackSink& write) { return WritePackImage(parts, write); })) {
    return;
  }
  m_result->entriesWritten += written;
}

}  // namespace

bool RepairInstallation(const InstallIndex& index, const VerifyReport& report,
                        const ObjectLocator& locate, RepairResult* result,
                        const std::atomic<bool>* stop) {
  *result = RepairResult();
  Repairer repairer(locate, result);
  // Asked between items: an interrupted repair leaves every item whole, old or new.
  auto stopped = [stop] { return stop != nullptr && stop->load(); };
  std::map<size_t, std::vector<const IndexEntry*>> packEntries;
  std::map<size_t, Damage> wholePacks;
  for (const DamagedItem& item : report.damaged) {
    const IndexFile& file = index.files[item.file];
    if (!file.pack) {
      if (stopped()) break;
      repairer.File(file, item.what);
    } else if (item.entry < 0) {
      wholePacks[item.file] = item.what;
    } else {
      packEntries[item.file].push_back(&file.entries[static_cast<size_t>(item.entry)]);
    }
  }
  for (const auto& [at, what] : wholePacks) {
    if (stopped()) break;
    const IndexFile& file = index.files[at];
    // A pack interrupted in a change is settled first: its note must not be replayed later
    // over the new file.
    RecoverPack(file.path);
    if (!repairer.ClearPath(file.path, what)) continue;
    // A tangled table keeps its sound entries and takes the damaged ones in the same new pack,
    // instead of merging them into it.
    std::set<uint32_t> fetched;
    auto damaged = packEntries.find(at);
    if (damaged != packEntries.end()) {
      for (const IndexEntry* e : damaged->second) fetched.insert(e->id);
      packEntries.erase(damaged);
    }
    repairer.Rebuild(file, fetched, what == Damage::kPackTableDamaged);
  }
  for (const auto& [at, entries] : packEntries) {
    if (stopped()) break;
    repairer.Pack(index.files[at], entries);
  }
  if (stopped()) {
    result->failed.push_back("stopped before every item was repaired");
    return false;
  }
  // What was written is checked once more: a repair that reports success leaves nothing a
  // check would find, also where a write landed on something it should not have.
  InstallIndex written;
  std::set<size_t> seen;
  for (const DamagedItem& item : report.damaged) {
    if (seen.insert(item.file).second) written.files.push_back(index.files[item.file]);
  }
  VerifyReport after;
  VerifyInstallation(written, 1, &after);
  for (const DamagedItem& item : after.damaged) {
    const std::string& path = written.files[item.file].path;
    if (repairer.HasFailed(path)) continue;
    repairer.Fail(path, std::string("still ") + DamageText(item.what) + " after the repair");
  }
  return result->failed.empty();
}
