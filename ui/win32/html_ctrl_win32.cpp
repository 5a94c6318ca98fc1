/*
 * Implements CHtmlCtrl on Win32. A private window class paints the quiet colour and sizes the
 * embedded browser to its client area. A list of live views, with a WH_GETMESSAGE hook installed
 * for the first view and removed after the last, routes messages for a view's windows:
 * right-button input is swallowed or keys go to the browser's accelerators. Create and
 * CreateBrowser set up OLE, the control and its CWebHost site; WM_DESTROY and Destroy call
 * ReleaseBrowser, which undoes that in reverse. The address and retry state changes with Navigate
 * and Reload from the owner and with the On* callbacks that CWebHost makes.
 */
#include "ui/win32/html_ctrl.h"

#include <ole2.h>

#include <exdisp.h>

#include <algorithm>
#include <vector>

#include "platform/trace.h"
#include "ui/win32/web_host_win32.h"
#include "ui/win32/web_text_win32.h"

// The skin's colour under the views (#10142e), as on Linux.
const COLORREF CHtmlCtrl::kQuietColour = RGB(0x10, 0x14, 0x2e);

namespace {

// The class is registered on the first Create; later calls find it through GetClassInfoExW and
// reuse it.
const wchar_t kViewClass[] = L"QuillonWebView";

// The live views of the window's thread, and the hook that gives them the messages bound for
// the browser's windows before they are dispatched: the browser's keyboard accelerators, and
// the right button swallowed where the view hides the context menu.
std::vector<CHtmlCtrl*>& LiveViews() {
  static std::vector<CHtmlCtrl*> s_views;
  return s_views;
}
// One hook is shared by every view and installed for the current thread only.
HHOOK g_messageHook = nullptr;

bool IsRightButtonOrMenu(UINT message) {
  return message == WM_CONTEXTMENU || message == WM_RBUTTONDOWN || message == WM_RBUTTONUP ||
         message == WM_RBUTTONDBLCLK;
}

}  // namespace

CHtmlCtrl::~CHtmlCtrl() { Destroy(); }

LRESULT CALLBACK CHtmlCtrl::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // lpCreateParams is the view passed to CreateWindowExW. Messages sent before WM_NCCREATE find no
  // view and go to DefWindowProcW.
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* view = reinterpret_cast<CHtmlCtrl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (view == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT fills it all
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      HBRUSH brush = CreateSolidBrush(kQuietColour);
      FillRect(dc, &ps.rcPaint, brush);
      DeleteObject(brush);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_SIZE:
      if (view->m_browser != nullptr) {
        // The browser fills the whole client area; LOWORD and HIWORD give the new width and
        // height.
        RECT rc = {0, 0, LOWORD(lParam), HIWORD(lParam)};
        IOleInPlaceObject* object = nullptr;
        if (SUCCEEDED(view->m_browser->QueryInterface(IID_IOleInPlaceObject,
                                                      reinterpret_cast<void**>(&object)))) {
          object->SetObjectRects(&rc, &rc);
          object->Release();
        }
      }
      return 0;
    case WM_DESTROY:
      // The browser goes first, while its windows (children of this one) still exist.
      view->ReleaseBrowser();
      return 0;
    case WM_NCDESTROY:
      // Clearing both tells later messages, the hook and Destroy that the window is gone.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      view->m_hwnd = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK CHtmlCtrl::MessageHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) {
    auto* msg = reinterpret_cast<MSG*>(lParam);
    // Only the first view whose window is the target or one of its ancestors handles the message.
    for (CHtmlCtrl* view : LiveViews()) {
      if (view->m_hwnd == nullptr) continue;
      if (msg->hwnd != view->m_hwnd && !IsChild(view->m_hwnd, msg->hwnd)) continue;
      if (view->m_hideContextMenu && IsRightButtonOrMenu(msg->message)) {
        // Neither the browser's menu nor the page's scripts see the right button: a page could
        // otherwise offer a menu of its own.
        msg->message = WM_NULL;
      } else if (wParam == PM_REMOVE && view->TranslateBrowserKey(*msg)) {
        msg->message = WM_NULL;
      }
      break;
    }
  }
  return CallNextHookEx(g_messageHook, code, wParam, lParam);
}

bool CHtmlCtrl::TranslateBrowserKey(MSG& msg) const {
  if (msg.message < WM_KEYFIRST || msg.message > WM_KEYLAST || m_browser == nullptr) return false;
  IOleInPlaceActiveObject* active = nullptr;
  if (FAILED(m_browser->QueryInterface(IID_IOleInPlaceActiveObject,
                                       reinterpret_cast<void**>(&active)))) {
    return false;
  }
  const bool taken = active->TranslateAccelerator(&msg) == S_OK;
  active->Release();
  return taken;
}

