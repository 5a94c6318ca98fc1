#include "launcher/download_intake.h"

#include <new>

CDownloadIntake::CDownloadIntake(std::shared_ptr<CPostBox> box, Handler handler)
    : m_box(std::move(box)), m_handler(std::move(handler)) {}

CDownloadIntake::~CDownloadIntake() { Detach(); }

std::shared_ptr<DownloadListener> CDownloadIntake::Listen() {
  Detach();
  m_current = std::make_shared<Queue>(m_box, &m_handler);
  return m_current;
}

void CDownloadIntake::Detach() {
  if (m_current) m_current->Detach();
  m_current.reset();
}

void CDownloadIntake::Queue::OnDownloadNotify(const _DownloadNotifyPara& record) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_attached) return;
    try {
      if (m_queue.capacity() == m_queue.size()) m_queue.reserve(m_queue.size() + 160);
      m_queue.push_back(record);
    } catch (const std::bad_alloc&) {
      // This record is lost; the next one still goes through.
    }
  }
  // One wake-up per record; a later wake-up may find the queue already drained and does
  // nothing. The wake-up holds the queue, so it is never freed under a pending delivery.
  m_box->Post([self = shared_from_this()] { self->Deliver(); });
}

void CDownloadIntake::Queue::Deliver() {
  std::vector<_DownloadNotifyPara> records;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    records.swap(m_queue);
  }
  for (const _DownloadNotifyPara& record : records) {
    if (!Attached()) return;  // the download was let go while an earlier record was handled
    (*m_handler)(record);
  }
}

void CDownloadIntake::Queue::Detach() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_attached = false;
  m_queue.clear();
}

bool CDownloadIntake::Queue::Attached() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_attached;
}
