// Where download notifications enter the controller: the one adapter between the download
// engine's threads and the loop. Each download gets a listener of its own (Listen); engine
// threads copy each record into that listener's locked queue and post a wake-up, and on the
// loop every queued record goes, in arrival order, to the handler. Letting a download go
// detaches its listener, so records of a download that was replaced or stopped reach nobody.
// Nothing else of the controller is locked.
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

  // handler: called on the loop for every record of the current download.
  CDownloadIntake(std::shared_ptr<CPostBox> box, Handler handler);
  ~CDownloadIntake();

  // Loop thread: a new listener for the download about to start; the previous one is detached.
  std::shared_ptr<DownloadListener> Listen();
  // Loop thread, once the download was deleted (or the window goes): its later and still
  // queued records are dropped.
  void Detach();

 private:
  // Shared with the engine, which may call it until the download's threads have ended.
  class Queue : public DownloadListener, public std::enable_shared_from_this<Queue> {
   public:
    Queue(std::shared_ptr<CPostBox> box, const Handler* handler)
        : m_box(std::move(box)), m_handler(handler) {}
    // Engine threads: copies the record and wakes the loop.
    void OnDownloadNotify(const _DownloadNotifyPara& record) override;
    // Loop thread: hands everything queued to the handler, in arrival order, as long as the
    // queue stays attached (a record may end the download).
    void Deliver();
    void Detach();

   private:
    bool Attached();

    std::mutex m_lock;  // guards m_queue and m_attached
    std::vector<_DownloadNotifyPara> m_queue;
    bool m_attached = true;
    std::shared_ptr<CPostBox> m_box;
    const Handler* m_handler;  // the intake's; used on the loop only, while attached
  };

  std::shared_ptr<CPostBox> m_box;
  Handler m_handler;
  std::shared_ptr<Queue> m_current;
};
