/*
 * Reads and writes the install index. It is a CR LF text: a fixed magic line, a version line, then
 * F lines for plain files and P lines for packs, each P line followed by as many E lines as it
 * counts. ParseInstallIndex splits the text into lines and hands them in order to IndexReader. The
 * reader carries the pending entry count, the running pack size, the pack's ids and every path
 * seen, and stops at the first bad line, giving its number. FormatInstallIndex writes the same
 * layout back, and the remaining functions find an index's listing in a manifest and name store
 * paths by digest.
 */
#include "data/install_index.h"

#include <algorithm>
#include <map>
#include <set>

#include "data/config_store.h"
#include "data/pack.h"
#include "data/patch_install.h"
#include "data/patch_line.h"
#include "data/windows_name.h"
#include "platform/fs.h"

namespace {

constexpr char kStoreFolder[] = "store";

// Accepts only plain decimal: no sign, no blank, and no leading zero except "0" itself. The limit
// of 19 digits keeps v * 10 + digit inside uint64_t, since 10^19 - 1 is below 2^64.
bool ReadDecimal(std::string_view text, uint64_t* value) {
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

// Exactly 64 lower-case hex digits, so a digest has one spelling only; upper case is rejected. On
// failure *sha may already be partly overwritten.
bool ReadHexDigest(std::string_view text, Sha256Digest* sha) {
  if (text.size() != 64) return false;
  for (size_t k = 0; k < 32; ++k) {
    int byte = 0;
    for (char c : text.substr(2 * k, 2)) {
      int nibble = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (nibble < 0) return false;
      byte = byte * 16 + nibble;
    }
    (*sha)[k] = static_cast<uint8_t>(byte);
  }
  return true;
}

// Cuts the next blank-separated field off the front of text.
std::string_view TakeField(std::string_view* text) {
  // With no blank the whole text is the field and text becomes empty. Two blanks in a row give an
  // empty field, which ReadDecimal and ReadHexDigest reject.
  const size_t blank = text->find(' ');
  std::string_view field = text->substr(0, blank);
  *text = blank == std::string_view::npos ? std::string_view() : text->substr(blank + 1);
  return field;
}

bool HasSuffix(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// SIZE HEX STORED: an object whose stored size fits its size.
bool ReadObject(std::string_view* rest, StoreObject* object, uint64_t maxSize, std::string* why) {
  if (!ReadDecimal(TakeField(rest), &object->size) ||
      !ReadHexDigest(TakeField(rest), &object->sha256) ||
      !ReadDecimal(TakeField(rest), &object->stored)) {
    *why = "a malformed size, digest or stored size";
    return false;
  }
  if (object->size > maxSize) {
    *why = "a size of " + std::to_string(object->size) + " bytes, more than such data can have";
    return false;
  }
  const bool empty = object->size == 0;
  // An object is empty exactly when its stored size is 0. Otherwise the stored size may not pass
  // the bound: for example, size 4096 gives 4096 + 1 + 0 + 0 + 13 = 4110.
  if ((object->stored == 0) != empty || object->stored > StoredSizeBound(object->size)) {
    *why = "a stored size that cannot hold " + std::to_string(object->size) + " bytes";
    return false;
  }
  return true;
}

// Line must be called once per line, numbered from 1 and in file order, and Finish after the last
// line, because the state below spans lines.
class IndexReader {
 public:
  IndexReader(InstallIndex* index, std::string* why) : m_index(index), m_why(why) {}
  bool Line(size_t number, std::string_view line);
  bool Finish();

 private:
  bool Fail(size_t number, const std::string& text) {
    *m_why = "line " + std::to_string(number) + ": " + text;
    return false;
  }
  bool FileLine(size_t number, std::string_view rest, bool pack);
  bool EntryLine(size_t number, std::string_view rest);
  bool AddPath(size_t number, const std::string& path);

  InstallIndex* m_index;
  std::string* m_why;
  size_t m_entriesDue = 0;   // E lines the last P line still expects
  uint64_t m_packBytes = 0;  // what the current pack's header, table and blocks need
  // The ids of the current pack only; each P line clears it.
  std::set<uint32_t> m_ids;
  std::set<std::string> m_paths;  // lower case
};

bool IndexReader::AddPath(size_t number, const std::string& path) {
  std::string why;
  if (!IsIndexablePath(path, &why)) return Fail(number, why);
  // Two names Windows opens as one file are one path, there and everywhere else.
  const std::string key = WindowsNameKey(path);
  if (!m_paths.insert(key).second) return Fail(number, "\"" + path + "\" is listed twice");
  // A path that is a file here and a folder of another path cannot both be true.
  for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
    // For example, adding "a/b/c" after "a/b" is listed fails here on the prefix "a/b".
    if (m_paths.count(key.substr(0, slash))) return Fail(number, "\"" + path + "\" lies in a file");
  }
  // Every path below this one sorts at or after key + "/", whatever the order of the lines:
  // the next path after key itself may be a sibling such as "key-x" that sorts in between.
  auto next = m_paths.lower_bound(key + "/");
  if (next != m_paths.end() && next->compare(0, key.size() + 1, key + "/") == 0) {
    return Fail(number, "\"" + path + "\" is a file and a folder");
  }
  return true;
}

// Both kinds end in the path, which is all the rest of the line and may hold blanks. A P line has
// only a count before it; an F line has size, digest and stored size.
bool IndexReader::FileLine(size_t number, std::string_view rest, bool pack) {
  IndexFile file;
  file.pack = pack;
  std::string why;
  if (pack) {
    uint64_t count = 0;
    if (!ReadDecimal(TakeField(&rest), &count)) return Fail(number, "a malformed entry count");
    // Every entry takes a 12-byte table slot of a pack whose offsets are 32-bit.
    if (count == 0 || count > (UINT32_MAX - kPackHeaderSize) / kPackEntrySize) {
      return Fail(number, "a pack of " + std::to_string(count) + " entries");
    }
    m_entriesDue = static_cast<size_t>(count);
    // Starts at header plus table; each E line adds its entry's size. The count bound keeps this
    // sum from overflowing before the 32-bit check in EntryLine.
    m_packBytes = kPackHeaderSize + kPackEntrySize * count;
    m_ids.clear();
  } else if (!ReadObject(&rest, &file.object, kMaxIndexedFileSize, &why)) {
    return Fail(number, why);
  }
  file.path = std::string(rest);
  if (!AddPath(number, file.path)) return false;
  m_index->files.push_back(std::move(file));
  return true;
}

bool IndexReader::EntryLine(size_t number, std::string_view rest) {
  // Zero after an F line, after a pack's last counted entry, or before any pack, so an extra E
  // line fails here.
  if (m_entriesDue == 0) return Fail(number, "an entry line outside a pack");
  IndexEntry entry;
  uint64_t id = 0;
  std::string why;
  if (!ReadDecimal(TakeField(&rest), &id) || id > UINT32_MAX) return Fail(number, "a malformed id");
  entry.id = static_cast<uint32_t>(id);
  if (!ReadObject(&rest, &entry.object, UINT32_MAX, &why)) return Fail(number, why);
  if (!rest.empty()) return Fail(number, "text after the entry");
  if (!m_ids.insert(entry.id).second) return Fail(number, "id " + std::to_string(id) + " twice");
  m_packBytes += entry.object.size;
  if (m_packBytes > UINT32_MAX) return Fail(number, "a pack larger than 32-bit offsets reach");
  // The last file pushed is the pack whose P line set m_entriesDue: any other line kind is refused
  // while entries are due.
  m_index->files.back().entries.push_back(entry);
  --m_entriesDue;
  return true;
}

bool IndexReader::Line(size_t number, std::string_view line) {
  // The || makes Fail record the reason and return false when the line differs.
  if (number == 1) return line == kIndexMagicLine || Fail(number, "not an index");
  if (number == 2) {
    if (line.substr(0, 8) != "Version ") return Fail(number, "no version line");
    m_index->version = std::string(line.substr(8));
    return !m_index->version.empty() || Fail(number, "an empty version");
  }
  const std::string_view kind = line.substr(0, 2);
  const std::string_view rest = line.size() > 2 ? line.substr(2) : std::string_view();
  if (kind == "E ") return EntryLine(number, rest);
  // Any line other than E while entries are due means the preceding pack had fewer E lines than
  // its count.
  if (m_entriesDue != 0) return Fail(number, "a pack with fewer entry lines than it counts");
  if (kind == "F ") return FileLine(number, rest, false);
  if (kind == "P ") return FileLine(number, rest, true);
  return Fail(number, "an unknown line");
}

bool IndexReader::Finish() {
  if (m_index->version.empty()) return Fail(1, "not an index");
  if (m_entriesDue != 0) return Fail(0, "the last pack lacks entry lines");
  return true;
}

}  // namespace

uint64_t StoredSizeBound(uint64_t size) {
  // zlib's compressBound, with room for the stream's header and check value.
  return size + (size >> 12) + (size >> 14) + (size >> 25) + 13;
}

bool IsIndexablePath(const std::string& path, std::string* why) {
  auto no = [why, &path](const std::string& reason) {
    *why = "\"" + path + "\" " + reason;
    return false;
  };
  if (!IsRelativeMemberName(path)) return no("leaves the game folder");
  const std::string native = platform::NativePath(path);
  // The <= also examines the part after the last slash. A doubled or trailing slash gives an empty
  // part: for "a/", the second pass finds the part "" and fails.
  for (size_t start = 0; start <= native.size();) {
    size_t end = native.find('/', start);
    if (end == std::string::npos) end = native.size();
    const std::string part = native.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return no("is not a plain relative path");
    if (part.rfind(".~quillon-", 0) == 0) return no("is a temporary file's name");
    start = end + 1;
  }
  if (!IsUnambiguousOnWindows(path, why)) return false;
  // The updater's own files are compared by the name Windows finds, so that no other
  // spelling of one ("…conf.", "…conf ", "cvf./conf/…", "CVF/…") passes for another file.
  const std::string key = WindowsNameKey(path);
  const std::string patchDir = WindowsNameKey(kPatchDir);
  if (key == WindowsNameKey(kConfigPath)) return no("is the updater's configuration");
  if (key == patchDir || key.rfind(patchDir + "/", 0) == 0) {
    return no("is in the updater's download folder");
  }
  // A substring match: any path that holds the updater's name anywhere is refused, not only the
  // name itself.
  if (key.find(WindowsNameKey(kUpdaterExeName)) != std::string::npos ||
      key == WindowsNameKey(kNewUpdaterExeName)) {
    return no("names the updater");
  }
  if (HasSuffix(key, WindowsNameKey(kBackupSuffix)) || HasSuffix(key, WindowsNameKey(".~qmerge"))) {
    return no("is a file the updater makes");
  }
  return true;
}

// The index is reset first, so on failure it holds whatever the lines before the bad one added.
bool ParseInstallIndex(std::string_view text, InstallIndex* index, std::string* why) {
  *index = InstallIndex();
  if (text.size() > kMaxIndexSize) {
    *why = "an index of " + std::to_string(text.size()) + " bytes";
    return false;
  }
  IndexReader reader(index, why);
  size_t number = 0;
  // Every line, the last included, must end in CR LF. An empty text reads no lines and fails in
  // Finish as "not an index".
  while (!text.empty()) {
    const size_t end = text.find("\r\n");
    if (end == std::string_view::npos) {
      *why = "a last line without CR LF";
      return false;
    }
    if (!reader.Line(++number, text.substr(0, end))) return false;
    text.remove_prefix(end + 2);
  }
  return reader.Finish();
}

// A pack's count is written from its entry list, so the P line and its E lines always agree.
std::string FormatInstallIndex(const InstallIndex& index) {
  std::string text = std::string(kIndexMagicLine) + "\r\nVersion " + index.version + "\r\n";
  auto object = [](const StoreObject& o) {
    return std::to_string(o.size) + " " + Sha256Hex(o.sha256) + " " + std::to_string(o.stored);
  };
  for (const IndexFile& file : index.files) {
    if (!file.pack) {
      text += "F " + object(file.object) + " " + file.path + "\r\n";
      continue;
    }
    text += "P " + std::to_string(file.entries.size()) + " " + file.path + "\r\n";
    for (const IndexEntry& e : file.entries) {
      text += "E " + std::to_string(e.id) + " " + object(e.object) + "\r\n";
    }
  }
  return text;
}

std::string IndexMarkerLine(const std::string& version, uint64_t size, const Sha256Digest& sha) {
  return std::string(kIndexMarker) + version + " " + std::to_string(size) + " " + Sha256Hex(sha) +
         "\r\n";
}

// The prefix ends in a blank, so version "1.2" never matches a line for "1.20". Lines for other
// versions are skipped. A malformed matching line fails at once, and the result is true only for
// exactly one match; with two, *out holds the last.
bool FindIndexListing(std::string_view manifest, const std::string& version, IndexListing* out) {
  const std::string prefix = std::string(kIndexMarker) + version + " ";
  int found = 0;
  for (size_t start = 0; start < manifest.size();) {
    size_t end = manifest.find("\r\n", start);
    if (end == std::string_view::npos) end = manifest.size();
    std::string_view line = manifest.substr(start, end - start);
    // For a last line without CR LF, end is the text size, so start moves past the end and the
    // loop stops.
    start = end + 2;
    if (line.substr(0, prefix.size()) != prefix) continue;
    line.remove_prefix(prefix.size());
    IndexListing listing;
    if (!ReadDecimal(TakeField(&line), &listing.size) ||
        !ReadHexDigest(TakeField(&line), &listing.sha256) || !line.empty() ||
        listing.size > kMaxIndexSize) {
      return false;
    }
    *out = listing;
    ++found;
  }
  return found == 1;
}

std::string StoreObjectPath(const Sha256Digest& sha) {
  const std::string hex = Sha256Hex(sha);
  // Objects are spread over subfolders named by the first two hex digits of their digest.
  return std::string(kStoreFolder) + "/objects/" + hex.substr(0, 2) + "/" + hex;
}

std::string StoreIndexPath(const Sha256Digest& sha) {
  return std::string(kStoreFolder) + "/index/" + Sha256Hex(sha);
}
