/*
 * Plans the members of one release by comparing two game trees, each read as a path-sorted map.
 * Planner walks the new tree in that order, skips entries equal to the old tree's, and hands
 * folders, files and packs to their planners. Those planners push members into the caller's vector
 * and push errors and warnings into Findings. The updater's own executable is held aside and
 * appended only after every other member. Letter-case collisions and deletions are checked only
 * once the walk is done. GroupIntoArchives then cuts the finished member list into zip archives,
 * keeping its order.
 */
#include "tools/publish_release.h"

#include <climits>
#include <map>
#include <set>

#include "data/config_store.h"
#include "data/patch_install.h"
#include "data/patch_line.h"
#include "platform/encoding.h"
#include "platform/fs.h"
#include "platform/text_utils.h"
#include "tools/publish_pack.h"
#include "tools/publish_tree.h"
#include "tools/tool_common.h"

namespace {

// Installation reads member sizes as 32-bit signed numbers.
constexpr uint64_t kMaxMemberSize = INT32_MAX;
// The central directory of a zip without zip64 counts its records in 16 bits.
constexpr size_t kMaxMembersPerArchive = 65535;
// Deletions are listed up to this many; the rest are counted.
constexpr size_t kListedDeletions = 20;

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The size test comes first so that the start passed to compare is never taken from a suffix
// longer than the text.
bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Files the updater itself makes or owns in a game folder; they are never published. Returns
// why, or nullptr for a game file.
const char* UpdaterOwnFile(const std::string& path) {
  if (path == kConfigPath) {
    return "the updater's configuration is each player's own (it records the installed "
           "version); change servers with --mirror or `config set`";
  }
  // Matches the download folder itself and every path below it, but not a sibling that merely
  // shares its name as a prefix.
  if (path == kPatchDir || StartsWith(path, std::string(kPatchDir) + "/")) {
    return "the updater's download folder";
  }
  if (path == kNewUpdaterExeName) return "the updater's hand-over copy of itself";
  if (EndsWith(path, kBackupSuffix)) return "a backup installation leaves beside a replaced file";
  return nullptr;
}

const char* KindName(TreeEntry::Kind kind) {
  switch (kind) {
    case TreeEntry::Kind::kFile: return "a file";
    case TreeEntry::Kind::kFolder: return "a folder";
    case TreeEntry::Kind::kLink: return "a symbolic link";
    case TreeEntry::Kind::kOther: return "a special file";
  }
  return "?";
}

// One decimal of mebibytes, e.g. 3,145,728 bytes gives "3.0 MiB".
std::string MiB(uint64_t bytes) {
  char text[64];
  snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// One Planner serves one PlanRelease call: Run fills m_old and m_new, and every other method reads
// them and appends to the caller's members and findings.
class Planner {
 public:
  Planner(const ReleaseInput& input, std::vector<ReleaseMember>* members, Findings* findings)
      : m_in(input), m_members(members), m_findings(findings) {}

  bool Run();

 private:
  void Error(const std::string& path, const std::string& text) {
    m_findings->errors.push_back(path + ": " + text);
  }
  void Warning(const std::string& path, const std::string& text) {
    m_findings->warnings.push_back(path + ": " + text);
  }
  bool Unchanged(const std::string& path, const TreeEntry& entry, bool* same);
  void PlanFolder(const std::string& path);
  bool PlanFile(const std::string& path, const TreeEntry& entry);
  // The archive name of a new-tree path, when installation would write it back at that path.
  bool MemberName(const std::string& path, std::string* name);
  bool PlanPack(const std::string& path, const TreeEntry* old, ReleaseMember member);
  void CheckFoldersOnPath(const std::string& path);
  void CheckLetterCase();
  void ReportDeletions();

  const TreeEntry* Old(const std::string& path) const {
    auto found = m_old.find(path);
    return found == m_old.end() ? nullptr : &found->second;
  }

  const ReleaseInput& m_in;
  std::vector<ReleaseMember>* m_members;
  Findings* m_findings;
  GameTree m_old, m_new;
  // The updater's member waits here so that Run can append it after every other member, which
  // makes it the last one installed.
  std::vector<ReleaseMember> m_updater;
};

bool Planner::Run() {
  std::string error;
  if (!ReadGameTree(m_in.oldRoot, &m_old, &error) || !ReadGameTree(m_in.newRoot, &m_new, &error)) {
    m_findings->errors.push_back(error);
    return false;
  }
  // Sorted order keeps members in installation order and places a folder before what lies below
  // it.
  for (const auto& [path, entry] : m_new) {
    const char* own = UpdaterOwnFile(path);
    bool same = false;
    if (!Unchanged(path, entry, &same)) return false;
    // The sameness test runs before the updater-own test, so an unchanged file the updater owns
    // draws no warning.
    if (same) continue;
    if (own != nullptr) {
      if (entry.kind != TreeEntry::Kind::kFolder) Warning(path, std::string("not published: ") + own);
      continue;
    }
    switch (entry.kind) {
      case TreeEntry::Kind::kFolder: PlanFolder(path); break;
      case TreeEntry::Kind::kFile:
        if (!PlanFile(path, entry)) return false;
        break;
      // Links and special files that are new or changed cannot be carried; those that are
      // unchanged were already skipped above.
      default:
        Error(path, std::string("is ") + KindName(entry.kind) +
                        " in the new tree; a patch archive carries files only");
    }
  }
  CheckLetterCase();
  ReportDeletions();
  for (ReleaseMember& m : m_updater) m_members->push_back(std::move(m));
  return true;
}

// Returns false only when two files cannot be compared. A missing old entry or a change of kind
// counts as changed, and folders and special files of the same kind count as the same.
bool Planner::Unchanged(const std::string& path, const TreeEntry& entry, bool* same) {
  *same = false;
  const TreeEntry* old = Old(path);
  if (old == nullptr || old->kind != entry.kind) return true;
  switch (entry.kind) {
    case TreeEntry::Kind::kFolder: *same = true; return true;
    case TreeEntry::Kind::kLink: *same = old->linkTarget == entry.linkTarget; return true;
    case TreeEntry::Kind::kOther: *same = true; return true;
    case TreeEntry::Kind::kFile: break;
  }
  // Files of different sizes are taken as changed without reading either one.
  if (old->size != entry.size) return true;
  std::string error;
  if (!SameFileContents(m_in.oldRoot + "/" + path, m_in.newRoot + "/" + path, same, &error)) {
    m_findings->errors.push_back(error);
    return false;
  }
  return true;
}

void Planner::PlanFolder(const std::string& path) {
  const TreeEntry* old = Old(path);
  if (old != nullptr && old->kind != TreeEntry::Kind::kFolder) {
    Error(path, std::string("is a folder in the new tree but ") + KindName(old->kind) +
                    " in the old one; installation cannot replace it with a folder");
    return;
  }
  // A folder is taken as empty when the path that follows it in the tree's order does not lie
  // below it.
  auto next = m_new.upper_bound(path);
  const bool empty = next == m_new.end() || !StartsWith(next->first, path + "/");
  if (empty) Warning(path, "an empty new folder is not published (archives carry files only)");
}

bool Planner::MemberName(const std::string& path, std::string* name) {
  if (!platform::Utf8ToGbk(path, name)) {
    Error(path, "the name holds characters GBK cannot hold (names in archives are GBK)");
    return false;
  }
  if (!IsRelativeMemberName(*name)) {
    Error(path, "installation refuses this name (it reads as a drive or leaves the game folder)");
    return false;
  }
  // The GBK name must map back to the very same path. For example, a name holding a backslash
  // would be written into a subfolder instead.
  const std::string written = platform::NativePath(*name);
  if (written != path) {
    Error(path, "installation would write this member as \"" + written +
                    "\" (\"\\\" separates folders there)");
    return false;
  }
  // Any name that contains the updater's name is refused, unless it is exactly that name in the
  // top folder.
  if (Contains(*name, kUpdaterExeName) && *name != kUpdaterExeName) {
    Error(path, std::string("installation writes every member whose name holds \"") +
                    kUpdaterExeName + "\" as the updater's \"" + kNewUpdaterExeName +
                    "\"; only the updater itself, \"" + kUpdaterExeName +
                    "\" in the top folder, may have such a name");
    return false;
  }
  return true;
}

bool Planner::PlanFile(const std::string& path, const TreeEntry& entry) {
  const TreeEntry* old = Old(path);
  ReleaseMember member;
  // A bad name has already been recorded as an error, so planning goes on with the next path
  // rather than stopping.
  if (!MemberName(path, &member.name)) return true;
  member.path = path;
  member.source = m_in.newRoot + "/" + path;
  member.size = entry.size;
  member.what = old == nullptr ? "new" : "changed";
  member.updater = member.name == kUpdaterExeName;
  CheckFoldersOnPath(path);
  // A folder in the old tree only draws a warning, and the file is still planned; links and
  // special files stop this file.
  if (old != nullptr && old->kind == TreeEntry::Kind::kFolder) {
    Warning(path, "a folder in the old tree; installation moves it aside to \"" + path +
                      kBackupSuffix + "\" and writes the file");
  } else if (old != nullptr && old->kind != TreeEntry::Kind::kFile) {
    Error(path, std::string("is ") + KindName(old->kind) +
                    " in the old tree; installation would write through it");
    return true;
  }
  if (entry.size > kMaxMemberSize) {
    Error(path, "a file of " + MiB(entry.size) +
                    "; installation reads member sizes as 32-bit numbers (at most 2 GiB - 1 byte)");
    return true;
  }
  // The test matches ".dat" anywhere in the GBK name, not only at its end.
  if (Contains(member.name, ".dat")) return PlanPack(path, old, std::move(member));
  if (member.updater) {
    m_updater.push_back(std::move(member));
  } else {
    m_members->push_back(std::move(member));
  }
  return true;
}

// A member whose name holds ".dat" is merged when it is a pack and written whole otherwise,
// except that an empty one is skipped.
bool Planner::PlanPack(const std::string& path, const TreeEntry* old, ReleaseMember member) {
  // An empty ".dat" member is refused here because installation skips such members, so it would
  // never reach players.
  if (member.size == 0) {
    Error(path, "an empty file whose name holds \".dat\": installation skips such members, so "
                "players would not get it");
    return true;
  }
  MappedFile newPack;
  if (!newPack.Open(member.source)) {
    m_findings->errors.push_back(WithErrno("cannot read " + member.source));
    return false;
  }
  const std::string_view newImage = newPack.View();
  // A ".dat" file that is not a pack goes into the members as it is, and its old counterpart is
  // never read.
  if (!IsMergeablePack(newImage)) {
    m_members->push_back(std::move(member));  // written whole, as any other file
    return true;
  }
  if (old != nullptr && old->kind != TreeEntry::Kind::kFile) {
    Error(path, std::string("a pack here would be merged into what the old tree has at this "
                            "path, ") + KindName(old->kind) + ", and the merge would fail");
    return true;
  }
  // Whether the old file exists is passed on to DiffPack, which merges into an empty scratch file
  // when there is none.
  const bool hasOld = old != nullptr;
  MappedFile oldPack;
  if (hasOld && !oldPack.Open(m_in.oldRoot + "/" + path)) {
    m_findings->errors.push_back(WithErrno("cannot read " + m_in.oldRoot + "/" + path));
    return false;
  }
  const std::string_view oldImage = oldPack.View();
  PackDiff diff;
  std::string error;
  if (!DiffPack(hasOld, oldImage, newImage, m_in.scratchDir, &diff, &error)) {
    Error(path, error);
    return true;
  }
  // Only the first 20 removed ids are listed; with 23 removed the list ends in ", ...".
  if (!diff.removed.empty()) {
    std::string ids;
    for (size_t k = 0; k < diff.removed.size() && k < kListedDeletions; ++k) {
      ids += (k ? ", " : "") + std::to_string(diff.removed[k]);
    }
    if (diff.removed.size() > kListedDeletions) ids += ", ...";
    const bool one = diff.removed.size() == 1;
    Warning(path, std::to_string(diff.removed.size()) +
                      (one ? " entry of the old pack is" : " entries of the old pack are") +
                      " gone from the new one; a merge cannot remove entries, so players keep " +
                      (one ? "it (id " : "them (ids ") + ids + ")");
  }
  if (!diff.repeated.empty()) {
    Warning(path, "the new pack lists " + std::to_string(diff.repeated.size()) +
                      " ids more than once; only the first entry of each is carried");
  }
  // When no entry is new or changed, diff.patches is empty and nothing is shipped for this file.
  const size_t carried = diff.added + diff.changed;
  const size_t total = carried + diff.unchanged;
  for (size_t k = 0; k < diff.patches.size(); ++k) {
    // Each part keeps the file's name and path, but takes its bytes from memory instead of from
    // source. The parts are pushed in merge order.
    ReleaseMember part = member;
    part.bytes = std::make_shared<const std::string>(std::move(diff.patches[k]));
    part.source.clear();
    part.size = part.bytes->size();
    part.what = "pack: " + std::to_string(diff.added) + " new and " +
                std::to_string(diff.changed) + " changed of " + std::to_string(total) +
                " entries";
    if (diff.patches.size() > 1) {
      part.what += " (part " + std::to_string(k + 1) + " of " +
                   std::to_string(diff.patches.size()) + ")";
    }
    m_members->push_back(std::move(part));
  }
  return true;
}

// Each prefix before a slash is checked: "data/maps/a.bin" checks "data", then "data/maps". Only
// the first bad folder is reported.
void Planner::CheckFoldersOnPath(const std::string& path) {
  for (size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    const TreeEntry* old = Old(folder);
    if (old != nullptr && old->kind != TreeEntry::Kind::kFolder) {
      Error(path, "\"" + folder + "\" is " + KindName(old->kind) +
                      " in the old tree; installation cannot make a folder there");
      return;
    }
  }
}

// Paths of both shipped members and the held-back updater are collected, so a collision counts
// when either path of a pair ships.
void Planner::CheckLetterCase() {
  std::set<std::string> shipped;
  for (const ReleaseMember& m : *m_members) shipped.insert(m.path);
  for (const ReleaseMember& m : m_updater) shipped.insert(m.path);
  std::map<std::string, std::string> byFolded;
  for (const auto& [path, entry] : m_new) {
    if (UpdaterOwnFile(path) != nullptr) continue;
    // The first path to reach a folded key is kept; in ASCII order, upper-case letters sort before
    // lower-case ones. Folders of the new tree take part as well.
    auto [at, fresh] = byFolded.emplace(AsciiLower(path), path);
    if (!fresh && (shipped.count(path) || shipped.count(at->second))) {
      Error(path, "differs from \"" + at->second +
                      "\" only in letter case; installation opens members and the game's own "
                      "system opens files without regard to case");
    }
  }
}

// A path counts as deleted when the new tree lacks it and the updater does not own it; one warning
// covers all of them.
void Planner::ReportDeletions() {
  std::vector<std::string> gone;
  for (const auto& [path, entry] : m_old) {
    if (m_new.count(path) || UpdaterOwnFile(path) != nullptr) continue;
    // A folder that is gone is listed once, not with everything below it.
    if (!gone.empty() && StartsWith(path, gone.back() + "/")) continue;
    gone.push_back(path);
  }
  if (gone.empty()) return;
  std::string list;
  for (size_t k = 0; k < gone.size() && k < kListedDeletions; ++k) {
    list += (k ? ", " : "") + gone[k];
  }
  // Past 20 the rest are counted, e.g. 23 gone paths list 20 and end with "and 3 more".
  if (gone.size() > kListedDeletions) {
    list += " and " + std::to_string(gone.size() - kListedDeletions) + " more";
  }
  const bool one = gone.size() == 1;
  m_findings->warnings.push_back(
      std::to_string(gone.size()) + (one ? " file or folder of the old tree is" :
                                           " files or folders of the old tree are") +
      " gone from the new one; a patch archive cannot delete, so players keep " +
      (one ? "it: " : "them: ") + list);
}

}  // namespace

// The Planner lives only for this call; its trees are discarded when it returns.
bool PlanRelease(const ReleaseInput& input, std::vector<ReleaseMember>* members,
                 Findings* findings) {
  return Planner(input, members, findings).Run();
}

std::vector<ReleaseArchive> GroupIntoArchives(const std::vector<ReleaseMember>& members,
                                              uint64_t maxArchiveBytes,
                                              const std::string& prefix) {
  std::vector<ReleaseArchive> archives;
  std::set<std::string> folded;  // names in the archive being filled, letter case folded
  for (const ReleaseMember& m : members) {
    const std::string key = AsciiLower(m.name);
    // A new archive starts when the member would push the byte total past the limit, when the
    // current archive holds 65,535 members, or when it already holds the same name folded to lower
    // case. With a limit of 100 and sizes 60, 50, 120, 10, each member gets its own archive.
    const bool full = !archives.empty() &&
                      (archives.back().size + m.size > maxArchiveBytes ||
                       archives.back().members.size() == kMaxMembersPerArchive ||
                       folded.count(key) > 0);
    if (archives.empty() || full) {
      archives.emplace_back();
      // Numbering reads the count after emplace_back, so the first archive is "prefix_1.zip".
      archives.back().fileName = prefix + "_" + std::to_string(archives.size()) + ".zip";
      folded.clear();
    }
    archives.back().members.push_back(m);
    archives.back().size += m.size;
    folded.insert(key);
  }
  return archives;
}
