#include "data/pack_file.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/file_io.h"
#include "platform/file_write.h"
#include "platform/fs.h"

namespace {

// The note: a first record written when the change begins, the rest at Commit.
//   first record (40 bytes): magic (16), device (8), inode (8), base (8)
//   rest: final size (8), count (4), count times { offset (8), length (4), bytes },
//         CRC-32 of everything before it (4), end mark (4)
constexpr char kNoteMagic[16] = {'Q', 'u', 'i', 'l', 'l', 'o', 'n', 'P',
                                 'a', 'c', 'k', 'N', 'o', 't', 'e', '1'};
constexpr char kNoteEnd[4] = {'Q', 'P', 'N', '.'};
constexpr size_t kFirstRecordSize = 40;
constexpr size_t kHeldHeaderSize = 12;
constexpr size_t kTrailerSize = 8;
constexpr size_t kCopyChunk = size_t{1} << 20;
constexpr char kNoteSuffix[] = ".~qmerge";

uint32_t Crc(uint32_t crc, const char* data, size_t length) {
  while (length > 0) {
    const uInt piece = static_cast<uInt>(std::min<size_t>(length, 1u << 30));
    crc = static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(data), piece));
    data += piece;
    length -= piece;
  }
  return crc;
}

// Bytes read, fewer than length only at the end of the file or on an error.
size_t ReadFd(platform::FileHandle fd, uint64_t offset, void* buffer, size_t length) {
  const int64_t n = platform::ReadAt(fd, offset, buffer, length);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

bool ReadWholeFd(platform::FileHandle fd, std::string* bytes) {
  const int64_t length = platform::LengthOf(fd);
  if (length < 0) return false;
  bytes->resize(static_cast<size_t>(length));
  return ReadFd(fd, 0, bytes->data(), bytes->size()) == bytes->size();
}

struct NoteWrite {
  uint64_t offset;
  const char* data;
  uint32_t length;
};

// A complete note's writes and final size; false when the note is not complete (its change
// never reached the pack below its base).
bool ParseCompleteNote(const std::string& note, uint64_t* finalSize,
                       std::vector<NoteWrite>* writes) {
  const auto* p = reinterpret_cast<const unsigned char*>(note.data());
  if (note.size() < kFirstRecordSize + 12 + kTrailerSize) return false;
  const size_t trailer = note.size() - kTrailerSize;
  if (memcmp(note.data() + trailer + 4, kNoteEnd, sizeof kNoteEnd) != 0) return false;
  if (platform::GetLE32(p + trailer) != Crc(0, note.data(), trailer)) return false;
  *finalSize = platform::GetLE64(p + kFirstRecordSize);
  const uint32_t count = platform::GetLE32(p + kFirstRecordSize + 8);
  size_t at = kFirstRecordSize + 12;
  for (uint32_t k = 0; k < count; ++k) {
    if (trailer - at < kHeldHeaderSize) return false;
    const uint64_t offset = platform::GetLE64(p + at);
    const uint32_t length = platform::GetLE32(p + at + 8);
    at += kHeldHeaderSize;
    if (trailer - at < length) return false;
    writes->push_back(NoteWrite{offset, note.data() + at, length});
    at += length;
  }
  return at == trailer;
}

}  // namespace

std::string PackNotePath(const std::string& packPath) { return packPath + kNoteSuffix; }

PackFile::~PackFile() {
  if (m_begun) Undo();
  CloseAll();
}

bool PackFile::Open(const std::string& packPath) {
  const std::string native = platform::NativePath(packPath);
  m_fd = platform::OpenForWrite(native, platform::kOpenReadWrite | platform::kOpenCreate);
  if (m_fd < 0) return false;
  m_notePath = native + kNoteSuffix;
  // The note is the lock of the pack. One that is removed while this process waited for it
  // belongs to a change that is over: the note at that path now is a new file.
  for (int attempt = 0; attempt < 3 && m_noteFd < 0; ++attempt) {
    m_noteFd =
        platform::OpenForWrite(m_notePath, platform::kOpenReadWrite | platform::kOpenCreate, 0644);
    if (m_noteFd < 0) return false;
    platform::FileInfo st;
    if (!platform::TryLockFile(m_noteFd) || !platform::InfoOfOpen(m_noteFd, &st)) {
      platform::CloseFile(m_noteFd);
      m_noteFd = platform::kNoFile;
      return false;
    }
    if (st.links == 0) {
      platform::CloseFile(m_noteFd);
      m_noteFd = platform::kNoFile;
    }
  }
  platform::FileInfo st;
  if (m_noteFd < 0 || !platform::InfoOfOpen(m_fd, &st)) return false;
  m_dev = st.device;
  m_ino = st.inode;
  if (!Recover() || !platform::InfoOfOpen(m_fd, &st)) return false;
  m_base = m_physical = m_size = st.size;
  return true;
}

