/*
 * Times each attempt from tick stamps: BeginAttempt stamps the start, and the first counted byte
 * fixes both the setup time and the rate's starting tick.
 */
#include "download/transfer_rate.h"

#include <algorithm>
#include <climits>

#include "platform/ticks.h"

void CTransferRate::BeginAttempt() {
  m_nAttemptReceived = 0;
  m_nAttemptTick = platform::GetTickMs();
}

void CTransferRate::Count(int n) {
  if (n <= 0) return;
  if (m_nAttemptReceived.load() == 0) {
    uint32_t now = platform::GetTickMs();
    m_nFirstByteTick = now;
    // The unsigned difference stays right across a tick wrap-around; clamped to INT_MAX.
    m_nSetupMs = static_cast<int>(std::min<uint32_t>(now - m_nAttemptTick, INT_MAX));
  }
  m_nAttemptReceived += n;
}

double CTransferRate::ReceiveRate() const {
  long long received = m_nAttemptReceived.load();
  if (received <= 0) return 0;
  // At least 1 ms, so bytes counted within the first byte's tick never divide by zero.
  uint32_t elapsed = std::max<uint32_t>(platform::TicksSince(m_nFirstByteTick.load()), 1);
  return static_cast<double>(received) / elapsed;
}
