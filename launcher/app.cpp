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
    // one and start that. When it cannot take the old one's place (another program holds
    // Kesta.exe open, say), it stays as it is, the player learns why, and the old updater is
    // started with word of the waiting one so that it keeps it for its next start.
    const bool replaced = platform::CopyFileReplacing(kNewUpdaterExeName, kUpdaterExeName);
    if (!replaced) {
      const int copyError = errno;
      platform::TraceF("Cannot copy %s over %s (error %d): it is kept for the next start",
                       kNewUpdaterExeName, kUpdaterExeName, copyError);
      host.showMessage(kMsgUpdaterNotReplaced);
    }
    platform::ProcessId pid = 0;
    int error = 0;
    const std::string updater =
        replaced ? kUpdaterExeName : std::string(kUpdaterExeName) + " " + kHandOverPendingArgument;
    if (!platform::StartProcess(updater, "", &pid, &error)) {
      platform::TraceF("Cannot start %s: error %d", kUpdaterExeName, error);
    }
    return AppResult::SelfReplaced;
  }
  if (platform::PathExists(kNewUpdaterExeName) && !FinishPendingHandOver(commandLine)) {
    return AppResult::SelfReplaced;
  }
  host.runWindow();
  return AppResult::WindowClosed;
}

bool CQuillonApp::FinishPendingHandOver(const std::string& commandLine) {
  // The hand-over is done when the updater is the new one: its copy goes.
  std::string updater, waiting;
  const size_t limit = size_t{1} << 30;
  if (platform::ReadRegularFile(kUpdaterExeName, limit, &updater) &&
      platform::ReadRegularFile(kNewUpdaterExeName, limit, &waiting) && updater == waiting) {
    platform::RemoveFile(kNewUpdaterExeName);
    return true;
  }
  // A new updater waits: the one that just failed to take the old one's place started this
  // process, which runs as it is; on any other start the new updater is given another try.
  if (commandLine.find(kHandOverPendingArgument) != std::string::npos) {
    platform::TraceF("%s waits to replace %s: it is tried again on the next start",
                     kNewUpdaterExeName, kUpdaterExeName);
    return true;
  }
  platform::ProcessId pid = 0;
  int error = 0;
  if (!platform::StartProcess(kNewUpdaterExeName, "", &pid, &error)) {
    platform::TraceF("Cannot start %s: error %d", kNewUpdaterExeName, error);
    return true;
  }
  platform::TraceF("Started the waiting %s to replace %s", kNewUpdaterExeName, kUpdaterExeName);
  return false;
}

std::string ProcessCommandLine(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += ' ';
    line += argv[i];
  }
  return line;
}
