#include "launcher/app.h"

#include "data/patch_install.h"
#include "launcher/messages.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/ticks.h"
#include "platform/trace.h"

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

AppResult CQuillonApp::InitInstance(const std::string& commandLine, const Host& host) {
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
