// The zip reader on zziplib (which inflates deflated members with zlib): the production
// reader of the Linux build. Its operations are those of CZipReader (data/zip_reader.h). On
// top of the library, a member whose CRC-32 does not match, or whose data ends before its
// size, reads as damaged (-1) at its end, as with our own reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/zip_member.h"

struct zzip_dir;
struct zzip_dir_hdr;
struct zzip_file;

class ZipArchiveZzip : public ZipArchiveListing {
 public:
  ZipArchiveZzip() = default;
  ~ZipArchiveZzip();

  // The operations of CZipReader (data/zip_reader.h), with the same contracts.
  bool Open(const std::string& archivePath);
  bool OpenMember(const std::string& name);
  bool OpenMemberAt(size_t index);
  int64_t ReadMember(void* buffer, size_t length);
  bool RewindMember();
  void Close();

 private:
  void CloseMember();
  void StartCheck(const zzip_dir_hdr* record);

  // What the open member's bytes must come to; known is false when its record is unknown.
  struct Check {
    bool known = false;
    bool checked = false;
    bool failed = false;
    uint32_t size = 0;
    uint32_t crc = 0;
    uint32_t sum = 0;  // CRC-32 of the bytes read so far
    uint64_t produced = 0;
  };

  zzip_dir* m_dir = nullptr;
  zzip_file* m_file = nullptr;
  // The library's directory record of each member, or empty when they cannot be told apart.
  std::vector<zzip_dir_hdr*> m_records;
  std::vector<zzip_dir_hdr*> m_allRecords;  // of every directory record, folders too
  Check m_check;
};
