// What one download is, as one value: where the file comes from (the URL, split once), where
// it goes, how many connections fetch it, how long a connection may stay silent, which CA
// certificates are trusted besides the system's, and the account. The downloader's probe and
// every worker are configured from the same value; a transfer that follows a redirect replaces
// its own copy of the URL as a whole.
//
// Plain values: made on the caller's thread, copied into the downloader when it starts, never
// shared between threads afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "download/idle_timeout.h"
#include "download/retry_rule.h"

// A URL split into the parts the transfers use.
struct RemoteUrl {
  std::string strText;  // the URL as given (blanks trimmed): the base of relative redirects
  std::string strProtocol = "http";  // lower case
  std::string strHost;               // lower case
  std::string strPath;               // as given, from the "/" after the host, query included
  unsigned short nPort = 80;

  // Splits scheme://host[:port]/path into this value; strText becomes text trimmed. A text
  // without "://" is http. Without a port: 21 for ftp, 443 for https, 80 for anything else; a
  // port that is no number is 0. False for an empty text, no "/" after the host, or a text
  // holding control bytes (they could add request lines); host and path are then empty and
  // the port 0.
  bool Parse(const std::string& text);
  // strText up to, not including, its last "/"; "" when it has none.
  std::string Folder() const;
  // The path's file name ("name.ext" or "name"); extension: its extension alone ("" when it
  // has none). "" when the path has no file name.
  std::string FileName(std::string* extension) const;
  // The port a URL of the protocol means when it names none.
  static unsigned short DefaultPort(const std::string& protocol);
};

inline constexpr int kDefaultThreadCount = 4;
// Attempts each connection makes (kRetryWaitMs apart) before the download fails.
inline constexpr int kDefaultAttemptLimit = kAttemptLimit;

struct DownloadRequest {
  RemoteUrl url;
  std::string strSaveDir;                  // created with its parents when the download begins
  std::string strFileName;                 // "" for the remote file's own name
  int nThreadCount = kDefaultThreadCount;  // 1 to 16
  uint32_t nIdleTimeoutMs = kDefaultIdleTimeoutMs;
  std::string strCaFile;  // "" for none
  std::string strUser;    // "" for none (FTP: anonymous)
  std::string strPassword;
  bool bRestart = false;  // discard a partial or complete file and start anew
  // Bytes per second all connections of the download share; 0 for no limit. The probe is
  // never limited.
  int64_t nRateLimit = 0;
  // Attempts each connection makes before the download fails; a caller with another mirror
  // to ask keeps it small rather than wait minutes on a mirror that keeps failing.
  int nAttemptLimit = kDefaultAttemptLimit;

  // The account as callers give it: null or "" for none; a null user also drops the password.
  void SetAccount(const char* user, const char* password) {
    strUser = user != nullptr ? user : "";
    strPassword = (user != nullptr && password != nullptr) ? password : "";
  }
  void SetIdleTimeout(uint32_t ms) { nIdleTimeoutMs = IdleTimeoutOrDefault(ms); }
};
