// Faults in the write-type file operations of platform/file_write.h, for sweeps over every
// point of an operation.
#pragma once

#include <cerrno>

#include "platform/file_write.h"

namespace testsupport {

// While it lives, the write-type operations are counted from 1, and from operation `at` on:
//  - kStop: every operation fails with EIO without being made, as if the process had been
//    killed on entering operation `at` (what it wrote before stays, nothing after happens);
//  - kDiskFull: operations that need space (open, write, mkdir, link) fail with ENOSPC; the
//    others (rename, remove, truncate, flush, mode) still work, as on a full disk.
// at 0 never fails: a run that only counts. With noHardLinks, every link fails with EPERM as
// on a file system that has none (vfat, say).
class ScopedWriteFault {
 public:
  enum Kind { kStop, kDiskFull };

  ScopedWriteFault(Kind kind, int at, bool noHardLinks = false) {
    platform::SetWriteFaultHook([=, this](platform::WriteOp op, const std::string&) {
      ++m_seen;
      if (at <= 0 || m_seen < at) {
        return noHardLinks && op == platform::WriteOp::kLink ? EPERM : 0;
      }
      if (kind == kStop) {
        m_hit = true;
        return EIO;
      }
      switch (op) {
        case platform::WriteOp::kOpen:
        case platform::WriteOp::kWrite:
        case platform::WriteOp::kMakeDir:
        case platform::WriteOp::kLink:
          m_hit = true;
          return ENOSPC;
        default:
          return 0;
      }
    });
  }
  ~ScopedWriteFault() { platform::SetWriteFaultHook(nullptr); }
  ScopedWriteFault(const ScopedWriteFault&) = delete;
  ScopedWriteFault& operator=(const ScopedWriteFault&) = delete;

  // Operations seen so far (those failed included).
  int Seen() const { return m_seen; }
  // Whether any operation was failed.
  bool Hit() const { return m_hit; }

 private:
  int m_seen = 0;
  bool m_hit = false;
};

}  // namespace testsupport
