// quillon-tool publish: builds the patch archives of a new game version from two game trees and
// adds the version to the server's "update.txt".
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>

#include "data/config_store.h"
#include "data/manifest.h"
#include "data/manifest_trust.h"
#include "data/patch_install.h"
#include "data/patch_line.h"
#include "platform/encoding.h"
#include "platform/file_write.h"
#include "platform/text_utils.h"
#include "tools/publish_manifest.h"
#include "tools/publish_release.h"
#include "tools/publish_store.h"
#include "tools/publish_zip.h"
#include "tools/tool_common.h"
#include "tools/trust_tools.h"

namespace {

// The folder of the server root that holds the archives. The updater makes the folders of a
// patch's path in the game folder and deletes a file there of the patch's name: "patch/" is
// the one folder every game folder has for downloads anyway.
constexpr char kArchiveFolder[] = "patch";
// What a run adds to the names it writes until they are complete, followed by its process id.
constexpr char kTempTag[] = ".publish-";
// The download engine's sizes are signed 32-bit numbers.
constexpr uint64_t kMaxArchiveFile = INT32_MAX;

struct PublishOptions {
  std::string from;
  std::string to;
  std::string base;  // a first release: only the store and the index of this tree
  std::string version;
  std::string root;
  int threads = 4;
  std::string maxArchiveSize = "256M";
  std::string info;
  std::vector<std::string> mirrors;
  bool dryRun = false;
  std::string signKeyFile;  // empty: not signed
  SigningOptions signing;
};

// "SIZE" with an optional K, M or G (binary units).
bool ParseSize(const std::string& text, uint64_t* bytes) {
  char* end = nullptr;
  errno = 0;
  unsigned long long value = strtoull(text.c_str(), &end, 10);
  if (end == text.c_str() || errno != 0 || text[0] == '-') return false;
  uint64_t unit = 1;
  std::string suffix = AsciiLower(end);
  if (suffix == "k" || suffix == "kib") unit = uint64_t{1} << 10;
  else if (suffix == "m" || suffix == "mib") unit = uint64_t{1} << 20;
  else if (suffix == "g" || suffix == "gib") unit = uint64_t{1} << 30;
  else if (!suffix.empty()) return false;
  if (value == 0 || value > kMaxArchiveFile / unit + 1) return false;
  *bytes = std::min<uint64_t>(value * unit, kMaxArchiveFile);
  return true;
}

std::string Bytes(uint64_t n) {
  char text[64];
  if (n < 10 * 1024) {
    snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(n));
  } else if (n < 10 * 1024 * 1024) {
    snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(n) / 1024);
  } else {
    snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(n) / (1024 * 1024));
  }
  return text;
}

std::string Ordinal(size_t n) {
  const char* suffix = (n % 100 >= 11 && n % 100 <= 13) ? "th"
                       : n % 10 == 1                    ? "st"
                       : n % 10 == 2                    ? "nd"
                       : n % 10 == 3                    ? "rd"
                                                        : "th";
  return std::to_string(n) + suffix;
}

// A private scratch folder, removed with its content.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/quillon-publish-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

struct Publication {
  std::vector<ReleaseArchive> archives;
  std::vector<std::string> lines;  // the new block's patch lines, in manifest order
  std::string manifest;            // the whole new update.txt, before digests and signature
  std::string versionText;
  SecretKey key{};                 // when signing
};

void PrintPlan(const std::string& version, const Publication& p) {
  size_t members = 0;
  uint64_t bytes = 0;
  for (const ReleaseArchive& a : p.archives) {
    members += a.members.size();
    bytes += a.size;
  }
  printf("version %s: %zu member%s (%s before compression) in %zu archive%s\n", version.c_str(),
         members, members == 1 ? "" : "s", Bytes(bytes).c_str(), p.archives.size(),
         p.archives.size() == 1 ? "" : "s");
  for (size_t k = 0; k < p.archives.size(); ++k) {
    const ReleaseArchive& a = p.archives[k];
    printf("%s/%s: installed %s, %zu member%s, %s\n", kArchiveFolder, a.fileName.c_str(),
           Ordinal(k + 1).c_str(), a.members.size(), a.members.size() == 1 ? "" : "s",
           Bytes(a.size).c_str());
    for (const ReleaseMember& m : a.members) {
      printf("  %-8s %s (%s)%s\n", m.what.rfind("pack", 0) == 0 ? "pack" : m.what.c_str(),
             m.path.c_str(), Bytes(m.size).c_str(),
             m.updater ? " - the updater: installed last, then it restarts itself" : "");
      if (m.what.rfind("pack", 0) == 0) printf("           %s\n", m.what.c_str() + 6);
    }
  }
  printf("%s gets:\n  [%s]\n", kManifestFileName, version.c_str());
  for (const std::string& line : p.lines) printf("  %s\n", platform::GbkToUtf8Lossy(line).c_str());
  fflush(stdout);
}

