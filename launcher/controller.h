// CQuillonDlg: the update controller, the non-visual half of the main window. It owns the
// state of one update run, its timers, the replies of the check threads, the queue of
// download notifications and the ways the window ends. It reaches the window only through
// View and MainLoop, so the GTK window, the terminal front end and the tests drive the same
// controller.
//
// Threads. One thread owns the controller: the main loop's. Every member of CQuillonDlg is
// read and written on that thread only, and every public operation must be called there.
// The other threads never touch the controller; they hand their results to the loop:
// - check threads (detached, one per server per query) own their shared CheckRequest and post
//   it back through the post box;
// - the download engine's threads only queue notification records in the listener of their
//   download (CNotifyQueue, the one locked piece of controller state) and post a wake-up;
// - the installation thread installs one archive through CInstallRelay, which posts its view
//   calls in order and finally posts the result; the loop then decides what comes next.
// Nothing sleeps on the loop: every pause of the run is a timer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/manifest.h"
#include "data/manifest_trust.h"
#include "download/download_notify.h"
#include "launcher/check_request.h"
#include "launcher/controller_host.h"
#include "launcher/launch_settings.h"
#include "launcher/post_box.h"
#include "launcher/progress_bar.h"
#include "launcher/view.h"
#include "platform/named.h"
#include "platform/thread.h"

class CDownloadMTR;
class CNotifyQueue;
struct InstallOutcome;

enum ControllerTimer {
  TIMER_CHECK = 1,
  TIMER_UPDATE_TXT = 2,  // started for a finished "update.txt" download; ticks without effect
  // The pauses of the run, one-shot: before a check starts, before a size query is repeated,
  // and between the two texts at the end of an update.
  TIMER_CHECK_START = 3,
  TIMER_SIZE_RETRY = 4,
  TIMER_UPDATED_PAUSE = 5,
  TIMER_FADE = 11,
  TIMER_WATCHDOG = 19,
  TIMER_LAUNCH_WAIT = 99,
};

inline constexpr uint32_t kQueryTimeoutMs = 3660000;
inline constexpr uint32_t kLaunchWaitMs = 24000;
inline constexpr uint32_t kCheckStartPauseMs = 100;
inline constexpr uint32_t kSizeRetryPauseMs = 100;
inline constexpr uint32_t kUpdatedPauseMs = 1000;
inline constexpr char kPatchDir[] = "patch";
inline constexpr char kGameClientExe[] = "KorvaneM.exe";
inline constexpr char kStopEventName[] = "StopEvent";

// What the process list says about the game client.
enum class GameClientCheck { NotRunning, Running, Unknown };

class CQuillonDlg {
 public:
  // Reads the configuration and creates "StopEvent". view and loop outlive the controller;
  // host defaults to the real one.
  CQuillonDlg(View& view, MainLoop& loop, std::shared_ptr<ControllerHost> host = nullptr);
  ~CQuillonDlg();
  CQuillonDlg(const CQuillonDlg&) = delete;
  CQuillonDlg& operator=(const CQuillonDlg&) = delete;

  // ---- what the front ends call (on the loop's thread)
  bool OnInitDialog();
  // The exit button and every other way the window ends.
  void OnExit();
  // The start button.
  void OnStartGame();
  // The window is going away: stops a running download, waits for an installation to finish
  // and releases the post box. Called by the front end after its loop ended (also by the
  // destructor).
  void OnDestroy();
  RunState GetRunState() const { return m_runState; }
  RunOutcome GetRunOutcome() const { return m_runOutcome; }

  // ---- derived names of a manifest patch line, and the rules for them
  static std::string PatchNameOf(const std::string& line);
  static std::string FileNameOf(const std::string& patchName);
  static int ThreadCountOf(const std::string& line);
  // A patch name that may become a URL path and local paths: relative, no "..", no drive,
  // no control bytes.
  static bool IsSafePatchName(const std::string& patchName);
  // Whether the paths a patch name reaches in the game folder (the current directory) may be
  // touched: they stay inside it, symbolic links included, and none is the updater's own
  // configuration.
  static bool IsPatchNameUsableHere(const std::string& patchName);
  // The path of a file or folder of the game folder (the current directory) as the player
  // finds it: absolute when the current directory can be read.
  static std::string InGameFolder(const std::string& relative);

  // ---- read-only views for tests
  const std::vector<std::string>& ManifestServers() const { return m_manifestServers; }
  const std::vector<std::string>& PatchServers() const { return m_patchServers; }
  const CProgressBar& FileBar() const { return m_barFile; }
  const CProgressBar& TotalBar() const { return m_barTotal; }

 private:
  friend class CNotifyQueue;
  friend class CInstallRelay;

