// The update check: ask every server for "update.txt", take the first usable answer, compare
// versions and either enable the start button or hand over to the patch sequence.
#include <memory>

#include "data/manifest.h"
#include "download/download_http.h"
#include "launcher/config_keys.h"
#include "launcher/controller.h"
#include "launcher/marshalling_view.h"
#include "launcher/controller_internal.h"
#include "launcher/messages.h"
#include "platform/process.h"
#include "platform/ticks.h"
#include "platform/trace.h"

namespace {

// Pause between starting two check threads.
constexpr uint32_t kThreadStartPacingMs = 30;
// Configured servers are asked for patch sizes only after the manifest's own servers had time.
constexpr int32_t kConfiguredServerDelayMs = 2000;

const char* const kGameClientNames[] = {"KorvaneM.exe", "KorvaneX.exe", "Korvane.exe"};

}  // namespace

void CQuillonDlg::StartUpdateCheck() {
  SetRunState(RunState::Checking);
  if (LoadManifestServers(m_manifestServers) == 0) {
    ShowMessage(kMsgConfigMissing, kCaptionError, MessageIcon::Error);
    Halt(true);
    return;
  }
  ProcessState().manifestText.clear();
  QueryAllServers(kManifestFileName);
}

void CQuillonDlg::QueryAllServers(const std::string& fileName) {
  m_pendingQueries.clear();
  m_currentQueryName = fileName;
  m_queryStartTick = platform::GetTickMs();
  auto startOne = [&](const std::string& server, int32_t delay) {
    auto* request = new CheckRequest{server, fileName, delay, ""};
    m_pendingQueries.push_back(request);
    std::shared_ptr<CPostBox> box = m_postBox;
    CQuillonDlg* dlg = this;
    std::unique_ptr<platform::Thread> thread =
        platform::Thread::Start([box, dlg, request] { CheckThreadProc(box, dlg, request); });
    if (thread) {
      thread->Abandon();  // runs detached; it reports back through the post box
    } else {
      platform::Trace("Cannot start a check thread for " + server);
    }
    platform::SleepMs(kThreadStartPacingMs);
  };
  for (const std::string& server : m_patchServers) startOne(server, 0);
  for (const std::string& server : m_manifestServers) startOne(server, kConfiguredServerDelayMs);
}

void CQuillonDlg::CheckThreadProc(std::shared_ptr<CPostBox> box, CQuillonDlg* dlg,
                                  CheckRequest* request) {
  std::unique_ptr<CheckRequest> owned(request);
  const bool manifest = owned->remoteFile == kManifestFileName;
  {
    auto http = std::make_shared<CDownloadHttp>();
    http->SetAccount(nullptr, nullptr);
    std::string url = "http://" + owned->server + "/" + owned->remoteFile;
    if (!manifest && owned->value > 0) platform::SleepMs(static_cast<uint32_t>(owned->value));
    if (http->SetURL(url.c_str())) {
      owned->value = http->FetchToMemory(owned->body, manifest);
    } else {
      owned->value = -1;
    }
  }
  // The reply is the window's from here on; it is freed with the task if the window is gone.
  std::shared_ptr<CheckRequest> reply(owned.release());
  box->Post([dlg, reply, manifest] {
    if (manifest) {
      dlg->OnManifestReply(reply.get());
    } else {
      dlg->OnSizeReply(reply.get());
    }
  });
}

void CQuillonDlg::OnManifestReply(CheckRequest* request) {
  for (auto it = m_pendingQueries.begin(); it != m_pendingQueries.end(); ++it) {
    if (*it == request) {
      m_pendingQueries.erase(it);
      break;
    }
  }
  ControllerProcessState& process = ProcessState();
  if (process.manifestText.empty() && request->value > 0) {
    process.manifestText = request->body;
    bool accepted = false;
    if (request->body.empty()) {
      ShowMessage(kMsgNetworkTimeout, "", MessageIcon::None);
    } else {
      m_currentQueryName.clear();
      process.manifestText += "\r\n";
      accepted = true;
    }
    if (accepted) {
      if (CollectDisplayInfo(process.manifestText).empty()) {
        Halt(false);
      } else if (!ReadInstalledVersion(m_installedVersion)) {
        ShowMessage(kMsgNoInstalledVersion, kCaptionError, MessageIcon::Error);
        Halt(true);
      } else {
        int count = m_readFile.ParseManifest(m_installedVersion, process.manifestText);
        platform::TraceF("manifest: %d patch lines newer than %s", count, m_installedVersion);
        if (count <= 0) {
          m_view->EnableStartButton(StartButtonSkin::ReadyNoUpdate);
          SetRunState(RunState::ReadyCurrent);
        } else {
          int client = FindRunningGameClient();
          if (client < 0) {
            Halt(false);
            return;
          }
          if (client > 0) {
            ShowMessage(kMsgCloseGameClient, "", MessageIcon::None);
            SetRunState(RunState::Ended, RunOutcome::GameClientRunning);
            m_loop.Quit();
            return;
          }
          LoadPatchServers(process.manifestText, m_patchServers);
          SetRunState(RunState::Sizing);
          BuildPatchQueue();
          QueryNextPatchSize();
          m_totalPatchBytes = 0;
        }
      }
    }
  }
  if (m_pendingQueries.empty() && !m_currentQueryName.empty()) {
    ++process.manifestRetries;
    if (process.manifestRetries > 3) {
      ShowMessage(kMsgNetworkTimeout, "", MessageIcon::None);
      Halt(true);
    } else {
      platform::SleepMs(100);
      m_loop.SetTimer(TIMER_CHECK, 60);
    }
  }
}

int CQuillonDlg::FindRunningGameClient() {
  std::vector<platform::ProcessEntry> processes = platform::ListProcesses();
  if (processes.empty()) return -1;  // not even this process: the list cannot be read
  for (const platform::ProcessEntry& p : processes) {
    for (const char* name : kGameClientNames) {
      // A script run through its interpreter shows its own name only as the process name.
      if (p.exeName == name || p.processName == name) {
        platform::TraceF("game client running: pid %d", static_cast<int>(p.pid));
        return 1;
      }
    }
  }
  return 0;
}
