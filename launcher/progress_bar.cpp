/*
 * Keeps a bar's position capped at its maximum and redraws through the view on each change; SetPos
 * returns only forward movement, which a caller can pass on to another bar's Advance.
 */
#include "launcher/progress_bar.h"

void CProgressBar::SetRange(int maximum) {
  m_maximum = maximum;
  SetPos(0);
}

int CProgressBar::SetPos(int position) {
  if (position > m_maximum) position = m_maximum;
  // Computed in long long so the difference cannot overflow: moving from 5 back to 3 gives -2, and
  // 0 is returned.
  long long increase = static_cast<long long>(position) - m_position;
  m_position = position;
  m_view.DrawBar(m_id, m_position, m_maximum);
  return increase > 0 ? static_cast<int>(increase) : 0;
}

void CProgressBar::Advance(int delta) {
  long long position = static_cast<long long>(m_position) + delta;
  if (position > m_maximum) position = m_maximum;
  m_position = static_cast<int>(position);
  m_view.DrawBar(m_id, m_position, m_maximum);
}
