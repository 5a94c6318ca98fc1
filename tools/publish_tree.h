// The two game trees that `publish` compares: every file, folder and link below a root, by
// relative path, and the comparison of two files' contents.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct TreeEntry {
  enum class Kind { kFile, kFolder, kLink, kOther };
  Kind kind = Kind::kFile;
  uint64_t size = 0;       // files only
  std::string linkTarget;  // links only
};

// Relative paths as the file system names them (UTF-8 on our systems), "/" separated, sorted.
using GameTree = std::map<std::string, TreeEntry>;

// Reads the tree below root without following links. False with a message when root is not a
// readable folder or a folder below it cannot be read.
bool ReadGameTree(const std::string& root, GameTree* tree, std::string* error);

// Whether two files of the same size hold the same bytes. False with a message when either
// cannot be read.
bool SameFileContents(const std::string& a, const std::string& b, bool* same, std::string* error);
