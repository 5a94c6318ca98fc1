// The patch lines of the update manifest ("count-path") and the rules for the names they give:
// which archive a line names, where its download lands, how many connections fetch it, and
// which names may be used at all. Shared by the updater and the operator's tools.
#pragma once

#include <string>

// The folder patch archives are downloaded into, relative to the game folder.
inline constexpr char kPatchDir[] = "patch";

// The patch name: the text after the first "-"; the whole line when it has none.
std::string PatchNameOf(const std::string& line);
// The last "/"-separated part of a patch name: the name of its download under kPatchDir.
std::string FileNameOf(const std::string& patchName);
// The decimal number at the start of the line (0 without one), clamped to 1 ... 8.
int ThreadCountOf(const std::string& line);
// A patch name that may become a URL path and local paths: relative, no "..", no drive,
// no control bytes.
bool IsSafePatchName(const std::string& patchName);
// The name as the file system reads it: native separators, no empty and no "." parts.
std::string NormalisedName(const std::string& name);
// Whether the paths a patch name reaches in the game folder (the current directory) may be
// touched: the file of that name, the folders on its way, its download under kPatchDir and
// that download's partial file (partialFileOf names it). They must stay inside the folder,
// symbolic links included, and none may be the updater's own configuration.
bool IsPatchNameUsableHere(const std::string& patchName,
                           std::string (*partialFileOf)(const std::string& localPath));
