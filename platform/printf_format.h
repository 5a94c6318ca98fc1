// Format checking of printf-style functions. mingw-w64 builds use its C99 printf
// (__USE_MINGW_ANSI_STDIO), so "%zu" and "%lld" are checked and printed as on Linux.
#pragma once

#if defined(__MINGW32__)
#define QUILLON_PRINTF(fmt, first) __attribute__((format(gnu_printf, fmt, first)))
#else
#define QUILLON_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#endif
