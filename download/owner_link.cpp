#include "download/owner_link.h"

#include "platform/ticks.h"

void OwnerLink::Cut() {
  m_cut.store(true);
  // Calls in flight are notifications and per-write callbacks, which are short by contract.
  while (m_calls.load() > 0) platform::SleepMs(1);
}
