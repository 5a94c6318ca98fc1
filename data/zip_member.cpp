/*
 * Splits a member's name into its folder and file part, tests whether a member's directory sizes
 * can be true, and keeps the listing's total size, clamping it when read and emptying it on close.
 */
#include "data/zip_member.h"

#include <climits>

void SplitMemberName(const std::string& name, std::string* folder, std::string* file) {
  std::string slashed = name;
  for (size_t i = 0; i < slashed.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(slashed[i]);
    // A lead byte from 0x81 to 0xFE takes the next byte with it, so a second byte equal to "\"
    // stays; at the end or before a NUL it stands alone.
    if (c >= 0x81 && c <= 0xFE && i + 1 < slashed.size() && slashed[i + 1] != '\0') {
      ++i;
    } else if (c == '\\') {
      slashed[i] = '/';
    }
  }
  size_t cut = slashed.rfind('/');
  // For "d/e/f.txt" the cut is 4, giving "d/e/" and "f.txt"; with no "/" the folder is empty.
  cut = cut == std::string::npos ? 0 : cut + 1;
  *folder = slashed.substr(0, cut);
  *file = slashed.substr(cut);
}

bool ZipSizeIsPossible(const ZipMemberInfo& member, uint64_t archiveSize) {
  if (member.compressedSize > archiveSize) return false;
  switch (member.method) {
    case 0:
      return member.uncompressedSize == member.compressedSize;
    case 8:
      // The product is taken in 64 bits, so a large compressed size does not wrap.
      return member.uncompressedSize <= kMaxDeflateRatio * member.compressedSize;
    default:
      return true;  // not readable anyway
  }
}

int32_t ZipArchiveListing::GetTotalSize() const {
  return m_totalSize > INT32_MAX ? INT32_MAX : static_cast<int32_t>(m_totalSize);
}

bool ZipArchiveListing::SizeIsPossible(const ZipMemberInfo& member) const {
  return ZipSizeIsPossible(member, m_archiveSize);
}

void ZipArchiveListing::ClearListing() {
  m_members.clear();
  m_totalSize = 0;
  m_archiveSize = 0;
}
