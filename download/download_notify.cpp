#include "download/download_notify.h"

#include <cerrno>
#include <mutex>
#include <utility>

namespace {

// The pair is replaced as a whole, so a notification never sees one callback with another
// callback's user pointer.
std::mutex g_notifyLock;
DownloadNotifyProc g_notifyProc = nullptr;
void* g_notifyUser = nullptr;

}  // namespace

bool IsDiskFullError(int error) {
#ifdef EDQUOT
  if (error == EDQUOT) return true;
#endif
  return error == ENOSPC;
}

void SetDownloadNotifyCallback(DownloadNotifyProc proc, void* user) {
  std::lock_guard<std::mutex> lock(g_notifyLock);
  g_notifyProc = proc;
  g_notifyUser = user;
}

void NotifyDownload(int index, int kind, intptr_t value, CDownloadMTR* owner) {
  DownloadNotifyProc proc;
  void* user;
  {
    std::lock_guard<std::mutex> lock(g_notifyLock);
    proc = g_notifyProc;
    user = g_notifyUser;
  }
  if (proc == nullptr) return;
  _DownloadNotifyPara para{index, kind, value, owner};
  // No engine lock is held here: the callback may call the downloader's queries.
  proc(&para, user);
}
