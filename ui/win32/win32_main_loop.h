// The window's main loop on Windows: the thread's message loop. Posts and timers go to a
// message-only window of the loop's own, so they run whatever window is up (the main window,
// a message box, the About box: each modal loop dispatches them). Message boxes are
// MessageBoxW, modal to the main window.
#pragma once

#include <windows.h>
// The main loop's MessageBox is ours: not windows.h's name for MessageBoxW.
#undef MessageBox

#include <functional>
#include <set>
#include <string>
#include <thread>

#include "launcher/view.h"
#include "ui/shared/post_queue.h"

class CWin32MainLoop : public MainLoop {
 public:
  // On the thread that runs the window.
  CWin32MainLoop();
  ~CWin32MainLoop() override;
  CWin32MainLoop(const CWin32MainLoop&) = delete;
  CWin32MainLoop& operator=(const CWin32MainLoop&) = delete;

  // Runs until Quit().
  void Run();
  // The window that owns message boxes; nullptr for none.
  void SetOwnerWindow(HWND owner) { m_owner = owner; }

  void Post(std::function<void()> task) override;
  void SetTimer(int id, uint32_t periodMs) override;
  void KillTimer(int id) override;
  void SetTimerHandler(std::function<void(int id)> handler) override;
  void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                  bool emptyCaption) override;
  void Quit() override;
  bool IsLoopThread() const override;

  bool HasQuit() const { return m_quitLoop; }

 private:
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  std::thread::id m_ownerThread;
  HWND m_hwnd = nullptr;  // message-only: posts and timers
  HWND m_owner = nullptr;

  CPostQueue m_posts;  // a wake-up is a message to m_hwnd

  bool m_quitLoop = false;  // loop thread only, from here on
  std::set<int> m_timers;
  std::function<void(int)> m_timerHandler;
};

// UTF-16 for the wide API: from GBK (undecodable bytes become '?') and from UTF-8.
std::wstring WideFromGbk(const std::string& gbk);
std::wstring WideFromUtf8(const std::string& utf8);
