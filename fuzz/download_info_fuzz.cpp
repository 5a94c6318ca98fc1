// The download info at the end of a partial file, read back when a download resumes: the task
// count, the records, and whether they may be resumed for the file's size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "download/download_info.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ScratchDir dir;
  std::string path = dir.Path() + "/a.zip.~jqz~";
  fuzz::WriteFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
  int count = -1;
  if (!ReadTaskCount(path, &count)) return 0;
  // The download keeps its count between 1 and kMaxThreads and reads that many records.
  if (count < 1 || count > kMaxThreads) return 0;
  std::vector<DownloadTask> tasks;
  if (!ReadTaskRecords(path, count, &tasks)) return 0;
  FUZZ_CHECK(tasks.size() == static_cast<size_t>(count));
  FUZZ_CHECK(static_cast<size_t>(DownloadInfoSize(count)) <= size);
  int fileSize = static_cast<int>(size) - DownloadInfoSize(count);
  if (TasksFitFile(tasks, fileSize)) {
    for (const DownloadTask& t : tasks) {
      FUZZ_CHECK(t.nStart >= 0 && t.nDone >= 0 && t.nDone <= t.nLength);
      FUZZ_CHECK(static_cast<long long>(t.nStart) + t.nLength <= fileSize);
    }
  }
  // Written back as the download saves its progress, the same records read again.
  FUZZ_CHECK(WriteDownloadInfo(path, count, tasks));
  std::vector<DownloadTask> reread;
  FUZZ_CHECK(ReadTaskRecords(path, count, &reread));
  for (size_t i = 0; i < tasks.size(); ++i) {
    FUZZ_CHECK(reread[i].nStart == tasks[i].nStart && reread[i].nLength == tasks[i].nLength &&
               reread[i].nDone == tasks[i].nDone);
  }
  return 0;
}
