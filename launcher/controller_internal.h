// Pieces of the controller shared by its source files, not by anyone else.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/download_notify.h"
#include "launcher/controller.h"
#include "launcher/post_box.h"

// The process-wide values of the run: they outlive a window and are never reset in a real run.
struct ControllerProcessState {
  std::string manifestText;  // the accepted manifest with "\r\n" appended; cleared per check
  int manifestRetries = 0;
  int downloadFailures = 0;
  std::string finishedFile;  // the last finished download, handed to the installation thread
};
ControllerProcessState& ProcessState();
// Back to the values of a new process, so tests can run several windows in one process.
void ResetControllerProcessState();

// The queue between the download engine's threads and the window's thread. Engine threads
// may call in after the window closed (a check thread's transfer, a download being stopped),
// so the queue is its own object, kept alive for the life of the registration.
class CNotifyQueue {
 public:
  explicit CNotifyQueue(std::shared_ptr<CPostBox> box) : m_box(std::move(box)) {}

  // Engine threads: copies the record; false for a missing record.
  bool Enqueue(const _DownloadNotifyPara* record);
  // Window thread: everything queued, in arrival order; the queue is left empty.
  void Take(std::vector<_DownloadNotifyPara>& out);
  // Wakes the window's thread for the queued records.
  bool PostNotify();
  void Attach(CQuillonDlg* dlg);
  void Detach();

 private:
  std::mutex m_lock;  // guards m_queue and m_dlg
  std::vector<_DownloadNotifyPara> m_queue;
  CQuillonDlg* m_dlg = nullptr;
  std::shared_ptr<CPostBox> m_box;
};

// Keeps the registered queue alive after its window went away.
void KeepNotifyQueueAlive(std::shared_ptr<CNotifyQueue> queue);
