// The two values the launcher shares with the game client for the daily token. They are
// settings, read from the configuration, so an operator can change them together with the
// game client; without the keys the long-standing defaults apply.
#pragma once

#include <cstdint>
#include <string>

// The game client the start button runs, and the event it signals once it is up.
inline constexpr char kGameClientExe[] = "KorvaneM.exe";
inline constexpr char kStopEventName[] = "StopEvent";

inline constexpr char kKeyLaunchSalt[] = "LaunchSalt";
inline constexpr char kKeyLaunchDayMask[] = "LaunchDayMask";
inline constexpr char kDefaultLaunchSalt[] = "Qn7#Vd2!kPz9$Lw4@Ty";  // 19 characters
inline constexpr uint32_t kDefaultLaunchDayMask = 0x0000FFFFu;

struct CLaunchSettings {
  std::string salt = kDefaultLaunchSalt;
  uint32_t dayMask = kDefaultLaunchDayMask;

  // From the configuration store: "LaunchSalt" (any text) and "LaunchDayMask" (decimal, or
  // hexadecimal with 0x); a missing or unreadable value keeps its default.
  static CLaunchSettings FromConfig();
  static CLaunchSettings FromStore(const class CConfigStore& store);
};

// The launch texts, for the launcher and for quillon-tool token.
// "%d:%d:%d" of the day of the year (0-365), the years since 1900 and the day of the month.
std::string DailyDateText(const struct tm& local);
// Lower-case hexadecimal MD5 of the date text followed by the salt.
std::string DailyToken(const struct tm& local, const std::string& salt);
// "\"%s\" %d Yes %s %s": the quoted executable, the masked day, the token, an empty field.
std::string LaunchCommandLine(const std::string& exeName, int maskedDay,
                              const std::string& token);

// One launch of the game client for a given local date: the masked day, the token and the
// command line, all from the same date.
struct DailyLaunch {
  int day = 0;
  std::string token;
  std::string commandLine;
};
DailyLaunch MakeDailyLaunch(const struct tm& local, const CLaunchSettings& settings,
                            const std::string& exeName);
