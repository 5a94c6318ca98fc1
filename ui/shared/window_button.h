// What the window core asks of an image button, whichever toolkit draws it: each window's
// CMyButton implements it. The core decides which button is enabled, focused and skinned how
// (window_core.h); the button carries the decisions out in its toolkit.
#pragma once

// Which of the four images a button shows: the first rule that applies wins.
enum class ButtonImage { Normal, Pressed, Hover, Disabled };
ButtonImage ChooseButtonImage(bool pushed, bool focused, bool disabled, bool hasPressed,
                              bool hasHover, bool hasDisabled);

class WindowButton {
 public:
  virtual int Id() const = 0;
  // The button's rectangle in the window's client coordinates; its size is its normal image's.
  virtual int X() const = 0;
  virtual int Y() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;

  virtual void Move(int x, int y) = 0;
  // Loads the four images by resource number (0: none) and takes the normal image's size.
  virtual void LoadImages(int normal, int hover, int pressed, int disabled) = 0;
  virtual void Enable(bool enable) = 0;
  virtual void Show(bool show) = 0;
  // Takes the keyboard focus, which shows the hover image; a disabled button does not.
  virtual void TakeFocus() = 0;
  // Has the button drawn again (its look may have changed with the window's state).
  virtual void Redraw() = 0;

  // Set when the button is skinned: true exactly when the button has no disabled image. Only
  // such a button is enabled and disabled by the mouse (CWindowCore::OnMouseMove).
  bool m_hoverTrackingAllowed = false;
  // 0 idle, 1 mouse over the button, 2 left button pressed on it.
  int m_mouseState = 0;

 protected:
  WindowButton() = default;
  ~WindowButton() = default;
};
