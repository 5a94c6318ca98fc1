#include "download/rate_meter.h"

void CRateMeter::Add(uint32_t tick, int64_t bytes) {
  if (!m_samples.empty() && bytes < m_samples.back().bytes) m_samples.clear();
  m_samples.push_back(Sample{tick, bytes});
  // Keep one sample at or before the window's start, so the window is covered whole.
  while (m_samples.size() > 2 && tick - m_samples[1].tick >= kWindowMs) m_samples.pop_front();
}

int64_t CRateMeter::Rate() const {
  if (m_samples.size() < 2) return -1;
  const Sample& first = m_samples.front();
  const Sample& last = m_samples.back();
  const uint32_t span = last.tick - first.tick;
  if (span < kLeastSpanMs) return -1;
  return (last.bytes - first.bytes) * 1000 / span;
}
