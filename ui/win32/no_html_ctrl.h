// Stands in for CHtmlCtrl (ui/win32/html_ctrl.h) in a tree that does not hold the web views
// yet: the same shape, and no view at all. Create fails, so the three slots of the window
// stay empty; the build picks the real class as soon as html_ctrl_win32.cpp is there.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

class CHtmlCtrl {
 public:
  explicit CHtmlCtrl(int controlId) : m_id(controlId) {}
  CHtmlCtrl(const CHtmlCtrl&) = delete;
  CHtmlCtrl& operator=(const CHtmlCtrl&) = delete;

  bool Create(HWND, int, int, int, int) { return false; }
  void SetHideContextMenu(bool) {}
  void Navigate(const std::string&) {}
  void Reload() {}
  void Move(int, int, int, int) {}
  void Show(bool) {}
  HWND Window() const { return nullptr; }
  int Id() const { return m_id; }
  std::function<void(int id)> postCommand;
  std::function<void(const std::string& address)> openInBrowser;

 private:
  const int m_id;
};
