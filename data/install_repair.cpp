// The repair half of data/install_verify.h: damaged files are written whole through a
// temporary file, damaged pack entries through the pack's journal.
#include <cerrno>
#include <map>
#include <set>

#include "data/install_verify.h"
#include "data/pack.h"
#include "data/pack_file.h"
#include "data/patch_install.h"
#include "data/store_object.h"
#include "platform/file_io.h"
#include "platform/file_write.h"
#include "platform/fs.h"
#include "platform/trace.h"

namespace {

class Repairer {
 public:
  Repairer(const ObjectLocator& locate, RepairResult* result)
      : m_locate(locate), m_result(result) {}

  void File(const IndexFile& file, Damage what);
  void Pack(const IndexFile& file, const std::vector<const IndexEntry*>& entries, bool whole);
  bool ClearPath(const std::string& path, Damage what);

 private:
  bool Fail(const std::string& path, const std::string& why) {
    m_result->failed.push_back(path + ": " + why);
    platform::Trace("repair: " + path + ": " + why);
    return false;
  }
  bool MakeFolders(const std::string& native);
  bool WriteWhole(const std::string& path, const std::function<bool(platform::FileHandle)>& fill);

  const ObjectLocator& m_locate;
  RepairResult* m_result;
  std::set<std::string> m_cleanFolders;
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
bool Repairer::WriteWhole(const std::string& path,
                          const std::function<bool(platform::FileHandle)>& fill) {
  const std::string native = platform::NativePath(path);
  MakeFolders(native);
  const std::string folder = platform::FolderOf(native);
  if (m_cleanFolders.insert(folder).second) platform::RemoveStaleTempFiles(folder);
  platform::FileInfo old;
  const bool existed = platform::InfoOf(native, &old) && old.isRegular;
  platform::TempFile temp;
  if (!temp.Create(folder)) return Fail(path, "cannot create a file beside it");
  if (existed) platform::ChangeMode(temp.fd(), old.mode);
  if (!fill(temp.fd()))
    return Fail(path, "the fetched data does not match its digest, or a write failed");
  if (!platform::SyncFile(temp.fd()) || !temp.RenameTo(native)) {
    return Fail(path, "cannot put the new file in place");
  }
  platform::SyncFolder(folder);
  return true;
}

void Repairer::File(const IndexFile& file, Damage what) {
  if (!ClearPath(file.path, what)) return;
  const std::string object = file.object.size == 0 ? "" : m_locate(file.object.sha256);
  const bool written = WriteWhole(file.path, [&](platform::FileHandle fd) {
    if (file.object.size == 0) return true;
    return InflateObject(object, file.object, [fd](const char* data, size_t length) {
      return platform::WriteAll(fd, data, length);
    });
  });
  if (written) ++m_result->filesWritten;
}

// A pack image of the given entries in table order, as a patch pack is laid out.
bool BuildPackImage(const std::vector<std::pair<uint32_t, std::string>>& entries,
                    std::string* image) {
  const size_t tableEnd = kPackHeaderSize + kPackEntrySize * entries.size();
  image->assign(tableEnd, '\0');
  PackHeader header{};
  std::copy(kPackMagic, kPackMagic + sizeof kPackMagic, header.magic);
  header.version = kPackVersion;
  header.count = static_cast<uint32_t>(entries.size());
  EncodePackHeader(header, reinterpret_cast<unsigned char*>(image->data()));
  for (size_t k = 0; k < entries.size(); ++k) {
    if (image->size() + entries[k].second.size() > UINT32_MAX) return false;
    const PackEntry e{entries[k].first, static_cast<uint32_t>(entries[k].second.size()),
                      static_cast<uint32_t>(image->size())};
    EncodePackEntry(
        e, reinterpret_cast<unsigned char*>(image->data()) + kPackHeaderSize + k * kPackEntrySize);
    *image += entries[k].second;
  }
  return true;
}

void Repairer::Pack(const IndexFile& file, const std::vector<const IndexEntry*>& entries,
                    bool whole) {
  // Every object is read and checked before the pack is touched.
  std::vector<std::pair<uint32_t, std::string>> data;
  for (const IndexEntry* e : entries) {
    std::string bytes;
    if (e->object.size > 0 && !ReadObjectBytes(m_locate(e->object.sha256), e->object, &bytes)) {
      Fail(file.path, "the fetched entry " + std::to_string(e->id) + " does not match its digest");
      return;
    }
    data.emplace_back(e->id, std::move(bytes));
  }
  std::string image;
  if (!BuildPackImage(data, &image)) {
    Fail(file.path, "the entries do not fit in a pack");
    return;
  }
  if (whole) {
    // A pack that cannot be read as one is made anew from every entry the index lists.
    if (!WriteWhole(file.path, [&image](platform::FileHandle fd) {
          return platform::WriteAll(fd, image.data(), image.size());
        })) {
      return;
    }
  } else {
    errno = 0;
    if (!ClearPath(file.path, Damage::kEntryContentDiffers)) return;
    if (!MergePatchPack(file.path, image)) {
      Fail(file.path, "its entries cannot be written");
      return;
    }
  }
  m_result->entriesWritten += static_cast<int>(entries.size());
}

}  // namespace

bool RepairInstallation(const InstallIndex& index, const VerifyReport& report,
                        const ObjectLocator& locate, RepairResult* result) {
  *result = RepairResult();
  Repairer repairer(locate, result);
  std::map<size_t, std::vector<const IndexEntry*>> packEntries;
  std::map<size_t, Damage> wholePacks;
  for (const DamagedItem& item : report.damaged) {
    const IndexFile& file = index.files[item.file];
    if (!file.pack) {
      repairer.File(file, item.what);
    } else if (item.entry < 0) {
      wholePacks[item.file] = item.what;
    } else {
      packEntries[item.file].push_back(&file.entries[static_cast<size_t>(item.entry)]);
    }
  }
  for (const auto& [at, what] : wholePacks) {
    const IndexFile& file = index.files[at];
    // A pack interrupted in a change is settled first: its note must not be replayed later
    // over the new file.
    RecoverPack(file.path);
    if (!repairer.ClearPath(file.path, what)) continue;
    std::vector<const IndexEntry*> all;
    for (const IndexEntry& e : file.entries) all.push_back(&e);
    repairer.Pack(file, all, true);
  }
  for (const auto& [at, entries] : packEntries) repairer.Pack(index.files[at], entries, false);
  return result->failed.empty();
}
