/*
 * Tells disk-full write errors apart and builds notification records with default totals, handing
 * each to the listener when one is given.
 */
#include "download/download_notify.h"

#include <cerrno>

bool IsDiskFullError(int error) {
#ifdef EDQUOT
  // EDQUOT is compared only where the system headers define it; ENOSPC is always checked.
  if (error == EDQUOT) return true;
#endif
  return error == ENOSPC;
}

void NotifyDownload(DownloadListener* listener, int index, int kind, intptr_t value,
                    CDownloadMTR* owner) {
  if (listener == nullptr) return;
  // DownloadTotals{} leaves its defaults (sizes -1, written 0, elapsed 0), so records built here
  // carry no live totals.
  _DownloadNotifyPara para{index, kind, value, owner, DownloadTotals{}};
  listener->OnDownloadNotify(para);
}
