// The launcher's configuration: one small file of key=value lines, stored scrambled.
//
// The store reads the whole file once, answers lookups from memory and rewrites the file
// when a value is set. A key matches in any line that holds key + "=" anywhere (case
// sensitive); the first such line wins and the value is the rest of that line. Keys and
// values are GBK bytes.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

// Relative to the working directory, the game folder.
inline constexpr char kConfigPath[] = "cvf/conf/4258808854.conf";

// Lines this long (without their line feed) or longer match nothing.
inline constexpr size_t kConfigMaxLine = 1024;
// A configuration holds a few dozen short lines; a file larger than this is not one and is not
// read (a huge or sparse file there would otherwise be read whole into memory).
inline constexpr size_t kConfigMaxFileBytes = 4 << 20;

// Pure lookup over an unscrambled text: the value of the first line holding key + "=",
// with the byte position of that line and its length without the line feed (a carriage
// return before the line feed is counted in the length, never in the value). Empty value and
// (0, 0) when nothing matches.
std::string ConfigLookup(const std::string& text, const std::string& key, size_t* lineStart,
                         size_t* lineLength);

// Whether key=value and its line feed fit the 1023 bytes a line may have, so that the store
// can write it and a lookup finds it.
bool ConfigLineFits(const std::string& key, const std::string& value);

// The text after setting key to value, placed so that the lookup of key finds it and every
// other line stays: the key's own line (the first matching line when it starts with key=) is
// replaced in place, whatever value it held. When the first match lies inside another line
// (a value or key that holds key=), key=value and a line feed go just before that line, which
// is kept. When nothing matches, they are appended, after a line feed that ends a last line
// without one. False when the line does not fit.
bool ConfigComposeSet(const std::string& text, const std::string& key, const std::string& value,
                      std::string* newText, std::string* composedLine);

// Reads and unscrambles a configuration file. False (errno set) when it is not a regular file,
// is larger than kConfigMaxFileBytes or cannot be opened or read whole; an empty file gives
// true and an empty text. Never waits on a FIFO.
bool ReadConfigFile(const std::string& path, std::string* text);
// Scrambles text and replaces the file with it: written to a temporary file beside it and
// renamed into place, so a crash or a full disk never leaves a cut file; temporary files that
// earlier, interrupted rewrites left in that folder are removed.
bool WriteConfigFile(const std::string& path, const std::string& text);

// One configuration file in memory. Every operation is serialized, so the installation
// thread may set a value while the window thread reads.
class CConfigStore {
 public:
  explicit CConfigStore(std::string path) : m_path(std::move(path)) {}

  // Discards the store and reads the file again; afterwards it is loaded or empty.
  void Reload();
  bool IsEmpty() const;
  std::string GetValue(const std::string& key) const;
  std::string FindLine(const std::string& key, size_t* lineStart, size_t* lineLength) const;
  // Sets one key and rewrites the file; true when the file was written. Never creates a
  // missing file and writes nothing when the file is missing, empty, unreadable or
  // read-only.
  bool SetValue(const std::string& key, const std::string& value);
  const std::string& Path() const { return m_path; }

 private:
  void ReloadLocked();

  mutable std::mutex m_mutex;
  std::string m_path;
  std::string m_text;  // the unscrambled text; empty means an empty store
};

// The process-wide store over kConfigPath, empty until the first ConfigReload().
CConfigStore& TheConfigStore();
void ConfigReload();
std::string ConfigGetValue(const std::string& key);
std::string ConfigFindLine(const std::string& key, size_t* lineStart, size_t* lineLength);
bool ConfigSetValue(const std::string& key, const std::string& value);
