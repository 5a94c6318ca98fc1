#include "platform/trace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace platform {

namespace {
TraceSink g_traceSink;
std::mutex g_traceMutex;  // lines from several threads arrive whole
}  // namespace

void SetTraceSink(TraceSink sink) {
  std::lock_guard<std::mutex> lock(g_traceMutex);
  g_traceSink = std::move(sink);
}

bool TraceEnabled() { return static_cast<bool>(g_traceSink); }

void Trace(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_traceMutex);
  if (g_traceSink) g_traceSink(line);
}

void TraceF(const char* format, ...) {
  if (!TraceEnabled()) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) vsnprintf(line.data(), line.size() + 1, format, args);
  va_end(args);
  Trace(line);
}

}  // namespace platform
