#include "data/zip_archive_zlib.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/fs.h"

namespace {

constexpr uint32_t kEndMagic = 0x06054b50;        // "PK\5\6"
constexpr uint32_t kDirectoryMagic = 0x02014b50;  // "PK\1\2"
constexpr uint32_t kLocalMagic = 0x04034b50;      // "PK\3\4"
constexpr size_t kEndRecordRead = 20;  // an end record is read without its comment length
constexpr size_t kEndRecordSize = 22;
constexpr size_t kDirectoryRecordSize = 46;
constexpr size_t kLocalHeaderSize = 30;
// How far before the end the end record is looked for: a 64 KiB comment and some slack, as
// zziplib's search reaches.
constexpr uint64_t kEndSearch = (uint64_t{64} << 10) + 512;
constexpr size_t kInputBuffer = size_t{64} << 10;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool Seek(FILE* file, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
#ifdef _WIN32
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Names are compared as zziplib compares them: up to their first NUL, ASCII letters without
// regard to case, every other byte (GBK's too) as it is.
bool SameNameCaseless(const std::string& a, const std::string& b) {
  const size_t aEnd = std::min(a.size(), strlen(a.c_str()));
  const size_t bEnd = std::min(b.size(), strlen(b.c_str()));
  if (aEnd != bEnd) return false;
  for (size_t k = 0; k < aEnd; ++k) {
    unsigned char x = static_cast<unsigned char>(a[k]);
    unsigned char y = static_cast<unsigned char>(b[k]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

struct ZipArchiveZlib::Stream {
  size_t record = 0;
  uint64_t position = 0;    // of the next byte to read from the archive
  uint64_t inputLeft = 0;   // compressed bytes not read yet
  uint32_t outputLeft = 0;  // member bytes not produced yet
  uint32_t crc = 0;         // of the bytes produced so far
  bool failed = false;      // damaged: every further read fails
  bool checked = false;     // the CRC has been compared
  bool inflating = false;
  z_stream z{};
  std::vector<uint8_t> input;

  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() {
    if (inflating) inflateEnd(&z);
  }
};

ZipArchiveZlib::ZipArchiveZlib() = default;

ZipArchiveZlib::~ZipArchiveZlib() { Close(); }

bool ZipArchiveZlib::ReadAt(uint64_t offset, void* buffer, size_t length) const {
  if (offset > m_archiveSize || length > m_archiveSize - offset) return false;
  return Seek(m_file, offset) && fread(buffer, 1, length, m_file) == length;
}

bool ZipArchiveZlib::Open(const std::string& archivePath) {
  Close();
  m_file = platform::OpenFile(archivePath, "rb");
  if (m_file == nullptr) return false;
  const int64_t size = platform::FileSize(archivePath);
  m_archiveSize = size > 0 ? static_cast<uint64_t>(size) : 0;
  uint64_t directoryOffset = 0, directorySize = 0;
  uint32_t entries = 0;
  // An end record that counts no entries makes no archive, as zziplib sees it.
  if (!FindEndRecord(&directoryOffset, &directorySize, &entries) || entries == 0 ||
      !ReadDirectory(directoryOffset, directorySize, entries)) {
    Close();
    return false;
  }
  for (size_t k = 0; k < m_records.size(); ++k) {
    const Record& record = m_records[k];
    m_totalSize += record.uncompressedSize;
    ZipMemberInfo member;
    member.name = record.name;
    SplitMemberName(member.name, &member.folder, &member.file);
    if (member.file.empty()) continue;  // a folder record
    member.compressedSize = record.compressedSize;
    member.uncompressedSize = record.uncompressedSize;
    member.method = record.method;
    m_members.push_back(std::move(member));
    m_memberRecords.push_back(k);
  }
  return true;
}

// The last end record within reach of the end; its directory must lie in the archive, before
// the end. A directory said to start later than the end record leaves room for is moved back
// to just before it (archives with data prepended), and refused when that is before the start.
bool ZipArchiveZlib::FindEndRecord(uint64_t* directoryOffset, uint64_t* directorySize,
                                   uint32_t* entries) const {
  if (m_archiveSize < kEndRecordSize) return false;
  const uint64_t tailStart = m_archiveSize > kEndSearch ? m_archiveSize - kEndSearch : 0;
  std::vector<uint8_t> tail(static_cast<size_t>(m_archiveSize - tailStart));
  if (!ReadAt(tailStart, tail.data(), tail.size())) return false;
  for (size_t at = tail.size() - kEndRecordRead + 1; at-- > 0;) {
    const uint8_t* p = tail.data() + at;
    if (Le32(p) != kEndMagic) continue;
    const uint64_t endOffset = tailStart + at;
    uint64_t offset = Le32(p + 16);
    const uint64_t size = Le32(p + 12);
    if (offset >= m_archiveSize || offset + size >= m_archiveSize) return false;
    if (offset + size > endOffset) {
      if (size > endOffset) return false;
      offset = endOffset - size;
    }
    if (size == 0) return false;
    *directoryOffset = offset;
    *directorySize = size;
    *entries = Le16(p + 8);
    return true;
  }
  return false;
}

// The first entries records of the directory. A record that does not fit in the directory,
// or lacks its signature, makes the archive unreadable, except that the last record's extra
// field and comment may overrun it: that record is then left out.
bool ZipArchiveZlib::ReadDirectory(uint64_t offset, uint64_t size, uint32_t entries) {
  std::vector<uint8_t> directory(static_cast<size_t>(size));
  if (!ReadAt(offset, directory.data(), directory.size())) return false;
  uint64_t at = 0;
  for (uint32_t k = 0; k < entries; ++k) {
    if (at + kDirectoryRecordSize > size) return false;
    const uint8_t* p = directory.data() + at;
    if (Le32(p) != kDirectoryMagic) return false;
    const uint16_t nameLength = Le16(p + 28);
    if (at + kDirectoryRecordSize + nameLength > size) return false;
    Record record;
    record.method = p[10];  // the low byte only, as zziplib keeps it
    record.crc = Le32(p + 16);
    record.compressedSize = Le32(p + 20);
    record.uncompressedSize = Le32(p + 24);
    record.localOffset = Le32(p + 42);
    const char* name = reinterpret_cast<const char*>(p + kDirectoryRecordSize);
    record.name.assign(name, strnlen(name, nameLength));
    at += kDirectoryRecordSize + nameLength + Le16(p + 30) + Le16(p + 32);
    if (at > size) return k + 1 == entries;
    m_records.push_back(std::move(record));
  }
  return true;
}

bool ZipArchiveZlib::OpenMember(const std::string& name) {
  CloseMember();
  // The first record of that name, a folder's too, as zziplib searches.
  for (size_t k = 0; k < m_records.size(); ++k) {
    if (SameNameCaseless(m_records[k].name, name)) return OpenRecord(k);
  }
  return false;
}

bool ZipArchiveZlib::OpenMemberAt(size_t index) {
  CloseMember();
  return index < m_memberRecords.size() && OpenRecord(m_memberRecords[index]);
}

// The member's data starts after its local header, whose own name and extra field lengths
// say how long it is; nothing else of the local header is believed.
bool ZipArchiveZlib::OpenRecord(size_t index) {
  const Record& record = m_records[index];
  if (m_file == nullptr || (record.method != 0 && record.method != 8)) return false;
  uint8_t header[kLocalHeaderSize];
  if (!ReadAt(record.localOffset, header, sizeof header) || Le32(header) != kLocalMagic) {
    return false;
  }
  auto stream = std::make_unique<Stream>();
  stream->record = index;
  stream->position =
      uint64_t{record.localOffset} + kLocalHeaderSize + Le16(header + 26) + Le16(header + 28);
  stream->outputLeft = record.uncompressedSize;
  stream->crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  if (record.method == 8) {
    if (inflateInit2(&stream->z, -MAX_WBITS) != Z_OK) return false;
    stream->inflating = true;
    stream->inputLeft = record.compressedSize;
    stream->input.resize(kInputBuffer);
  }
  m_stream = std::move(stream);
  return true;
}

int64_t ZipArchiveZlib::ReadMember(void* buffer, size_t length) {
  if (!m_stream) return 0;
  Stream& s = *m_stream;
  if (s.failed) return -1;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  if (s.outputLeft > 0 && length > 0) {
    done = m_records[s.record].method == 0 ? ReadStored(out, length) : ReadDeflated(out, length);
    if (done < 0) {
      s.failed = true;
      return -1;
    }
    s.crc = static_cast<uint32_t>(crc32_z(s.crc, out, static_cast<size_t>(done)));
  }
  if (s.outputLeft == 0 && !s.checked) {
    s.checked = true;
    // The last byte is not handed over from a member whose CRC-32 does not match.
    if (s.crc != m_records[s.record].crc) {
      s.failed = true;
      return -1;
    }
  }
  return done;
}

// Stored data is the member's size in bytes, read straight into the caller's buffer; an
// archive that ends before them is damaged.
int64_t ZipArchiveZlib::ReadStored(uint8_t* out, size_t length) {
  Stream& s = *m_stream;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(length, s.outputLeft));
  if (s.position > m_archiveSize || want > m_archiveSize - s.position) return -1;
  if (!ReadAt(s.position, out, want)) return -1;
  s.position += want;
  s.outputLeft -= static_cast<uint32_t>(want);
  return static_cast<int64_t>(want);
}

// Inflates until length bytes or the member's size are produced, taking at most the
// directory's compressed size from the archive. A stream that ends before the member's size,
// or needs more input than there is, is damaged.
int64_t ZipArchiveZlib::ReadDeflated(uint8_t* out, size_t length) {
  Stream& s = *m_stream;
  const uInt want = static_cast<uInt>(std::min<uint64_t>(length, s.outputLeft));
  s.z.next_out = out;
  s.z.avail_out = want;
  while (s.z.avail_out > 0) {
    if (s.z.avail_in == 0 && s.inputLeft > 0) {
      if (s.position >= m_archiveSize) return -1;
      const size_t n = static_cast<size_t>(
          std::min<uint64_t>({s.inputLeft, s.input.size(), m_archiveSize - s.position}));
      if (!ReadAt(s.position, s.input.data(), n)) return -1;
      s.position += n;
      s.inputLeft -= n;
      s.z.next_in = s.input.data();
      s.z.avail_in = static_cast<uInt>(n);
    }
    const uInt before = s.z.avail_out;
    const int rc = inflate(&s.z, Z_NO_FLUSH);
    s.outputLeft -= before - s.z.avail_out;
    if (rc == Z_STREAM_END) {
      if (s.outputLeft != 0) return -1;
      break;
    }
    if (rc != Z_OK) return -1;
  }
  return static_cast<int64_t>(want - s.z.avail_out);
}

bool ZipArchiveZlib::RewindMember() {
  if (!m_stream) return false;
  const size_t record = m_stream->record;
  m_stream.reset();
  return OpenRecord(record);
}

void ZipArchiveZlib::CloseMember() { m_stream.reset(); }

void ZipArchiveZlib::Close() {
  CloseMember();
  if (m_file != nullptr) fclose(m_file);
  m_file = nullptr;
  m_records.clear();
  m_memberRecords.clear();
  ClearListing();
}
