// What both zip readers share: a member's directory facts, the split of its name, the test
// of whether its sizes can be true, and the listing of an open archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The name with every "\" that is not the second byte of a double-byte character turned into
// "/", split at its last "/".
void SplitMemberName(const std::string& name, std::string* folder, std::string* file);

// Whether the member's directory sizes can be true in an archive of archiveSize bytes: its
// compressed data fits in the archive, a stored member is as long as its data, a deflated one
// no more than kMaxDeflateRatio times it.
bool ZipSizeIsPossible(const ZipMemberInfo& member, uint64_t archiveSize);

// The listing both readers keep of the open archive, with the operations of CZipReader
// (data/zip_reader.h) that only read it. Each reader derives from it and fills it in Open.
class ZipArchiveListing {
 public:
  ZipArchiveListing(const ZipArchiveListing&) = delete;
  ZipArchiveListing& operator=(const ZipArchiveListing&) = delete;

  int GetMemberCount() const { return static_cast<int>(m_members.size()); }
  int32_t GetTotalSize() const;
  const std::vector<ZipMemberInfo>& Members() const { return m_members; }
  bool SizeIsPossible(const ZipMemberInfo& member) const;

 protected:
  ZipArchiveListing() = default;
  ~ZipArchiveListing() = default;
  // Empties the listing, as Close leaves it.
  void ClearListing();

  std::vector<ZipMemberInfo> m_members;
  uint64_t m_totalSize = 0;    // of every directory record, folders too
  uint64_t m_archiveSize = 0;  // the archive file's
};
