// Installation of a downloaded patch archive into a game folder inside a scratch folder: the
// zip reader, member names, sizes, packs inside the archive. Nothing may be written outside
// the game folder: the harness refuses to install an archive with a member that would land
// outside it but is still taken as a relative name, and afterwards checks that the scratch
// folder around the game folder holds nothing new.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/patch_install.h"
#include "data/zip_reader.h"
#include "fuzz/fuzz_support.h"
#include "platform/fs.h"

namespace {

class QuietView : public IInstallView {
 public:
  void SetStatusText(const std::string&) override {}
  void FileBarSetRange(int) override {}
  void FileBarAdvance(int) override {}
  void ShowInstallMessage(const std::string&) override {}
  void OnExit() override {}
  void SetSelfUpdateFlags() override {}
};

// The game folder sits this many levels below the scratch folder, so that a member climbing
// out of it with a few ".." still lands where the harness can see it.
constexpr int kDepth = 3;

// Whether the member name, as the file system will read it from the game folder, stays below
// it (by its text alone; the game folder holds no links).
bool LexicallyInside(const std::string& name) {
  const std::string native = platform::NativePath(name);
  if (native.empty() || native[0] == '/') return false;
  int depth = 0;
  for (size_t start = 0; start <= native.size();) {
    size_t end = native.find('/', start);
    if (end == std::string::npos) end = native.size();
    std::string part = native.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

// Every path below root other than the folders leading to the game folder and what is in it.
void Strays(const std::string& root, const std::string& relative, const std::string& game,
            std::vector<std::string>* found) {
  std::string path = relative.empty() ? root : root + "/" + relative;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string child = relative.empty() ? name : relative + "/" + name;
    if (child == game) continue;
    if (game.compare(0, child.size() + 1, child + "/") == 0) {
      Strays(root, child, game, found);
    } else {
      found->push_back(child);
    }
  }
  closedir(dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string start = [] {
    char* cwd = getcwd(nullptr, 0);
    std::string s = cwd != nullptr ? cwd : "/";
    free(cwd);
    return s;
  }();
  fuzz::ScratchDir scratch;
  std::string game;
  for (int i = 0; i < kDepth; ++i) game += "up" + std::to_string(i) + "/";
  game += "game";
  std::string gamePath = scratch.Path() + "/" + game;
  for (size_t at = 0; at != std::string::npos;) {
    at = game.find('/', at + 1);
    mkdir((scratch.Path() + "/" + game.substr(0, at)).c_str(), 0700);
  }
  mkdir((gamePath + "/patch").c_str(), 0700);
  const std::string archive = "patch/a.zip";
  FUZZ_CHECK(fuzz::WriteFile(gamePath + "/" + archive,
                             std::string_view(reinterpret_cast<const char*>(data), size)));
  FUZZ_CHECK(chdir(gamePath.c_str()) == 0);

  {
    CZipReader zip;
    if (zip.Open(archive)) {
      for (const ZipMemberInfo& member : zip.Members()) {
        // Checked before anything is installed, so a finding never writes where it must not.
        FUZZ_CHECK(!IsRelativeMemberName(member.name) || LexicallyInside(member.name));
        FUZZ_CHECK(!StaysInGameFolder(member.name) || LexicallyInside(member.name));
      }
    }
  }
  QuietView view;
  InstallZipArchive(view, archive);
  FUZZ_CHECK(chdir(start.c_str()) == 0);

  std::vector<std::string> strays;
  Strays(scratch.Path(), "", game, &strays);
  for (const std::string& s : strays) fprintf(stderr, "written outside the game folder: %s\n", s.c_str());
  FUZZ_CHECK(strays.empty());
  return 0;
}