void PrintFindings(const Findings& f) {
  for (const std::string& w : f.warnings) fprintf(stderr, "quillon-tool: warning: %s\n", w.c_str());
  for (const std::string& e : f.errors) fprintf(stderr, "quillon-tool: error: %s\n", e.c_str());
}

// The old tree's recorded version, when its configuration can be read.
std::string OldTreeVersion(const std::string& oldRoot) {
  std::string text;
  if (!ReadConfigFile(ProgramPath(oldRoot + "/" + kConfigPath), &text)) return "";
  return ConfigLookup(text, "Ver", nullptr, nullptr).substr(0, 7);
}

bool WriteTextFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wbe");
  if (f == nullptr) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = fflush(f) == 0 && ok && fsync(fileno(f)) == 0;
  return fclose(f) == 0 && ok;
}

// The digest line of the archive at path, named as the manifest names it.
bool AppendDigestLine(const std::string& path, const std::string& patchName, std::string* text) {
  PatchDigest digest;
  if (!Sha256OfFile(path, &digest.sha256, &digest.size)) return false;
  *text += DigestLine(patchName, digest);
  return true;
}

// Digest lines for the patches listed before that have none, from the archives in the root:
// a player several versions behind needs every one of them checked once a key is configured.
void AppendMissingDigests(const PublishOptions& o, const std::string& manifest, std::string* text) {
  const ManifestTrust trust = ParseManifestTrust(manifest);
  CReadFile listed;
  listed.ParseManifest("0", manifest + "\r\n");
  for (const auto& version : listed.Versions()) {
    for (const auto& file : version->files) {
      const std::string name = PatchNameOf(file->line);
      if (FindPatchDigest(trust, name) != nullptr ||
          text->find(" " + name + "\r\n") != std::string::npos) {
        continue;
      }
      const std::string path = o.root + "/" + name;
      if (access(path.c_str(), F_OK) == 0 && AppendDigestLine(path, name, text)) {
        printf("added the digest line of %s\n", name.c_str());
      } else if (!o.signKeyFile.empty()) {
        fprintf(stderr,
                "quillon-tool: warning: %s of version %s has no digest line and no "
                "archive at %s: updaters with a key stop before installing it\n",
                name.c_str(), version->version, path.c_str());
      }
    }
  }
}

// Writes the store and index of tree under root and puts the index line into manifest (the
// result in *text). False after the message.
bool WriteStore(const std::string& tree, const std::string& root, const std::string& versionText,
                std::string* text, const std::string& manifest) {
  StoreSummary store;
  std::string error;
  if (!WriteStoreAndIndex(tree, root, versionText, false, &store, &error)) {
    fprintf(stderr, "quillon-tool: error: %s\n", error.c_str());
    return false;
  }
  for (const std::string& w : store.warnings) fprintf(stderr, "quillon-tool: warning: %s\n", w.c_str());
  printf("wrote the store: %llu new object%s (%s), %llu already there; index %s (%zu files)\n",
         static_cast<unsigned long long>(store.objectsWritten), store.objectsWritten == 1 ? "" : "s",
         Bytes(store.bytesWritten).c_str(), static_cast<unsigned long long>(store.objectsReused),
         StoreIndexPath(store.indexSha).c_str(), store.index.files.size());
  *text = WithIndexLine(manifest, versionText,
                        IndexMarkerLine(versionText, store.indexText.size(), store.indexSha));
  return true;
}

