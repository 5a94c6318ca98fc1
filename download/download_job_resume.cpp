// CDownloadJob's partial file: where it lives, whether its saved ranges can be resumed, and
// saving the ranges' progress into it. The download itself (workers, rebalancing, finishing)
// is download_job.cpp.
#include "download/download_job.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "download/download_ftp.h"
#include "download/download_http.h"
#include "download/download_mtr.h"
#include "platform/file_io.h"
#include "platform/file_utils.h"
#include "platform/fs.h"
#include "platform/text_utils.h"
#include "platform/ticks.h"
#include "platform/trace.h"

namespace {

// Sized for the save folder and the split file name; the folder copy leaves two bytes spare for
// the trailing slash and the terminating zero.
constexpr size_t kPathBufferSize = 4096;

// Records that could only come from a damaged trailer would send workers to offsets outside
// the file.
bool SameTasks(const std::vector<DownloadTask>& a, const std::vector<DownloadTask>& b) {
  // Compares every field of every record; SaveProgress uses it to skip rewriting a trailer that
  // has not changed since the last save.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].nStart != b[i].nStart || a[i].nLength != b[i].nLength || a[i].nDone != b[i].nDone)
      return false;
  }
  return true;
}

}  // namespace

// The checks run from cheapest to costliest: restart or no resuming, then the file length, the
// version tag, and finally the records themselves.
bool CDownloadJob::ReusableInfo() {
  if (m_request.bRestart || !m_pProbe->IsResumable()) return false;
  const int size = m_pProbe->GetFileSize();
  std::string partial = GetPartialPath();
  // The expected length uses the thread count now set, so a partial file saved with another count
  // never matches. Example: 1000 bytes and 4 threads need 1000 + 52 = 1052 bytes.
  if (platform::FileSize(partial) != static_cast<int64_t>(size) + GetDownloadInfoSize())
    return false;
  // Data of another version of the remote file must never be completed with this one's.
  std::string stored;
  std::string current = SourceIdentity(size, m_pProbe->GetLastModifiedText(), m_pProbe->GetETag());
  // A missing tag is treated the same as a different one.
  if (!LoadSourceIdentity(partial, &stored) || stored != current) {
    platform::TraceF("[%s] was made from another version of the file; starting again",
                     partial.c_str());
    return false;
  }
  // On success the stored count has become the thread count, and the new workers' book holds the
  // records.
  if (!LoadDownloadInfo()) return false;
  if (!TasksFitFile(Tasks(), size)) {
    platform::Trace("The saved ranges do not fit the file; starting again");
    m_nTaskCount = 0;
    return false;
  }
  return true;
}

void CDownloadJob::BuildLocalPath() {
  std::vector<char> folder(kPathBufferSize, '\0');
  // At most 4094 bytes are copied; the zero-filled buffer keeps the result terminated.
  m_request.strSaveDir.copy(folder.data(), folder.size() - 2);
  EnsureTrailingSlash(folder.data(), folder.size(), '\\');
  std::string dir = folder.data();
  MakePathDirs(dir);

  std::string base, ext;
  const std::string& url = m_request.url.strText;
  const std::string& fileName = m_request.strFileName;
  size_t slash = url.rfind('/');
  std::string urlFileName = slash == std::string::npos ? url : url.substr(slash + 1);
  // A requested name that only repeats the URL's last segment, in any letter case, is ignored, and
  // the probe's remote name is used instead.
  if (!fileName.empty() && AsciiLower(fileName) != AsciiLower(urlFileName)) {
    std::vector<char> b(kPathBufferSize), e(kPathBufferSize);
    SplitFileExt(fileName.c_str(), b.data(), b.size(), e.data(), e.size());
    base = b.data();
    ext = e.data();
  }
  std::string urlExtension;
  std::string urlName = m_pProbe->GetRemoteFileName(&urlExtension);
  std::string path;
  if (!base.empty()) {
    // A requested name without an extension takes the remote one.
    if (ext.empty()) ext = urlExtension;
    path = dir + CleanPathChars(base, true) + "." + CleanPathChars(ext, true);
  } else {
    path = dir + CleanPathChars(urlName, true);
  }
  // GetLocalPath reads the path from the caller's thread.
  std::lock_guard<std::mutex> lock(m_pathLock);
  m_strLocalPath = path;
}

std::string CDownloadJob::GetLocalPath() const {
  std::lock_guard<std::mutex> lock(m_pathLock);
  return m_strLocalPath;
}

std::string CDownloadJob::GetPartialPath() const {
  // The partial file is known by its name alone; no attribute marks or hides it.
  return PartialFilePath(m_strLocalPath);
}

bool CDownloadJob::LoadDownloadInfo() {
  std::string partial = GetPartialPath();
  int count = 0;
  if (!ReadTaskCount(partial, &count)) return false;
  // The stored count replaces the thread count, so CreateWorkers makes one worker per saved
  // record.
  if (count < 1 || count > kMaxThreads || !SetThreadCount(count)) return false;
  m_nTaskCount = count;
  if (!CreateWorkers()) return false;
  std::vector<DownloadTask> tasks;
  // If the records cannot be read, the new book is left empty.
  if (!ReadTaskRecords(partial, m_nThreadCount, &tasks)) {
    ClearTasks();
    return false;
  }
  m_book->SetTasks(tasks);
  return true;
}

bool CDownloadJob::SaveDownloadInfo() {
  if (!m_pProbe->IsResumable()) return true;
  std::vector<DownloadTask> tasks = Tasks();
  // The table is padded with empty records, or cut, to exactly the thread count, so it fills the
  // room reserved for the trailer. Example: 3 tasks with 4 threads gain one {0,0,0} record.
  tasks.resize(static_cast<size_t>(m_nThreadCount.load()), DownloadTask{0, 0, 0});
  return WriteDownloadInfo(GetPartialPath(), m_nTaskCount, tasks);
}

void CDownloadJob::SaveProgress() {
  if (!m_bPrepared || !m_pProbe->IsResumable() || m_pProbe->GetFileSize() <= 0 ||
      m_nTaskCount < 1) {
    return;
  }
  std::vector<DownloadTask> tasks = Tasks();
  if (SameTasks(tasks, m_lastSaved)) return;
  // The records may only claim bytes that are on the disk: the data goes first.
  std::string partial = GetPartialPath();
  // If the flush or the write fails, m_lastSaved is left unchanged, so the next interval tries
  // again.
  const bool synced = platform::FlushFileData(platform::NativePath(partial));
  if (synced && WriteDownloadInfo(partial, m_nTaskCount, tasks)) m_lastSaved = tasks;
}

// Ranges with a length of 0 or -1 do not count. Finding none also clears the table and the task
// count.
bool CDownloadJob::HasResumableTasks() {
  const std::vector<DownloadTask> tasks = Tasks();
  if (!tasks.empty() && m_nTaskCount >= 1 && m_nTaskCount <= kMaxThreads) {
    int n = std::min<int>(m_nThreadCount, static_cast<int>(tasks.size()));
    for (int i = 0; i < n; ++i) {
      if (tasks[i].nLength > 0) return true;
    }
  }
  ClearTasks();
  m_nTaskCount = 0;
  return false;
}
