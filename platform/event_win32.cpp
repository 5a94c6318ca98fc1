#include "platform/event.h"

#include <windows.h>

namespace platform {

// A kernel event does everything this class promises by itself: auto-reset events release one
// waiter per Set(), and several Set() calls before a wait count once.

Event::Event(bool manualReset, bool initiallySet) : m_manual(manualReset) {
  m_handle =
      CreateEventW(nullptr, manualReset ? TRUE : FALSE, initiallySet ? TRUE : FALSE, nullptr);
}

Event::~Event() {
  if (m_handle != nullptr) CloseHandle(m_handle);
}

bool Event::IsValid() const { return m_handle != nullptr; }

void Event::Set() {
  if (m_handle != nullptr) SetEvent(m_handle);
}

void Event::Reset() {
  if (m_handle != nullptr) ResetEvent(m_handle);
}

bool Event::Wait(uint32_t ms) {
  if (m_handle == nullptr) return false;
  return WaitForSingleObject(m_handle, ms == kInfinite ? INFINITE : ms) == WAIT_OBJECT_0;
}

bool Event::IsSet() const {
  if (m_handle == nullptr) return false;
  if (m_manual) return WaitForSingleObject(m_handle, 0) == WAIT_OBJECT_0;
  // A wait would reset it; a successful wait followed by a Set() puts it back as it was.
  if (WaitForSingleObject(m_handle, 0) != WAIT_OBJECT_0) return false;
  SetEvent(m_handle);
  return true;
}

int WaitAny(const std::vector<Event*>& events, uint32_t ms) {
  if (events.empty() || events.size() > MAXIMUM_WAIT_OBJECTS) return kWaitFailed;
  std::vector<HANDLE> handles;
  handles.reserve(events.size());
  for (Event* e : events) {
    if (e == nullptr || e->NativeHandle() == nullptr) return kWaitFailed;
    handles.push_back(e->NativeHandle());
  }
  // The lowest signalled index wins, and only its event is reset when it is auto-reset.
  const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                         ms == kInfinite ? INFINITE : ms);
  if (r == WAIT_TIMEOUT) return kWaitTimeout;
  if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + handles.size()) {
    return static_cast<int>(r - WAIT_OBJECT_0);
  }
  return kWaitFailed;
}

}  // namespace platform