// Writes every archive under a temporary name, then renames them into place, and the manifest
// last: a mirror that serves the folder while this runs never lists an archive it lacks.
int WritePublication(const PublishOptions& o, const Publication& p) {
  const std::string folder = o.root + "/" + kArchiveFolder;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return ToolError(kExitFailure, "cannot create " + folder + ": " + ec.message());
  // Archives and manifests of runs that were killed before renaming them into place.
  platform::RemoveTaggedLeftovers(folder + "/", kTempTag);
  platform::RemoveTaggedLeftovers(o.root + "/", kTempTag);
  const std::string tag = kTempTag + std::to_string(getpid());
  std::vector<std::string> written;
  auto fail = [&](const std::string& message) {
    for (const std::string& temp : written) unlink(temp.c_str());
    if (message.empty()) return kExitFailure;  // told already
    return ToolError(kExitFailure, message);
  };
  for (const ReleaseArchive& a : p.archives) {
    const std::string temp = folder + "/" + a.fileName + tag;
    written.push_back(temp);
    std::string error;
    if (!WritePatchArchive(a, temp, &error)) return fail(error);
    struct stat st;
    if (stat(temp.c_str(), &st) != 0) return fail(WithErrno("cannot read " + temp));
    if (static_cast<uint64_t>(st.st_size) > kMaxArchiveFile) {
      return fail(a.fileName + " is " + Bytes(static_cast<uint64_t>(st.st_size)) +
                  "; the updater downloads at most 2 GiB - 1 byte per archive");
    }
    printf("wrote %s/%s (%s)\n", kArchiveFolder, a.fileName.c_str(),
           Bytes(static_cast<uint64_t>(st.st_size)).c_str());
  }
  // The store and the index of the new tree: written before the manifest that lists them.
  std::string text;
  if (!WriteStore(o.to, o.root, p.versionText, &text, p.manifest)) return fail("");
  // Digests of the archives as written, so the manifest lists exactly the bytes served.
  for (size_t k = 0; k < p.archives.size(); ++k) {
    if (!AppendDigestLine(written[k], std::string(kArchiveFolder) + "/" + p.archives[k].fileName,
                          &text)) {
      return fail(WithErrno("cannot read " + written[k]));
    }
  }
  AppendMissingDigests(o, p.manifest, &text);
  if (!o.signKeyFile.empty()) {
    std::string signedText, error;
    if (!SignManifestText(text, p.key, o.signing, static_cast<int64_t>(time(nullptr)), &signedText,
                          &error)) {
      return fail(error);
    }
    text = signedText;
  }
  const std::string manifest = o.root + "/" + kManifestFileName;
  const std::string manifestTemp = manifest + tag;
  written.push_back(manifestTemp);
  if (!WriteTextFile(manifestTemp, text)) return fail(WithErrno("cannot write " + manifestTemp));
  for (size_t k = 0; k < p.archives.size(); ++k) {
    const std::string final = folder + "/" + p.archives[k].fileName;
    if (rename(written[k].c_str(), final.c_str()) != 0) {
      return fail(WithErrno("cannot rename " + written[k] + " to " + final));
    }
  }
  if (rename(manifestTemp.c_str(), manifest.c_str()) != 0) {
    return fail(WithErrno("cannot rename " + manifestTemp + " to " + manifest));
  }
  if (o.signKeyFile.empty()) {
    printf("wrote %s\n", kManifestFileName);
  } else {
    const ManifestTrust trust = ParseManifestTrust(text);
    printf("wrote %s, signed: sequence %llu, expires %s\n", kManifestFileName,
           static_cast<unsigned long long>(trust.sequence), FormatUtcTime(trust.expires).c_str());
  }
  return kExitOk;
}

