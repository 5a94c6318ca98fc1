#include "ui/gtk/my_button.h"

void DeliverEveryMotion(GtkWidget* widget, gpointer) {
  // GDK holds back the last motion event of a burst until a frame is drawn; where nothing else
  // asks for a frame it waits for the next event, and a hover look would follow the mouse one
  // step late. The moves are few and cheap to handle: each is delivered at once.
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window != nullptr) gdk_window_set_event_compression(window, FALSE);
}

CMyButton::~CMyButton() {
  if (m_widget != nullptr) {
    g_signal_handlers_disconnect_by_data(m_widget, this);
    g_object_unref(m_widget);
  }
}

void CMyButton::Create(GtkFixed* parent) {
  m_parent = parent;
  m_widget = gtk_drawing_area_new();
  g_object_ref_sink(m_widget);  // the button holds its widget as long as it lives
  gtk_widget_set_can_focus(m_widget, TRUE);
  gtk_widget_add_events(m_widget, GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK |
                                      GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                      GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK);
  g_signal_connect(m_widget, "draw", G_CALLBACK(OnDraw), this);
  g_signal_connect(m_widget, "motion-notify-event", G_CALLBACK(OnMotion), this);
  g_signal_connect(m_widget, "enter-notify-event", G_CALLBACK(OnEnter), this);
  g_signal_connect(m_widget, "realize", G_CALLBACK(DeliverEveryMotion), nullptr);
  g_signal_connect(m_widget, "button-press-event", G_CALLBACK(OnPress), this);
  g_signal_connect(m_widget, "button-release-event", G_CALLBACK(OnRelease), this);
  g_signal_connect(m_widget, "key-press-event", G_CALLBACK(OnKeyPress), this);
  g_signal_connect(m_widget, "key-release-event", G_CALLBACK(OnKeyRelease), this);
  gtk_fixed_put(parent, m_widget, 0, 0);
}

void CMyButton::LoadImages(int normal, int hover, int pressed, int disabled) {
  m_normal = CBitmap::Load(normal);
  m_hover = CBitmap::Load(hover);
  m_pressed = CBitmap::Load(pressed);
  m_disabled = CBitmap::Load(disabled);
  if (m_widget != nullptr) {
    gtk_widget_set_size_request(m_widget, m_normal.Width(), m_normal.Height());
    gtk_widget_queue_draw(m_widget);
  }
}

void CMyButton::Move(int x, int y) {
  m_x = x;
  m_y = y;
  if (m_widget != nullptr) gtk_fixed_move(m_parent, m_widget, x, y);
}

void CMyButton::Enable(bool enable) {
  if (m_enabled == enable) return;
  m_enabled = enable;
  if (m_widget == nullptr) return;
  gtk_widget_set_can_focus(m_widget, enable);
  if (!enable) {
    // A disabled window loses the keyboard focus and any press in progress.
    m_tracking = m_spaceDown = false;
    m_pushed = false;
    if (HasFocus()) {
      GtkWidget* top = gtk_widget_get_toplevel(m_widget);
      if (GTK_IS_WINDOW(top)) gtk_window_set_focus(GTK_WINDOW(top), nullptr);
    }
  }
  gtk_widget_queue_draw(m_widget);
}

void CMyButton::Show(bool show) {
  if (m_widget == nullptr) return;
  if (show) {
    gtk_widget_show(m_widget);
  } else {
    gtk_widget_hide(m_widget);
  }
}

void CMyButton::TakeFocus() {
  if (m_widget != nullptr && m_enabled) gtk_widget_grab_focus(m_widget);
}

void CMyButton::Redraw() {
  if (m_widget != nullptr) gtk_widget_queue_draw(m_widget);
}

// The window's focus widget, whether or not the window is the active one.
bool CMyButton::HasFocus() const { return m_widget != nullptr && gtk_widget_is_focus(m_widget); }

