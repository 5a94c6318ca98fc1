// Kernel-style events: manual or auto reset, waits with time-outs, waits on many at once.
//
// On POSIX each event owns an eventfd that is readable exactly while the event is set, so code
// that waits on sockets can add Fd() to its poll() set and wake when a stop event is set. On
// Windows each event is a kernel event, which socket code waits on together with its socket's
// event through NativeHandle().
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;
inline constexpr int kWaitTimeout = -1;
inline constexpr int kWaitFailed = -2;

class Event {
 public:
  // manualReset: a set event stays set until Reset(). Otherwise the first successful wait
  // resets it, so one Set() releases one waiter; several Set() calls before a wait count once.
  explicit Event(bool manualReset = true, bool initiallySet = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when the event was set within ms (kInfinite waits for ever). An auto-reset event
  // is reset by a successful wait; Wait(0) tests without blocking.
  bool Wait(uint32_t ms);
  // True while set; never resets, not even an auto-reset event. For use with poll() results.
  bool IsSet() const;
  bool IsManualReset() const { return m_manual; }
  // False when the system could not make the event (out of descriptors or handles).
  bool IsValid() const;
#ifdef _WIN32
  // The kernel event (a HANDLE), for WaitForMultipleObjects. Valid for the event's life; do
  // not close it. Waiting on it resets an auto-reset event, as Wait does.
  void* NativeHandle() const { return m_handle; }
#else
  // Readable (POLLIN) while set. Valid for the event's life; do not read or write it.
  int Fd() const { return m_fd; }
#endif

 private:
#ifdef _WIN32
  void* m_handle = nullptr;
#else
  bool TryConsume();
  int m_fd = -1;
#endif
  bool m_manual;
};

// Waits until one of the events is set; returns the index of the first set one (resetting it
// when it is auto-reset), kWaitTimeout after ms, kWaitFailed for an empty list or a wait error.
int WaitAny(const std::vector<Event*>& events, uint32_t ms);

}  // namespace platform
