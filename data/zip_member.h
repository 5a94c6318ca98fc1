// What both zip readers share: a member's directory facts, the split of its name, and the
// test of whether its sizes can be true.
#pragma once

#include <cstdint>
#include <string>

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
