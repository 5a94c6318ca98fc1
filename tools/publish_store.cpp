#include "tools/publish_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "data/pack.h"
#include "data/store_object.h"
#include "platform/encoding.h"
#include "platform/file_write.h"
#include "tools/publish_tree.h"
#include "tools/tool_common.h"

namespace {

constexpr char kStoreTempTag[] = ".publish-";

class StoreWriter {
 public:
  StoreWriter(const std::string& serverRoot, bool dryRun, StoreSummary* s, std::string* error)
      : m_root(serverRoot), m_dryRun(dryRun), m_summary(s), m_error(error) {}
  // What was not committed is removed.
  ~StoreWriter() {
    for (const auto& [temp, final] : m_pending) unlink(temp.c_str());
  }

  // The object of a file, written when the store lacks it.
  bool FileObject(const std::string& source, StoreObject* object);
  // The object of bytes in memory (a pack entry).
  bool BytesObject(std::string_view bytes, StoreObject* object);
  // Writes bytes under a temporary name; Commit puts them in place.
  bool WriteFile(const std::string& relative, std::string_view bytes);
  // Flushes everything written, renames it into place and flushes again: an object is in
  // place only once its bytes are on the disk, so an interrupted publish never leaves a
  // damaged object that a later one would take for complete.
  bool Commit();

 private:
  bool Fail(const std::string& text) {
    *m_error = text + ": " + strerror(errno);
    return false;
  }
  // Whether the store has the object already; its stored size then.
  bool Existing(const Sha256Digest& sha, StoreObject* object);
  bool WriteObject(const Sha256Digest& sha, StoreObject* object,
                   const std::function<bool(const ObjectSink&)>& compress);
  std::string TempFor(const std::string& final);

  std::string m_root;
  bool m_dryRun;
  StoreSummary* m_summary;
  std::string* m_error;
  std::set<std::string> m_cleanFolders;
  std::vector<std::pair<std::string, std::string>> m_pending;  // temporary name, final name
  std::set<Sha256Digest> m_written;                            // objects in m_pending
};

bool StoreWriter::Existing(const Sha256Digest& sha, StoreObject* object) {
  if (m_written.count(sha)) {
    // The same bytes twice in one tree: written once.
    struct stat st;
    for (const auto& [temp, final] : m_pending) {
      if (final == m_root + "/" + StoreObjectPath(sha) && stat(temp.c_str(), &st) == 0) {
        object->stored = static_cast<uint64_t>(st.st_size);
      }
    }
    return true;
  }
  struct stat st;
  if (stat((m_root + "/" + StoreObjectPath(sha)).c_str(), &st) != 0) return false;
  object->stored = static_cast<uint64_t>(st.st_size);
  ++m_summary->objectsReused;
  return true;
}

std::string StoreWriter::TempFor(const std::string& final) {
  const std::string folder = final.substr(0, final.rfind('/'));
  if (m_cleanFolders.insert(folder).second) {
    std::string path;
    for (size_t slash = 0; (slash = folder.find('/', slash + 1)) != std::string::npos;) {
      mkdir(folder.substr(0, slash).c_str(), 0755);
    }
    mkdir(folder.c_str(), 0755);
    platform::RemoveTaggedLeftovers(folder + "/", kStoreTempTag);
  }
  return final + kStoreTempTag + std::to_string(getpid());
}

// Written under a temporary name and renamed: a mirror never serves half an object, and an
// object once in place is never written again.
bool StoreWriter::WriteObject(const Sha256Digest& sha, StoreObject* object,
                              const std::function<bool(const ObjectSink&)>& compress) {
  if (Existing(sha, object)) return true;
  std::string compressed;
  if (!compress([&compressed](const char* data, size_t length) {
        compressed.append(data, length);
        return true;
      })) {
    return Fail("cannot compress an object");
  }
  object->stored = compressed.size();
  m_written.insert(sha);
  ++m_summary->objectsWritten;
  m_summary->bytesWritten += compressed.size();
  return m_dryRun || WriteFile(StoreObjectPath(sha), compressed);
}

bool StoreWriter::WriteFile(const std::string& relative, std::string_view bytes) {
  const std::string final = m_root + "/" + relative;
  const std::string temp = TempFor(final);
  FILE* f = fopen(temp.c_str(), "wbe");
  if (f == nullptr) return Fail("cannot write " + temp);
  m_pending.emplace_back(temp, final);
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = fclose(f) == 0 && ok;
  return ok || Fail("cannot write " + temp);
}

bool StoreWriter::Commit() {
  // One flush of the file system for all objects: thousands of single flushes cost minutes.
  if (!m_pending.empty() && !platform::SyncFileSystem(m_root))
    return Fail("cannot flush " + m_root);
  for (const auto& [temp, final] : m_pending) {
    if (rename(temp.c_str(), final.c_str()) != 0) return Fail("cannot rename " + temp);
  }
  if (!m_pending.empty() && !platform::SyncFileSystem(m_root))
    return Fail("cannot flush " + m_root);
  m_pending.clear();
  return true;
}

bool StoreWriter::FileObject(const std::string& source, StoreObject* object) {
  // The tree's names are read from the folder: native already, not program (GBK) paths.
  int64_t size = 0;
  if (!Sha256OfNativeFile(source, &object->sha256, &size)) return Fail("cannot read " + source);
  object->size = static_cast<uint64_t>(size);
  if (object->size == 0) return true;  // empty data has no object
  return WriteObject(object->sha256, object, [&source](const ObjectSink& out) {
    Sha256Digest ignored;
    uint64_t length = 0;
    return CompressFileToObject(source, out, &ignored, &length);
  });
}

bool StoreWriter::BytesObject(std::string_view bytes, StoreObject* object) {
  object->size = bytes.size();
  object->sha256 = Sha256Of(bytes);
  if (bytes.empty()) return true;
  return WriteObject(object->sha256, object,
                     [bytes](const ObjectSink& out) { return CompressBytesToObject(bytes, out); });
}

// A file whose name holds ".dat" and that reads as a whole pack is indexed entry by entry.
bool ReadPackImage(const std::string& name, const std::string& source, uint64_t size,
                   std::string* image) {
  if (name.find(".dat") == std::string::npos || size <= kPackHeaderSize || size > UINT32_MAX) {
    return false;
  }
  if (!ReadWholeFile(source, image)) return false;
  return IsPatchPack(*image) && CheckPatchPackBounds(*image);
}

bool IndexPack(StoreWriter& writer, const std::string& image, IndexFile* file) {
  const PackHeader h = DecodePackHeader(reinterpret_cast<const unsigned char*>(image.data()));
  std::set<uint32_t> ids;
  for (uint32_t k = 0; k < h.count; ++k) {
    const PackEntry e = DecodePackEntry(reinterpret_cast<const unsigned char*>(image.data()) +
                                        kPackHeaderSize + k * kPackEntrySize);
    // Only the first entry of an id is ever read, and only it is published.
    if (!ids.insert(e.id).second) continue;
    IndexEntry entry;
    entry.id = e.id;
    if (!writer.BytesObject(std::string_view(image).substr(e.offset, e.size), &entry.object)) {
      return false;
    }
    file->entries.push_back(entry);
  }
  return true;
}

}  // namespace

