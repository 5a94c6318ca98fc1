/*
 * Keeps every slot under one mutex, so a slot's transfer thread and the download thread always see
 * each other's counts whole. The condition variable is signalled after Place and EndSplit, which
 * are the calls that clear a reserved tail and so can release a waiting ReceivableEnd. Totals are
 * computed in long long and clamped back into int.
 */
#include "download/range_book.h"

#include <algorithm>
#include <climits>

// A negative slot count gives an empty book, whose Completed is -1.
CRangeBook::CRangeBook(int slots) : m_slots(static_cast<size_t>(std::max(slots, 0))) {}

std::vector<DownloadTask> CRangeBook::Tasks() const {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<DownloadTask> tasks;
  tasks.reserve(m_slots.size());
  for (const Slot& s : m_slots) tasks.push_back(s.task);
  return tasks;
}

DownloadTask CRangeBook::Task(int slot) const {
  std::lock_guard<std::mutex> lock(m_lock);
  // at() throws std::out_of_range for a bad slot index instead of reading past the vector.
  return m_slots.at(static_cast<size_t>(slot)).task;
}

void CRangeBook::SetTasks(const std::vector<DownloadTask>& tasks) {
  std::lock_guard<std::mutex> lock(m_lock);
  // The loop runs over the book's own slots, so tasks beyond the slot count are dropped. Every
  // slot is left unplaced, so it is outstanding -1 until Place.
  for (size_t i = 0; i < m_slots.size(); ++i) {
    m_slots[i] = Slot{};
    if (i < tasks.size()) m_slots[i].task = tasks[i];
  }
}

void CRangeBook::Place(int slot, int start, int length, int done) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    Slot& s = m_slots.at(static_cast<size_t>(slot));
    s = Slot{DownloadTask{start, length, done}, 0, 0, true};
  }
  // Notifying after the lock is released lets a woken ReceivableEnd take the lock at once.
  m_splitSettled.notify_all();
}

void CRangeBook::SetLength(int slot, int length) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_slots.at(static_cast<size_t>(slot)).task.nLength = length;
}

void CRangeBook::SetDone(int slot, int done) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_slots.at(static_cast<size_t>(slot)).task.nDone = done;
}

int CRangeBook::ReceivableEnd(int slot, int position) {
  std::unique_lock<std::mutex> lock(m_lock);
  const Slot& s = m_slots.at(static_cast<size_t>(slot));
  // For example, with length 1000 and reserved 300, position 600 returns 700 at once. Position 700
  // waits until EndSplit, then gets 700 if the helper started or 1000 if it did not.
  m_splitSettled.wait(lock,
                      [&] { return s.reserved == 0 || s.task.nLength - s.reserved > position; });
  return s.task.nLength > 0 ? s.task.nLength - s.reserved : s.task.nLength;
}

int CRangeBook::Hold(int slot, int n, int limit) {
  std::lock_guard<std::mutex> lock(m_lock);
  Slot& s = m_slots.at(static_cast<size_t>(slot));
  // The range may have been shortened, or its tail set aside, since the receive began.
  const int end = s.task.nLength != -1 ? std::min(s.task.nLength - s.reserved, limit) : limit;
  const int room = end - (s.task.nDone + s.buffered);
  // A room below zero, from a range shortened under what is already held, takes nothing rather
  // than a negative count.
  n = std::clamp(n, 0, std::max(room, 0));
  s.buffered += n;
  return n;
}

int CRangeBook::Write(int slot, int count, bool fromBuffer) {
  std::lock_guard<std::mutex> lock(m_lock);
  Slot& s = m_slots.at(static_cast<size_t>(slot));
  s.task.nDone += count;
  // Bytes written without passing through Hold leave buffered alone.
  if (fromBuffer) s.buffered -= count;
  m_nWritten += count;
  return s.task.nDone;
}

