// The record of one server query: handed to a check thread and posted back to the window.
#pragma once

#include <cstdint>
#include <string>

struct CheckRequest {
  std::string server;      // host, optionally ":port", exactly as listed
  std::string remoteFile;  // "update.txt" or a patch name
  int32_t value = 0;       // in: delay in ms before asking for a patch size; out: the size
  std::string body;        // out, for "update.txt" only: the file's text
};

inline constexpr char kManifestFileName[] = "update.txt";
