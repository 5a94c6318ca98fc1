// quillon-tool pack: look into, unpack, build and merge resource packs (".dat").
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <memory>
#include <vector>

#include "platform/file_io.h"
#include "data/pack.h"
#include "data/pack_file.h"
#include "platform/file_write.h"
#include "platform/encoding.h"
#include "tools/tool_common.h"

namespace {

// One set of options for all four pack subcommands: file is FILE, OUT or INSTALLED, dir is the
// entry folder, patch the patch pack, spare the empty slots only create uses.
struct PackOptions {
  std::string file;
  std::string dir;
  std::string patch;
  unsigned spare = 0;
};

// A pack on disk as the tool sees it: header and table read, blocks read on demand.
class PackReader {
 public:
  // Closes the handle only when Open got as far as opening the file.
  ~PackReader() {
    if (m_fd >= 0) platform::CloseFile(m_fd);
  }
  // Reads header and table; on failure prints why and returns false. A merge of the pack that
  // was interrupted is settled first, as the next merge would settle it.
  bool Open(const std::string& path) {
    m_path = path;
    platform::FileInfo note;
    // The presence of the note file marks a merge in progress; RecoverPack takes the path as GBK,
    // so a path GBK cannot hold also ends here.
    if (platform::InfoOf(PackNotePath(path), &note)) {
      std::string program;
      if (!platform::Utf8ToGbk(path, &program) || !RecoverPack(program)) {
        return Fail(path + " has a merge in progress (" + PackNotePath(path) +
                    "): another process is changing it, or it cannot be settled");
      }
      // ToolError with kExitOk only prints the note; opening then goes on with the settled pack.
      ToolError(kExitOk, "note: " + path +
                             " had an unfinished merge; it was completed, or undone where it had "
                             "not yet changed the pack");
    }
    m_fd = platform::OpenForRead(path);
    // -1 stands both for a failed open and for an unknown length, so both take one error path that
    // shows errno.
    const int64_t size = m_fd >= 0 ? platform::LengthOf(m_fd) : -1;
    if (size < 0) return Fail(WithErrno("cannot read " + path));
    m_size = static_cast<uint64_t>(size);
    unsigned char header[kPackHeaderSize];
    // A file shorter than the header, or one whose header cannot be read in full, is refused
    // before any field is decoded.
    if (m_size < kPackHeaderSize || !ReadAt(0, header, sizeof header)) {
      return Fail(path + " is not a resource pack: shorter than the 40-byte header");
    }
    m_header = DecodePackHeader(header);
    if (memcmp(m_header.magic, kPackMagic, sizeof kPackMagic) != 0) {
      return Fail(path + " is not a resource pack: its header does not start with \"" + kPackMagic +
                  "\"");
    }
    // Computed in 64 bits so a count near 2^32 cannot wrap the end of the table below the file
    // size.
    const uint64_t tableEnd = kPackHeaderSize + uint64_t{kPackEntrySize} * m_header.count;
    if (tableEnd > m_size) {
      return Fail(path + " is damaged: its table of " + std::to_string(m_header.count) +
                  " entries ends at " + std::to_string(tableEnd) + ", past the end of the file (" +
                  std::to_string(m_size) + " bytes)");
    }
    // The table is read in one piece only after the bound check, so a large count never asks for
    // more memory than the file holds.
    std::vector<unsigned char> raw(static_cast<size_t>(tableEnd - kPackHeaderSize));
    if (!ReadAt(kPackHeaderSize, raw.data(), raw.size())) {
      return Fail(WithErrno("cannot read " + path));
    }
    for (size_t k = 0; k < m_header.count; ++k) {
      m_entries.push_back(DecodePackEntry(raw.data() + k * kPackEntrySize));
    }
    return true;
  }
  // True only when every requested byte was read; a short read counts as a failure.
  bool ReadAt(uint64_t offset, void* buffer, size_t length) const {
    return platform::ReadAt(m_fd, offset, buffer, length) == static_cast<int64_t>(length);
  }
  // The sum is taken in 64 bits: offset 4294967280 plus size 32 is 4294967312, past a small file,
  // where 32-bit arithmetic would wrap to 16.
  bool BlockInside(const PackEntry& e) const { return uint64_t{e.offset} + e.size <= m_size; }

