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

// The listener of one patch download: the queue between the download engine's threads and the
// window's thread. Engine threads may call in while the download is being stopped, so the queue
// is its own object, shared with the engine; the controller detaches it when it lets the
// download go, and from then on its records reach nobody.
class CNotifyQueue : public DownloadListener, public std::enable_shared_from_this<CNotifyQueue> {
 public:
  explicit CNotifyQueue(std::shared_ptr<CPostBox> box) : m_box(std::move(box)) {}

  // Engine threads: queues a copy of the record and wakes the window's thread.
  void OnDownloadNotify(const _DownloadNotifyPara& record) override;
  // Window thread: hands everything queued, in arrival order, to the attached controller, as
  // long as it stays attached (a record may end the download).
  void Deliver();
  void Attach(CQuillonDlg* dlg);
  void Detach();

 private:
  std::mutex m_lock;  // guards m_queue and m_dlg
  std::vector<_DownloadNotifyPara> m_queue;
  CQuillonDlg* m_dlg = nullptr;
  std::shared_ptr<CPostBox> m_box;
};
