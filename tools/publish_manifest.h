// The update manifest as `publish` rewrites it: the existing text kept line for line, a new
// version block appended, and the result read back with the updater's own parser.
#pragma once

#include <string>
#include <vector>

// The version as the updater will record it: "%.4f" of the number, at most 7 characters.
// False with a message when text is no plain decimal number with at most four decimals below
// 100, or when the recorded text would not read back as the same version.
bool ReadPublishVersion(const std::string& text, std::string* versionText, std::string* error);

struct ManifestEdit {
  std::string versionText;         // from ReadPublishVersion
  std::vector<std::string> lines;  // "N-path" patch lines in manifest order (GBK)
  std::string info;                // replaces every "DispInfo>" line when not empty (GBK)
  std::vector<std::string> mirrors;  // "DownIp>" servers to add when not listed yet
};

// The manifest after adding the version to existing ("" for a new one). False with a message
// when the existing text cannot take it: lines not ended by CR LF, no display text and no new
// one, a version not above every version listed, a patch name already listed. The result is
// checked with the updater's parser: a player at the newest listed version gets exactly the
// new block.
bool ComposeManifest(const std::string& existing, const ManifestEdit& edit, std::string* text,
                     std::string* error);

// The newest version listed ("%.4f" text), "" when there is none.
std::string NewestListedVersion(const std::string& manifest);
