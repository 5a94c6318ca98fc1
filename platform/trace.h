// The trace sink: diagnostic lines that nothing depends on. Discarded unless a front end or
// tool installs a sink (stderr or a file). Never pass a password or other secret.
#pragma once

#include <functional>
#include <string>

namespace platform {

using TraceSink = std::function<void(const std::string& line)>;

// Installs the sink for the whole process (nullptr discards). Not for use while other
// threads trace.
void SetTraceSink(TraceSink sink);
bool TraceEnabled();
void Trace(const std::string& line);
void TraceF(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform
