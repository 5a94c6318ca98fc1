/*
 * Checks a player's game folder against an install index. Each plain file is checked by its size,
 * then by its SHA-256. Each resource pack has its table read, and every listed entry is hashed
 * where the first table entry with its id points. VerifyInstallation hands out files heaviest
 * first through a shared atomic counter. Each worker keeps its own Hasher and findings and merges
 * them under a mutex when it runs out of work, and the merged list is then sorted. ObjectsToFetch
 * turns a report into the distinct store objects a repair needs, and ReadPackTable is shared with
 * the repair code.
 */
#include "data/install_verify.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "data/pack.h"
#include "data/trust_crypto.h"
#include "platform/file_io.h"
#include "platform/fs.h"

namespace {

// Large reads keep the disk streaming; two buffers of this size per thread.
constexpr size_t kReadChunk = 1 << 20;

// Closes its handle on every return path. A failed open leaves kNoFile, which callers test before
// reading.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& native) : m_fd(platform::OpenForReadNoWait(native)) {}
  ~ReadOnlyFile() {
    if (m_fd != platform::kNoFile) platform::CloseFile(m_fd);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  platform::FileHandle fd() const { return m_fd; }

 private:
  platform::FileHandle m_fd;
};

// One worker's tools: a read buffer and its byte count.
struct Hasher {
  std::vector<char> buffer = std::vector<char>(kReadChunk);
  uint64_t bytes = 0;
  // When set and raised, HashRange gives up mid-range and the item is recorded as damaged;
  // VerifyInstallation then returns false, so such a report is not a finished one.
  const std::atomic<bool>* stop = nullptr;

  // The SHA-256 of length bytes at offset; false when they cannot all be read.
  bool HashRange(platform::FileHandle fd, uint64_t offset, uint64_t length, Sha256Digest* out) {
    Sha256 sha;
    while (length > 0) {
      if (stop != nullptr && stop->load()) return false;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(length, buffer.size()));
      const int64_t got = platform::ReadAt(fd, offset, buffer.data(), want);
      // Zero bytes before length is used up means the file ended early or the read failed; without
      // this test the loop would never end.
      if (got <= 0) return false;
      sha.Update(buffer.data(), static_cast<size_t>(got));
      offset += static_cast<uint64_t>(got);
      length -= static_cast<uint64_t>(got);
      // Adds up over every range this worker hashes, and is summed into checkedBytes at the end.
      bytes += static_cast<uint64_t>(got);
    }
    *out = sha.Final();
    return true;
  }
};

bool SameDigest(const Sha256Digest& a, const Sha256Digest& b) { return a == b; }

void CheckPlainFile(const IndexFile& file, size_t at, Hasher& h, std::vector<DamagedItem>* out) {
  const std::string native = platform::NativePath(file.path);
  platform::FileInfo info;
  if (!platform::InfoOf(native, &info)) return out->push_back({at, -1, Damage::kMissing});
  if (!info.isRegular) return out->push_back({at, -1, Damage::kNotAFile});
  // Sizes are compared before any read, so a file of the wrong length costs no hashing; shorter
  // and longer are reported apart.
  if (info.size < file.object.size) return out->push_back({at, -1, Damage::kTruncated});
  if (info.size > file.object.size) return out->push_back({at, -1, Damage::kSizeDiffers});
  ReadOnlyFile f(native);
  Sha256Digest digest;
  // A file that exists but cannot be opened is reported as damaged content, not as missing.
  if (f.fd() == platform::kNoFile || !h.HashRange(f.fd(), 0, file.object.size, &digest) ||
      !SameDigest(digest, file.object.sha256)) {
    out->push_back({at, -1, Damage::kContentDiffers});
  }
}

}  // namespace