  const PackHeader& Header() const { return m_header; }
  const std::vector<PackEntry>& Entries() const { return m_entries; }
  uint64_t Size() const { return m_size; }
  // Follows the decoded entries, so after a successful Open it equals the end of the table the
  // header counts.
  uint64_t TableEnd() const {
    return kPackHeaderSize + uint64_t{kPackEntrySize} * m_entries.size();
  }

 private:
  bool Fail(const std::string& message) {
    ToolError(kExitFailure, message);
    return false;
  }

  std::string m_path;
  platform::FileHandle m_fd = platform::kNoFile;
  uint64_t m_size = 0;
  PackHeader m_header{};
  std::vector<PackEntry> m_entries;
};

// The whole listing is built in one string and written once; a block outside the file does not
// stop the listing, it only makes the exit code a failure after every entry is shown.
int List(const PackOptions& o) {
  PackReader pack;
  if (!pack.Open(o.file)) return kExitFailure;
  const PackHeader& h = pack.Header();
  std::string out;
  char line[160];
  // The magic is bounded by strnlen because the field need not hold a terminator.
  snprintf(line, sizeof line, "magic    %.*s\nversion  %" PRId32 "\nentries  %" PRIu32 "\n",
           static_cast<int>(strnlen(h.magic, kPackMagicSize)), h.magic, h.version, h.count);
  out += line;
  snprintf(line, sizeof line, "table    %d .. %" PRIu64 "\nsize     %" PRIu64 "\n",
           static_cast<int>(kPackHeaderSize), pack.TableEnd(), pack.Size());
  out += line;
  if (pack.Entries().empty()) {
    out += "free     -\n";
  } else {
    // The writer keeps blocks in table order, so the first block marks the end of the free space.
    const int64_t free = int64_t{pack.Entries()[0].offset} - static_cast<int64_t>(pack.TableEnd());
    snprintf(line, sizeof line, "free     %" PRId64 " bytes after the table%s\n", free,
             free < 0 ? " (the first block overlaps the table)" : "");
    out += line;
  }
  out += "id         size       offset\n";
  int code = kExitOk;
  for (const PackEntry& e : pack.Entries()) {
    snprintf(line, sizeof line, "%-10" PRIu32 " %-10" PRIu32 " %" PRIu32 "%s\n", e.id, e.size,
             e.offset, pack.BlockInside(e) ? "" : "  (outside the file)");
    out += line;
    // Tested again here so the exit code covers every entry, not just the last one printed.
    if (!pack.BlockInside(e)) code = kExitFailure;
  }
  WriteStdout(out);
  if (code != kExitOk) ToolError(code, o.file + " is damaged: some blocks lie outside the file");
  return code;
}

// Copies one entry's block to a file in pieces: what an entry claims never decides how much
// memory is taken.
bool ExtractEntry(const PackReader& pack, const PackEntry& e, const std::string& path) {
  FILE* f = platform::OpenNativeFile(path, "wb");
  if (f == nullptr) return false;
  static constexpr size_t kPiece = size_t{1} << 20;
  // The buffer is at most 1 MiB; a zero-size entry gets an empty buffer, the loop never runs and
  // an empty file is written.
  std::string piece(std::min<size_t>(e.size, kPiece), '\0');
  bool ok = true;
  for (uint64_t done = 0; ok && done < e.size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(e.size - done, piece.size()));
    // A failed read or a short write stops the loop; the file is still closed below.
    ok = pack.ReadAt(e.offset + done, piece.data(), n) && fwrite(piece.data(), 1, n, f) == n;
    done += n;
  }
  // The close result is checked too, so data lost when buffered bytes are written out counts as a
  // failure.
  return fclose(f) == 0 && ok;
}