  void OnTimer(int id);
  void SetRunState(RunState state, RunOutcome outcome = RunOutcome::None);
  void Halt(bool withMessage);
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
                   bool emptyCaption = false);
  void SetVersionCaptionFor(const char* version, bool withLabel);
  void OnWatchdogTick();
  void OnLaunchWaitTick();
  uint32_t Now() const { return m_loop.GetTickMs(); }

  // ---- update check
  void StartUpdateCheck();
  void QueryAllServers(const std::string& fileName);
  static void CheckThreadProc(std::shared_ptr<CPostBox> box, std::shared_ptr<ControllerHost> host,
                              CQuillonDlg* dlg, std::shared_ptr<CheckRequest> request,
                              uint32_t idleTimeoutMs, std::string caFile);
  // Removes request from the pending queries; false when it was not among them (a reply to a
  // query that was superseded).
  bool TakePending(const std::shared_ptr<CheckRequest>& request);
  void OnQueryReply(const std::shared_ptr<CheckRequest>& request);
  void OnManifestReply(const std::shared_ptr<CheckRequest>& request);
  void AcceptManifest(const std::string& manifest);
  // Reads the trust lines of a fetched manifest into m_trust. With keys configured, false (and
  // m_trust untouched) when the manifest is not signed by one of them, expired or older than
  // the highest sequence accepted before; the sequence of a usable one is remembered.
  bool TakeManifestTrust(const std::string& server, const std::string& body);
  // With keys configured: whether every patch line of the newer versions has a digest line.
  bool EveryPatchHasDigest();
  GameClientCheck FindRunningGameClient();

  // ---- patch sequence
  void BuildPatchQueue();
  bool QueryNextPatchSize();
  void OnSizeReply(const std::shared_ptr<CheckRequest>& request);
  void AllSizesKnown();
  bool AdvancePatchSequence();
  void FinishSequence();
  bool StartPatchDownload(const std::string& server, const std::string& line, bool restart);
  CDownloadMTR* RecreateDownloader();
  void ReleaseDownloader();
  void HandleNotification(const _DownloadNotifyPara& record);
  void OnDownloadFinished(CDownloadMTR& source, intptr_t result);
  // The failure path of a patch download: another check, or after the fourth failure the
  // message (the verification message when the archive was refused for its content).
  void OnPatchDownloadFailed(bool refusedContent);
  // A download stopped because its disk is full: the player is told which folder needs room
  // and the run stops; the partial file is kept for the next run.
  void OnPatchDiskFull();
  // A download that announces or brings more (or other) than its digest line's size is stopped
  // at once and counts as a failed download; true when it was stopped.
  bool StopOversizedDownload(CDownloadMTR& source);
  // Deletes the current patch's download and its resume data, so the next attempt starts from
  // its first byte.
  void DiscardPatchDownload(const std::string& localPath);
  void OnDownloadProgress(CDownloadMTR& source);
  void StartInstallation(const std::string& path);
  void OnInstallFinished(const InstallOutcome& outcome);

  // ---- game launch
  std::string LaunchGame(const std::string& exeName);

  View& m_view;
  MainLoop& m_loop;
  std::shared_ptr<ControllerHost> m_host;
  std::shared_ptr<CPostBox> m_postBox;
  std::shared_ptr<CNotifyQueue> m_notifyQueue;  // the current download's listener
  CLaunchSettings m_launchSettings;
  uint32_t m_idleTimeoutMs = 0;
  std::string m_caFile;  // "CaFile": trusted for https servers besides the system's CAs

  RunState m_runState = RunState::Opening;
  RunOutcome m_runOutcome = RunOutcome::None;

  // shared controller members
  std::unique_ptr<platform::NamedEvent> m_stopEvent;
  char m_installedVersion[8] = {};
  std::string m_currentQueryName;
  uint32_t m_queryStartTick = 0;
  bool m_selfUpdatePending = false;
  bool m_restartRequired = false;

  // update check
  std::vector<std::shared_ptr<CheckRequest>> m_pendingQueries;
  std::vector<std::string> m_manifestServers;
  std::vector<std::string> m_patchServers;
  CReadFile m_readFile;
  // Signed manifests: the configured public keys; m_trustRequired when "UpdateKey" is set at
  // all (a value that holds no key then refuses every manifest rather than none).
  bool m_trustRequired = false;
  std::vector<PublicKey> m_trustKeys;
  ManifestTrust m_trust;           // the trust lines of the accepted manifest
  bool m_manifestRefused = false;  // this check refused an answer for its signature or age
  bool m_sizeRefused = false;      // this size query refused an answer for its size

  // patch sequence
  std::unique_ptr<CDownloadMTR> m_downloader;
  std::vector<std::string> m_sizeQueue;
  std::map<std::string, PatchFileInfo*> m_patchByName;
  int m_sizeRetries = 0;
  int m_totalPatchBytes = 0;
  std::unique_ptr<platform::Thread> m_installThread;
  // The patch being downloaded: its local file and the digest line it must match, if any.
  std::string m_patchLocalPath;
  bool m_patchHasDigest = false;
  bool m_patchDiskFull = false;  // a write of the current download failed for lack of space
  PatchDigest m_patchDigest;

  CProgressBar m_barFile;
  CProgressBar m_barTotal;
};