bool ReadPackTable(platform::FileHandle fd, uint64_t fileSize, std::vector<PackEntry>* table) {
  unsigned char header[kPackHeaderSize];
  if (platform::ReadAt(fd, 0, header, sizeof header) != static_cast<int64_t>(sizeof header)) {
    return false;
  }
  const PackHeader h = DecodePackHeader(header);
  // Computed in 64 bits, and checked against fileSize below, so a damaged count cannot ask for a
  // buffer larger than the file.
  const uint64_t tableEnd = kPackHeaderSize + uint64_t{kPackEntrySize} * h.count;
  if (memcmp(h.magic, kPackMagic, sizeof kPackMagic) != 0 || h.version != kPackVersion ||
      tableEnd > fileSize) {
    return false;
  }
  std::vector<unsigned char> bytes(static_cast<size_t>(tableEnd - kPackHeaderSize));
  // A count of 0 gives an empty table and no read.
  if (!bytes.empty() && platform::ReadAt(fd, kPackHeaderSize, bytes.data(), bytes.size()) !=
                            static_cast<int64_t>(bytes.size())) {
    return false;
  }
  table->resize(h.count);
  for (size_t k = 0; k < h.count; ++k) {
    (*table)[k] = DecodePackEntry(bytes.data() + k * kPackEntrySize);
  }
  return true;
}

namespace {

void CheckPack(const IndexFile& file, size_t at, Hasher& h, std::vector<DamagedItem>* out) {
  const std::string native = platform::NativePath(file.path);
  platform::FileInfo info;
  if (!platform::InfoOf(native, &info)) return out->push_back({at, -1, Damage::kMissing});
  if (!info.isRegular) return out->push_back({at, -1, Damage::kNotAFile});
  ReadOnlyFile f(native);
  std::vector<PackEntry> entries;
  if (f.fd() == platform::kNoFile || !ReadPackTable(f.fd(), info.size, &entries)) {
    return out->push_back({at, -1, Damage::kPackUnreadable});
  }
  const size_t before = out->size();
  // By id, the first entry of an id (the one the game reads).
  std::map<uint32_t, PackEntry> table;
  // emplace keeps the first entry of a repeated id and ignores later ones.
  for (const PackEntry& e : entries) table.emplace(e.id, e);
  for (size_t k = 0; k < file.entries.size(); ++k) {
    const IndexEntry& want = file.entries[k];
    const int entry = static_cast<int>(k);
    auto found = table.find(want.id);
    Sha256Digest digest;
    if (found == table.end()) {
      out->push_back({at, entry, Damage::kEntryMissing});
    } else if (found->second.size != want.object.size) {
      out->push_back({at, entry, Damage::kEntrySizeDiffers});
    } else if (uint64_t{found->second.offset} + found->second.size > info.size) {
      out->push_back({at, entry, Damage::kEntryTruncated});
    } else if (!h.HashRange(f.fd(), found->second.offset, want.object.size, &digest) ||
               !SameDigest(digest, want.object.sha256)) {
      out->push_back({at, entry, Damage::kEntryContentDiffers});
    }
  }
  // Entries written in place into such a table would land on other entries. A table whose
  // entries all read right (a pack that shares one block between ids) is left alone.
  const bool entryDamaged = out->size() > before;
  // This whole-pack item is added after the pack's entry items. The repair then rebuilds the pack,
  // keeping its sound entries, instead of merging the damaged ones into it.
  if (entryDamaged && IsTangledPackTable(entries)) {
    out->push_back({at, -1, Damage::kPackTableDamaged});
  }
}

// Orders the work only. A pack weighs the sum of its listed entries, not its size on disk.
uint64_t Weight(const IndexFile& file) {
  if (!file.pack) return file.object.size;
  uint64_t sum = 0;
  for (const IndexEntry& e : file.entries) sum += e.object.size;
  return sum;
}

}  // namespace

const char* DamageText(Damage what) {
  switch (what) {
    case Damage::kMissing:
      return "missing";
    case Damage::kNotAFile:
      return "not a file";
    case Damage::kTruncated:
      return "truncated";
    case Damage::kSizeDiffers:
      return "longer than published";
    case Damage::kContentDiffers:
      return "damaged";
    case Damage::kPackUnreadable:
      return "pack unreadable";
    case Damage::kPackTableDamaged:
      return "pack table damaged";
    case Damage::kEntryMissing:
      return "entry missing";
    case Damage::kEntryTruncated:
      return "entry truncated";
    case Damage::kEntrySizeDiffers:
      return "entry of another size";
    case Damage::kEntryContentDiffers:
      return "entry damaged";
  }
  return "?";
}

