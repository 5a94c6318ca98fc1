// CMyButton: an image button with no text, frame or focus rectangle of its own: an owner-drawn
// push button that shows its pressed image while pushed, its hover image while it has the
// keyboard focus, its disabled image while disabled, else its normal image. It takes the focus
// when the mouse moves over it. Mouse moves over a disabled button reach the main window, whose
// core may enable it again (window_core.h).
#pragma once

#include <windows.h>

#include "ui/shared/window_button.h"
#include "ui/win32/win_bitmap.h"

class CMyButton final : public WindowButton {
 public:
  explicit CMyButton(int controlId) : m_id(controlId) {}
  CMyButton(const CMyButton&) = delete;
  CMyButton& operator=(const CMyButton&) = delete;

  // Creates the button as a child of parent at (0, 0), with its control id.
  void Create(HWND parent);
  HWND Window() const { return m_hwnd; }
  int Id() const override { return m_id; }

  // Replaces the four images (an empty one where none is given) and takes the size of the
  // normal image, keeping the top-left corner.
  void LoadImages(int normal, int hover, int pressed, int disabled) override;
  void Move(int x, int y) override;
  void Enable(bool enable) override;
  void Show(bool show) override;
  void TakeFocus() override;
  void Redraw() override;
  // The parent's WM_DRAWITEM for this button.
  void DrawItem(const DRAWITEMSTRUCT& item) const;

  int X() const override { return m_x; }
  int Y() const override { return m_y; }
  int Width() const override { return m_normal.Width(); }
  int Height() const override { return m_normal.Height(); }

 private:
  static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  const int m_id;
  HWND m_hwnd = nullptr;
  WNDPROC m_baseProc = nullptr;
  CBitmap m_normal, m_hover, m_pressed, m_disabled;
  int m_x = 0, m_y = 0;
};
