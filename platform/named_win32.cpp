#include "platform/named.h"

#include <windows.h>

#include <cerrno>

#include "platform/win32_text.h"

namespace platform {

namespace {

// A name is one kernel object name of the session: a "\" would reach another namespace.
bool IsValidName(const std::string& name) {
  return !name.empty() && name.find_first_of(std::string("\\\0", 2)) == std::string::npos;
}

// Names are program text, GBK bytes like every stored text.
std::wstring WideName(const std::string& name) {
  std::wstring wide;
  if (WideFromCodePage(936, name, &wide)) return wide;
  return WidePath(name);
}

}  // namespace

// ---- NamedInstance: a named mutex that is never acquired; only its existence counts, and the
// system drops it with the last handle, however the holding process ends.

std::unique_ptr<NamedInstance> NamedInstance::Create(const std::string& name, bool* alreadyExists) {
  *alreadyExists = false;
  if (!IsValidName(name)) {
    errno = EINVAL;
    return nullptr;
  }
  HANDLE h = CreateMutexW(nullptr, FALSE, WideName(name).c_str());
  if (h == nullptr) {
    // A different kind of object under the name also means the name is taken.
    *alreadyExists = GetLastError() == ERROR_INVALID_HANDLE;
    FailWithLastError();
    return nullptr;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    *alreadyExists = true;
    errno = EEXIST;
    return nullptr;
  }
  return std::unique_ptr<NamedInstance>(new NamedInstance(h));
}

NamedInstance::~NamedInstance() { CloseHandle(m_handle); }

// ---- NamedEvent: a named auto-reset kernel event. It lives while a handle to it is open, so a
// signal cannot outlive every holder.

std::unique_ptr<NamedEvent> NamedEvent::Create(const std::string& name) {
  if (!IsValidName(name)) {
    errno = EINVAL;
    return nullptr;
  }
  HANDLE h = CreateEventW(nullptr, FALSE, FALSE, WideName(name).c_str());
  if (h == nullptr) {
    FailWithLastError();
    return nullptr;
  }
  return std::unique_ptr<NamedEvent>(new NamedEvent(h));
}

NamedEvent::~NamedEvent() { CloseHandle(m_handle); }

bool NamedEvent::Wait(uint32_t ms) {
  return WaitForSingleObject(m_handle, ms == kInfinite ? INFINITE : ms) == WAIT_OBJECT_0;
}

bool NamedEvent::Set() { return SetEvent(m_handle) != 0 || FailWithLastError(); }

bool SignalNamedEvent(const std::string& name) {
  if (!IsValidName(name)) {
    errno = EINVAL;
    return false;
  }
  // Opening fails when no process holds the event: the signal is refused, not kept.
  HANDLE h = OpenEventW(EVENT_MODIFY_STATE, FALSE, WideName(name).c_str());
  if (h == nullptr) return FailWithLastError();
  const bool ok = SetEvent(h) != 0 || FailWithLastError();
  const int error = errno;
  CloseHandle(h);
  errno = error;
  return ok;
}

bool NamedObjectsUsable(std::string*, int*) { return true; }

}  // namespace platform
