// CBmpProgress: an image progress bar that the main window draws on its own surface: the
// empty image, and over its left part as many columns of the fill image as the position
// covers. Range and position are kept by the controller's bar (launcher/progress_bar.h); this
// is its picture.
#pragma once

#include <cairo.h>

#include "ui/gtk/bitmap.h"

class CBmpProgress {
 public:
  // Position (x, y) on the window; length and thickness come from the fill image. The empty
  // image is taken to have the fill image's size.
  void Create(int x, int y, int fillId, int emptyId);
  // The controller's position and maximum.
  void SetState(int position, int maximum);
  void Draw(cairo_t* cr) const;

  // Columns of the fill image shown: length x position / maximum in double precision,
  // truncated. A bar with no range (maximum 0 or less) or a negative position shows none.
  static int FilledColumns(int length, int position, int maximum);

  int X() const { return m_x; }
  int Y() const { return m_y; }
  int Length() const { return m_length; }
  int Thickness() const { return m_thickness; }
  int Filled() const { return m_filled; }

 private:
  CBitmap m_fill;
  CBitmap m_empty;
  int m_x = 0, m_y = 0;
  int m_length = 0, m_thickness = 0;
  int m_filled = 0;
};
