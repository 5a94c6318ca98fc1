// CTransferRate: what one transfer's attempts tell about its server: how long the setup of a
// connection took (connecting, logging in, asking: from an attempt's start to its first body
// byte) and how fast the current attempt receives since that byte. The downloader weighs the
// two when it decides whether a helper pays off.
//
// Invariant: the setup time is that of the last attempt that received anything (-1 before
// any); the rate counts the current attempt only, and is 0 until its first byte.
//
// Threads: counted on the transfer's own thread only; read from any thread.
#pragma once

#include <atomic>
#include <cstdint>

class CTransferRate {
 public:
  // An attempt starts: nothing received yet.
  void BeginAttempt();
  // n body bytes of the current attempt came.
  void Count(int n);

  int SetupMs() const { return m_nSetupMs.load(); }
  // Bytes per millisecond since the current attempt's first byte; 0 before it.
  double ReceiveRate() const;

 private:
  uint32_t m_nAttemptTick = 0;  // the transfer thread's own
  std::atomic<int> m_nSetupMs{-1};
  std::atomic<uint32_t> m_nFirstByteTick{0};
  std::atomic<long long> m_nAttemptReceived{0};  // 0: no byte yet in this attempt
};