bool PackFile::Recover() {
  std::string note;
  if (!ReadWholeFd(m_noteFd, &note)) return false;
  if (note.empty()) return true;
  const auto* p = reinterpret_cast<const unsigned char*>(note.data());
  // A note whose first record is not whole, or that is another file's, changed nothing here.
  const bool ours = note.size() >= kFirstRecordSize &&
                    memcmp(note.data(), kNoteMagic, sizeof kNoteMagic) == 0 &&
                    platform::GetLE64(p + 16) == m_dev && platform::GetLE64(p + 24) == m_ino;
  if (ours) {
    uint64_t finalSize = 0;
    std::vector<NoteWrite> writes;
    const int64_t length = platform::LengthOf(m_fd);
    if (length < 0) return false;
    const uint64_t size = static_cast<uint64_t>(length);
    if (ParseCompleteNote(note, &finalSize, &writes)) {
      for (const NoteWrite& w : writes) {
        if (!platform::WriteAllAt(m_fd, w.offset, w.data, w.length)) return false;
      }
      if (finalSize != size && !platform::TruncateTo(m_fd, finalSize)) return false;
    } else {
      const uint64_t base = platform::GetLE64(p + 32);
      if (size > base && !platform::TruncateTo(m_fd, base)) return false;
    }
    if (!platform::SyncFile(m_fd)) return false;
  }
  return platform::TruncateTo(m_noteFd, 0);
}

size_t PackFile::ReadAt(uint64_t offset, void* buffer, size_t length) const {
  if (offset >= m_size) return 0;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(length, m_size - offset));
  const size_t got = ReadFd(m_fd, offset, buffer, n);
  // Held-back writes are laid over what the file holds.
  auto w = m_held.upper_bound(offset);
  if (w != m_held.begin()) --w;
  for (; w != m_held.end() && w->first < offset + got; ++w) {
    const uint64_t from = std::max(offset, w->first);
    const uint64_t to = std::min<uint64_t>(offset + got, w->first + w->second.size());
    if (from >= to) continue;
    memcpy(static_cast<char*>(buffer) + (from - offset), w->second.data() + (from - w->first),
           static_cast<size_t>(to - from));
  }
  return got;
}

bool PackFile::BeginNote() {
  if (m_begun) return true;
  unsigned char first[kFirstRecordSize];
  memcpy(first, kNoteMagic, sizeof kNoteMagic);
  platform::PutLE64(first + 16, m_dev);
  platform::PutLE64(first + 24, m_ino);
  platform::PutLE64(first + 32, m_base);
  if (!platform::WriteAllAt(m_noteFd, 0, first, sizeof first)) {
    m_failed = true;
    return false;
  }
  m_begun = true;
  return true;
}

bool PackFile::Hold(uint64_t offset, const char* data, size_t length) {
  // The new stretch takes over the parts of the stretches it meets that it does not cover.
  const uint64_t end = offset + length;
  uint64_t start = offset;
  std::string bytes(data, length);
  auto w = m_held.lower_bound(offset);
  if (w != m_held.begin() && std::prev(w)->first + std::prev(w)->second.size() > offset) --w;
  while (w != m_held.end() && w->first < end) {
    const uint64_t wEnd = w->first + w->second.size();
    if (w->first < start) {
      bytes.insert(0, w->second, 0, static_cast<size_t>(start - w->first));
      start = w->first;
    }
    if (wEnd > end) bytes.append(w->second, static_cast<size_t>(end - w->first), std::string::npos);
    w = m_held.erase(w);
  }
  m_held.emplace(start, std::move(bytes));
  return true;
}

bool PackFile::WriteAt(uint64_t offset, const void* data, size_t length) {
  if (m_failed || !BeginNote()) return false;
  if (length == 0) return true;
  // The file reads as zeros where nothing was written, as a file grown by a write past its end.
  while (offset > m_size) {
    static const std::string zeros(kCopyChunk, '\0');
    const size_t gap = static_cast<size_t>(std::min<uint64_t>(offset - m_size, zeros.size()));
    if (!WriteAt(m_size, zeros.data(), gap)) return false;
  }
  const char* bytes = static_cast<const char*>(data);
  const uint64_t end = offset + length;
  if (offset < m_base) {
    const size_t below = static_cast<size_t>(std::min(end, m_base) - offset);
    Hold(offset, bytes, below);
  }
  if (end > m_base) {
    const uint64_t from = std::max(offset, m_base);
    // Counted before the write: one that fails half way (a full disk) has grown the file too.
    m_physical = std::max(m_physical, end);
    if (!platform::WriteAllAt(m_fd, from, bytes + (from - offset), static_cast<size_t>(end - from))) {
      m_failed = true;
      return false;
    }
  }
  m_size = std::max(m_size, end);
  return true;
}

