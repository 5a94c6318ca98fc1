#include "data/zip_reader.h"

#include <sys/stat.h>

#include <climits>
#include <cstring>

// The library's own directory records (struct zzip_dir_hdr, the dir's first and current
// record): OpenMemberAt starts the library's name search at the member's own record.
#include <zzip/lib.h>

#include "platform/fs.h"

namespace {

// The name with every "\" that is not the second byte of a double-byte character turned into
// "/", split at its last "/".
void SplitMemberName(const std::string& name, std::string* folder, std::string* file) {
  std::string slashed = name;
  for (size_t i = 0; i < slashed.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(slashed[i]);
    if (c >= 0x81 && c <= 0xFE && i + 1 < slashed.size() && slashed[i + 1] != '\0') {
      ++i;
    } else if (c == '\\') {
      slashed[i] = '/';
    }
  }
  size_t cut = slashed.rfind('/');
  cut = cut == std::string::npos ? 0 : cut + 1;
  *folder = slashed.substr(0, cut);
  *file = slashed.substr(cut);
}

}  // namespace

CZipReader::~CZipReader() { Close(); }

bool CZipReader::Open(const std::string& archivePath) {
  Close();
  zzip_error_t error = ZZIP_NO_ERROR;
  const std::string native = platform::NativePath(archivePath);
  m_dir = zzip_dir_open(native.c_str(), &error);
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
  if (!recordsKnown) m_records.clear();
  return true;
}

bool CZipReader::SizeIsPossible(const ZipMemberInfo& member) const {
  if (member.compressedSize > m_archiveSize) return false;
  switch (member.method) {
    case 0:
      return member.uncompressedSize == member.compressedSize;
    case 8:
      return member.uncompressedSize <= kMaxDeflateRatio * member.compressedSize;
    default:
      return true;  // not readable anyway
  }
}

int32_t CZipReader::GetTotalSize() const {
  return m_totalSize > INT32_MAX ? INT32_MAX : static_cast<int32_t>(m_totalSize);
}

bool CZipReader::OpenMember(const std::string& name) {
  CloseMember();
  if (m_dir == nullptr) return false;
  m_file = zzip_file_open(m_dir, name.c_str(), ZZIP_ONLYZIP | ZZIP_CASELESS);
  if (m_file == nullptr) {
    (void)zzip_error(m_dir);  // why it failed is of no use to the caller
    return false;
  }
  return true;
}

bool CZipReader::OpenMemberAt(size_t index) {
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
  return true;
}

int64_t CZipReader::ReadMember(void* buffer, size_t length) {
  if (m_file == nullptr) return 0;
  size_t done = 0;
  while (done < length) {
    zzip_ssize_t n = zzip_file_read(m_file, static_cast<char*>(buffer) + done, length - done);
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool CZipReader::RewindMember() { return m_file != nullptr && zzip_rewind(m_file) == 0; }

void CZipReader::CloseMember() {
  if (m_file != nullptr) zzip_file_close(m_file);
  m_file = nullptr;
}

void CZipReader::Close() {
  CloseMember();
  if (m_dir != nullptr) zzip_dir_close(m_dir);
  m_dir = nullptr;
  m_members.clear();
  m_records.clear();
  m_totalSize = 0;
  m_archiveSize = 0;
}
