#include "launcher/download_intake.h"

namespace {

void KeepQueueAlive(std::shared_ptr<void> queue) {
  // The engine may call the registered callback until the process ends; the queue it names
  // must never be freed while it is registered.
  static std::mutex s_lock;
  static std::vector<std::shared_ptr<void>> s_registered;
  std::lock_guard<std::mutex> lock(s_lock);
  s_registered.push_back(std::move(queue));
}

}  // namespace

CDownloadIntake::CDownloadIntake(std::shared_ptr<CPostBox> box)
    : m_queue(std::make_shared<Queue>(std::move(box))) {}

void CDownloadIntake::Attach(Handler handler) {
  m_queue->SetHandler(std::move(handler));
  KeepQueueAlive(m_queue);
  SetDownloadNotifyCallback(&CDownloadIntake::DownloadCallback, m_queue.get());
}

void CDownloadIntake::Detach() { m_queue->SetHandler(nullptr); }

void CDownloadIntake::DownloadCallback(const _DownloadNotifyPara* record, void* user) {
  static_cast<Queue*>(user)->EnqueueNotification(record);
}

bool CDownloadIntake::Queue::EnqueueNotification(const _DownloadNotifyPara* record) {
  bool queued = false;
  std::lock_guard<std::mutex> lock(m_lock);
  if (record != nullptr) {
    try {
      if (m_queue.capacity() == m_queue.size()) m_queue.reserve(m_queue.size() + 160);
      m_queue.push_back(*record);
      queued = true;
    } catch (const std::bad_alloc&) {
      // This record is lost; the next one still goes through.
    }
  }
  // One wake-up per record, also for one that was lost; a later wake-up may find the queue
  // already drained and does nothing.
  Queue* queue = this;
  if (m_attached) m_box->Post([queue] { queue->OnDownloadNotify(); });
  return queued;
}

void CDownloadIntake::Queue::TakeNotifications(std::vector<_DownloadNotifyPara>& out) {
  std::lock_guard<std::mutex> lock(m_lock);
  out.insert(out.end(), m_queue.begin(), m_queue.end());
  m_queue.clear();
}

void CDownloadIntake::Queue::OnDownloadNotify() {
  std::vector<_DownloadNotifyPara> records;
  TakeNotifications(records);
  for (const _DownloadNotifyPara& record : records) {
    if (m_handler) m_handler(record);
  }
}

void CDownloadIntake::Queue::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_attached = handler != nullptr;
  if (!m_attached) m_queue.clear();
  m_handler = std::move(handler);
}