bool PackFile::Truncate() {
  if (m_failed || !BeginNote()) return false;
  m_held.clear();
  m_size = 0;
  return true;
}

bool PackFile::CopyWithin(uint64_t from, uint64_t length, uint64_t to) {
  std::string buffer(static_cast<size_t>(std::min<uint64_t>(length, kCopyChunk)), '\0');
  for (uint64_t done = 0; done < length;) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length - done, buffer.size()));
    if (ReadAt(from + done, buffer.data(), chunk) != chunk) return false;
    if (!WriteAt(to + done, buffer.data(), chunk)) return false;
    done += chunk;
  }
  return true;
}

bool PackFile::WriteNote() {
  unsigned char head[12];
  platform::PutLE64(head, m_size);
  platform::PutLE32(head + 8, static_cast<uint32_t>(m_held.size()));
  std::string first(kFirstRecordSize, '\0');
  if (ReadFd(m_noteFd, 0, first.data(), first.size()) != first.size()) return false;
  uint32_t crc = Crc(0, first.data(), first.size());
  uint64_t at = kFirstRecordSize;
  auto put = [&](const void* data, size_t length) {
    crc = Crc(crc, static_cast<const char*>(data), length);
    const bool ok = platform::WriteAllAt(m_noteFd, at, data, length);
    at += length;
    return ok;
  };
  if (!put(head, sizeof head)) return false;
  for (const auto& [offset, bytes] : m_held) {
    unsigned char record[kHeldHeaderSize];
    platform::PutLE64(record, offset);
    platform::PutLE32(record + 8, static_cast<uint32_t>(bytes.size()));
    if (!put(record, sizeof record) || !put(bytes.data(), bytes.size())) return false;
  }
  unsigned char trailer[kTrailerSize];
  platform::PutLE32(trailer, crc);
  memcpy(trailer + 4, kNoteEnd, sizeof kNoteEnd);
  return platform::WriteAllAt(m_noteFd, at, trailer, sizeof trailer) &&
         platform::SyncFile(m_noteFd);
}

bool PackFile::Apply() {
  for (const auto& [offset, bytes] : m_held) {
    if (!platform::WriteAllAt(m_fd, offset, bytes.data(), bytes.size())) return false;
  }
  if (m_size != m_physical && !platform::TruncateTo(m_fd, m_size)) return false;
  return platform::SyncFile(m_fd);
}

bool PackFile::Commit() {
  if (m_failed) {
    Undo();
    return false;
  }
  if (!m_begun) return true;
  if (!platform::SyncFile(m_fd) || !WriteNote()) {
    Undo();
    return false;
  }
  // From here on the note holds the whole change: a failure leaves it for the next Open.
  m_begun = false;
  const bool applied = Apply();
  if (applied) {
    m_base = m_physical = m_size;
    m_held.clear();
    platform::RemoveNative(m_notePath);
  }
  CloseAll();
  return applied;
}

void PackFile::Undo() {
  m_held.clear();
  m_size = m_base;
  if (!m_begun) return;
  // Only bytes past the base reached the file: cutting them off gives the pack as it was.
  if (m_physical > m_base && !platform::TruncateTo(m_fd, m_base)) return;
  m_physical = m_base;
  if (platform::TruncateTo(m_noteFd, 0)) m_begun = false;
}

void PackFile::CloseAll() {
  if (m_noteFd >= 0) {
    // An empty note only held the lock; a note with a change that could not be settled stays
    // for the next Open.
    if (!m_begun && platform::LengthOf(m_noteFd) == 0) platform::RemoveNative(m_notePath);
    platform::CloseFile(m_noteFd);
    m_noteFd = platform::kNoFile;
  }
  if (m_fd >= 0) {
    platform::CloseFile(m_fd);
    m_fd = platform::kNoFile;
  }
}

bool RecoverPack(const std::string& packPath) {
  const std::string note = PackNotePath(packPath);
  if (!platform::PathExists(note)) return true;
  if (!platform::PathExists(packPath)) return platform::RemoveFile(note);
  PackFile file;
  return file.Open(packPath);
}
