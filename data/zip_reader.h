// Reading of zip patch archives through zziplib (which inflates deflated members with zlib).
//
// One reader per installation. The member list holds the file members in the order of the
// archive's central directory; folder records are left out but their sizes still count in
// the total. Names are the stored bytes (GBK from the operator's tools), "/" separated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct zzip_dir;
struct zzip_file;

struct ZipMemberInfo {
  std::string name;    // exactly as stored in the archive
  std::string folder;  // the name up to and including its last "/" ("\" counted as "/"); may be ""
  std::string file;    // the rest, never empty
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
};

class CZipReader {
 public:
  CZipReader() = default;
  ~CZipReader();
  CZipReader(const CZipReader&) = delete;
  CZipReader& operator=(const CZipReader&) = delete;

  // Opens the archive (a program path) and reads its directory. False when it cannot be opened;
  // an archive that is open is closed first.
  bool Open(const std::string& archivePath);
  int GetMemberCount() const { return static_cast<int>(m_members.size()); }
  // Sum of the uncompressed sizes of all directory records, held at INT32_MAX.
  int32_t GetTotalSize() const;
  const std::vector<ZipMemberInfo>& Members() const { return m_members; }

  // Closes the open member and opens the named one; names are compared without regard to case
  // and only archive members count. False when the member is missing or cannot be read (a
  // compression method other than stored or deflate).
  bool OpenMember(const std::string& name);
  // Reads from the open member until length bytes or its end: the bytes read, 0 when no member
  // is open, -1 when the data is damaged.
  int64_t ReadMember(void* buffer, size_t length);
  // Back to the start of the open member; false when none is open or it cannot be rewound.
  bool RewindMember();
  // Closes the open member and the archive and empties the member list.
  void Close();

 private:
  void CloseMember();

  zzip_dir* m_dir = nullptr;
  zzip_file* m_file = nullptr;
  std::vector<ZipMemberInfo> m_members;
  uint64_t m_totalSize = 0;
};