// Checks the options that need no tree (the version, the archive size, the mirrors, the
// display text, the signing options) and reads the secret key. kExitOk, or the exit code of the
// first fault after its message.
int CheckOptions(const PublishOptions& o, std::string* versionText, uint64_t* maxArchive,
                 ManifestEdit* edit, Publication* p) {
  std::string error;
  if (!ReadPublishVersion(o.version, versionText, &error)) return ToolError(kExitUsage, error);
  if (!ParseSize(o.maxArchiveSize, maxArchive)) {
    return ToolError(kExitUsage, "--max-archive-size: \"" + o.maxArchiveSize +
                                     "\" is not a size from 1 byte to 2G (e.g. 100M)");
  }
  for (const std::string& mirror : o.mirrors) {
    if (!IsServerText(mirror)) {
      return ToolError(kExitUsage, "--mirror: \"" + mirror +
                                       "\" is not HOST[:PORT] with an optional http:// or "
                                       "https:// (no blanks or \">\")");
    }
  }
  edit->versionText = *versionText;
  edit->mirrors = o.mirrors;
  if (!o.info.empty() && !platform::Utf8ToGbk(o.info, &edit->info)) {
    return ToolError(kExitUsage, "--info is not UTF-8 text that GBK can hold");
  }
  if (HasControlBytes(edit->info)) return ToolError(kExitUsage, "--info must be one line");

  if (o.signKeyFile.empty() && (o.signing.sequenceGiven || !o.signing.updateKeys.empty() ||
                                o.signing.expiresDays != kDefaultExpiresDays)) {
    return ToolError(kExitUsage, "--sequence, --expires-days and --update-key belong to --sign");
  }
  if (!o.signing.updateKeys.empty() && !CheckUpdateKeyList(o.signing.updateKeys, &error)) {
    return ToolError(kExitUsage, error);
  }
  if (!o.signKeyFile.empty() && !ReadSecretKeyFile(o.signKeyFile, &p->key, &error)) {
    return ToolError(kExitFailure, error);
  }
  return kExitOk;
}

// The members of the new version, planned in scratch; false (the findings printed) when the
// trees cannot be compared. No member at all is an error finding.
bool PlanMembers(const PublishOptions& o, const std::string& scratch,
                 std::vector<ReleaseMember>* members, Findings* findings) {
  if (!PlanRelease({o.from, o.to, scratch}, members, findings)) {
    PrintFindings(*findings);
    return false;
  }
  if (members->empty() && findings->errors.empty()) {
    findings->errors.push_back("nothing to publish: no file of the new tree differs from the old one");
  }
  return true;
}

// Groups the members into archives named after the version, and the patch lines that list
// them in the order the updater needs.
void NameArchives(const PublishOptions& o, const std::string& versionText,
                  const std::vector<ReleaseMember>& members, uint64_t maxArchive, Publication* p,
                  Findings* findings) {
  std::string prefix = "v" + versionText;
  for (char& c : prefix) c = c == '.' ? '_' : c;
  p->archives = GroupIntoArchives(members, maxArchive, prefix);
  const std::string threads = std::to_string(o.threads);
  for (auto a = p->archives.rbegin(); a != p->archives.rend(); ++a) {
    // Installed from the block's last line to its first: the first archive goes last.
    const std::string name = std::string(kArchiveFolder) + "/" + a->fileName;
    if (!IsInstallableArchiveName(a->fileName) || !IsSafePatchName(name)) {
      findings->errors.push_back(name + ": not a name the updater installs");
    }
    p->lines.push_back(threads + "-" + name);
  }
}

// A sequence below the one of the signed manifest under the root is an error: players who
// accepted that one would refuse the new manifest.
void CheckSequence(const PublishOptions& o, const std::string& existing, Findings* findings) {
  const ManifestTrust existingTrust = ParseManifestTrust(existing);
  if (!o.signKeyFile.empty() && o.signing.sequenceGiven && existingTrust.hasSequence &&
      o.signing.sequence < existingTrust.sequence) {
    findings->errors.push_back("--sequence " + std::to_string(o.signing.sequence) + " is below " +
                               std::to_string(existingTrust.sequence) +
                               " of update.txt: players "
                               "who accepted that one refuse the new manifest");
  }
}

// An old tree that records another version than the newest one listed is worth a warning: the
// patches would not fit the players' folders.
void CheckOldTreeVersion(const PublishOptions& o, const std::string& existing,
                         Findings* findings) {
  const std::string listed = NewestListedVersion(existing);
  const std::string oldVersion = OldTreeVersion(o.from);
  if (!listed.empty() && !oldVersion.empty() &&
      InstalledVersionUnits(oldVersion.c_str()) != InstalledVersionUnits(listed.c_str())) {
    findings->warnings.push_back("the old tree records version " + oldVersion + " but " +
                                 kManifestFileName + " lists " + listed +
                                 " as the newest: is --from the tree of the last release?");
  }
}

