// The leak reports of the libraries the window uses, which LeakSanitizer is told to ignore.
#pragma once

// LeakSanitizer suppressions, one a line: third-party libraries only, never our code.
extern const char kLibraryLeaks[];
