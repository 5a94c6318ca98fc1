/*
 * Builds the game client's launch values: the salt and day mask come from the configuration store
 * over their defaults, the date text plus salt is hashed into an MD5 token, and the masked day and
 * token are joined into a quoted command line; MakeDailyLaunch derives all three from one struct
 * tm.
 */
#include "launcher/launch_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "data/config_store.h"
#include "data/md5.h"

CLaunchSettings CLaunchSettings::FromConfig() { return FromStore(TheConfigStore()); }

CLaunchSettings CLaunchSettings::FromStore(const CConfigStore& store) {
  CLaunchSettings s;
  std::string salt = store.GetValue(kKeyLaunchSalt);
  if (!salt.empty()) s.salt = salt;
  std::string mask = store.GetValue(kKeyLaunchDayMask);
  if (!mask.empty()) {
    errno = 0;
    char* end = nullptr;
    // Base 0 takes decimal or 0x hexadecimal; the mask is kept only when the whole text parsed
    // without overflow and fits 32 bits, so "12x" or "0x1FFFFFFFF" leaves the default.
    unsigned long long v = strtoull(mask.c_str(), &end, 0);
    if (errno == 0 && end != mask.c_str() && *end == '\0' && v <= 0xFFFFFFFFull) {
      s.dayMask = static_cast<uint32_t>(v);
    }
  }
  return s;
}

std::string DailyDateText(const struct tm& local) {
  char text[64];
  // For tm_yday 32, tm_year 124, tm_mday 2 the text is "32:124:2".
  snprintf(text, sizeof text, "%d:%d:%d", local.tm_yday, local.tm_year, local.tm_mday);
  return text;
}

std::string DailyToken(const struct tm& local, const std::string& salt) {
  std::string text = DailyDateText(local) + salt;
  return Md5HexDigest(text.c_str(), text.size());
}

std::string LaunchCommandLine(const std::string& exeName, int maskedDay,
                              const std::string& token) {
  char day[16];
  snprintf(day, sizeof day, "%d", maskedDay);
  return "\"" + exeName + "\" " + day + " Yes " + token + " ";
}

DailyLaunch MakeDailyLaunch(const struct tm& local, const CLaunchSettings& settings,
                            const std::string& exeName) {
  DailyLaunch launch;
  launch.token = DailyToken(local, settings.salt);
  // With mask 0xFF and tm_yday 300 the day is 300 & 255 = 44; the default mask leaves 300.
  launch.day = static_cast<int>(static_cast<uint32_t>(local.tm_yday) & settings.dayMask);
  launch.commandLine = LaunchCommandLine(exeName, launch.day, launch.token);
  return launch;
}
