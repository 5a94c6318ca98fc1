// CRangeBook: the byte ranges of one download and how far each has got. One slot per worker
// (a stand-alone transfer keeps a book of one slot): its range (start, length), the bytes of
// it written to the file (done), the bytes received into memory and not yet written
// (buffered), and a tail set aside for a helper (reserved). The slots' ranges are the task
// table that the partial file's resume data holds (download_info.h).
//
// How a range moves, all through the book:
//   check out  Place gives a slot its range; the slot's transfer receives from start + done.
//   receive    Hold counts received bytes as buffered, never past the range's end less its
//              reserved tail; Write moves written ones from buffered (or straight) to done.
//   give back  GiveBack forgets the buffered bytes of an attempt that ended without writing
//              them: they are outstanding again and the next attempt fetches them.
//   split      Split sets aside the tail of a busy slot and places it on an idle slot in one
//              step; EndSplit then cuts it off the busy slot (the helper runs) or gives it back
//              (the helper could not start, and the idle slot goes back to its finished range).
// So every byte of the file belongs to exactly one slot's outstanding part or is written, and
// none is written twice.
//
// Threads: every operation takes the book's lock and may be called from any thread. A slot's
// own transfer thread receives and writes; the download thread places, splits and reads; the
// caller's thread reads the totals. ReceivableEnd is the only wait: it waits for the download
// thread to settle a split, which never waits for the slot's thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "download/download_info.h"

class CRangeBook {
 public:
  explicit CRangeBook(int slots);
  CRangeBook(const CRangeBook&) = delete;
  CRangeBook& operator=(const CRangeBook&) = delete;

  int SlotCount() const { return static_cast<int>(m_slots.size()); }

  // The table as the resume data holds it: each slot's start, length and done.
  std::vector<DownloadTask> Tasks() const;
  DownloadTask Task(int slot) const;
  // Replaces the table (missing slots are zero); no slot is checked out afterwards.
  void SetTasks(const std::vector<DownloadTask>& tasks);

  // Check-out: the slot's range, nothing buffered or reserved.
  void Place(int slot, int start, int length, int done);
  void SetLength(int slot, int length);
  void SetDone(int slot, int done);

  // The end (counted from the range's start, like done) that the slot may receive up to now:
  // its length less a reserved tail, or the length itself when it is 0 or less (-1: no given
  // length). At the start of a reserved tail it waits until the split is settled.
  int ReceivableEnd(int slot, int position);
  // Counts up to n received bytes as buffered, no further than limit (counted like done) and
  // the range's end less its reserved tail; returns how many it took.
  int Hold(int slot, int n, int limit);
  // count bytes reached the file; fromBuffer: they were counted as buffered until now.
  // Returns the slot's new done count.
  int Write(int slot, int count, bool fromBuffer);
  // The buffered bytes were not written: they are to be fetched again.
  void GiveBack(int slot);

  // Places up to share bytes at the end of busy's range on idle, never any byte busy has
  // received (written or buffered); busy receives none of them until EndSplit. Returns the
  // bytes taken (0: none, nothing changed) and the start of the share in *start.
  int Split(int busy, int idle, int share, int* start);
  // helperStarted: the share leaves busy's range for good. Otherwise busy gets it back and idle
  // goes back to finished, the range it had completed.
  void EndSplit(int busy, int idle, bool helperStarted, const DownloadTask& finished);

  int Start(int slot) const;
  int Length(int slot) const;
  int Done(int slot) const;
  int Buffered(int slot) const;
  // Length less done and buffered (a reserved tail included).
  int Remaining(int slot) const;
  // The range's bytes nobody has received yet, less a reserved tail (counted with the helper
  // that has it); -1 while the slot's range is unknown (not checked out, or no given length).
  int Outstanding(int slot) const;
  // fileSize less what every slot has outstanding; -1 when some slot's part is unknown or the
  // book has no slot.
  int Completed(int fileSize) const;
  // Bytes written through the book since it was made (bytes fetched again count again).
  long long Written() const;

 private:
  struct Slot {
    DownloadTask task{0, 0, 0};
    int buffered = 0;
    int reserved = 0;
    bool placed = false;
  };
  int OutstandingLocked(const Slot& s) const;

  mutable std::mutex m_lock;
  std::condition_variable m_splitSettled;
  std::vector<Slot> m_slots;
  long long m_nWritten = 0;
};
