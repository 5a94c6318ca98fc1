// Numbers in the C locale, whatever locale the process has set. A front end that takes the
// user's locale (GTK does) would otherwise read and print "1.0024" as "1,0024": versions in
// the configuration and the manifest, and the captions made of them, always use ".".
#pragma once

#include <string>

#include "platform/printf_format.h"

namespace platform {

// snprintf in the C locale.
std::string FormatC(const char* format, ...) QUILLON_PRINTF(1, 2);
// strtod in the C locale: the longest leading number, 0 when there is none; *end (when end is
// not null) receives where the number ended, text itself when there was none.
double ParseDoubleC(const char* text, char** end = nullptr);
// strtof in the C locale, the same way.
float ParseFloatC(const char* text, char** end);

}  // namespace platform