void CRangeBook::GiveBack(int slot) {
  std::lock_guard<std::mutex> lock(m_lock);
  // done stays as it is; only the held, unwritten bytes become outstanding again.
  m_slots.at(static_cast<size_t>(slot)).buffered = 0;
}

int CRangeBook::Split(int busy, int idle, int share, int* start) {
  std::lock_guard<std::mutex> lock(m_lock);
  Slot& from = m_slots.at(static_cast<size_t>(busy));
  Slot& to = m_slots.at(static_cast<size_t>(idle));
  // A refusal returns 0 before *start or either slot is touched.
  if (busy == idle || from.task.nLength < 0 || from.reserved != 0 || share <= 0) return 0;
  const int left = from.task.nLength - from.task.nDone - from.buffered;
  if (left <= 0) return 0;
  // For example, with start 0, length 1000, done 400, buffered 100 and share 300, left is 500, the
  // reserved tail is 300 and *start is 700. A share of 800 would reserve 500, so *start would be
  // 500.
  from.reserved = std::min(share, left);
  *start = from.task.nStart + from.task.nLength - from.reserved;
  // The share leaves busy's outstanding bytes and joins idle's in this one step, as Completed
  // sees them: never counted twice, never counted as held.
  to = Slot{DownloadTask{*start, from.reserved, 0}, 0, 0, true};
  return from.reserved;
}

void CRangeBook::EndSplit(int busy, int idle, bool helperStarted, const DownloadTask& finished) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    Slot& from = m_slots.at(static_cast<size_t>(busy));
    if (helperStarted) {
      from.task.nLength -= from.reserved;
    } else {
      m_slots.at(static_cast<size_t>(idle)) = Slot{finished, 0, 0, true};
    }
    // Clearing reserved in both branches gives busy its whole range back when the helper did not
    // start.
    from.reserved = 0;
  }
  m_splitSettled.notify_all();
}

int CRangeBook::Start(int slot) const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_slots.at(static_cast<size_t>(slot)).task.nStart;
}

int CRangeBook::Length(int slot) const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_slots.at(static_cast<size_t>(slot)).task.nLength;
}

int CRangeBook::Done(int slot) const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_slots.at(static_cast<size_t>(slot)).task.nDone;
}

int CRangeBook::Buffered(int slot) const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_slots.at(static_cast<size_t>(slot)).buffered;
}

int CRangeBook::Remaining(int slot) const {
  std::lock_guard<std::mutex> lock(m_lock);
  const Slot& s = m_slots.at(static_cast<size_t>(slot));
  // A range of no given length (-1) far into a large file would go below the int range.
  long long left = static_cast<long long>(s.task.nLength) - s.task.nDone - s.buffered;
  return static_cast<int>(std::max<long long>(left, INT_MIN));
}

int CRangeBook::OutstandingLocked(const Slot& s) const {
  // An unplaced slot or one of no given length makes every total that depends on it unknown.
  if (!s.placed || s.task.nLength < 0) return -1;
  long long left = static_cast<long long>(s.task.nLength) - s.reserved - s.task.nDone - s.buffered;
  // The clamp at 0 keeps a slot holding more than its shortened range from lowering the file's
  // outstanding count.
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

int CRangeBook::Outstanding(int slot) const {
  std::lock_guard<std::mutex> lock(m_lock);
  return OutstandingLocked(m_slots.at(static_cast<size_t>(slot)));
}

int CRangeBook::Completed(int fileSize) const {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_slots.empty()) return -1;
  long long left = 0;
  for (const Slot& s : m_slots) {
    const int outstanding = OutstandingLocked(s);
    // Part of the file belongs to no known range: what is held then cannot be told, and
    // counting it as held would show bytes nobody has received yet.
    if (outstanding < 0) return -1;
    left += outstanding;
  }
  // For example, a fileSize of 1000 with slots outstanding 200 and 100 gives 700.
  return static_cast<int>(std::max<long long>(fileSize - left, 0));
}

long long CRangeBook::Written() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_nWritten;
}
