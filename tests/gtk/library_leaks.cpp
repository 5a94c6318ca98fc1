#include "tests/gtk/library_leaks.h"

// Each entry names a library; a report is suppressed when its allocation stack runs through it.
const char kLibraryLeaks[] =
    "leak:libfontconfig.so\n"             // font configuration cached for the process's life
    "leak:libjavascriptcoregtk-4.1.so\n";  // pointers kept in memory of its own allocator

// The test programs draw captions with Pango (and so fontconfig) themselves.
extern "C" const char* __lsan_default_suppressions() { return kLibraryLeaks; }