// Duplicate ids and blocks outside the file are reported and skipped, leaving a failure exit code;
// a file that cannot be written stops the extraction at once.
int Extract(const PackOptions& o) {
  PackReader pack;
  if (!pack.Open(o.file)) return kExitFailure;
  // An existing folder is accepted through EEXIST.
  if (!platform::MakeDirNative(o.dir) && errno != EEXIST) {
    return ToolError(kExitFailure, WithErrno("cannot create " + o.dir));
  }
  int code = kExitOk;
  std::map<uint32_t, bool> seen;
  for (const PackEntry& e : pack.Entries()) {
    const std::string id = std::to_string(e.id);
    if (seen[e.id]) {
      // ToolError's result becomes the exit code while the loop carries on with the next entry.
      code = ToolError(kExitFailure, "id " + id + " occurs again; only its first entry is kept");
      continue;
    }
    seen[e.id] = true;
    if (!pack.BlockInside(e)) {
      code = ToolError(kExitFailure, "the data of id " + id + " lies outside " + o.file);
      continue;
    }
    if (!ExtractEntry(pack, e, o.dir + "/" + id)) {
      return ToolError(kExitFailure, WithErrno("cannot write " + o.dir + "/" + id));
    }
  }
  return code;
}

// A file name that is an entry id: decimal digits, at most 4294967295.
bool ParseId(const std::string& name, uint32_t* id) {
  // At most 10 digits keeps the uint64 sum below 10^10, so it cannot overflow before the range
  // test. Leading zeros are allowed: "007" gives 7 and collides with "7".
  if (name.empty() || name.size() > 10) return false;
  uint64_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return false;
  *id = static_cast<uint32_t>(value);
  return true;
}

int Create(const PackOptions& o) {
  std::vector<std::string> names;
  if (!platform::ListFolder(o.dir, &names)) {
    return ToolError(kExitFailure, WithErrno("cannot read " + o.dir));
  }
  std::map<uint32_t, std::string> files;  // by id: the pack lists them in id order
  for (const std::string& name : names) {
    const std::string path = o.dir + "/" + name;
    platform::FileInfo st;
    // Folders and other files that are not regular are skipped silently; only regular files must
    // be named by an id.
    if (!platform::InfoOf(path, &st) || !st.isRegular) continue;
    uint32_t id = 0;
    if (!ParseId(name, &id)) {
      return ToolError(kExitFailure, path + ": the name is not an entry id (0 to 4294967295)");
    }
    // A second file with the same id, such as "7" and "007", stops the build before anything is
    // written.
    if (!files.emplace(id, path).second) {
      return ToolError(kExitFailure, path + ": a second file for id " + std::to_string(id));
    }
  }
  // The spare slots are counted in, so the first block begins after them.
  const uint64_t tableEnd = kPackHeaderSize + uint64_t{kPackEntrySize} * (files.size() + o.spare);
  std::string table, blocks;
  uint64_t offset = tableEnd;
  for (const auto& [id, path] : files) {
    std::string data;
    if (!ReadWholeFile(path, &data))
      return ToolError(kExitFailure, WithErrno("cannot read " + path));
    // Offsets are stored in 32 bits, so each block must end at or below 4 GiB; this also keeps
    // every size below 2^32.
    if (offset + data.size() > (uint64_t{1} << 32)) {
      return ToolError(kExitFailure, "the data does not fit below the 4 GiB that offsets reach");
    }
    unsigned char slot[kPackEntrySize];
    EncodePackEntry(
        PackEntry{id, static_cast<uint32_t>(data.size()), static_cast<uint32_t>(offset)}, slot);
    table.append(reinterpret_cast<char*>(slot), sizeof slot);
    blocks += data;
    offset += data.size();
  }
  PackHeader header{};
  memcpy(header.magic, kPackMagic, sizeof kPackMagic);
  header.version = kPackVersion;
  header.count = static_cast<uint32_t>(files.size());
  unsigned char head[kPackHeaderSize];
  EncodePackHeader(header, head);
  // Layout: header, the table in id order, the zeroed spare slots, then the blocks in the same
  // order as the table.
  const std::string bytes = std::string(reinterpret_cast<char*>(head), sizeof head) + table +
                            std::string(kPackEntrySize * o.spare, '\0') + blocks;
  // The pack is written whole; nothing of an earlier file at OUT is kept.
  if (!platform::ReplaceFileContents(o.file, bytes)) {
    return ToolError(kExitFailure, WithErrno("cannot write " + o.file));
  }
  // These notes come after the pack is written and leave the exit code at success.
  if (files.empty()) {
    ToolError(kExitOk,
              "note: " + o.dir + " holds no entry; a pack without entries is no patch pack");
  } else if (files.size() > kMaxPatchPackEntries) {
    ToolError(kExitOk,
              "note: more than 65,535 entries; the updater does not merge such a patch pack");
  }
  return kExitOk;
}

