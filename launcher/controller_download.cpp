// What the front ends ask of the running download (a patch's, or a repair's file's): its rate
// limit, pause and resume.
#include <cassert>

#include "launcher/config_keys.h"
#include "launcher/controller.h"
#include "platform/trace.h"

bool CQuillonDlg::SetRateLimit(int64_t bytesPerSecond, bool remember) {
  assert(m_loop.IsLoopThread());
  m_env.settings.rateLimit = bytesPerSecond > 0 ? bytesPerSecond : 0;
  platform::TraceF("Download rate limit: %lld bytes/s",
                   static_cast<long long>(m_env.settings.rateLimit));
  m_patchSequence.ApplyRateLimit();
  m_repairRun.ApplyRateLimit();
  return !remember || WriteMaxDownloadRate(m_env.settings.rateLimit);
}

bool CQuillonDlg::PauseDownload() {
  assert(m_loop.IsLoopThread());
  return m_patchSequence.PauseDownload() || m_repairRun.PauseDownload();
}

bool CQuillonDlg::ResumeDownload() {
  assert(m_loop.IsLoopThread());
  return m_patchSequence.ResumeDownload() || m_repairRun.ResumeDownload();
}
