/*
 * Post queues each task under the mutex and calls wake only when no wake-up is pending. RunPosts
 * clears that flag, takes the whole batch, then runs it unlocked, checking between tasks whether
 * Close has been called.
 */
#include "ui/shared/post_queue.h"

void CPostQueue::Post(std::function<void()> task, const std::function<void()>& wake) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_closed) return;
  m_tasks.push_back(std::move(task));
  if (m_wakePending) return;
  m_wakePending = true;
  wake();
}

void CPostQueue::RunPosts() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wakePending = false;
    // The swap leaves m_tasks empty, so a task posted by these tasks triggers a fresh wake-up.
    batch.swap(m_tasks);
  }
  while (!batch.empty()) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_closed) return;
    }
    std::function<void()> task = std::move(batch.front());
    batch.pop_front();
    task();
  }
}

bool CPostQueue::Close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_closed = true;
  m_tasks.clear();
  return m_wakePending;
}