bool CHtmlCtrl::Create(HWND parent, int x, int y, int width, int height) {
  // A second Create on a view that already has a window fails.
  if (m_hwnd != nullptr) return false;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  if (!GetClassInfoExW(instance, kViewClass, &wc)) {
    wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WndProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kViewClass;
    if (RegisterClassExW(&wc) == 0) return false;
  }
  m_hwnd = CreateWindowExW(
      0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, x, y, width,
      height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(m_id)), instance, this);
  if (m_hwnd == nullptr) return false;
  // The hook is installed only when this is the first live view.
  if (LiveViews().empty()) {
    g_messageHook = SetWindowsHookExW(WH_GETMESSAGE, MessageHook, nullptr, GetCurrentThreadId());
  }
  LiveViews().push_back(this);
  if (!CreateBrowser()) {
    platform::Trace("web " + std::to_string(m_id) + ": no browser control");
    // Destroying the window sends WM_DESTROY, which releases whatever CreateBrowser made before it
    // failed.
    Destroy();
    return false;
  }
  return true;
}

bool CHtmlCtrl::CreateBrowser() {
  // Balanced in ReleaseBrowser. A thread already in the multi-threaded apartment cannot host
  // the control (RPC_E_CHANGED_MODE).
  if (FAILED(OleInitialize(nullptr))) return false;
  // With this flag set, OleUninitialize runs only when OleInitialize succeeded.
  m_oleInitialized = true;
  if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IWebBrowser2,
                              reinterpret_cast<void**>(&m_browser)))) {
    m_browser = nullptr;
    return false;
  }
  // m_host starts with the one reference this view holds. An early false return below leaves
  // m_host and m_browser for ReleaseBrowser to free.
  m_host = new CWebHost(this, m_hwnd);
  IOleObject* object = nullptr;
  HRESULT hr = m_browser->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object));
  if (FAILED(hr)) return false;
  RECT rc = {};
  GetClientRect(m_hwnd, &rc);
  hr = object->SetClientSite(static_cast<IOleClientSite*>(m_host));
  if (SUCCEEDED(hr)) {
    // In-place activation creates the browser's window as a child of the view, sized to its client
    // rectangle.
    hr = object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(m_host), 0,
                        m_hwnd, &rc);
  }
  object->Release();
  if (FAILED(hr) || !m_host->Advise(m_browser)) return false;
  // Script errors and security questions of the operator's pages never open dialog boxes over
  // the updater; what cannot be shown without asking is not shown.
  m_browser->put_Silent(VARIANT_TRUE);
  // The browser's window stays hidden until a navigation completes.
  ShowQuietPage(true);
  return true;
}

void CHtmlCtrl::ReleaseBrowser() {
  // The view leaves the hook first, then is detached from events, then the control is deactivated
  // and closed. OleUninitialize comes last, after every COM object is released. Each step checks
  // or clears its pointer or flag, so a second call (from WM_DESTROY and then Destroy) does
  // nothing.
  std::vector<CHtmlCtrl*>& views = LiveViews();
  auto it = std::find(views.begin(), views.end(), this);
  if (it != views.end()) {
    views.erase(it);
    if (views.empty() && g_messageHook != nullptr) {
      UnhookWindowsHookEx(g_messageHook);
      g_messageHook = nullptr;
    }
  }
  if (m_host != nullptr) m_host->Detach();  // no events reach this view any more
  if (m_browser != nullptr) {
    IOleObject* object = nullptr;
    if (SUCCEEDED(m_browser->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)))) {
      IOleInPlaceObject* inPlace = nullptr;
      if (SUCCEEDED(
              object->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)))) {
        inPlace->InPlaceDeactivate();
        inPlace->Release();
      }
      object->Close(OLECLOSE_NOSAVE);
      object->SetClientSite(nullptr);
      object->Release();
    }
    m_browser->Release();
    m_browser = nullptr;
  }
  if (m_host != nullptr) {
    m_host->Release();
    m_host = nullptr;
  }
  if (m_oleInitialized) {
    OleUninitialize();
    m_oleInitialized = false;
  }
}

void CHtmlCtrl::Destroy() {
  if (m_hwnd != nullptr) {
    // DestroyWindow runs WM_DESTROY and WM_NCDESTROY before returning, which release the browser
    // and clear m_hwnd.
    DestroyWindow(m_hwnd);  // WM_DESTROY releases the browser
  }
  ReleaseBrowser();
  m_hwnd = nullptr;
}

