// CQuillonDlg: the update controller, the non-visual half of the main window. It owns the
// state of one update run, its timers, the replies of the check threads, the queue of
// download notifications and the ways the window ends. It reaches the window only through
// View and MainLoop, so the GTK window, the terminal front end and the tests drive the same
// controller.
//
// Threads: everything runs on the main loop's thread except CheckThreadProc (detached; talks
// back only through the post box), the download engine's threads (they only queue
// notifications) and the installation thread (installs, then continues the patch sequence;
// its view calls and message boxes are handed to the loop's thread in order).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "data/manifest.h"
#include "data/patch_install.h"
#include "download/download_notify.h"
#include "launcher/check_request.h"
#include "launcher/launch_settings.h"
#include "launcher/post_box.h"
#include "launcher/progress_bar.h"
#include "launcher/view.h"
#include "platform/named.h"
#include "platform/thread.h"

class CDownloadMTR;
class CMarshallingView;
class CNotifyQueue;

enum ControllerTimer {
  TIMER_CHECK = 1,
  TIMER_UPDATE_TXT = 2,  // started for a finished "update.txt" download; ticks without effect
  TIMER_FADE = 11,
  TIMER_WATCHDOG = 19,
  TIMER_LAUNCH_WAIT = 99,
};

inline constexpr uint32_t kQueryTimeoutMs = 3660000;
inline constexpr uint32_t kLaunchWaitMs = 24000;
inline constexpr char kPatchDir[] = "patch";
inline constexpr char kGameClientExe[] = "KorvaneM.exe";
inline constexpr char kStopEventName[] = "StopEvent";

class CQuillonDlg : public IInstallView {
 public:
  // Reads the configuration and creates "StopEvent". view and loop outlive the controller.
  CQuillonDlg(View& view, MainLoop& loop);
  ~CQuillonDlg() override;
  CQuillonDlg(const CQuillonDlg&) = delete;
  CQuillonDlg& operator=(const CQuillonDlg&) = delete;

  // ---- start-up, timers, exit
  bool OnInitDialog();
  void OnTimer(int id);
  // The exit button and every other way the window ends.
  void OnExit() override;
  // The window is going away: stops a running download, waits for an installation to finish
  // and releases the post box. Called by the front end after its loop ended (also by the
  // destructor).
  void OnDestroy();
  RunState GetRunState() const { return m_runState; }
  RunOutcome GetRunOutcome() const { return m_runOutcome; }

  // ---- update check
  void StartUpdateCheck();
  void QueryAllServers(const std::string& fileName);
  static void CheckThreadProc(std::shared_ptr<CPostBox> box, CQuillonDlg* dlg,
                              CheckRequest* request);
  void OnManifestReply(CheckRequest* request);
  // 1: a game client runs; 0: none; -1: the process list cannot be read.
  int FindRunningGameClient();

  // ---- patch sequence
  void BuildPatchQueue();
  bool QueryNextPatchSize();
  void OnSizeReply(CheckRequest* request);
  bool AdvancePatchSequence();
  bool StartPatchDownload(const std::string& server, const std::string& line, bool restart);
  void HandleNotification(const _DownloadNotifyPara& record);
  CDownloadMTR* RecreateDownloader();
  void ReleaseDownloader();
  static void DownloadCallback(const _DownloadNotifyPara* record, void* user);
  void InstallThreadProc(const std::string& path);

  // ---- game launch
  void OnStartGame();
  std::string LaunchGame(const std::string& exeName);
  std::string MakeDailyToken();
  int GetDayOfYear();

  // ---- IInstallView, called on the installation thread
  void SetStatusText(const std::string& text) override;
  void FileBarSetRange(int maximum) override;
  void FileBarAdvance(int delta) override;
  void ShowInstallMessage(const std::string& text) override;
  void SetSelfUpdateFlags() override;

  // Derived names of a manifest patch line.
  static std::string PatchNameOf(const std::string& line);
  static std::string FileNameOf(const std::string& patchName);
  static int ThreadCountOf(const std::string& line);
  // A patch name that may become a URL path and local paths: relative, no "..", no drive,
  // no backslash, no control bytes.
  static bool IsSafePatchName(const std::string& patchName);

  // For tests.
  const std::vector<std::string>& ManifestServers() const { return m_manifestServers; }
  const std::vector<std::string>& PatchServers() const { return m_patchServers; }
  int TotalPatchBytes() const { return m_totalPatchBytes; }
  CProgressBar& FileBar() { return m_barFile; }
  CProgressBar& TotalBar() { return m_barTotal; }

 private:
  friend class CNotifyQueue;

  void SetRunState(RunState state, RunOutcome outcome = RunOutcome::None);
  void Halt(bool withMessage);
  // A message box from any thread; from the installation thread it waits for the answer.
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
                   bool emptyCaption = false);
  void PostWindowMessage(std::function<void(CQuillonDlg*)> handler);
  void OnDownloadNotify();
  void SetVersionCaptionFor(const char* version, bool withLabel);
  void OnWatchdogTick();
  void OnLaunchWaitTick();
  void AllSizesKnown();

  View& m_realView;
  MainLoop& m_loop;
  std::shared_ptr<CPostBox> m_postBox;
  std::unique_ptr<CMarshallingView> m_view;  // m_realView, reached from any thread
  std::shared_ptr<CNotifyQueue> m_notifyQueue;
  CLaunchSettings m_launchSettings;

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
  std::vector<CheckRequest*> m_pendingQueries;
  std::vector<std::string> m_manifestServers;
  std::vector<std::string> m_patchServers;
  CReadFile m_readFile;

  // patch sequence
  std::mutex m_downloaderLock;  // the window's exit may meet the installation thread here
  std::unique_ptr<CDownloadMTR> m_downloader;
  std::vector<std::string> m_sizeQueue;
  std::map<std::string, PatchFileInfo*> m_patchByName;
  int m_sizeRetries = 0;
  int m_totalPatchBytes = 0;
  std::unique_ptr<platform::Thread> m_installThread;
  bool m_installShowedMessage = false;

  CProgressBar m_barFile;
  CProgressBar m_barTotal;
};
