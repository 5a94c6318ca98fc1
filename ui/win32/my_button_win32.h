// CMyButton: an image button with no text, frame or focus rectangle of its own: an owner-drawn
// push button that shows its pressed image while pushed, its hover image while it has the
// keyboard focus, its disabled image while disabled, else its normal image. It takes the focus
// when the mouse moves over it. Mouse moves over a disabled button reach the main window, which
// may enable it again (TrackButtonHover).
#pragma once

#include <windows.h>

#include "ui/win32/win_bitmap.h"

// Which of the four images a button shows: the first rule that applies wins.
enum class ButtonImage { Normal, Pressed, Hover, Disabled };
ButtonImage ChooseButtonImage(bool pushed, bool focused, bool disabled, bool hasPressed,
                              bool hasHover, bool hasDisabled);

class CMyButton {
 public:
  explicit CMyButton(int controlId) : m_id(controlId) {}
  CMyButton(const CMyButton&) = delete;
  CMyButton& operator=(const CMyButton&) = delete;

  // Creates the button as a child of parent at (0, 0), with its control id.
  void Create(HWND parent);
  HWND Window() const { return m_hwnd; }
  int Id() const { return m_id; }

  // Replaces the four images (an empty one where none is given) and takes the size of the
  // normal image, keeping the top-left corner.
  void SetImages(const CBitmap& normal, const CBitmap& hover, const CBitmap& pressed,
                 const CBitmap& disabled);
  void Move(int x, int y);
  void Enable(bool enable);
  void Show(bool show);
  void TakeFocus();
  // The parent's WM_DRAWITEM for this button.
  void DrawItem(const DRAWITEMSTRUCT& item) const;

  int X() const { return m_x; }
  int Y() const { return m_y; }
  int Width() const { return m_normal.Width(); }
  int Height() const { return m_normal.Height(); }

  // Set by SkinButton: true exactly when the button has no disabled image.
  bool m_hoverTrackingAllowed = false;
  // 0 idle, 1 mouse over the button, 2 left button pressed on it.
  int m_mouseState = 0;

 private:
  static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  const int m_id;
  HWND m_hwnd = nullptr;
  WNDPROC m_baseProc = nullptr;
  CBitmap m_normal, m_hover, m_pressed, m_disabled;
  int m_x = 0, m_y = 0;
};