bool CHtmlCtrl::NavigateNow(const std::string& utf8) {
  VARIANT address;
  VariantInit(&address);
  address.vt = VT_BSTR;
  address.bstrVal = BstrFromUtf8(utf8);
  // When the address cannot be converted, the load counts as failed and the caller records it for
  // Reload.
  if (address.bstrVal == nullptr) return false;
  // Default flags, no target frame, no posted data, no extra headers.
  VARIANT none;
  VariantInit(&none);
  // Each empty VARIANT means the default flags, no target frame, no posted data and no extra
  // headers. VariantClear frees the BSTR.
  const HRESULT hr = m_browser->Navigate2(&address, &none, &none, &none, &none);
  VariantClear(&address);
  return SUCCEEDED(hr);
}

void CHtmlCtrl::Navigate(const std::string& utf8) {
  if (m_browser == nullptr) return;
  // A new address forgets any earlier failure.
  m_retryAddress.clear();
  m_currentAddress = utf8;
  m_loaded = false;
  ShowQuietPage(true);  // until the new page is there
  if (utf8.empty()) {
    platform::Trace("web " + std::to_string(m_id) + ": no address");
    // Stop halts any load in progress, and the quiet page stays shown.
    m_browser->Stop();
    return;
  }
  platform::Trace("web " + std::to_string(m_id) + ": navigate");
  // An immediate failure of Navigate2 is recorded the same way as a reported error, so Reload
  // tries again.
  if (!NavigateNow(utf8)) m_retryAddress = utf8;
}

void CHtmlCtrl::Reload() {
  if (m_browser == nullptr) return;
  if (!m_retryAddress.empty()) {
    // Cleared here and set again should this load fail too.
    const std::string address = std::move(m_retryAddress);
    m_retryAddress.clear();
    // This retry becomes current, so its own error is recognised by OnNavigateError.
    m_currentAddress = address;
    if (!NavigateNow(address)) m_retryAddress = address;
    return;
  }
  // With no failure pending and no document shown yet, Reload does nothing.
  if (m_loaded) m_browser->Refresh();
}

void CHtmlCtrl::Move(int x, int y, int width, int height) {
  if (m_hwnd != nullptr) MoveWindow(m_hwnd, x, y, width, height, TRUE);
}

void CHtmlCtrl::Show(bool show) {
  if (m_hwnd != nullptr) ShowWindow(m_hwnd, show ? SW_SHOW : SW_HIDE);
}

void CHtmlCtrl::RunAppCommand(const std::string& name) {
  if (m_commands == nullptr) return;
  // Every matching entry is posted; nothing is posted when postCommand is unset.
  for (int id : MatchAppCommands(m_commands, name)) {
    if (postCommand) postCommand(id);
  }
}

void CHtmlCtrl::ShowQuietPage(bool quiet) {
  m_quiet = quiet;
  // The browser's own window: the control's in-place window, a child of the view's.
  HWND browser = GetWindow(m_hwnd, GW_CHILD);
  if (browser != nullptr) ShowWindow(browser, quiet ? SW_HIDE : SW_SHOW);
  // Passing FALSE skips the erase; WM_PAINT fills the whole area with the quiet colour.
  InvalidateRect(m_hwnd, nullptr, FALSE);
}

bool CHtmlCtrl::OnBeforeNavigate(const std::string& address, bool topLevel) {
  std::string rest;
  if (!IsAppAddress(address, &rest)) {
    // Only top-level navigations become current, so an error on a page reached through a link is
    // recognised; frames leave it unchanged.
    if (topLevel) m_currentAddress = address;
    return false;
  }
  platform::Trace("web " + std::to_string(m_id) + ": cancelled " + address);
  RunAppCommand(rest);
  // Returning true cancels the load, so an app address never loads.
  return true;
}

void CHtmlCtrl::OnNewWindow(const std::string& address) {
  if (address.empty()) return;
  std::string rest;
  if (IsAppAddress(address, &rest)) {
    RunAppCommand(rest);
    return;
  }
  platform::Trace("web " + std::to_string(m_id) + ": new window to the browser");
  if (openInBrowser) openInBrowser(address);
}

void CHtmlCtrl::OnNavigateComplete() {
  m_loaded = true;
  ShowQuietPage(false);
}

void CHtmlCtrl::OnNavigateError(const std::string& address) {
  // After Navigate(A) and then Navigate(B), a late error for A is ignored and B remains the
  // current address.
  if (address != m_currentAddress) {
    platform::Trace("web " + std::to_string(m_id) + ": a replaced load failed");
    return;
  }
  platform::Trace("web " + std::to_string(m_id) + ": load failed");
  m_retryAddress = address;
  // Clearing m_loaded makes Reload take the retry path instead of Refresh.
  m_loaded = false;
  ShowQuietPage(true);
}
