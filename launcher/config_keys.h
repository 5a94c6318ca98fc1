// The configuration keys the launcher reads and writes, and the three operations of the
// controller that carry their rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "download/idle_timeout.h"

// Keys as GBK bytes.
inline constexpr char kKeyVersion[] = "Ver";
inline constexpr char kKeyServerFormat[] = "DownIp%d";
inline constexpr char kKeyMainWeb[] = "MainWeb";
inline constexpr char kKeyPicture0[] = "\xCD\xBC\xC6\xAC" "0";      // 图片0
inline constexpr char kKeyPicture1[] = "\xCD\xBC\xC6\xAC" "1";      // 图片1
inline constexpr char kKeyOfficialWeb[] = "\xB9\xD9\xB7\xBD" "Web";  // 官方Web
inline constexpr char kKeyRegisterWeb[] = "\xD7\xA2\xB2\xE1" "Web";  // 注册Web
inline constexpr char kKeyBeginnerWeb[] = "\xD0\xC2\xCA\xD6" "Web";  // 新手Web
inline constexpr char kKeyTopUpWeb[] = "\xB3\xE4\xD6\xB5" "Web";     // 充值Web
inline constexpr char kKeyForumWeb[] = "\xC2\xDB\xCC\xB3" "Web";     // 论坛Web
inline constexpr char kKeyServiceWeb[] = "\xBF\xCD\xB7\xFE" "Web";   // 客服Web

// Seconds without a byte after which a transfer's attempt fails (the engine then retries).
inline constexpr char kKeyIdleTimeout[] = "IdleTimeout";
inline constexpr unsigned kDefaultIdleTimeoutSeconds = kDefaultIdleTimeoutMs / 1000;
// A PEM file of CA certificates that https servers may chain to besides the system's trust
// store (relative paths from the game folder); empty or missing: the system's only.
inline constexpr char kKeyCaFile[] = "CaFile";
// The download rate limit in KiB/s, shared by all connections of each patch download; 0 or
// missing: none. The window's menu writes it.
inline constexpr char kKeyMaxDownloadRate[] = "MaxDownloadRate";

// Signed manifests. "UpdateKey" holds the operator's Ed25519 public key in base64 (several,
// separated by ",", while the operator moves to a new key); when it is set, only a manifest
// signed with one of them is used. "UpdateSequence" is the highest manifest sequence this
// game folder accepted: an older manifest is refused.
inline constexpr char kKeyUpdateKey[] = "UpdateKey";
inline constexpr char kKeyUpdateSequence[] = "UpdateSequence";

// A key matches in any line that holds KEY= anywhere, so a line can answer for a key other than
// its own: "MainWeb=http://news/?DownIp1=HOST" gives DownIp1 the value HOST. This returns the
// key the launcher reads (Ver, DownIpN, the web keys, ...), other than key itself, whose search
// the line key=value holds; "" when there is none. Nothing is written or accepted for which it
// names a key.
std::string KeyStoodInFor(const std::string& key, const std::string& value);

// Copies at most the first 7 characters of "Ver" and a zero byte into version; false (and
// version untouched) when the value is empty.
bool ReadInstalledVersion(char version[8]);
// Sets "Ver"; true when the file was written. The updater's writes here never store a value
// that stands in for another key (see KeyStoodInFor).
bool WriteInstalledVersion(const std::string& version);
// Replaces servers with the values of DownIp0, DownIp1, ... up to the first empty one and
// returns how many there are.
int LoadManifestServers(std::vector<std::string>& servers);
// "IdleTimeout" in milliseconds: a whole number of seconds from 1 to 86400; anything else
// (missing, 0, not a number) gives the default of 60 seconds.
uint32_t ReadIdleTimeoutMs();
// "MaxDownloadRate" in bytes per second: a whole number of KiB/s up to 1073741824 (1 TiB/s);
// 0 for missing, 0, or anything else.
int64_t ReadMaxDownloadRate();
// Sets "MaxDownloadRate" from bytes per second (0: no limit), in whole KiB/s rounded to the
// nearest (at least 1 for a limit); true when the file was written.
bool WriteMaxDownloadRate(int64_t bytesPerSecond);
// "CaFile", as written; "" when it is not set.
std::string ReadCaFile();
// The URL of file on a server entry (a "DownIp..." value or a manifest mirror): an entry that
// starts with "https://" or "http://" keeps its scheme; any other, a bare host ("host",
// "host:port", "host/folder"), is plain http.
std::string ServerFileUrl(const std::string& server, const std::string& file);
// Sets "UpdateKey" to the keys a signed manifest named; true when the file was written.
bool RememberUpdateKeys(const std::string& keys);
// "UpdateSequence" as a number; 0 when missing or not a whole number.
uint64_t ReadAcceptedSequence();
// Raises "UpdateSequence" to sequence; a lower or equal value leaves the file alone. True when
// the stored value is at least sequence afterwards.
bool RememberAcceptedSequence(uint64_t sequence);
