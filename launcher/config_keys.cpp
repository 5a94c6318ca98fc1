/*
 * Reads and writes the launcher's configuration values through ConfigGetValue and ConfigSetValue.
 * Numbers are parsed strictly, and a bad value falls back to 0 or a default. Every write goes
 * through SetOwnValue, which first asks KeyStoodInFor whether the line key=value would also answer
 * for another key the launcher reads: a fixed key, or a DownIp<digits> key found by ServerKeyIn.
 * If it would, the write is refused.
 */
#include "launcher/config_keys.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/config_store.h"
#include "launcher/launch_settings.h"
#include "platform/text_utils.h"

namespace {

// Every key the launcher reads under a fixed name; DownIp0, DownIp1, ... are matched apart.
const char* const kFixedKeys[] = {
    kKeyVersion,       kKeyMainWeb,         kKeyPicture0,  kKeyPicture1,       kKeyOfficialWeb,
    kKeyRegisterWeb,   kKeyBeginnerWeb,     kKeyTopUpWeb,  kKeyForumWeb,       kKeyServiceWeb,
    kKeyIdleTimeout,   kKeyCaFile,          kKeyUpdateKey, kKeyUpdateSequence, kKeyLaunchSalt,
    kKeyLaunchDayMask, kKeyMaxDownloadRate,
};

// The first "DownIp<digits>=" in line, as the key it answers for, other than except.
std::string ServerKeyIn(const std::string& line, const std::string& except) {
  const std::string prefix = "DownIp";
  // Each occurrence is tried in turn, so for "DownIp=x DownIp2=y" the first match (no digits) is
  // skipped and "DownIp2" is returned.
  for (size_t at = line.find(prefix); at != std::string::npos; at = line.find(prefix, at + 1)) {
    size_t end = at + prefix.size();
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    // A match needs at least one digit followed directly by '='.
    if (end == at + prefix.size() || end >= line.size() || line[end] != '=') continue;
    std::string key = line.substr(at, end - at);
    if (key != except) return key;
  }
  return "";
}

// Sets a value the updater itself decided on.
bool SetOwnValue(const char* key, const std::string& value) {
  // A refused value returns false before the file is touched.
  if (!KeyStoodInFor(key, value).empty()) return false;
  return ConfigSetValue(key, value);
}

}  // namespace

std::string KeyStoodInFor(const std::string& key, const std::string& value) {
  const std::string line = key + "=" + value;
  for (const char* other : kFixedKeys) {
    // Skipping other == key lets the line's own leading "key=" pass.
    if (key != other && line.find(std::string(other) + "=") != std::string::npos) return other;
  }
  // Passing key as except keeps a DownIpN write from being refused for its own name.
  return ServerKeyIn(line, key);
}

bool ReadInstalledVersion(char version[8]) {
  std::string value = ConfigGetValue(kKeyVersion);
  if (value.empty()) return false;
  size_t n = value.size() < 7 ? value.size() : 7;
  memcpy(version, value.data(), n);
  version[n] = '\0';
  return true;
}

bool WriteInstalledVersion(const std::string& version) { return SetOwnValue(kKeyVersion, version); }

int LoadManifestServers(std::vector<std::string>& servers) {
  servers.clear();
  for (int n = 0;; ++n) {
    char key[19];
    snprintf(key, sizeof key, kKeyServerFormat, n);
    std::string value = ConfigGetValue(key);
    // The first empty value ends the list, so with DownIp0 and DownIp2 set, only DownIp0 is
    // loaded.
    if (value.empty()) break;
    servers.push_back(value);
  }
  return static_cast<int>(servers.size());
}

uint32_t ReadIdleTimeoutMs() {
  std::string value = ConfigGetValue(kKeyIdleTimeout);
  unsigned long seconds = 0;
  // At most 5 digits keeps strtoul far from overflow: "90" gives 90000 ms, while "0" or "86401"
  // give the default.
  bool digits = !value.empty() && value.size() <= 5;
  for (char c : value) digits = digits && c >= '0' && c <= '9';
  if (digits) seconds = strtoul(value.c_str(), nullptr, 10);
  if (seconds < 1 || seconds > 86400) seconds = kDefaultIdleTimeoutSeconds;
  return static_cast<uint32_t>(seconds * 1000);
}

int64_t ReadMaxDownloadRate() {
  const std::string value = ConfigGetValue(kKeyMaxDownloadRate);
  // Ten digits cannot overflow int64, and anything above 1<<30 KiB is treated as no limit.
  if (value.empty() || value.size() > 10) return 0;
  int64_t kib = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return 0;
    kib = kib * 10 + (c - '0');
  }
  return kib <= (int64_t{1} << 30) ? kib * 1024 : 0;
}

bool WriteMaxDownloadRate(int64_t bytesPerSecond) {
  // 1500 B/s rounds to (1500+512)/1024 = 1 KiB, 100 B/s is raised to 1, and zero or a negative
  // rate stores 0.
  const int64_t kib = bytesPerSecond > 0 ? std::max<int64_t>((bytesPerSecond + 512) / 1024, 1) : 0;
  return SetOwnValue(kKeyMaxDownloadRate, std::to_string(kib));
}

std::string ReadCaFile() { return ConfigGetValue(kKeyCaFile); }

std::string ServerFileUrl(const std::string& server, const std::string& file) {
  std::string lower = AsciiLower(server.substr(0, 8));
  bool hasScheme = lower.compare(0, 8, "https://") == 0 || lower.compare(0, 7, "http://") == 0;
  return (hasScheme ? "" : "http://") + server + "/" + file;
}

uint64_t ReadAcceptedSequence() {
  const std::string value = ConfigGetValue(kKeyUpdateSequence);
  if (value.empty() || value.size() > 20) return 0;
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return 0;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Checked before multiplying, so a value above UINT64_MAX gives 0 instead of wrapping.
    if (n > (UINT64_MAX - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

bool RememberAcceptedSequence(uint64_t sequence) {
  // The stored sequence never goes down, and an equal value succeeds without a write.
  if (ReadAcceptedSequence() >= sequence) return true;
  return SetOwnValue(kKeyUpdateSequence, std::to_string(sequence));
}

bool RememberUpdateKeys(const std::string& keys) { return SetOwnValue(kKeyUpdateKey, keys); }
