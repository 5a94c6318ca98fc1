// How Windows finds a file by a relative name, as a pure function over GBK names, so that
// names from outside (an index, say) are compared with the updater's own files the way the
// file system will compare them, on every system the updater runs on.
//
// Windows opens one file by many names: it drops the blanks and dots that end a name part
// ("a.conf." and "a.conf " open "a.conf", and so does "cvf./a.conf"), ignores letter case (also
// of full-width and Greek or Cyrillic letters), reads "name::$DATA" as the file's data, and
// gives every long name a short 8.3 alias with a "~" ("4258~L3N.CON"), which no rule can
// tell from the name alone.
#pragma once

#include <string>

// The name Windows finds for a relative GBK path ("/" or "\" separated): every part without
// its closing blanks and dots and in upper case, joined by "/", as UTF-8 (bytes that are not
// GBK are kept, ASCII letters in upper case). Two paths that open the same file on Windows
// have the same key (short names aside: see IsPossibleShortName).
std::string WindowsNameKey(const std::string& gbkPath);

// Whether one part of a name has the shape of a Windows short name with a "~" (at most 8
// bytes, a "~" among them, then at most one dot and 3 bytes), so that it may be an alias of
// another file.
bool IsPossibleShortName(const std::string& gbkPart);

// Whether a relative GBK path is one Windows reads as the same file under every name: no part
// that is only blanks and dots, no ":" (a data stream), no part shaped like a short name.
// False with the reason (English) otherwise.
bool IsUnambiguousOnWindows(const std::string& gbkPath, std::string* why);
