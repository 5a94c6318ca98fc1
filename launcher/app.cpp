#include "launcher/app.h"

#include <cerrno>

#include "data/patch_install.h"
#include "launcher/messages.h"
#include "platform/c_locale.h"
#include "platform/file_utils.h"
#include "platform/fs.h"
#include "platform/named.h"
#include "platform/process.h"
#include "platform/ticks.h"
#include "platform/trace.h"

void CQuillonApp::ReportUnusableRuntimeDir(const Host& host) {
  // Without the folder, neither the one-updater-at-a-time test nor the game client's
  // StopEvent can work: the run goes on, but the player or operator learns why and what to
  // mend instead of a splash that waits its full time.
  std::string dir;
  int error = 0;
  if (platform::NamedObjectsUsable(&dir, &error)) return;
  platform::TraceF("The runtime folder [%s] cannot be used: %s", dir.c_str(),
                   GetSystemErrorText(error).c_str());
  host.showMessage(platform::FormatC(kMsgRuntimeDirUnusable, dir.c_str()));
}

bool CQuillonApp::IsAnotherInstanceRunning() {
  for (int attempts = m_instanceAttempts;;) {
    bool exists = false;
    m_hInstanceMutex = platform::NamedInstance::Create(kInstanceName, &exists);
    // A name that cannot be made at all counts as no other updater.
    if (m_hInstanceMutex || !exists) return false;
    if (--attempts <= 0) return true;
    platform::SleepMs(m_instancePauseMs);
  }
}

void CQuillonApp::ReleaseInstance() {
  if (!m_hInstanceMutex) return;
  m_hInstanceMutex.reset();
  platform::Trace("single-instance name released");
}

AppResult CQuillonApp::InitInstance(const std::string& commandLine, const Host& host) {
  ReportUnusableRuntimeDir(host);
  if (IsAnotherInstanceRunning()) {
    host.showMessage(kMsgAlreadyRunning);
    return AppResult::AnotherInstance;
  }
  if (commandLine.find(kNewUpdaterExeName) != std::string::npos) {
    // The second half of a self-update: this is the new updater; put it in place of the old
    // one and start that. Neither result is examined: the old updater simply runs again.
    if (!platform::CopyFileReplacing(kNewUpdaterExeName, kUpdaterExeName)) {
      platform::TraceF("Cannot copy %s over %s", kNewUpdaterExeName, kUpdaterExeName);
    }
    platform::ProcessId pid = 0;
    int error = 0;
    if (!platform::StartProcess(kUpdaterExeName, "", &pid, &error)) {
      platform::TraceF("Cannot start %s: error %d", kUpdaterExeName, error);
    }
    return AppResult::SelfReplaced;
  }
  if (platform::PathExists(kNewUpdaterExeName)) platform::RemoveFile(kNewUpdaterExeName);
  host.runWindow();
  return AppResult::WindowClosed;
}

std::string ProcessCommandLine(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += ' ';
    line += argv[i];
  }
  return line;
}