// Why an image is not a patch pack, in the order the updater tests it.
std::string NotPatchPackReason(std::string_view image) {
  // "<=" makes a file of exactly 40 bytes fail too: a patch pack needs more than its header.
  if (image.size() <= kPackHeaderSize) return "it is not longer than the 40-byte header";
  PackHeader h = DecodePackHeader(reinterpret_cast<const unsigned char*>(image.data()));
  // The count is read as signed, so 2147483648 or more counts as no entry.
  if (static_cast<int32_t>(h.count) <= 0) return "its header counts no entry";
  if (memcmp(h.magic, kPackMagic, sizeof kPackMagic) != 0) {
    return std::string("its header does not start with \"") + kPackMagic + "\"";
  }
  // Reached when size, count and magic pass, so the version is what remains to refuse.
  return "its version is " + std::to_string(h.version) + ", not " + std::to_string(kPackVersion);
}

// The patch is mapped and tested as the updater tests it (kind, then bounds) before the installed
// pack is touched; only INSTALLED is converted to GBK, since the merge writer takes program paths.
int Merge(const PackOptions& o) {
  MappedFile mapped;
  if (!mapped.Open(o.patch)) return ToolError(kExitFailure, WithErrno("cannot read " + o.patch));
  const std::string_view image = mapped.View();
  if (!IsPatchPack(image)) {
    return ToolError(kExitFailure, o.patch + " is not a patch pack: " + NotPatchPackReason(image));
  }
  std::string why;
  if (!CheckPatchPackBounds(image, &why))
    return ToolError(kExitFailure, o.patch + " is damaged: " + why);
  // The pack writer takes program paths (GBK); the command line is UTF-8.
  std::string installed;
  if (!platform::Utf8ToGbk(o.file, &installed)) {
    return ToolError(kExitUsage, "INSTALLED is not UTF-8 text that GBK can hold");
  }
  if (!MergePatchPack(installed, image)) {
    return ToolError(kExitFailure, "not every entry could be written into " + o.file +
                                       " (it cannot be opened, its table runs past its end, room "
                                       "for a new slot cannot be made, or the disk is full)");
  }
  return kExitOk;
}

}  // namespace

// One PackOptions is shared by all four subcommands; require_subcommand(1) lets exactly one of
// them run, so their fields never mix.
void AddPackCommand(CLI::App& app, ToolAction& action) {
  auto o = std::make_shared<PackOptions>();
  CLI::App* pack =
      app.add_subcommand("pack", "Look into, unpack, build and merge resource packs (.dat)");
  pack->require_subcommand(1);

  CLI::App* list = pack->add_subcommand(
      "list",
      "Print the header, the free space after the table and every entry (id, size, offset)");
  list->add_option("FILE", o->file, "Resource pack")->required();
  list->callback([&action, o] { action = [o] { return List(*o); }; });

  CLI::App* extract = pack->add_subcommand("extract", "Write the data of every entry to DIR/ID");
  extract->add_option("FILE", o->file, "Resource pack")->required();
  extract->add_option("DIR", o->dir, "Folder for the entries (created when missing)")->required();
  extract->callback([&action, o] { action = [o] { return Extract(*o); }; });

  CLI::App* create = pack->add_subcommand(
      "create", "Build a pack from the files of DIR, each named by its decimal entry id");
  create->add_option("OUT", o->file, "Pack to write (replaced whole)")->required();
  create->add_option("DIR", o->dir, "Folder whose files are the entries")->required();
  // The range caps the spare slots at one million, so their zeroed bytes stay a bounded part of
  // the pack built in memory.
  create->add_option("--spare", o->spare, "Empty table slots to leave after the table (default 0)")
      ->check(CLI::Range(0u, 1000000u));
  create->callback([&action, o] { action = [o] { return Create(*o); }; });

  CLI::App* merge = pack->add_subcommand(
      "merge", "Merge a patch pack into an installed pack, as the updater does");
  merge->add_option("INSTALLED", o->file, "Installed pack (created when missing)")->required();
  merge->add_option("PATCH", o->patch, "Patch pack")->required();
  merge->callback([&action, o] { action = [o] { return Merge(*o); }; });
}
