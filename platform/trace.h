// The trace sink: diagnostic lines that nothing depends on. Discarded unless a front end or
// tool installs a sink (stderr or a file). Never pass a password or other secret.
#pragma once

#include <functional>
#include <string>

#include "platform/printf_format.h"

namespace platform {

using TraceSink = std::function<void(const std::string& line)>;

// Installs the sink for the whole process (nullptr discards). Not for use while other
// threads trace.
void SetTraceSink(TraceSink sink);
bool TraceEnabled();
// Installs a sink that writes each line, converted from GBK to UTF-8 and ended by exactly one
// line feed, to standard error (target "-") or appended to the file target. False (errno set)
// when the file cannot be opened.
bool SendTraceTo(const std::string& target);
void Trace(const std::string& line);
void TraceF(const char* format, ...) QUILLON_PRINTF(1, 2);

}  // namespace platform
