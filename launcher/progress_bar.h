// The range and position of one of the window's two progress bars. The view draws it.
#pragma once

#include "launcher/view.h"

class CProgressBar {
 public:
  CProgressBar(View& view, BarId id) : m_view(view), m_id(id) {}

  // Sets the maximum and moves the position to 0.
  void SetRange(int maximum);
  // Sets the position, held at the maximum (values below 0 are kept), redraws and returns the
  // increase over the old position when positive, otherwise 0.
  int SetPos(int position);
  // Adds delta to the position, held at the maximum, and redraws.
  void Advance(int delta);

  int Position() const { return m_position; }
  int Maximum() const { return m_maximum; }

 private:
  View& m_view;
  BarId m_id;
  int m_maximum = 100;
  int m_position = 100;
};
