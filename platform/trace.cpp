/*
 * One process-wide sink receives every trace line under a mutex. SendTraceTo builds a sink that
 * shares ownership of the open file, so the file is closed once that sink is replaced.
 */
#include "platform/trace.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/encoding.h"

namespace platform {

namespace {
TraceSink g_traceSink;
std::mutex g_traceMutex;  // lines from several threads arrive whole
}  // namespace

void SetTraceSink(TraceSink sink) {
  std::lock_guard<std::mutex> lock(g_traceMutex);
  g_traceSink = std::move(sink);
}

// Reads the sink without the lock, which is why the header forbids installing a sink while other
// threads trace.
bool TraceEnabled() { return static_cast<bool>(g_traceSink); }

bool SendTraceTo(const std::string& target) {
  std::shared_ptr<FILE> out;
  if (target == "-") {
    // The empty deleter keeps stderr open when the sink goes away.
    out.reset(stderr, [](FILE*) {});
  } else {
    // "e" opens the file close-on-exec, so spawned children do not inherit the trace file.
    out.reset(fopen(target.c_str(), "ae"), [](FILE* f) {
      if (f) fclose(f);
    });
    if (!out) return false;
  }
  SetTraceSink([out](const std::string& line) {
    std::string text = GbkToUtf8Lossy(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    fprintf(out.get(), "%s\n", text.c_str());
    fflush(out.get());
  });
  return true;
}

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
  // The first pass only measures, and args is still needed for the second, hence the copy. For
  // "%d" with 42, n is 2 and the second pass writes into 2 characters plus the string's terminator
  // slot.
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) vsnprintf(line.data(), line.size() + 1, format, args);
  va_end(args);
  Trace(line);
}

}  // namespace platform
