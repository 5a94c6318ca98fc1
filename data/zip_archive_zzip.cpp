#include "data/zip_archive_zzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

// The library's own directory records (struct zzip_dir_hdr, the dir's first and current
// record): OpenMemberAt starts the library's name search at the member's own record.
#include <strings.h>
#include <zlib.h>
#include <zzip/lib.h>

#include "platform/fs.h"

namespace {

// The archive is read through a buffer of its own. zziplib reads each member's local header
// with a seek and a small read, and a deflated member in 32 KiB reads, each a system call; an
// archive of many small members would cost several calls per member. Reads and seeks here move
// a position of ours and take their bytes from a buffer that holds the next stretch of the
// archive, filled with one pread. Reads as large as the buffer go to the file directly.
class ArchiveBuffer {
 public:
  static zzip_plugin_io_handlers* Io() {
    static zzip_plugin_io_handlers io = [] {
      zzip_plugin_io_handlers handlers;
      zzip_init_io(&handlers, 0);
      handlers.fd.open = Open;
      handlers.fd.close = Close;
      handlers.fd.read = Read;
      handlers.fd.seeks = Seeks;
      handlers.fd.sys = 0;  // no memory mapping: every byte comes through Read
      return handlers;
    }();
    return &io;
  }

 private:
  static constexpr size_t kSize = size_t{256} << 10;
  struct File {
    uint64_t position = 0;
    uint64_t start = 0;  // of the buffered stretch
    std::vector<char> bytes;
  };

  static int Open(zzip_char_t* name, int flags, ...) {
    int fd = ::open(name, flags | O_CLOEXEC);
    if (fd >= 0) {
      std::lock_guard<std::mutex> lock(s_mutex);
      s_files[fd] = File{};
    }
    return fd;
  }
  static int Close(int fd) {
    {
      std::lock_guard<std::mutex> lock(s_mutex);
      s_files.erase(fd);
    }
    return ::close(fd);
  }
  static zzip_ssize_t Read(int fd, void* buffer, zzip_size_t length) {
    std::lock_guard<std::mutex> lock(s_mutex);
    auto found = s_files.find(fd);
    if (found == s_files.end()) return ::read(fd, buffer, length);
    File& f = found->second;
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < length) {
      const uint64_t end = f.start + f.bytes.size();
      if (f.position >= f.start && f.position < end) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(length - done, end - f.position));
        memcpy(out + done, f.bytes.data() + (f.position - f.start), n);
        done += n;
        f.position += n;
        continue;
      }
      const size_t left = length - done;
      const bool direct = left >= kSize;
      if (!direct) f.bytes.resize(kSize);
      ssize_t n;
      do {
        n = ::pread(fd, direct ? out + done : f.bytes.data(), direct ? left : kSize,
                    static_cast<off_t>(f.position));
      } while (n < 0 && errno == EINTR);
      if (!direct) {
        // What the buffer holds now, if anything: never bytes of another stretch.
        f.start = f.position;
        f.bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
      }
      if (n < 0 && done == 0) return -1;
      if (n <= 0) break;
      if (direct) {
        done += static_cast<size_t>(n);
        f.position += static_cast<uint64_t>(n);
      }
    }
    return static_cast<zzip_ssize_t>(done);
  }
  static zzip_off_t Seeks(int fd, zzip_off_t offset, int whence) {
    std::lock_guard<std::mutex> lock(s_mutex);
    auto found = s_files.find(fd);
    if (found == s_files.end()) return ::lseek(fd, offset, whence);
    File& f = found->second;
    int64_t base = 0;
    if (whence == SEEK_CUR) {
      base = static_cast<int64_t>(f.position);
    } else if (whence == SEEK_END) {
      struct stat st;
      if (fstat(fd, &st) != 0) return -1;
      base = st.st_size;
    } else if (whence != SEEK_SET) {
      errno = EINVAL;
      return -1;
    }
    if (base + offset < 0) {
      errno = EINVAL;
      return -1;
    }
    f.position = static_cast<uint64_t>(base + offset);
    return static_cast<zzip_off_t>(f.position);
  }

  static std::mutex s_mutex;
  static std::map<int, File> s_files;
};

std::mutex ArchiveBuffer::s_mutex;
std::map<int, ArchiveBuffer::File> ArchiveBuffer::s_files;

}  // namespace

ZipArchiveZzip::~ZipArchiveZzip() { Close(); }