// The new manifest text (p->manifest) from the one under the root and p's patch lines. kExitOk,
// or the exit code after a message when the existing manifest cannot be read; what stops the
// publication otherwise is added to findings.
int ComposeNewManifest(const PublishOptions& o, ManifestEdit* edit, Publication* p,
                       Findings* findings) {
  std::string existing;
  const std::string manifestPath = o.root + "/" + kManifestFileName;
  if (access(manifestPath.c_str(), F_OK) == 0 && !ReadWholeFile(manifestPath, &existing)) {
    return ToolError(kExitFailure, WithErrno("cannot read " + manifestPath));
  }
  CheckSequence(o, existing, findings);
  // The old sequence, expiry and signature no longer fit the new text; they are written anew
  // when signing, and left out otherwise (an unsigned manifest with a stale signature would
  // only be refused).
  existing = WithoutSigningLines(existing);
  edit->lines = p->lines;
  std::string error;
  if (!p->lines.empty() && !ComposeManifest(existing, *edit, &p->manifest, &error)) {
    findings->errors.push_back(error);
  }
  CheckOldTreeVersion(o, existing, findings);
  return kExitOk;
}

// Prints the plan and the findings, then writes the publication unless there is an error or
// this is a dry run.
int ReportAndWrite(const PublishOptions& o, const std::string& versionText, const Publication& p,
                   const Findings& findings, std::chrono::steady_clock::time_point start) {
  if (!p.archives.empty()) PrintPlan(versionText, p);
  PrintFindings(findings);
  if (!findings.errors.empty()) {
    return ToolError(kExitFailure, "nothing was written (" + std::to_string(findings.errors.size()) +
                                       " error" + (findings.errors.size() == 1 ? "" : "s") + ")");
  }
  if (o.dryRun) return kExitOk;
  int code = WritePublication(o, p);
  if (code == kExitOk) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("published version %s in %.1f s\n", versionText.c_str(), seconds);
  }
  return code;
}

// The manifest a first release starts from: the existing one, or a new one with the display
// text; mirrors not listed yet are added.
bool BaseManifest(const PublishOptions& o, const ManifestEdit& edit, std::string* text) {
  const std::string path = o.root + "/" + kManifestFileName;
  std::string existing;
  if (access(path.c_str(), F_OK) == 0 && !ReadWholeFile(path, &existing)) {
    ToolError(kExitFailure, WithErrno("cannot read " + path));
    return false;
  }
  *text = WithoutSigningLines(existing);
  if (text->empty()) {
    if (edit.info.empty()) {
      ToolError(kExitUsage, "a new update.txt needs --info");
      return false;
    }
    *text = "DispInfo>" + edit.info + "\r\n";
  }
  for (const std::string& mirror : edit.mirrors) {
    if (text->find("DownIp>" + mirror + "\r\n") == std::string::npos) {
      *text += "DownIp>" + mirror + "\r\n";
    }
  }
  return true;
}

// publish --base: the index and the store of a tree players already have, and the manifest's
// index line; no archive.
int PublishBase(const PublishOptions& o, const std::string& versionText, const Publication& p,
                const ManifestEdit& edit) {
  if (o.dryRun) {
    StoreSummary store;
    std::string error;
    if (!WriteStoreAndIndex(o.base, o.root, versionText, true, &store, &error)) {
      return ToolError(kExitFailure, error);
    }
    printf("version %s: %zu files in the index, %llu objects to write (%s)\n", versionText.c_str(),
           store.index.files.size(), static_cast<unsigned long long>(store.objectsWritten),
           Bytes(store.bytesWritten).c_str());
    return kExitOk;
  }
  std::string manifest, text;
  if (!BaseManifest(o, edit, &manifest)) return kExitFailure;
  if (!WriteStore(o.base, o.root, versionText, &text, manifest)) return kExitFailure;
  if (!o.signKeyFile.empty()) {
    std::string signedText, error;
    if (!SignManifestText(text, p.key, o.signing, static_cast<int64_t>(time(nullptr)), &signedText,
                          &error)) {
      return ToolError(kExitFailure, error);
    }
    text = signedText;
  }
  const std::string path = o.root + "/" + kManifestFileName;
  const std::string temp = path + kTempTag + std::to_string(getpid());
  if (!WriteTextFile(temp, text) || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return ToolError(kExitFailure, WithErrno("cannot write " + path));
  }
  printf("wrote %s\n", kManifestFileName);
  return kExitOk;
}

