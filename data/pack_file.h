// An installed resource pack open for one change (one entry written, or one patch pack merged),
// made so that the change happens whole or not at all, whenever the process is killed, the
// disk fills up or the power fails.
//
// Bytes past the pack's size at the start of the change (its base) are written straight into
// the file: no table of the old pack points there. Every change below the base (blocks
// rewritten in place, the table, the header, a new pack over a file too short to be one) and
// a truncation are held back and kept in a note beside the pack, "PACK.~qmerge", and reach the
// pack only at Commit, in this order:
//   1. the note's first record: which file the change is for and its base (at the first write);
//   2. the bytes past the base, straight into the pack (during the change);
//   3. the pack flushed; the note completed with every held-back write, the final size and a
//      checksum; the note flushed;
//   4. the held-back writes and the final size applied to the pack; the pack flushed;
//   5. the note removed.
// Until step 3 is complete the bytes below the base are the old ones, so cutting the pack back
// to its base gives the old pack exactly; from then on, replaying the note (which may be done
// any number of times) gives the new pack exactly. The next change of the pack does the one or
// the other first (Open), so an interrupted change never grows the pack on repeated attempts.
// The note is locked while its change is made: a second writer of the same pack fails instead
// of taking a live note for an interrupted one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/types.h"

class PackFile {
 public:
  PackFile() = default;
  // A change that was not committed is undone.
  ~PackFile();
  PackFile(const PackFile&) = delete;
  PackFile& operator=(const PackFile&) = delete;

  // Opens the pack at packPath (a program path) for reading and writing, creating it when
  // missing, and first completes or undoes a change that was interrupted. False when it
  // cannot be opened, another process is changing it, or the interrupted change cannot be
  // settled.
  bool Open(const std::string& packPath);
  // The size the pack has with this change so far.
  uint64_t Size() const { return m_size; }
  // Bytes read as they are with this change so far; fewer than length only at the end.
  size_t ReadAt(uint64_t offset, void* buffer, size_t length) const;
  bool WriteAt(uint64_t offset, const void* data, size_t length);
  // Empties the file (a new pack is written over one too short to be a pack).
  bool Truncate();
  // Copies a block of the file to another place in it (the places do not overlap).
  bool CopyWithin(uint64_t from, uint64_t length, uint64_t to);
  // True once a write of this change failed: the change can then only be undone.
  bool Failed() const { return m_failed; }
  // Makes the change durable and visible. False when it could not be: the pack is then either
  // as before the change, or the note lets the next Open finish it.
  bool Commit();

 private:
  bool BeginNote();
  bool Hold(uint64_t offset, const char* data, size_t length);
  bool WriteNote();
  bool Apply();
  void Undo();
  bool Recover();
  void CloseAll();

  platform::FileHandle m_fd = platform::kNoFile;
  platform::FileHandle m_noteFd = platform::kNoFile;
  std::string m_notePath;  // native
  uint64_t m_dev = 0;
  uint64_t m_ino = 0;
  uint64_t m_base = 0;      // the pack's size when the change began
  uint64_t m_physical = 0;  // how far the file itself reaches now
  uint64_t m_size = 0;      // the size with the change
  bool m_begun = false;     // the note's first record is written: the pack may have changed
  bool m_failed = false;
  // The bytes held back below the base, by where they start: disjoint stretches, a later write
  // replacing what it covers of earlier ones, so they never hold more than the base.
  std::map<uint64_t, std::string> m_held;
};

// The note beside a pack while a change of it is made or was interrupted.
std::string PackNotePath(const std::string& packPath);
// Completes or undoes an interrupted change of the pack at packPath, if there is one. True
// when no unfinished change is left (also when the pack does not exist).
bool RecoverPack(const std::string& packPath);
