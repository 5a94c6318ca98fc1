#include "tools/tool_common.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/fs.h"
#include "platform/text_utils.h"

int ToolError(int code, const std::string& message) {
  fprintf(stderr, "quillon-tool: %s\n", message.c_str());
  return code;
}

std::string WithErrno(const std::string& text) { return text + ": " + strerror(errno); }

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  bytes->clear();
  FILE* f = path == "-" ? stdin : fopen(path.c_str(), "rbe");
  if (f == nullptr) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes->append(buf, n);
  bool ok = !ferror(f);
  if (f != stdin) fclose(f);
  if (!ok && errno == 0) errno = EIO;
  return ok;
}

void WriteStdout(const std::string& bytes) {
  fwrite(bytes.data(), 1, bytes.size(), stdout);
  fflush(stdout);
}

bool IsServerText(const std::string& server) {
  if (server.empty() || HasControlBytes(server) || server.find("://") != std::string::npos) {
    return false;
  }
  for (unsigned char c : server) {
    if (c == ' ' || c == '>' || c >= 0x80) return false;
  }
  return server[0] != '/' && server[0] != ':';
}
