/*
 * Keeps a download's task table in the tail of the partly written file: 12-byte records (start,
 * length, done, each a signed little-endian 32-bit value) followed by a 4-byte task count.
 * ReadTaskCount reads the count from the last 4 bytes, ReadTaskRecords then reads that many
 * records just before it, and WriteDownloadInfo overwrites the same tail in place. None of them
 * create or extend the file, so it must already be at least that long. The file also splits a size
 * into tasks and decides whether a helper should take over part of the busiest task. It stores the
 * source's size, Last-Modified and ETag as a file tag that resumes can compare.
 */
#include "download/download_info.h"

#include <cerrno>

#include "platform/byte_order.h"
#include "platform/file_io.h"
#include "platform/file_utils.h"
#include "platform/fs.h"
#include "platform/trace.h"

namespace {

using platform::GetLE32Signed;
using platform::PutLE32Signed;

// Opens for reading and writing without creating or truncating.
platform::FileHandle OpenExisting(const std::string& path) {
  return platform::OpenForUpdate(platform::NativePath(path), false);
}

bool ReadAt(platform::FileHandle fd, void* data, size_t size, int64_t offset) {
  return platform::ReadAt(fd, static_cast<uint64_t>(offset), data, size) ==
         static_cast<int64_t>(size);
}

bool WriteAt(platform::FileHandle fd, const void* data, size_t size, int64_t offset) {
  return platform::WriteAt(fd, static_cast<uint64_t>(offset), data, size);
}

int64_t FileLength(platform::FileHandle fd) { return platform::LengthOf(fd); }

}  // namespace

// The first task also takes the remainder: size 10 and count 3 give tasks starting at 0, 4 and 7
// with lengths 4, 3 and 3. An unknown size (0 or less) gives each task a length of -1.
std::vector<DownloadTask> SplitTasks(int size, int count) {
  std::vector<DownloadTask> tasks;
  if (count < 1) return tasks;
  int per = size > 0 ? size / count : -1;
  int rest = size > 0 ? size % count : 0;
  int offset = 0;
  for (int i = 0; i < count; ++i) {
    DownloadTask t{offset, per + (i == 0 ? rest : 0), 0};
    offset += t.nLength;
    tasks.push_back(t);
  }
  return tasks;
}

// Returns -1 with *most set to 0 when no task has bytes left. On a tie, the first index wins.
int FindBusiest(const std::vector<int>& remaining, int* most) {
  int best = -1;
  *most = 0;
  for (size_t i = 0; i < remaining.size(); ++i) {
    if (remaining[i] > *most) {
      *most = remaining[i];
      best = static_cast<int>(i);
    }
  }
  return best;
}

// A stopped task hands over all its remaining bytes. A running task gives half (1000 left gives
// 500), or nothing when less than kMinShareToHelp is left.
int ShareToTake(int remaining, bool busyRunning) {
  if (remaining <= 0) return 0;
  if (!busyRunning) return remaining;
  return remaining < kMinShareToHelp ? 0 : remaining / 2;
}

// A helper pays off when its share exceeds what the busy task fetches during the helper's setup:
// at 50 bytes per ms and 200 ms, that means more than 10,000 bytes. An unknown rate or setup time
// always counts as paying off.
bool HelperPaysOff(int share, double bytesPerMs, int setupMs) {
  if (setupMs <= 0 || bytesPerMs <= 0) return true;
  return share > bytesPerMs * setupMs;
}

bool ReadTaskCount(const std::string& path, int* count) {
  *count = 0;
  platform::FileHandle fd = OpenExisting(path);
  if (fd < 0) return false;
  unsigned char b[4];
  int64_t length = FileLength(fd);
  // The count is the file's last 4 bytes, so a file shorter than 4 bytes has none.
  bool ok = length >= 4 && ReadAt(fd, b, 4, length - 4);
  platform::CloseFile(fd);
  if (ok) *count = GetLE32Signed(b);
  return ok;
}

