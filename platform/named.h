// Named objects shared between processes of one user: the single-instance name and named
// auto-reset events.
//
// On Windows they are kernel objects of the session under the name itself: a mutex and an
// auto-reset event, as other programs of the game expect to find them. On POSIX both live in a
// private runtime folder: $QUILLON_RUNTIME_DIR when set (tests use it to keep runs apart),
// otherwise $XDG_RUNTIME_DIR/quillon, otherwise /tmp/quillon-UID. The folder must belong to the
// user and be closed to others; a folder that another user made or opened up is refused rather than
// trusted.
#pragma once

#include <memory>
#include <string>

#include "platform/event.h"

namespace platform {

#ifndef _WIN32
// The folder named objects live in, created on first use; empty (and errno set) when it
// cannot be made safe.
std::string RuntimeDir();
// The folder RuntimeDir makes and checks, whether or not it is usable (for messages).
std::string RuntimeDirName();
#endif

// Whether named objects can be made here. False, with the folder they need and the error,
// when that folder cannot be made safe; kernel objects need no folder and are always usable.
bool NamedObjectsUsable(std::string* folder, int* error);

// A name that exists while some process holds it and disappears when that process ends,
// however it ends (a kill -9 included). Only existence is ever tested.
class NamedInstance {
 public:
  // Takes the name. Returns nullptr and sets *alreadyExists when another process holds it;
  // returns nullptr with *alreadyExists false when the name cannot be made at all.
  static std::unique_ptr<NamedInstance> Create(const std::string& name, bool* alreadyExists);
  ~NamedInstance();  // releases the name
  NamedInstance(const NamedInstance&) = delete;
  NamedInstance& operator=(const NamedInstance&) = delete;

 private:
#ifdef _WIN32
  explicit NamedInstance(void* handle) : m_handle(handle) {}
  void* m_handle;
#else
  explicit NamedInstance(int fd) : m_fd(fd) {}
  int m_fd;
#endif
};

// A named auto-reset event. It exists while at least one process has it open; its state goes
// with it, so a signal sent while nobody has it open is refused, not kept for a later run.
class NamedEvent {
 public:
  // Creates the event or opens the existing one. nullptr on failure (errno set).
  static std::unique_ptr<NamedEvent> Create(const std::string& name);
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  // True when signalled within ms; a successful wait resets the event (one signal, one wait;
  // several signals before a wait count once).
  bool Wait(uint32_t ms);
  // Signals this event from the owning process.
  bool Set();
#ifdef _WIN32
  // The kernel event (a HANDLE); a wait on it resets it.
  void* NativeHandle() const { return m_handle; }

 private:
  explicit NamedEvent(void* handle) : m_handle(handle) {}
  void* m_handle;
#else
  // Readable while signalled.
  int Fd() const { return m_fd; }

 private:
  NamedEvent(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
  int m_fd;
  std::string m_path;
#endif
};

// Signals the named event that another process created. False (errno set) when no process
// has it open.
bool SignalNamedEvent(const std::string& name);

}  // namespace platform