bool WriteStoreAndIndex(const std::string& tree, const std::string& serverRoot,
                        const std::string& versionText, bool dryRun, StoreSummary* summary,
                        std::string* error) {
  *summary = StoreSummary();
  GameTree files;
  if (!ReadGameTree(tree, &files, error)) return false;
  StoreWriter writer(serverRoot, dryRun, summary, error);
  summary->index.version = versionText;
  for (const auto& [path, entry] : files) {
    if (entry.kind != TreeEntry::Kind::kFile) continue;
    IndexFile file;
    std::string why;
    if (!platform::Utf8ToGbk(path, &file.path) || !IsIndexablePath(file.path, &why)) {
      summary->warnings.push_back(path +
                                  ": not in the index (the updater's own file, or a name "
                                  "installation cannot write)");
      continue;
    }
    const std::string source = tree + "/" + path;
    std::string image;
    if (ReadPackImage(file.path, source, entry.size, &image)) {
      file.pack = true;
      if (!IndexPack(writer, image, &file)) return false;
    } else if (!writer.FileObject(source, &file.object)) {
      return false;
    }
    summary->index.files.push_back(std::move(file));
  }
  summary->indexText = FormatInstallIndex(summary->index);
  summary->indexSha = Sha256Of(summary->indexText);
  InstallIndex check;
  if (!ParseInstallIndex(summary->indexText, &check, error)) {
    *error = "the index does not read back: " + *error;
    return false;
  }
  if (dryRun) return true;
  return writer.WriteFile(StoreIndexPath(summary->indexSha), summary->indexText) && writer.Commit();
}

std::string WithIndexLine(const std::string& manifest, const std::string& versionText,
                          const std::string& line) {
  const std::string prefix = std::string(kIndexMarker) + versionText + " ";
  std::string out;
  bool replaced = false;
  for (size_t start = 0; start < manifest.size();) {
    size_t end = manifest.find("\r\n", start);
    end = end == std::string::npos ? manifest.size() : end + 2;
    const std::string current = manifest.substr(start, end - start);
    start = end;
    if (current.compare(0, prefix.size(), prefix) == 0) {
      if (!replaced) out += line;
      replaced = true;
    } else {
      out += current;
    }
  }
  return replaced ? out : out + line;
}