bool IsTangledPackTable(const std::vector<PackEntry>& table) {
  const uint64_t tableEnd = kPackHeaderSize + uint64_t{kPackEntrySize} * table.size();
  std::set<uint32_t> ids;
  std::vector<std::pair<uint64_t, uint64_t>> blocks;  // start, end
  for (const PackEntry& e : table) {
    // A repeated id alone makes the table tangled.
    if (!ids.insert(e.id).second) return true;
    if (e.size == 0) continue;
    // An entry with data whose block starts inside the header or the table.
    if (e.offset < tableEnd) return true;
    blocks.emplace_back(e.offset, uint64_t{e.offset} + e.size);
  }
  std::sort(blocks.begin(), blocks.end());
  for (size_t k = 1; k < blocks.size(); ++k) {
    // Once the blocks are sorted by start, any overlap shows between some pair of neighbours. For
    // example, [100,200) and [150,300) overlap (150 < 200), while [100,200) and [200,250) only
    // touch.
    if (blocks[k].first < blocks[k - 1].second) return true;
  }
  return false;
}

bool VerifyInstallation(const InstallIndex& index, unsigned threads, VerifyReport* report,
                        const std::atomic<bool>* stop) {
  *report = VerifyReport();
  // hardware_concurrency may return 0, hence the floor of one thread.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // The largest first, so that no thread is left with one large file at the end.
  std::vector<size_t> order(index.files.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  // The stable sort keeps index order among files of equal weight.
  std::stable_sort(order.begin(), order.end(), [&index](size_t a, size_t b) {
    return Weight(index.files[a]) > Weight(index.files[b]);
  });
  std::atomic<size_t> next{0};
  std::mutex lock;
  auto work = [&] {
    Hasher h;
    h.stop = stop;
    std::vector<DamagedItem> found;
    // fetch_add hands each position to exactly one thread.
    for (size_t k; (k = next.fetch_add(1)) < order.size();) {
      if (stop != nullptr && stop->load()) break;
      const IndexFile& file = index.files[order[k]];
      (file.pack ? CheckPack : CheckPlainFile)(file, order[k], h, &found);
    }
    std::lock_guard<std::mutex> guard(lock);
    // The order of the merged findings depends on thread timing, which the sort below removes.
    report->damaged.insert(report->damaged.end(), found.begin(), found.end());
    report->checkedBytes += h.bytes;
  };
  std::vector<std::thread> helpers;
  // The calling thread is one of the workers, and no more threads are started than there are
  // files.
  for (unsigned k = 1; k < threads && k < order.size(); ++k) helpers.emplace_back(work);
  work();
  for (std::thread& t : helpers) t.join();
  std::sort(report->damaged.begin(), report->damaged.end(),
            [](const DamagedItem& a, const DamagedItem& b) {
              // Within a file, the whole-file item (entry -1) comes before that file's entries.
              return a.file != b.file ? a.file < b.file : a.entry < b.entry;
            });
  // False when stopped: some files may not have been checked.
  return stop == nullptr || !stop->load();
}

FetchList ObjectsToFetch(const InstallIndex& index, const VerifyReport& report) {
  FetchList list;
  std::set<Sha256Digest> seen;
  auto add = [&](const StoreObject& o) {
    // Empty data has no object. A digest shared by several files or entries is fetched and counted
    // once.
    if (o.size == 0 || !seen.insert(o.sha256).second) return;
    list.objects.push_back(o);
    list.storedBytes += o.stored;
    list.dataBytes += o.size;
  };
  for (const DamagedItem& item : report.damaged) {
    const IndexFile& file = index.files[item.file];
    if (!file.pack) {
      add(file.object);
    } else if (item.entry >= 0) {
      add(file.entries[static_cast<size_t>(item.entry)].object);
    } else if (item.what != Damage::kPackTableDamaged) {
      // The pack as a whole; a damaged table alone needs no object: its sound entries are
      // kept, its damaged ones are items of their own.
      for (const IndexEntry& e : file.entries) add(e.object);
    }
  }
  return list;
}

std::string DamagedItemName(const InstallIndex& index, const DamagedItem& item) {
  const IndexFile& file = index.files[item.file];
  if (item.entry < 0) return file.path;
  // An entry is named by its pack's path and its id, for example "a/b.pak #17".
  return file.path + " #" + std::to_string(file.entries[static_cast<size_t>(item.entry)].id);
}
