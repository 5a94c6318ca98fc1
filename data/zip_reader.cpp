#include "data/zip_reader.h"

#include <climits>

#include <zzip/zzip.h>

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
  m_dir = zzip_dir_open(platform::NativePath(archivePath).c_str(), &error);
  if (m_dir == nullptr) return false;
  ZZIP_DIRENT entry;
  while (zzip_dir_read(m_dir, &entry)) {
    // The directory's sizes are unsigned 32-bit fields that zziplib hands over as int.
    const uint32_t size = static_cast<uint32_t>(entry.st_size);
    m_totalSize += size;
    ZipMemberInfo member;
    member.name = entry.d_name != nullptr ? entry.d_name : "";
    SplitMemberName(member.name, &member.folder, &member.file);
    if (member.file.empty()) continue;  // a folder record
    member.compressedSize = static_cast<uint32_t>(entry.d_csize);
    member.uncompressedSize = size;
    m_members.push_back(std::move(member));
  }
  return true;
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
  m_totalSize = 0;
}
