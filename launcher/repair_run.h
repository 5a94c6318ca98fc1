// Verify and repair: the installed version's files checked against the index its release
// published, and the damaged ones fetched, object by object, from the content store and put
// back. A phase of its own, entered from the update check once the manifest was accepted
// (with keys configured: signed), instead of the patch sequence.
//
//   FetchingIndex -> Verifying -> (verify only: done)
//                              -> FetchingObjects -> Installing -> done
//
// The index is fetched with the download engine and used only when its size and SHA-256 are
// those of the manifest's "Index>" line for the installed version; the index itself refuses
// paths that leave the game folder or name the updater's files, and impossible sizes. Every
// object is checked against its digest before it is used; files are written through a
// temporary file and a rename, pack entries through the pack's journal, so a repair killed at
// any point and run again ends with the published tree.
//
// Threads: the loop's, except the verify and the install work, which run on a thread of
// their own and post their results back through the post box.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "data/install_verify.h"
#include "launcher/download_intake.h"
#include "launcher/progress_bar.h"
#include "launcher/run_context.h"
#include "launcher/server_query.h"
#include "platform/thread.h"

class CDownloadMTR;

class CRepairRun {
 public:
  CRepairRun(const PhaseEnv& env, const ServerLists& servers, CProgressBar& fileBar,
             CProgressBar& totalBar);
  ~CRepairRun();

  // The manifest was accepted: fetch the index of installed and check the folder against it;
  // with repair, fetch and put back what is damaged.
  void Begin(bool repair, const std::string& manifest, const std::string& installed);
  void HandleNotification(const _DownloadNotifyPara& record);
  // Stops a running download and the verify work; waits for the install work to finish.
  void Stop();
  // The player's limit changed: the object being fetched keeps to the new one at once.
  void ApplyRateLimit();

 private:
  enum class Step { kIdle, kIndex, kVerify, kObjects, kInstall };
  // ---- repair_run.cpp: the steps
  void OnIndexFetched(const std::string& path);
  void StartVerify();
  void OnVerified(std::shared_ptr<VerifyReport> report);
  void FetchNextObject();
  void OnObjectFetched(const std::string& path);
  void StartInstall();
  void OnInstalled(std::shared_ptr<RepairResult> result);
  void Report(bool repairFinished, const RepairResult* result);
  void Fail(const char* why, bool network);
  void Finish();
  // ---- repair_fetch.cpp: one file from the mirrors, with the download engine
  void Fetch(const std::string& remote, const std::string& fileName, uint64_t size);
  void StartFetch();
  void OnFetchFinished(CDownloadMTR& source, intptr_t result);
  void ReleaseDownloader();
  std::string ObjectFile(const Sha256Digest& sha) const;

  const PhaseEnv& m_env;
  const ServerLists& m_servers;
  CProgressBar& m_barFile;
  CProgressBar& m_barTotal;
  Step m_step = Step::kIdle;
  bool m_repair = false;
  IndexListing m_listing;
  std::shared_ptr<InstallIndex> m_index;
  std::shared_ptr<VerifyReport> m_report;
  FetchList m_fetch;
  size_t m_nextObject = 0;
  // the current fetch
  std::string m_remote;    // path on a mirror
  std::string m_fileName;  // under "patch"
  uint64_t m_fetchSize = 0;
  size_t m_server = 0;   // in the list of mirrors
  CRetryLimit m_rounds;  // passes over every mirror for the current file
  std::unique_ptr<CDownloadMTR> m_downloader;
  CDownloadIntake m_intake;
  // the verify or install work
  std::unique_ptr<platform::Thread> m_worker;
  std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
};
