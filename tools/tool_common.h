// Shared pieces of the quillon-tool subcommands.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "platform/mapped_file.h"

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// What a subcommand does once the command line has been parsed; returns the exit code.
using ToolAction = std::function<int()>;

// Prints "quillon-tool: message" on stderr and returns code.
int ToolError(int code, const std::string& message);
// "text: reason" for the current errno.
std::string WithErrno(const std::string& text);
// Reads a whole file ("-" for standard input). False with errno set when it cannot.
bool ReadWholeFile(const std::string& path, std::string* bytes);
// A server as the updater reads it (DownIpN, a manifest's "DownIp>" line): HOST[:PORT] with an
// optional /PATH, after an optional "http://" or "https://" (any letter case); no other scheme,
// blanks, control characters or ">" (which would start a manifest marker).
bool IsServerText(const std::string& server);
// A path from the command line (UTF-8) as a program path, which the data layer takes as GBK
// and turns back into UTF-8 for the file system; unchanged when GBK cannot hold it.
std::string ProgramPath(const std::string& utf8);

// A whole regular file mapped read-only, its pages read in at once. Packs run to hundreds of
// MiB: a mapping costs no copy and no memory of our own, where a buffer costs both.
using MappedFile = platform::MappedFile;

// Writes bytes to standard output, exactly.
void WriteStdout(const std::string& bytes);

void AddConfigCommand(CLI::App& app, ToolAction& action);
void AddMd5Command(CLI::App& app, ToolAction& action);
void AddFetchCommand(CLI::App& app, ToolAction& action);
void AddPackCommand(CLI::App& app, ToolAction& action);
void AddInstallCommand(CLI::App& app, ToolAction& action);
void AddLaunchCommands(CLI::App& app, ToolAction& action);
void AddPublishCommand(CLI::App& app, ToolAction& action);
void AddManifestCommand(CLI::App& app, ToolAction& action);
void AddKeygenCommand(CLI::App& app, ToolAction& action);
// manifest sign and manifest verify, under the manifest command.
void AddManifestTrustCommands(CLI::App* manifest, ToolAction& action);
