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
struct zzip_dir_hdr;
struct zzip_file;

struct ZipMemberInfo {
  std::string name;    // exactly as stored in the archive
  std::string folder;  // the name up to and including its last "/" ("\" counted as "/"); may be ""
  std::string file;    // the rest, never empty
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  int method = 0;  // 0 stored, 8 deflated; others cannot be read
};

// Deflate never gives more than 1032 bytes for one byte of input (a 258-byte match in two
// bits), so a member claiming more than this per compressed byte lies about its size.
inline constexpr uint64_t kMaxDeflateRatio = 1032;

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
  // The same for Members()[index], found by its own directory record rather than by a search
  // of the directory for its name: opening every member costs time linear in their number.
  bool OpenMemberAt(size_t index);
  // Whether the member's directory sizes can be true: its compressed data fits in the archive,
  // a stored member is as long as its data, a deflated one no more than kMaxDeflateRatio times
  // it. Checked before memory is taken for what a member claims.
  bool SizeIsPossible(const ZipMemberInfo& member) const;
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
  // The library's directory record of each member, or empty when they cannot be told apart.
  std::vector<zzip_dir_hdr*> m_records;
  uint64_t m_totalSize = 0;
  uint64_t m_archiveSize = 0;
};