bool ReadTaskRecords(const std::string& path, int expectCount, std::vector<DownloadTask>* tasks) {
  // tasks is sized to expectCount (all zeros) even when reading fails. A count outside
  // 1..kMaxThreads is rejected before the file is opened.
  tasks->assign(expectCount > 0 ? expectCount : 0, DownloadTask{0, 0, 0});
  if (expectCount < 1 || expectCount > kMaxThreads) return false;
  platform::FileHandle fd = OpenExisting(path);
  if (fd < 0) return false;
  int64_t length = FileLength(fd);
  std::vector<unsigned char> b(static_cast<size_t>(expectCount) * 12);
  bool ok = length >= DownloadInfoSize(expectCount) &&
            ReadAt(fd, b.data(), b.size(), length - DownloadInfoSize(expectCount));
  platform::CloseFile(fd);
  if (!ok) return false;
  for (int i = 0; i < expectCount; ++i) {
    const unsigned char* p = b.data() + 12 * i;
    (*tasks)[i] = DownloadTask{GetLE32Signed(p), GetLE32Signed(p + 4), GetLE32Signed(p + 8)};
  }
  return true;
}

bool WriteDownloadInfo(const std::string& path, int storedCount,
                       const std::vector<DownloadTask>& tasks) {
  int count = static_cast<int>(tasks.size());
  std::vector<unsigned char> b(static_cast<size_t>(DownloadInfoSize(count)));
  for (int i = 0; i < count; ++i) {
    PutLE32Signed(&b[12 * i], tasks[i].nStart);
    PutLE32Signed(&b[12 * i + 4], tasks[i].nLength);
    PutLE32Signed(&b[12 * i + 8], tasks[i].nDone);
  }
  PutLE32Signed(&b[12 * count], storedCount);
  platform::FileHandle fd = OpenExisting(path);
  bool ok = false;
  if (fd >= 0) {
    int64_t length = FileLength(fd);
    ok = length >= static_cast<int64_t>(b.size()) &&
         WriteAt(fd, b.data(), b.size(), length - static_cast<int64_t>(b.size()));
  }
  // errno is saved before CloseFile, which could change it, so the trace reports the failing open
  // or write.
  int error = errno;
  if (fd >= 0) platform::CloseFile(fd);
  if (!ok) {
    platform::TraceF("Saving the download info in [%s] failed. %s", path.c_str(),
                     GetSystemErrorText(error).c_str());
  }
  return ok;
}

std::string SourceIdentity(int size, const std::string& lastModified, const std::string& etag) {
  return "size=" + std::to_string(size) + "\nlast-modified=" + lastModified + "\netag=" + etag;
}

bool StoreSourceIdentity(const std::string& path, const std::string& identity) {
  if (platform::SetFileTag(platform::NativePath(path), kSourceIdentityAttribute, identity)) {
    return true;
  }
  platform::TraceF("Cannot record the source of [%s]; it will not be resumed. %s", path.c_str(),
                   GetSystemErrorText(errno).c_str());
  return false;
}

bool LoadSourceIdentity(const std::string& path, std::string* identity) {
  return platform::GetFileTag(platform::NativePath(path), kSourceIdentityAttribute, 1024, identity);
}

bool ForgetSourceIdentity(const std::string& path) {
  return platform::RemoveFileTag(platform::NativePath(path), kSourceIdentityAttribute);
}

// The sum is taken in long long, so a start near INT_MAX cannot wrap. A task starting at 900 with
// length 200 does not fit a 1000-byte file.
bool TasksFitFile(const std::vector<DownloadTask>& tasks, int size) {
  for (const DownloadTask& t : tasks) {
    if (t.nStart < 0 || t.nLength < 0 || t.nDone < 0 || t.nDone > t.nLength) return false;
    if (static_cast<long long>(t.nStart) + t.nLength > size) return false;
  }
  return true;
}
