// OwnerLink: the guarded way from a thread that may outlive a bounded wait back to the object
// that started it.
//
// A thread calls Enter() before it uses its owner (notifications that carry the owner's
// address, callbacks into the owner) and Leave() after. Cut() makes every later Enter() fail
// and returns only when no call is in flight, so once it returns the owner may be freed even
// though the thread runs on.
#pragma once

#include <atomic>

class OwnerLink {
 public:
  bool Enter() {
    m_calls.fetch_add(1);
    if (m_cut.load()) {
      m_calls.fetch_sub(1);
      return false;
    }
    return true;
  }
  void Leave() { m_calls.fetch_sub(1); }
  void Cut();
  bool IsCut() const { return m_cut.load(); }

 private:
  std::atomic<int> m_calls{0};
  std::atomic<bool> m_cut{false};
};