bool ZipArchiveZzip::Open(const std::string& archivePath) {
  Close();
  zzip_error_t error = ZZIP_NO_ERROR;
  const std::string native = platform::NativePath(archivePath);
  m_dir = zzip_dir_open_ext_io(native.c_str(), &error, nullptr, ArchiveBuffer::Io());
  if (m_dir == nullptr) return false;
  struct stat st;
  m_archiveSize = ::stat(native.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  // Each call of zzip_dir_read returns the record the dir's current pointer is at.
  bool recordsKnown = m_dir->hdr == m_dir->hdr0;
  ZZIP_DIRENT entry;
  for (zzip_dir_hdr* record = m_dir->hdr; zzip_dir_read(m_dir, &entry); record = m_dir->hdr) {
    // Were the library's records laid out otherwise than its header says, names would not
    // match: members are then found by name, as OpenMember does.
    recordsKnown = recordsKnown && record != nullptr && entry.d_name == record->d_name;
    // The directory's sizes are unsigned 32-bit fields that zziplib hands over as int.
    const uint32_t size = static_cast<uint32_t>(entry.st_size);
    m_totalSize += size;
    m_allRecords.push_back(record);
    ZipMemberInfo member;
    member.name = entry.d_name != nullptr ? entry.d_name : "";
    SplitMemberName(member.name, &member.folder, &member.file);
    if (member.file.empty()) continue;  // a folder record
    member.compressedSize = static_cast<uint32_t>(entry.d_csize);
    member.uncompressedSize = size;
    member.method = entry.d_compr;
    m_members.push_back(std::move(member));
    m_records.push_back(record);
  }
  if (!recordsKnown) {
    m_records.clear();
    m_allRecords.clear();
  }
  return true;
}

bool ZipArchiveZzip::OpenMember(const std::string& name) {
  CloseMember();
  if (m_dir == nullptr) return false;
  m_file = zzip_file_open(m_dir, name.c_str(), ZZIP_ONLYZIP | ZZIP_CASELESS);
  if (m_file == nullptr) {
    (void)zzip_error(m_dir);  // why it failed is of no use to the caller
    return false;
  }
  // The record the library opened: the first whose name matches as its search compares.
  for (zzip_dir_hdr* record : m_allRecords) {
    if (strcasecmp(record->d_name, name.c_str()) == 0) {
      StartCheck(record);
      break;
    }
  }
  return true;
}

bool ZipArchiveZzip::OpenMemberAt(size_t index) {
  if (index >= m_members.size()) return false;
  if (m_records.empty()) return OpenMember(m_members[index].name);
  CloseMember();
  // The library searches for the name from the dir's first record on; starting it at the
  // member's own record finds it at once, with every check and the reading code unchanged.
  zzip_dir_hdr* first = m_dir->hdr0;
  m_dir->hdr0 = m_records[index];
  m_file = zzip_file_open(m_dir, m_members[index].name.c_str(), ZZIP_ONLYZIP | ZZIP_CASELESS);
  m_dir->hdr0 = first;
  if (m_file == nullptr) {
    (void)zzip_error(m_dir);
    return false;
  }
  StartCheck(m_records[index]);
  return true;
}

void ZipArchiveZzip::StartCheck(const zzip_dir_hdr* record) {
  m_check = Check{};
  m_check.known = true;
  m_check.size = record->d_usize;
  m_check.crc = record->d_crc32;
  m_check.sum = static_cast<uint32_t>(crc32(0, nullptr, 0));
}

// The library neither checks a member's CRC-32 nor tells a stream that ends early from the
// member's end; both are checked here, so damaged data is never handed over as a whole member.
int64_t ZipArchiveZzip::ReadMember(void* buffer, size_t length) {
  if (m_file == nullptr) return 0;
  if (m_check.failed) return -1;
  size_t done = 0;
  while (done < length) {
    zzip_ssize_t n = zzip_file_read(m_file, static_cast<char*>(buffer) + done, length - done);
    if (n < 0) {
      m_check.failed = true;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (!m_check.known) return static_cast<int64_t>(done);
  m_check.sum =
      static_cast<uint32_t>(crc32_z(m_check.sum, static_cast<const Bytef*>(buffer), done));
  m_check.produced += done;
  if (!m_check.checked && (m_check.produced >= m_check.size || done < length)) {
    m_check.checked = true;
    if (m_check.produced != m_check.size || m_check.sum != m_check.crc) {
      m_check.failed = true;
      return -1;
    }
  }
  return static_cast<int64_t>(done);
}

bool ZipArchiveZzip::RewindMember() {
  if (m_file == nullptr || zzip_rewind(m_file) != 0) return false;
  const bool known = m_check.known;
  const uint32_t size = m_check.size, crc = m_check.crc;
  m_check = Check{};
  m_check.known = known;
  m_check.size = size;
  m_check.crc = crc;
  m_check.sum = static_cast<uint32_t>(crc32(0, nullptr, 0));
  return true;
}

void ZipArchiveZzip::CloseMember() {
  if (m_file != nullptr) zzip_file_close(m_file);
  m_file = nullptr;
  m_check = Check{};
}

void ZipArchiveZzip::Close() {
  CloseMember();
  if (m_dir != nullptr) zzip_dir_close(m_dir);
  m_dir = nullptr;
  m_records.clear();
  m_allRecords.clear();
  ClearListing();
}
