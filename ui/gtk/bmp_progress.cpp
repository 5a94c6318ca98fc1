/*
 * Paints an image progress bar: Create sizes the bar from the fill image, SetState turns position
 * over maximum into filled columns, and Draw lays those columns over the empty image.
 */
#include "ui/gtk/bmp_progress.h"

void CBmpProgress::Create(int x, int y, int fillId, int emptyId) {
  m_x = x;
  m_y = y;
  m_fill = CBitmap::Load(fillId);
  m_empty = CBitmap::Load(emptyId);
  m_length = m_fill.Width();
  m_thickness = m_fill.Height();
}

int CBmpProgress::FilledColumns(int length, int position, int maximum) {
  if (maximum <= 0 || position <= 0) return 0;
  double filled = length * (static_cast<double>(position) / maximum);
  // A position past the maximum is held to the bar, e.g. 300 of 200 on length 200 gives 200, not
  // 300.
  if (filled >= length) return length;
  return static_cast<int>(filled);
}

void CBmpProgress::SetState(int position, int maximum) {
  m_filled = FilledColumns(m_length, position, maximum);
}

void CBmpProgress::Draw(cairo_t* cr) const {
  if (!m_empty.IsEmpty()) {
    cairo_save(cr);
    cairo_rectangle(cr, m_x, m_y, m_length, m_thickness);
    cairo_clip(cr);
    m_empty.Draw(cr, m_x, m_y);
    cairo_restore(cr);
  }
  m_fill.Draw(cr, m_x, m_y, m_filled);
}
