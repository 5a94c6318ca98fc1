// The patch sequence: ask the size of every patch of the plan, download the patches one at a
// time, check and install each on a thread of its own, record every installed version, and
// finish with the start button or the hand-over to a new updater. A failed download sends the
// run back to the update check, within the retry limit.
//
// Threads: the loop's, except the installation thread (CInstallRelay), which posts its view
// calls and its outcome back; each patch is fetched by CFileFetch, whose end and progress
// come on the loop.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/update_plan.h"
#include "launcher/controller_timer.h"
#include "launcher/file_fetch.h"
#include "launcher/progress_bar.h"
#include "launcher/run_context.h"
#include "launcher/server_query.h"
#include "platform/thread.h"

struct InstallOutcome;

inline constexpr uint32_t kUpdatedPauseMs = 1000;

// The path of a file or folder of the game folder (the current directory) as the player finds
// it: absolute when the current directory can be read.
std::string InGameFolder(const std::string& relative);

class CPatchSequence {
 public:
  // servers: the update check's, asked for sizes as they are at each query.
  CPatchSequence(const PhaseEnv& env, const ServerLists& servers, CProgressBar& fileBar,
                 CProgressBar& totalBar);
  ~CPatchSequence();

  // The update check found patches: size them, then download and install them in order.
  void Begin(const UpdatePlan& plan);
  // Stops and deletes a running download (its engine threads are waited for).
  void ReleaseDownloader();
  // The window is going away: an installation in progress is let finish.
  void WaitForInstallation();
  // An archive held the updater itself: the start button must not launch the old game files.
  bool RestartRequired() const { return m_restartRequired; }
  CServerQuery& Query() { return m_sizeQuery; }
  // The rate limit of the settings holds for the running download from now on.
  void ApplyRateLimit();
  // See CQuillonDlg::PauseDownload (patch_pause.cpp).
  bool PauseDownload();
  bool ResumeDownload();
  bool IsPaused() const { return m_fetch.IsPaused(); }
  // Installation thread results, posted to the loop by CInstallRelay.
  void OnInstallFinished(const InstallOutcome& outcome);
  // The player asked to end while an archive is installed: the installation finishes, its
  // version is recorded when it was that version's last archive, and then the run ends.
  void EndAfterInstallation() { m_endAfterInstallation = true; }

 private:
  struct PatchStep {
    PlannedPatch patch;
    int32_t size = 0;    // as the answering server reported it
    std::string server;  // the server that answered first
  };
  struct VersionStep {
    std::string version;
    std::vector<PatchStep> patches;  // in install order
  };

  // ---- sizing (patch_sequence.cpp)
  void BuildPatchQueue(const UpdatePlan& plan);
  bool QueryNextPatchSize();
  void OnSizeReply(const std::shared_ptr<CheckRequest>& request);
  void OnSizeRetryTick();
  void AllSizesKnown();
  bool AdvancePatchSequence();
  bool RecordVersion(const VersionStep& version);
  void FinishSequence();

  // ---- downloading and installing (patch_download.cpp)
  bool StartPatchDownload(const std::string& server, const PlannedPatch& patch, bool restart);
  // The patch's name is checked again (the folder may have changed since sizing) and its
  // folders made; false, with the run halted, when it can no longer be used.
  bool PreparePatchTarget(const PlannedPatch& patch);
  // No download could be started (no engine object): the player is told, the run halts.
  bool OnFetchNotStarted();
  void OnFetchEnd(FetchEnd end);
  // The failure path of a patch download: another check, or after the last retry the message
  // (the verification message when the archive was refused for its content).
  void OnPatchDownloadFailed(bool refusedContent);
  // A download stopped because its disk is full: the player is told which folder needs room
  // and the run stops; the partial file is kept for the next run.
  void OnPatchDiskFull();
  void OnDownloadProgress(const FetchProgress& progress);
  void StartInstallation(const std::string& path);

  const PhaseEnv& m_env;
  const ServerLists& m_servers;
  CProgressBar& m_barFile;
  CProgressBar& m_barTotal;

  // sizing
  CServerQuery m_sizeQuery;
  CTimer m_sizeRetryTimer;
  std::vector<VersionStep> m_versions;              // the plan's newer versions, in install order
  size_t m_nextVersion = 0;                         // the next patch to download: m_nextPatch of
  size_t m_nextPatch = 0;                           // m_versions[m_nextVersion]
  std::vector<std::string> m_sizeQueue;             // names still to size, taken from the back
  std::map<std::string, PatchStep*> m_patchByName;  // patches whose size is not known yet
  CRetryLimit m_sizeRetries;                        // rounds for the current name
  bool m_sizeRefused = false;  // this size query refused an answer for its size
  int m_totalPatchBytes = 0;

  // downloading and installing
  CRetryLimit m_downloadRetries;  // failed downloads, over the whole run
  std::unique_ptr<platform::Thread> m_installThread;
  bool m_patchHasDigest = false;
  PatchDigest m_patchDigest;         // what the current download must match, with m_patchHasDigest
  PlannedPatch m_downloadPatch;      // the patch being fetched (for a resume after a pause)
  bool m_selfUpdatePending = false;  // an archive held the updater's own executable
  bool m_endAfterInstallation = false;  // the run ends once the installation's result is in
  bool m_restartRequired = false;
  CTimer m_updatedPauseTimer;
  CFileFetch m_fetch;  // the current patch's download
};
