// A zip reader of our own on zlib, for builds without zziplib (Windows) and as the second
// reader the tests compare zziplib with.
//
// It reads archives the way zziplib 0.13 does, so that a patch archive gives the same members,
// the same bytes and the same refusals on every platform:
//  - the end record is the last "PK\5\6" within 64 KiB of the end; its 32-bit fields are all
//    that is read (ZIP64 records and extra fields are not: an archive that needs them is
//    refused or its members fail their size checks);
//  - directory records are taken in order, up to the end record's count, each within the
//    directory; names end at their first NUL byte; the method is the low byte of its field;
//  - sizes come from the directory; a member's local header gives only where its data starts;
//  - an archive whose end record counts no entries is refused.
// Beyond zziplib, each member's CRC-32 is checked when its last byte has been read: a member
// whose data was damaged in a way the inflater cannot see (any change to stored data) is
// refused instead of installed.
//
// Every read is bounded by the archive's size and the directory's sizes; a member is read in
// pieces through a fixed buffer and never held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "data/zip_member.h"

class ZipArchiveZlib : public ZipArchiveListing {
 public:
  ZipArchiveZlib();
  ~ZipArchiveZlib();

  // The operations of CZipReader (data/zip_reader.h), with the same contracts.
  bool Open(const std::string& archivePath);
  bool OpenMember(const std::string& name);
  bool OpenMemberAt(size_t index);
  int64_t ReadMember(void* buffer, size_t length);
  bool RewindMember();
  void Close();

 private:
  // One record of the central directory, folders too.
  struct Record {
    std::string name;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint32_t localOffset = 0;
    int method = 0;
  };
  struct Stream;  // the open member's reading state

  bool ReadAt(uint64_t offset, void* buffer, size_t length) const;
  bool FindEndRecord(uint64_t* directoryOffset, uint64_t* directorySize, uint32_t* entries) const;
  bool ReadDirectory(uint64_t offset, uint64_t size, uint32_t entries);
  bool OpenRecord(size_t record);
  int64_t ReadStored(uint8_t* out, size_t length);
  int64_t ReadDeflated(uint8_t* out, size_t length);
  void CloseMember();

  FILE* m_file = nullptr;
  std::vector<Record> m_records;
  std::vector<size_t> m_memberRecords;  // the record of each member
  std::unique_ptr<Stream> m_stream;
};
