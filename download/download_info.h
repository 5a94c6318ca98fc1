// The ranges of a multi-connection download and the download info kept at the end of the
// partial file, as pure functions over values and files so they can be tested alone.
//
// Partial file: S bytes of file data, then one 12-byte record per task (start, length, done;
// signed 32-bit little-endian), then the task count N (4 bytes). The info is found from the
// end of the file, never from S.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DownloadTask {
  int32_t nStart;   // offset of the range in the file
  int32_t nLength;  // 0: nothing to do; -1: to the end of a file of no given size
  int32_t nDone;    // bytes of the range written so far
};
static_assert(sizeof(DownloadTask) == 12, "a task record is 12 bytes in memory and on disk");

inline constexpr int kMaxThreads = 16;
// A running worker is relieved only when at least this much of its range is left.
inline constexpr int kMinShareToHelp = 102400;

// Size of the trailer for a count of tasks: 12 bytes per task and the count.
inline int DownloadInfoSize(int count) { return count * 12 + 4; }

// Splits size bytes into count ranges in order; the first takes the remainder. A size of 0
// or less gives ranges of length -1.
std::vector<DownloadTask> SplitTasks(int size, int count);

// Index of the entry with the most bytes left (the earlier one on ties), -1 when none has any.
int FindBusiest(const std::vector<int>& remaining, int* most);

// Bytes an idle worker takes from the end of the busiest range: half of what is left while
// its worker runs (none below kMinShareToHelp), all of it once that worker has ended.
int ShareToTake(int remaining, bool busyRunning);

// Whether handing share bytes of a running range to a helper gets them sooner: only when the
// busy worker, receiving bytesPerMs, would need longer for them than a new connection needs
// before its first byte (setupMs). Unknown figures (0 or less) leave the decision to
// ShareToTake alone.
bool HelperPaysOff(int share, double bytesPerMs, int setupMs);

// Reads the trailer. count: the task count stored in the last 4 bytes (0 when unreadable);
// tasks: the records before it, for the count given in expectCount. False on any failure.
bool ReadTaskCount(const std::string& path, int* count);
bool ReadTaskRecords(const std::string& path, int expectCount, std::vector<DownloadTask>* tasks);
// Whether records read back from a partial file can be resumed for a file of size bytes: each
// range lies inside the file and has done no more than its length.
bool TasksFitFile(const std::vector<DownloadTask>& tasks, int size);
// Writes count and records in place at the end of the file (which must already hold room
// for them). storedCount is written as the count field.
bool WriteDownloadInfo(const std::string& path, int storedCount,
                       const std::vector<DownloadTask>& tasks);

// What identifies the remote file a partial file was made from: its size and what the server
// said of its version (Last-Modified and ETag as sent).
std::string SourceIdentity(int size, const std::string& lastModified, const std::string& etag);
// Kept as a tag of the partial file (by this name; platform/file_io.h): an extended attribute
// on POSIX, a file beside it on Windows. The partial file's format stays as it is.
inline constexpr const char* kSourceIdentityAttribute = "user.quillon.source";
// The partial file of a download into localPath: the bytes so far and their resume data.
inline std::string PartialFilePath(const std::string& localPath) { return localPath + ".~jqz~"; }
bool StoreSourceIdentity(const std::string& path, const std::string& identity);
bool LoadSourceIdentity(const std::string& path, std::string* identity);
// Removes it (the finished file keeps no trace of the download); false when there was none.
bool ForgetSourceIdentity(const std::string& path);
