/*
 * Win32 side of the image button: Create makes an owner-drawn child BUTTON and subclasses it, so
 * SubclassProc sees mouse, erase and Tab messages before the stock procedure does. The parent
 * passes its WM_DRAWITEM to DrawItem, which paints one of four bitmaps chosen from the item state.
 * Before Create, Move only records the position and the other calls do nothing.
 */
#include "ui/win32/my_button_win32.h"

#include <string>

#include "platform/trace.h"

void CMyButton::Create(HWND parent) {
  // Made 1 by 1; the control id goes in the menu slot so the parent's WM_COMMAND and WM_DRAWITEM
  // carry it.
  m_hwnd = CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, 0,
                           0, 1, 1, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(m_id)),
                           GetModuleHandleW(nullptr), nullptr);
  // The object pointer is stored before the window procedure is swapped, because SubclassProc
  // reads it with no null check from its first message on.
  SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  m_baseProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
      m_hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CMyButton::SubclassProc)));
}

void CMyButton::LoadImages(int normal, int hover, int pressed, int disabled) {
  m_normal = CBitmap::Load(normal);
  m_hover = CBitmap::Load(hover);
  m_pressed = CBitmap::Load(pressed);
  m_disabled = CBitmap::Load(disabled);
  if (m_hwnd == nullptr) return;
  // Resized to the normal image with the top-left corner kept by SWP_NOMOVE; the invalidate
  // repaints with the new images.
  SetWindowPos(m_hwnd, nullptr, 0, 0, Width(), Height(),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(m_hwnd, nullptr, FALSE);
}

void CMyButton::Move(int x, int y) {
  m_x = x;
  m_y = y;
  if (m_hwnd != nullptr) {
    SetWindowPos(m_hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void CMyButton::Enable(bool enable) {
  // A window that is disabled loses the keyboard focus, and with it the hover look.
  if (m_hwnd != nullptr) EnableWindow(m_hwnd, enable ? TRUE : FALSE);
}

void CMyButton::Show(bool show) {
  if (m_hwnd != nullptr) ShowWindow(m_hwnd, show ? SW_SHOW : SW_HIDE);
}

void CMyButton::Redraw() {
  if (m_hwnd != nullptr) InvalidateRect(m_hwnd, nullptr, FALSE);
}

void CMyButton::TakeFocus() {
  // A missing or disabled window, or one already focused, returns early, so repeated mouse moves
  // neither retrace nor refocus.
  if (m_hwnd == nullptr || !IsWindowEnabled(m_hwnd) || GetFocus() == m_hwnd) return;
  // A button held down holds the mouse until it is released; taking the focus from it would
  // cancel the press and lose the player's click (the update can end right then).
  const HWND held = GetCapture();
  if (held != nullptr && held != m_hwnd) {
    platform::Trace("view: button " + std::to_string(m_id) + " leaves the focus to a pressed one");
    return;
  }
  SetFocus(m_hwnd);
  platform::Trace("view: button " + std::to_string(m_id) +
                  (GetFocus() == m_hwnd ? " has the focus" : " could not take the focus"));
}

void CMyButton::DrawItem(const DRAWITEMSTRUCT& item) const {
  // The draw item state plus which optional images are non-empty, so the choice can take missing
  // images into account.
  const ButtonImage shown =
      ChooseButtonImage((item.itemState & ODS_SELECTED) != 0, (item.itemState & ODS_FOCUS) != 0,
                        (item.itemState & ODS_DISABLED) != 0, !m_pressed.IsEmpty(),
                        !m_hover.IsEmpty(), !m_disabled.IsEmpty());
  switch (shown) {
    case ButtonImage::Pressed:
      m_pressed.Draw(item.hDC, 0, 0);
      break;
    case ButtonImage::Hover:
      m_hover.Draw(item.hDC, 0, 0);
      break;
    case ButtonImage::Disabled:
      m_disabled.Draw(item.hDC, 0, 0);
      break;
    case ButtonImage::Normal:
      m_normal.Draw(item.hDC, 0, 0);
      break;
  }
  static const char* const kNames[] = {"normal", "pressed", "hover", "disabled"};
  platform::Trace("view: button " + std::to_string(m_id) + " shows " +
                  kNames[static_cast<int>(shown)]);
}

LRESULT CALLBACK CMyButton::SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* button = reinterpret_cast<CMyButton*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    // Focus follows the mouse, and a focused button shows its hover image.
    case WM_MOUSEMOVE:
      button->TakeFocus();
      button->m_mouseState = 1;
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      button->m_mouseState = 2;
      break;
    case WM_LBUTTONUP:
      button->m_mouseState = 0;
      break;
    case WM_ERASEBKGND:
      return 1;  // the image covers the whole button
    case WM_KEYDOWN:
      // The window is no dialog: Tab is passed on for the window to move the focus.
      if (wParam == VK_TAB) {
        // wParam 1 asks the parent for the previous control and 0 for the next; the high bit of
        // GetKeyState means Shift is down.
        SendMessageW(GetParent(hwnd), WM_NEXTDLGCTL, (GetKeyState(VK_SHIFT) & 0x8000) ? 1 : 0, 0);
        return 0;
      }
      break;
    default:
      break;
  }
  // Mouse messages, once noted, and all others reach the stock button procedure, which still
  // handles the press and the click.
  return CallWindowProcW(button->m_baseProc, hwnd, msg, wParam, lParam);
}
