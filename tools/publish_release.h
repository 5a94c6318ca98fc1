// What `publish` ships for one version: the members that turn the old game tree into the new
// one as installation will write them, grouped into patch archives, and what the archive
// format cannot carry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ReleaseMember {
  std::string name;    // as stored in the archive and written by installation: GBK
  std::string path;    // the file in the new tree, relative, as the file system names it
  std::string source;  // the file whose bytes the member holds, when bytes is empty
  std::shared_ptr<const std::string> bytes;  // a patch pack made by publish
  uint64_t size = 0;
  std::string what;  // how it came about, for the plan: "new", "changed", "pack: ..."
  bool updater = false;  // the new "Kesta.exe": installed last of all
};

struct ReleaseArchive {
  std::string fileName;  // one "." only: the one of ".zip"
  std::vector<ReleaseMember> members;
  uint64_t size = 0;  // the members' bytes before compression
};

// Findings are UTF-8 texts, each one line. Errors stop the publication; warnings name what the
// format cannot carry (the players' folders will differ from the new tree there).
struct Findings {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

struct ReleaseInput {
  std::string oldRoot;
  std::string newRoot;
  std::string scratchDir;  // a private folder for the merge checks
};

// Compares the trees and fills members (in installation order: sorted by path, every patch
// pack of one file in merge order, the updater last). Problems go to findings; false only when
// a tree cannot be read (the reason is in findings.errors).
bool PlanRelease(const ReleaseInput& input, std::vector<ReleaseMember>* members,
                 Findings* findings);

// Splits the members into archives of at most maxArchiveBytes member bytes (a larger member
// gets an archive of its own), keeping their order and never putting two members whose names
// are equal but for letter case into one archive (installation opens members by name without
// regard to case). Names are prefix + "_" + number + ".zip", numbered from 1.
std::vector<ReleaseArchive> GroupIntoArchives(const std::vector<ReleaseMember>& members,
                                              uint64_t maxArchiveBytes,
                                              const std::string& prefix);
