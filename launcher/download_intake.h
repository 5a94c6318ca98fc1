// Where download notifications enter the controller: the one adapter between the download
// engine's threads and the loop. Engine threads copy each record into a locked queue and post
// a wake-up; on the loop every queued record goes, in arrival order, to the handler given to
// Attach. Nothing else of the controller is locked.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "download/download_notify.h"
#include "launcher/post_box.h"

class CDownloadIntake {
 public:
  using Handler = std::function<void(const _DownloadNotifyPara&)>;

  explicit CDownloadIntake(std::shared_ptr<CPostBox> box);
  // Loop thread: registers with the engine; from now on every engine notification of the
  // process reaches handler, on the loop.
  void Attach(Handler handler);
  // Loop thread, when the window goes: later records are dropped.
  void Detach();

 private:
  // The queue outlives the window: engine threads may call in after it closed (a download
  // being stopped), so it stays registered, and alive, for the rest of the process.
  class Queue {
   public:
    explicit Queue(std::shared_ptr<CPostBox> box) : m_box(std::move(box)) {}
    // Engine threads: copies the record and wakes the loop; false for a missing record or
    // one lost for lack of memory.
    bool EnqueueNotification(const _DownloadNotifyPara* record);
    // Loop thread: everything queued, in arrival order; the queue is left empty.
    void TakeNotifications(std::vector<_DownloadNotifyPara>& out);
    // Loop thread: hands everything queued to the handler, in arrival order.
    void OnDownloadNotify();
    void SetHandler(Handler handler);

   private:
    std::mutex m_lock;  // guards m_queue and m_attached
    std::vector<_DownloadNotifyPara> m_queue;
    bool m_attached = false;
    std::shared_ptr<CPostBox> m_box;
    Handler m_handler;  // loop thread only
  };
  static void DownloadCallback(const _DownloadNotifyPara* record, void* user);

  std::shared_ptr<Queue> m_queue;
};
