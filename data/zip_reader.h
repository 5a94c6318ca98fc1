// Reading of zip patch archives. One reader per installation.
//
// The member list holds the file members in the order of the archive's central directory;
// folder records are left out but their sizes still count in the total. Names are the stored
// bytes (GBK from the operator's tools), "/" separated.
//
// Two readers keep these contracts: zziplib's (ZipArchiveZzip) and our own on zlib
// (ZipArchiveZlib, for platforms without zziplib). The build picks one as CZipReader
// (QUILLON_ZIP_READER); the tests compare both.
//
//   Open(path)          Opens the archive (a program path) and reads its directory. False when
//                       it cannot be opened; an archive that is open is closed first.
//   GetMemberCount()    Members().size().
//   GetTotalSize()      Sum of the uncompressed sizes of all directory records, held at
//                       INT32_MAX.
//   OpenMember(name)    Closes the open member and opens the named one; names are compared
//                       without regard to case and only archive members count. False when the
//                       member is missing or cannot be read (a method other than stored or
//                       deflate, no local header where the directory says).
//   OpenMemberAt(i)     The same for Members()[i], found by its own directory record rather
//                       than by a search for its name: opening every member costs time linear
//                       in their number.
//   SizeIsPossible(m)   Whether the member's directory sizes can be true (ZipSizeIsPossible).
//                       Checked before memory is taken for what a member claims.
//   ReadMember(buf, n)  Reads from the open member until n bytes or its end: the bytes read, 0
//                       when no member is open, -1 when the data is damaged.
//   RewindMember()      Back to the start of the open member; false when none is open or it
//                       cannot be rewound.
//   Close()             Closes the open member and the archive and empties the member list.
#pragma once

#include "data/zip_member.h"

#ifdef QUILLON_ZIP_READER_ZLIB
#include "data/zip_archive_zlib.h"
using ZipReaderBackend = ZipArchiveZlib;
#else
#include "data/zip_archive_zzip.h"
using ZipReaderBackend = ZipArchiveZzip;
#endif

class CZipReader : public ZipReaderBackend {};
