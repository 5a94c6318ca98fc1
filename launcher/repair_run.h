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
// Each file (the index, every object) is fetched with CFileFetch from the manifest's mirrors
// and then the configured servers, in turn, with up to three more passes over them all; pause
// and the rate limit hold for it as for a patch.
//
// Threads: the loop's, except the verify and the install work, which run on a thread of
// their own and post their results back through the post box.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "data/install_verify.h"
#include "launcher/file_fetch.h"
#include "launcher/progress_bar.h"
#include "launcher/run_context.h"
#include "launcher/server_query.h"
#include "platform/thread.h"

class CRepairRun {
 public:
  CRepairRun(const PhaseEnv& env, const ServerLists& servers, CProgressBar& fileBar,
             CProgressBar& totalBar);
  ~CRepairRun();

  // The manifest was accepted: fetch the index of installed and check the folder against it;
  // with repair, fetch and put back what is damaged.
  void Begin(bool repair, const std::string& manifest, const std::string& installed);
  // Stops a running download and the verify work; waits for the install work to finish.
  void Stop();
  // The player's limit changed: the object being fetched keeps to the new one at once.
  void ApplyRateLimit();
  // Pause and resume of the file being fetched (CFileFetch::Pause and Resume); false when
  // no file is being fetched, or it is (not) paused already.
  bool PauseDownload();
  bool ResumeDownload();
  bool IsPaused() const { return m_fileFetch.IsPaused(); }
  // A file is being fetched and can be paused.
  bool CanPause() const { return m_fileFetch.IsRunning(); }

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
  void Fail(const std::string& why);
  void Finish();
  // One file from the mirrors into "patch".
  void Fetch(const std::string& remote, const std::string& fileName, uint64_t size);
  void OnFetchEnd(FetchEnd end);
  void OnFetchProgress(const FetchProgress& progress);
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
  CFileFetch m_fileFetch;  // the file being fetched
  // the verify or install work
  std::unique_ptr<platform::Thread> m_worker;
  std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
};
