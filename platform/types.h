// Types the platform layer hands to the layers above, the same on POSIX and Windows.
#pragma once

#include <cstdint>

namespace platform {

// An open file: a descriptor on POSIX, a C runtime descriptor (over a Win32 HANDLE) on Windows.
using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

// Permission bits as chmod takes them (0644, 0755). Windows keeps only "writable for the owner"
// (the read-only attribute); the other bits are accepted and have no effect there.
using FileMode = unsigned int;

// A process id: pid_t on POSIX, a Win32 process id (a DWORD, in practice below 2^31) on Windows.
using ProcessId = int;

}  // namespace platform
