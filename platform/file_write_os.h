// Internal to the platform layer: what file_write.cpp shares with its POSIX and Win32 halves.
#pragma once

#include <string>

#include "platform/file_write.h"

namespace platform {

// False (errno set) when the test seam refuses the operation.
bool WriteAllowed(WriteOp op, const std::string& path);
// Whether flushes reach the disk (SetFlushToDisk).
bool FlushToDisk();
// A new temporary name ".~quillon-PID-N" in folder ("" or ending in "/"); a file left under it
// is removed by RemoveStaleTempFiles once no process has it open.
std::string NewTempName(const std::string& folder);
// Closes a temporary file before it is renamed into place. On Windows it is flushed first
// (when flushes are on), since no later folder or file-system flush covers it there.
bool CloseTempFile(FileHandle fd);

}  // namespace platform
