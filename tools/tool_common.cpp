#include "tools/tool_common.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/encoding.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/text_utils.h"

int ToolError(int code, const std::string& message) {
  fprintf(stderr, "quillon-tool: %s\n", message.c_str());
  return code;
}

std::string WithErrno(const std::string& text) { return text + ": " + strerror(errno); }

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  bytes->clear();
  FILE* f = path == "-" ? stdin : platform::OpenNativeFile(path, "rb");
  if (f == nullptr) return false;
  // A regular file is read straight into a buffer of its size: packs run to hundreds of MiB,
  // and a buffer that grows as it goes copies them again and again.
  platform::FileInfo st;
  size_t expected = 0;
  if (path != "-" && platform::InfoOf(path, &st) && st.isRegular && st.size > 0) {
    expected = static_cast<size_t>(st.size);
  }
  bytes->resize(expected);
  size_t done = expected > 0 ? fread(bytes->data(), 1, expected, f) : 0;
  bytes->resize(done);
  if (done == expected) {
    // Whatever came after (a file that grew, or a pipe) follows in chunks.
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes->append(buf, n);
  }
  bool ok = !ferror(f);
  if (f != stdin) fclose(f);
  if (!ok && errno == 0) errno = EIO;
  return ok;
}

void WriteStdout(const std::string& bytes) {
  fwrite(bytes.data(), 1, bytes.size(), stdout);
  fflush(stdout);
}

bool IsServerText(const std::string& withScheme) {
  std::string server = withScheme;
  for (const char* scheme : {"http://", "https://"}) {
    const size_t n = strlen(scheme);
    if (AsciiLower(server.substr(0, n)) == scheme) server = server.substr(n);
  }
  if (server.empty() || HasControlBytes(server) || server.find("://") != std::string::npos) {
    return false;
  }
  for (unsigned char c : server) {
    if (c == ' ' || c == '>' || c >= 0x80) return false;
  }
  return server[0] != '/' && server[0] != ':';
}

std::string ProgramPath(const std::string& utf8) {
  std::string gbk;
  return platform::Utf8ToGbk(utf8, &gbk) ? gbk : utf8;
}
