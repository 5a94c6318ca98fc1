// CHtmlCtrl: a web view used as a plain child of the window, on the system's web browser
// control (IWebBrowser2) hosted through plain COM. No border, scroll bars or text selection,
// optionally no context menu nor right button for the page, and links whose address begins
// with "app:" never navigate; they run the view's command table instead (when it has one). A
// page that asks for a new window (a target=_blank link, window.open) gets none: the address
// goes to openInBrowser. An address that is unset or cannot be shown leaves a quiet page in the
// window's colours, and the next Reload tries the address again. The quiet page is the view's
// own window with the browser's hidden: it also shows while a new address loads, until the
// browser has navigated to it, so no blank white page flashes over the skin.
//
// The view lives on the window's thread, a single-threaded apartment: Create initialises OLE
// there (OleInitialize, balanced when the control is released) and fails on a thread that
// is in the multi-threaded apartment already. Every view of a process lives on that one
// thread; every callback (postCommand, openInBrowser) runs there, from within its message loop.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "ui/shared/app_command.h"

struct IWebBrowser2;
class CWebHost;

class CHtmlCtrl {
 public:
  explicit CHtmlCtrl(int controlId) : m_id(controlId) {}
  // Releases the browser control, then destroys the view's window.
  ~CHtmlCtrl();
  CHtmlCtrl(const CHtmlCtrl&) = delete;
  CHtmlCtrl& operator=(const CHtmlCtrl&) = delete;

  // Creates the view as a visible child window of parent (control id Id()), in the rectangle
  // given in the parent's client coordinates, with the browser control in place inside it.
  // False, with nothing left behind, when the window or the control cannot be made.
  bool Create(HWND parent, int x, int y, int width, int height);
  void SetHideContextMenu(bool hide) { m_hideContextMenu = hide; }
  // Loads a UTF-8 address; an empty one shows the quiet page.
  void Navigate(const std::string& utf8);
  // A plain refresh of the current document; after a failed load, the failed address again.
  void Reload();
  void Move(int x, int y, int width, int height);
  void Show(bool show);
  void SetCommandTable(const AppCommandEntry* table) { m_commands = table; }
  // Posts every command of the table whose name equals name (ignoring case) to the parent.
  void RunAppCommand(const std::string& name);

  // The view's own child window (nullptr before Create).
  HWND Window() const { return m_hwnd; }
  int Id() const { return m_id; }
  // How the view posts a command to its parent window (the parent installs it).
  std::function<void(int id)> postCommand;
  // Where an address the page wants in a new window goes (the parent installs it); without
  // it such addresses are dropped.
  std::function<void(const std::string& address)> openInBrowser;
  // The quiet page: the background colour of the skin under the views, nothing else.
  static const COLORREF kQuietColour;

  // For tests and the window's diagnostics: the browser control (not add-ref'ed; nullptr
  // before Create and after the view's window is gone), whether the quiet page is what the
  // view shows now, and whether a failed load waits for the next Reload.
  IWebBrowser2* Browser() const { return m_browser; }
  bool ShowsQuietPage() const { return m_quiet; }
  bool LoadFailed() const { return !m_retryAddress.empty(); }

 private:
  friend class CWebHost;
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  // Sees every message of the thread before it is dispatched (WH_GETMESSAGE).
  static LRESULT CALLBACK MessageHook(int code, WPARAM wParam, LPARAM lParam);
  // Hands a key message to the browser's accelerators; true when the browser took it.
  bool TranslateBrowserKey(MSG& msg) const;
  bool CreateBrowser();
  // Stops the events, takes the control out of place and lets it go; the window stays.
  void ReleaseBrowser();
  // What the browser reports, on the window's thread (CWebHost calls them).
  // true: cancel it. topLevel: the view's own page, not a frame inside it.
  bool OnBeforeNavigate(const std::string& address, bool topLevel);
  void OnNewWindow(const std::string& address);
  void OnNavigateComplete();
  void OnNavigateError(const std::string& address);
  bool NavigateNow(const std::string& utf8);
  void ShowQuietPage(bool quiet);
  void Destroy();

  const int m_id;
  HWND m_hwnd = nullptr;
  CWebHost* m_host = nullptr;         // the control's site; one reference held here
  IWebBrowser2* m_browser = nullptr;  // one reference held here
  bool m_oleInitialized = false;
  bool m_hideContextMenu = false;
  bool m_quiet = true;    // the browser's window is hidden and the quiet colour shows
  bool m_loaded = false;  // a document was shown since the last Navigate
  // The page the view is loading or shows: the last address given to Navigate or that the
  // page itself went on to. Only its own failure counts; a replaced load may fail later.
  std::string m_currentAddress;
  std::string m_retryAddress;  // the address whose load failed, until it is loaded again
  const AppCommandEntry* m_commands = nullptr;
};
