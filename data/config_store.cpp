#include "data/config_store.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "data/config_scrambler.h"
#include "platform/file_io.h"
#include "platform/file_write.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/trace.h"

namespace {

void Scramble(std::string& text) {
  CConfigScrambler scrambler;
  scrambler.Apply(reinterpret_cast<uint8_t*>(text.data()), text.size(), true);
}

}  // namespace

std::string ConfigLookup(const std::string& text, const std::string& key, size_t* lineStart,
                         size_t* lineLength) {
  if (lineStart) *lineStart = 0;
  if (lineLength) *lineLength = 0;
  if (key.empty() || text.empty()) return "";
  const std::string search = key + "=";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    size_t length = end - start;
    if (length > 0 && length < kConfigMaxLine) {
      // The line is read as a C string: it ends at its first CR, LF or zero byte.
      std::string line = text.substr(start, length);
      size_t cut = line.find_first_of(std::string("\r\n\0", 3));
      if (cut != std::string::npos) line.resize(cut);
      size_t at = line.find(search);
      if (at != std::string::npos) {
        if (lineStart) *lineStart = start;
        if (lineLength) *lineLength = length;
        return line.substr(at + search.size());
      }
    }
    start = end + 1;
  }
  return "";
}

bool ConfigLineFits(const std::string& key, const std::string& value) {
  return key.size() + 1 + value.size() + 1 <= kConfigMaxLine - 1;
}

bool ConfigComposeSet(const std::string& text, const std::string& key, const std::string& value,
                      std::string* newText, std::string* composedLine) {
  if (!ConfigLineFits(key, value)) return false;
  const std::string line = key + "=" + value + "\n";
  size_t start = 0, length = 0;
  ConfigLookup(text, key, &start, &length);
  const std::string search = key + "=";
  if (length == 0) {
    // A last line without its line feed gets one: joined to it, the new line would be part of
    // that line's value.
    const bool open = !text.empty() && text.back() != '\n';
    *newText = text + (open ? "\n" : "") + line;
  } else if (text.compare(start, search.size(), search) == 0) {
    *newText = text.substr(0, start) + key + "=" + value + text.substr(start + length);
  } else {
    // Replacing that line would lose what it holds for its own key; appending would leave it
    // the first match and the new value unread.
    *newText = text.substr(0, start) + line + text.substr(start);
  }
  if (composedLine) *composedLine = line;
  return true;
}

bool ReadConfigFile(const std::string& path, std::string* text) {
  if (!platform::ReadRegularFile(path, kConfigMaxFileBytes, text)) return false;
  Scramble(*text);
  return true;
}

namespace {

// Earlier versions wrote the rewrite to "NAME.~tmpPID" beside the file and left it there when
// killed; those of processes that no longer run go as well.
void RemoveOldTemporaryFiles(const std::string& native) {
  const std::string folder = platform::FolderOf(native);
  const std::string prefix = native.substr(folder.size()) + ".~tmp";
  std::vector<std::string> names;
  if (!platform::ListFolder(folder, &names)) return;
  for (const std::string& name : names) {
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 10 ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
      continue;
    }
    const long pid = std::stol(name.substr(prefix.size()));
    if (pid <= 0 || pid == platform::CurrentProcessId() ||
        platform::ProcessRuns(static_cast<platform::ProcessId>(pid))) {
      continue;
    }
    platform::RemoveNative(folder + name);
  }
}

}  // namespace

bool WriteConfigFile(const std::string& path, const std::string& text) {
  std::string bytes = text;
  Scramble(bytes);
  RemoveOldTemporaryFiles(platform::NativePath(path));
  // Beside the file and renamed into place; a leftover of an interrupted rewrite is removed.
  return platform::ReplaceFileContents(platform::NativePath(path), bytes);
}

void CConfigStore::ReloadLocked() {
  std::string text;
  if (ReadConfigFile(m_path, &text)) {
    m_text = std::move(text);
  } else {
    m_text.clear();
  }
}

void CConfigStore::Reload() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ReloadLocked();
}

bool CConfigStore::IsEmpty() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_text.empty();
}

std::string CConfigStore::GetValue(const std::string& key) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return ConfigLookup(m_text, key, nullptr, nullptr);
}

std::string CConfigStore::FindLine(const std::string& key, size_t* lineStart,
                                   size_t* lineLength) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return ConfigLookup(m_text, key, lineStart, lineLength);
}

bool CConfigStore::SetValue(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ReloadLocked();
  if (m_text.empty()) return false;
  std::string newText, line;
  if (!ConfigComposeSet(m_text, key, value, &newText, &line)) return false;
  // A read-only file stays as it is, although the rename below would get past it.
  if (!platform::IsWritable(platform::NativePath(m_path))) return false;
  if (!WriteConfigFile(m_path, newText)) return false;
  ReloadLocked();
  platform::Trace(line);
  return true;
}

CConfigStore& TheConfigStore() {
  static CConfigStore s_store(kConfigPath);
  return s_store;
}

void ConfigReload() { TheConfigStore().Reload(); }

std::string ConfigGetValue(const std::string& key) { return TheConfigStore().GetValue(key); }

std::string ConfigFindLine(const std::string& key, size_t* lineStart, size_t* lineLength) {
  return TheConfigStore().FindLine(key, lineStart, lineLength);
}

bool ConfigSetValue(const std::string& key, const std::string& value) {
  return TheConfigStore().SetValue(key, value);
}
