// The record of one server query: handed to a check thread and posted back to the window.
#pragma once

#include <cstdint>
#include <string>

#include "data/manifest.h"

// When the servers are asked for a patch's size, after the query starts: the manifest's own
// servers at once, the configured ones once the manifest's had time to answer.
inline constexpr uint32_t kManifestServerSizeDelayMs = 0;
inline constexpr uint32_t kConfiguredServerSizeDelayMs = 2000;

struct CheckRequest {
  std::string server;      // host, optionally ":port", exactly as listed
  std::string remoteFile;  // "update.txt" or a patch name
  bool wantBody = false;   // in: the file's text is wanted (the manifest), not only its size
  uint32_t delayMs = 0;    // in: the check thread waits this long before it asks
  int32_t size = 0;        // out: the file's size, 0 without a length, -1 without an answer
  std::string body;        // out, for "update.txt" only: the file's text
};