// The focus the player can see: keys reach the button only while its window is the active one,
// so an inactive window shows none (the window redraws when it becomes active or inactive).
bool CMyButton::ShowsFocus() const {
  if (!HasFocus()) return false;
  GtkWidget* top = gtk_widget_get_toplevel(m_widget);
  return !GTK_IS_WINDOW(top) || gtk_window_is_active(GTK_WINDOW(top));
}

ButtonImage CMyButton::Showing() const {
  return ChooseButtonImage(m_pushed, ShowsFocus(), !m_enabled, !m_pressed.IsEmpty(),
                           !m_hover.IsEmpty(), !m_disabled.IsEmpty());
}

gboolean CMyButton::OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
  auto* button = static_cast<CMyButton*>(self);
  switch (button->Showing()) {
    case ButtonImage::Pressed: button->m_pressed.Draw(cr, 0, 0); break;
    case ButtonImage::Hover: button->m_hover.Draw(cr, 0, 0); break;
    case ButtonImage::Disabled: button->m_disabled.Draw(cr, 0, 0); break;
    case ButtonImage::Normal: button->m_normal.Draw(cr, 0, 0); break;
  }
  return TRUE;
}

bool CMyButton::Inside(double x, double y) const {
  return x >= 0 && y >= 0 && x < Width() && y < Height();
}

void CMyButton::SetPushed(bool pushed) {
  if (m_pushed == pushed) return;
  m_pushed = pushed;
  gtk_widget_queue_draw(m_widget);
}

void CMyButton::Click() {
  if (onClick) onClick(m_id);
}

void CMyButton::OnMouseMove(double x, double y) {
  if (!m_enabled) {
    if (onDisabledMotion) onDisabledMotion(m_x + static_cast<int>(x), m_y + static_cast<int>(y));
    return;
  }
  TakeFocus();
  m_mouseState = 1;
  // While the left button is held (the pointer is grabbed), the button is pushed only with the
  // pointer over it.
  if (m_tracking) SetPushed(Inside(x, y));
}

gboolean CMyButton::OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self) {
  static_cast<CMyButton*>(self)->OnMouseMove(event->x, event->y);
  return TRUE;
}

// The pointer arriving over the button is a move over it too: GDK reports the step that crosses
// into the button as a crossing only.
gboolean CMyButton::OnEnter(GtkWidget*, GdkEventCrossing* event, gpointer self) {
  static_cast<CMyButton*>(self)->OnMouseMove(event->x, event->y);
  return TRUE;
}

gboolean CMyButton::OnPress(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* button = static_cast<CMyButton*>(self);
  // The second press of a double click arrives as a press of its own as well.
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return TRUE;
  if (!button->m_enabled) return TRUE;
  button->m_mouseState = 2;
  button->TakeFocus();
  button->m_tracking = true;
  button->SetPushed(true);
  return TRUE;
}

gboolean CMyButton::OnRelease(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* button = static_cast<CMyButton*>(self);
  if (event->button != GDK_BUTTON_PRIMARY) return TRUE;
  button->m_mouseState = 0;
  if (!button->m_tracking) return TRUE;
  button->m_tracking = false;
  const bool clicked = button->m_pushed && button->Inside(event->x, event->y);
  button->SetPushed(false);
  if (clicked && button->m_enabled) button->Click();
  return TRUE;
}

// Space pushes the focused button and clicks it when released, as for any push button.
gboolean CMyButton::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* button = static_cast<CMyButton*>(self);
  if (event->keyval != GDK_KEY_space || !button->m_enabled) return FALSE;
  button->m_spaceDown = true;
  button->SetPushed(true);
  return TRUE;
}

gboolean CMyButton::OnKeyRelease(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* button = static_cast<CMyButton*>(self);
  if (event->keyval != GDK_KEY_space || !button->m_spaceDown) return FALSE;
  button->m_spaceDown = false;
  button->SetPushed(false);
  if (button->m_enabled) button->Click();
  return TRUE;
}
