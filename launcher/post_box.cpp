#include "launcher/post_box.h"

bool CPostBox::Post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_loop == nullptr) return false;
  // Tasks run on the loop's thread, as does Close: a closed box is seen there without a race.
  m_loop->Post([box = shared_from_this(), task = std::move(task)] {
    if (!box->IsClosed()) task();
  });
  return true;
}

void CPostBox::Close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_loop = nullptr;
  m_closed.Set();
}

bool CPostBox::IsClosed() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_loop == nullptr;
}

bool CPostBox::RunAndWait(std::function<void()> task) {
  auto done = std::make_shared<platform::Event>(true, false);
  if (!Post([task = std::move(task), done] {
        task();
        done->Set();
      })) {
    return false;
  }
  int which = platform::WaitAny({done.get(), &m_closed}, platform::kInfinite);
  return which == 0 || done->IsSet();
}
