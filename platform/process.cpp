#include "platform/process.h"

namespace platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The program token: up to the next quote when it starts with one, otherwise up to the next
// blank; no backslash or quote processing either way. Returns the index after it.
size_t ReadProgramToken(const std::string& line, std::string* token) {
  if (!line.empty() && line[0] == '"') {
    size_t end = line.find('"', 1);
    if (end == std::string::npos) {
      *token = line.substr(1);
      return line.size();
    }
    *token = line.substr(1, end - 1);
    return end + 1;
  }
  size_t end = line.find_first_of(" \t");
  if (end == std::string::npos) end = line.size();
  *token = line.substr(0, end);
  return end;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> args;
  if (commandLine.empty()) return args;
  std::string program;
  size_t i = ReadProgramToken(commandLine, &program);
  args.push_back(program);

  const size_t n = commandLine.size();
  while (i < n && IsBlank(commandLine[i])) ++i;
  if (i == n) return args;

  std::string arg;
  // quotes: 0 outside a quoted part, 1 inside; while a run of quotes is read it counts on,
  // every third quote of a run giving a literal one.
  int quotes = 0;
  size_t backslashes = 0;
  bool started = true;  // an argument has begun and is not yet in args
  while (i < n) {
    char c = commandLine[i];
    if (IsBlank(c) && quotes == 0) {
      args.push_back(arg);
      arg.clear();
      backslashes = 0;
      while (i < n && IsBlank(commandLine[i])) ++i;
      started = i < n;  // blanks at the end start no argument
      continue;
    }
    ++i;
    if (c == '\\') {
      arg.push_back(c);
      ++backslashes;
      continue;
    }
    if (c != '"') {
      arg.push_back(c);
      backslashes = 0;
      continue;
    }
    // 2n backslashes and a quote: n backslashes, the quote delimits.
    // 2n+1 backslashes and a quote: n backslashes and a literal quote.
    arg.resize(arg.size() - backslashes / 2);
    if (backslashes % 2 == 0) {
      ++quotes;
    } else {
      arg.back() = '"';
    }
    backslashes = 0;
    while (i < n && commandLine[i] == '"') {
      ++i;
      if (++quotes == 3) {
        arg.push_back('"');
        quotes = 0;
      }
    }
    if (quotes == 2) quotes = 0;
  }
  if (started) args.push_back(arg);
  return args;
}

}  // namespace platform
