// Numbers in the C locale, whatever locale the process has set. A front end that takes the
// user's locale (GTK does) would otherwise read and print "1.0024" as "1,0024": versions in
// the configuration and the manifest, and the captions made of them, always use ".".
#pragma once

#include <locale.h>

#include <string>

namespace platform {

// The C locale object, made once for the life of the process.
locale_t CLocale();
// snprintf in the C locale.
std::string FormatC(const char* format, ...) __attribute__((format(printf, 1, 2)));
// atof in the C locale: the longest leading number, 0 when there is none.
double ParseDoubleC(const char* text);

}  // namespace platform