int Publish(const PublishOptions& o) {
  const auto start = std::chrono::steady_clock::now();
  std::string versionText;
  uint64_t maxArchive = 0;
  ManifestEdit edit;
  Publication p;
  if (o.base.empty() == (o.from.empty() || o.to.empty()) || (!o.base.empty() && !o.from.empty()) ||
      (!o.base.empty() && !o.to.empty())) {
    return ToolError(kExitUsage, "give --from and --to, or --base alone");
  }
  int code = CheckOptions(o, &versionText, &maxArchive, &edit, &p);
  if (code != kExitOk) return code;
  if (!o.base.empty()) return PublishBase(o, versionText, p, edit);
  p.versionText = versionText;

  // The planned members live here until the archives are written.
  ScratchDir scratch;
  if (scratch.path().empty()) return ToolError(kExitFailure, WithErrno("cannot make a scratch folder"));
  Findings findings;
  std::vector<ReleaseMember> members;
  if (!PlanMembers(o, scratch.path(), &members, &findings)) return kExitFailure;
  NameArchives(o, versionText, members, maxArchive, &p, &findings);
  code = ComposeNewManifest(o, &edit, &p, &findings);
  if (code != kExitOk) return code;
  return ReportAndWrite(o, versionText, p, findings, start);
}

}  // namespace

void AddPublishCommand(CLI::App& app, ToolAction& action) {
  auto o = std::make_shared<PublishOptions>();
  CLI::App* cmd = app.add_subcommand(
      "publish", "Build the patch archives of a new version from two game trees and add the "
                 "version to the server's update.txt");
  cmd->add_option("--from", o->from, "The game tree of the last published version")
      ->type_name("OLD_TREE");
  cmd->add_option("--to", o->to, "The game tree of the new version")->type_name("NEW_TREE");
  cmd->add_option("--base", o->base,
                  "A first release: only the index and the store of this tree (no --from, --to)")
      ->type_name("TREE");
  cmd->add_option("--version", o->version, "The new version, e.g. 1.0024 (four decimals at most)")
      ->required()->type_name("V");
  cmd->add_option("--root", o->root, "The folder the mirrors serve: update.txt and patch/")
      ->required()->type_name("SERVER_ROOT");
  cmd->add_option("--threads", o->threads, "Connections per archive download (1 to 8, default 4)")
      ->check(CLI::Range(1, 8));
  cmd->add_option("--max-archive-size", o->maxArchiveSize,
                  "Member bytes per archive before a new one starts (default 256M)")
      ->type_name("SIZE");
  cmd->add_option("--info", o->info, "Display text (\"DispInfo>\"); replaces the existing one")
      ->type_name("TEXT");
  cmd->add_option("--mirror", o->mirrors, "A server for patch downloads (\"DownIp>\"), repeatable")
      ->type_name("HOST[:PORT]");
  cmd->add_flag("--dry-run", o->dryRun, "Print the plan and write nothing");
  cmd->add_option("--sign", o->signKeyFile, "Sign update.txt with this secret key (from keygen)")
      ->type_name("KEY_FILE");
  CLI::Option* sequence =
      cmd->add_option("--sequence", o->signing.sequence,
                      "With --sign: the manifest's sequence (default: the current Unix time)");
  cmd->add_option("--update-key", o->signing.updateKeys,
                  "With --sign: the keys players trust from then on (moving to a new key)")
      ->type_name("PUBLIC[,PUBLIC]");
  cmd->add_option("--expires-days", o->signing.expiresDays,
                  "With --sign: days until the manifest expires (default 30)")
      ->check(CLI::Range(1, kMaxExpiresDays));
  cmd->callback([&action, o, sequence] {
    o->signing.sequenceGiven = sequence->count() > 0;
    action = [o] { return Publish(*o); };
  });
}
