// CMyButton: an image button with no text, frame or focus rectangle of its own. It shows its
// hover image while it is the window's focus widget, takes the focus when the mouse moves over
// it, and is pushed while the left button is held on it. Mouse moves over a disabled button go
// to the main window (onDisabledMotion), whose core may enable it again (window_core.h).
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "ui/gtk/bitmap.h"
#include "ui/shared/window_button.h"

// Realize handler: the widget's window gets every pointer move at once (no compression).
void DeliverEveryMotion(GtkWidget* widget, gpointer unused);

class CMyButton final : public WindowButton {
 public:
  explicit CMyButton(int controlId) : m_id(controlId) {}
  ~CMyButton();
  CMyButton(const CMyButton&) = delete;
  CMyButton& operator=(const CMyButton&) = delete;

  // Creates the button's widget on the window's fixed container at (0, 0).
  void Create(GtkFixed* parent);
  GtkWidget* Widget() const { return m_widget; }
  int Id() const override { return m_id; }

  // Replaces the four images (an empty one where none is given) and takes the size of the
  // normal image.
  void LoadImages(int normal, int hover, int pressed, int disabled) override;
  bool HasDisabledImage() const { return !m_disabled.IsEmpty(); }
  void Move(int x, int y) override;
  void Enable(bool enable) override;
  bool IsEnabled() const { return m_enabled; }
  void Show(bool show) override;
  void TakeFocus() override;
  void Redraw() override;
  bool HasFocus() const;
  bool ShowsFocus() const;
  ButtonImage Showing() const;

  int X() const override { return m_x; }
  int Y() const override { return m_y; }
  int Width() const override { return m_normal.Width(); }
  int Height() const override { return m_normal.Height(); }

  // A click: the button's control id goes to the window as a command.
  std::function<void(int id)> onClick;
  // A mouse move over the button while it is disabled, in the window's coordinates.
  std::function<void(int x, int y)> onDisabledMotion;

 private:
  static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static gboolean OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer self);
  static gboolean OnEnter(GtkWidget* widget, GdkEventCrossing* event, gpointer self);
  static gboolean OnPress(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean OnRelease(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static gboolean OnKeyRelease(GtkWidget* widget, GdkEventKey* event, gpointer self);
  void OnMouseMove(double x, double y);
  bool Inside(double x, double y) const;
  void SetPushed(bool pushed);
  void Click();

  const int m_id;
  GtkWidget* m_widget = nullptr;
  GtkFixed* m_parent = nullptr;
  CBitmap m_normal, m_hover, m_pressed, m_disabled;
  int m_x = 0, m_y = 0;
  bool m_enabled = true;
  bool m_tracking = false;  // the left button went down on the button and is still held
  bool m_spaceDown = false;
  bool m_pushed = false;
};
