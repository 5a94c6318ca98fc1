// The Windows web view under wine, as the window uses it: a top-level window with a view,
// pages on nginx on the Linux side (tests/ui/web_view_test.sh starts it and names its access
// log), the browser's events and the view's windows. Wine has no HTML engine here (no Gecko):
// pages are requested but never shown, and every load ends in a navigation error, which the
// quiet-page tests rely on.
#include <windows.h>

#include <ole2.h>

#include <exdisp.h>
#include <exdispid.h>
#include <mshtmhst.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui/win32/html_ctrl.h"

namespace {

std::string Env(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

std::string Server() { return "http://127.0.0.1:" + Env("QUILLON_WEB_PORT"); }

// How many times nginx logged a GET of target (its access log holds "$request" lines).
size_t CountRequests(const std::string& target) {
  std::ifstream in(Env("QUILLON_WEB_LOG"));
  size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("GET " + target + " ", 0) == 0) ++n;
  }
  return n;
}

// Runs the thread's messages until done() or the deadline; done()'s value at the end.
template <typename Done>
bool PumpUntil(Done done, DWORD ms = 15000) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start >= ms) return done();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

const COLORREF kParentColour = RGB(200, 30, 30);

LRESULT CALLBACK ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_ERASEBKGND) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    HBRUSH brush = CreateSolidBrush(kParentColour);
    FillRect(reinterpret_cast<HDC>(wParam), &rc, brush);
    DeleteObject(brush);
    return 1;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// OLE for the whole run on the test thread, as the window's program has it for its whole life:
// a view's own initialisation then only counts up and down.
class OleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr))); }
  void TearDown() override { OleUninitialize(); }
};
const ::testing::Environment* const g_ole = ::testing::AddGlobalTestEnvironment(new OleEnvironment);

class WebView : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Env("QUILLON_WEB_PORT").empty()) << "run through web_view_test.sh";
    if (s_parent == nullptr) {
      WNDCLASSEXW wc = {};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = ParentProc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"QuillonWebViewTestParent";
      RegisterClassExW(&wc);
      s_parent = CreateWindowExW(0, wc.lpszClassName, L"web view test",
                                 WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 400, 300, nullptr,
                                 nullptr, wc.hInstance, nullptr);
    }
    m_parent = s_parent;
    ASSERT_NE(m_parent, nullptr);
    m_view = std::make_unique<CHtmlCtrl>(1038);
    ASSERT_TRUE(m_view->Create(m_parent, 20, 20, 228, 130));
    m_view->postCommand = [this](int id) { m_posted.push_back(id); };
    m_view->openInBrowser = [this](const std::string& a) { m_opened.push_back(a); };
  }
  void TearDown() override { m_view.reset(); }
  // One parent for the tests in turn: under Xvfb without a window manager, wine waits 2 s for
  // every top-level window it takes off the screen.
  static void TearDownTestSuite() {
    if (s_parent != nullptr) DestroyWindow(s_parent);
    s_parent = nullptr;
  }

  void WaitForRequest(const std::string& target, size_t count = 1) {
    ASSERT_TRUE(PumpUntil([&] { return CountRequests(target) >= count; })) << target;
  }

  // One of the view's host interfaces, reached as the browser reaches it: through its client
  // site. The caller releases it.
  template <typename T>
  T* Site(REFIID iid) {
    IOleObject* object = nullptr;
    if (FAILED(
            m_view->Browser()->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)))) {
      return nullptr;
    }
    IOleClientSite* site = nullptr;
    object->GetClientSite(&site);
    object->Release();
    T* out = nullptr;
    if (site != nullptr) {
      site->QueryInterface(iid, reinterpret_cast<void**>(&out));
      site->Release();
    }
    return out;
  }

  static HWND s_parent;
  HWND m_parent = nullptr;
  std::unique_ptr<CHtmlCtrl> m_view;
  std::vector<int> m_posted;
  std::vector<std::string> m_opened;
};

HWND WebView::s_parent = nullptr;

TEST_F(WebView, AddressesReachTheServerAsGiven) {
  // The picture view's address carries "??tt=" and the time: the browser must ask for it as
  // written, both question marks included.
  for (const char* target : {"/main.html", "/pic0.html??tt=1734000000", "/a%20b.html?x=1&y=2"}) {
    m_view->Navigate(Server() + target);
    WaitForRequest(target);
  }
}

TEST_F(WebView, AFailedLoadShowsTheQuietPageAndReloadAsksAgain) {
  m_view->Navigate(Server() + "/gone.html");
  WaitForRequest("/gone.html");
  ASSERT_TRUE(PumpUntil([&] { return m_view->LoadFailed(); }));
  EXPECT_TRUE(m_view->ShowsQuietPage());
  HWND browser = GetWindow(m_view->Window(), GW_CHILD);
  ASSERT_NE(browser, nullptr);
  EXPECT_FALSE(IsWindowVisible(browser));
  m_view->Reload();
  WaitForRequest("/gone.html", 2);
  // A new address forgets the failed one: an empty address asks for nothing, now or on Reload.
  ASSERT_TRUE(PumpUntil([&] { return m_view->LoadFailed(); }));
  m_view->Navigate("");
  EXPECT_FALSE(m_view->LoadFailed());
  EXPECT_TRUE(m_view->ShowsQuietPage());
  m_view->Reload();
  m_view->Reload();
  // Requests reach nginx in the order asked: once the marker is logged, anything the view
  // asked for before it would be logged too.
  m_view->Navigate(Server() + "/marker.html");
  WaitForRequest("/marker.html");
  EXPECT_EQ(CountRequests("/gone.html"), 2u);
}

TEST_F(WebView, ReloadRetriesTheLatestAddressOnly) {
  // Addresses replaced one after the other before the first load has failed: Reload asks for
  // the last one again, never for one the window has replaced.
  m_view->Navigate(Server() + "/replaced.html");
  m_view->Navigate("");
  m_view->Navigate(Server() + "/latest.html");
  WaitForRequest("/latest.html");
  ASSERT_TRUE(PumpUntil([&] { return m_view->LoadFailed(); }));
  m_view->Reload();
  WaitForRequest("/latest.html", 2);
  ASSERT_TRUE(PumpUntil([&] { return m_view->LoadFailed(); }));
  m_view->Reload();
  WaitForRequest("/latest.html", 3);
  EXPECT_LE(CountRequests("/replaced.html"), 1u);
}

TEST_F(WebView, AppLinksAreCancelledAndPostTheirCommands) {
  const AppCommandEntry table[] = {{"go", 7}, {"stop", 8}, {"GO", 9}, {nullptr, 0}};
  struct Case {
    bool withTable;
    const char* address;
    std::vector<int> posted;
  } cases[] = {
      {false, "app:go", {}},
      {true, "app:GO", {7, 9}},
      {true, "APP:stop", {8}},
      {true, "app:exit", {}},
  };
  for (const Case& c : cases) {
    m_view->SetCommandTable(c.withTable ? table : nullptr);
    m_posted.clear();
    m_view->Navigate(c.address);
    // An "app:" navigation the browser went ahead with would fail (there is no such scheme)
    // and leave the view waiting to retry it; a cancelled one leaves nothing.
    const std::string marker = "/after-" + std::string(c.address + 4) + ".html";
    m_view->Navigate(Server() + marker);
    WaitForRequest(marker);
    EXPECT_EQ(m_posted, c.posted) << c.address;
  }
}

// Fires one of the browser's events at the view's sink, as the browser does: the browser
// here cannot show a page, so no link or script of a page can ask for a new window itself.
// args are in the event's order; they are passed last first, as IDispatch::Invoke wants.
HRESULT FireEvent(IDispatch* sink, DISPID id, std::vector<VARIANT> args) {
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  return sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                      nullptr);
}

VARIANT Var(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}

TEST_F(WebView, NewWindowsGoToTheDefaultBrowser) {
  IDispatch* sink = Site<IDispatch>(DIID_DWebBrowserEvents2);
  ASSERT_NE(sink, nullptr);
  const AppCommandEntry table[] = {{"go", 7}, {nullptr, 0}};
  m_view->SetCommandTable(table);
  struct Case {
    const wchar_t* address;
    std::vector<std::string> opened;
    std::vector<int> posted;
  } cases[] = {
      {L"http://127.0.0.1:1/news.html?id=3", {"http://127.0.0.1:1/news.html?id=3"}, {}},
      {L"app:GO", {}, {7}},
      {L"", {}, {}},
  };
  for (const Case& c : cases) {
    m_opened.clear();
    m_posted.clear();
    // NewWindow3(ppDisp, Cancel, dwFlags, bstrUrlContext, bstrUrl)
    IDispatch* newBrowser = nullptr;
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT ppDisp = Var(VT_BYREF | VT_DISPATCH), cancelArg = Var(VT_BYREF | VT_BOOL);
    ppDisp.ppdispVal = &newBrowser;
    cancelArg.pboolVal = &cancel;
    VARIANT flags = Var(VT_I4), context = Var(VT_BSTR), url = Var(VT_BSTR);
    flags.lVal = 0;
    context.bstrVal = SysAllocString(L"http://127.0.0.1:1/index.html");
    url.bstrVal = SysAllocString(c.address);
    EXPECT_EQ(FireEvent(sink, DISPID_NEWWINDOW3, {ppDisp, cancelArg, flags, context, url}), S_OK);
    EXPECT_EQ(cancel, VARIANT_TRUE) << "a second browser window was let through";
    EXPECT_EQ(m_opened, c.opened);
    EXPECT_EQ(m_posted, c.posted);
    VariantClear(&context);
    VariantClear(&url);
  }
  // NewWindow2(ppDisp, Cancel) names no address: the window is refused all the same.
  IDispatch* newBrowser = nullptr;
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT ppDisp = Var(VT_BYREF | VT_DISPATCH), cancelArg = Var(VT_BYREF | VT_BOOL);
  ppDisp.ppdispVal = &newBrowser;
  cancelArg.pboolVal = &cancel;
  m_opened.clear();
  EXPECT_EQ(FireEvent(sink, DISPID_NEWWINDOW2, {ppDisp, cancelArg}), S_OK);
  EXPECT_EQ(cancel, VARIANT_TRUE);
  EXPECT_EQ(newBrowser, nullptr);
  EXPECT_TRUE(m_opened.empty());
  sink->Release();
}

TEST_F(WebView, TheHostAsksForNoBorderNoScrollBarsAndHidesTheMenu) {
  IDocHostUIHandler* host = Site<IDocHostUIHandler>(IID_IDocHostUIHandler);
  ASSERT_NE(host, nullptr);
  DOCHOSTUIINFO info = {};
  info.cbSize = sizeof info;
  ASSERT_EQ(host->GetHostInfo(&info), S_OK);
  EXPECT_EQ(info.dwFlags, static_cast<DWORD>(DOCHOSTUIFLAG_DIALOG | DOCHOSTUIFLAG_NO3DBORDER |
                                             DOCHOSTUIFLAG_SCROLL_NO | DOCHOSTUIFLAG_THEME));
  EXPECT_EQ(info.dwFlags, 0x4000Du);
  POINT pt = {10, 10};
  // S_FALSE lets the browser show its own menu; S_OK says the host has shown one (none).
  EXPECT_EQ(host->ShowContextMenu(CONTEXT_MENU_DEFAULT, &pt, nullptr, nullptr), S_FALSE);
  m_view->SetHideContextMenu(true);
  EXPECT_EQ(host->ShowContextMenu(CONTEXT_MENU_DEFAULT, &pt, nullptr, nullptr), S_OK);
  IDispatch* external = reinterpret_cast<IDispatch*>(1);
  host->GetExternal(&external);
  EXPECT_EQ(external, nullptr) << "pages reach nothing of the program";
  host->Release();
}

// The browser's own window, subclassed to see which messages reach it.
std::vector<UINT> g_seen;
WNDPROC g_browserProc = nullptr;
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CONTEXTMENU || (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) || msg == WM_APP) {
    g_seen.push_back(msg);
  }
  return CallWindowProcW(g_browserProc, hwnd, msg, wParam, lParam);
}

TEST_F(WebView, TheRightButtonNeverReachesAHidingView) {
  HWND browser = GetWindow(m_view->Window(), GW_CHILD);
  ASSERT_NE(browser, nullptr);
  g_browserProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(browser, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordingProc)));
  const UINT right[] = {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK, WM_CONTEXTMENU};
  // A second view beside it, as in the window, always with the other setting: each view's
  // own setting decides for the messages bound for it.
  CHtmlCtrl other(1039);
  ASSERT_TRUE(other.Create(m_parent, 20, 160, 228, 100));
  for (bool hide : {true, false}) {
    m_view->SetHideContextMenu(hide);
    other.SetHideContextMenu(!hide);
    g_seen.clear();
    for (UINT msg : right) PostMessageW(browser, msg, 0, MAKELPARAM(5, 5));
    PostMessageW(browser, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    PostMessageW(browser, WM_APP, 0, 0);  // everything posted before it has been dispatched
    ASSERT_TRUE(PumpUntil([] { return !g_seen.empty() && g_seen.back() == WM_APP; }));
    if (hide) {
      EXPECT_EQ(g_seen, (std::vector<UINT>{WM_LBUTTONDOWN, WM_APP}));
    } else {
      // Each arrives (the window's default handling may add context-menu requests of its own).
      for (UINT msg : right) {
        EXPECT_NE(std::find(g_seen.begin(), g_seen.end(), msg), g_seen.end()) << msg;
      }
      EXPECT_EQ(g_seen.back(), static_cast<UINT>(WM_APP));
    }
  }
  SetWindowLongPtrW(browser, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_browserProc));
}

TEST_F(WebView, TheBrowserFollowsTheViewsRectangle) {
  HWND browser = GetWindow(m_view->Window(), GW_CHILD);
  ASSERT_NE(browser, nullptr);
  m_view->Move(645, 170, 228, 130);
  m_view->Move(30, 40, 200, 100);
  PumpUntil([] { return false; }, 200);
  RECT view, inside;
  GetWindowRect(m_view->Window(), &view);
  MapWindowPoints(HWND_DESKTOP, m_parent, reinterpret_cast<POINT*>(&view), 2);
  EXPECT_EQ(view.left, 30);
  EXPECT_EQ(view.top, 40);
  EXPECT_EQ(view.right, 230);
  EXPECT_EQ(view.bottom, 140);
  // The control fills the view exactly: no frame of the host's around it.
  GetWindowRect(browser, &inside);
  MapWindowPoints(HWND_DESKTOP, m_parent, reinterpret_cast<POINT*>(&inside), 2);
  EXPECT_EQ(inside.left, 30);
  EXPECT_EQ(inside.top, 40);
  EXPECT_EQ(inside.right, 230);
  EXPECT_EQ(inside.bottom, 140);
  m_view->Show(false);
  EXPECT_FALSE(IsWindowVisible(m_view->Window()));
  m_view->Show(true);
  EXPECT_TRUE(IsWindowVisible(m_view->Window()));
}

TEST_F(WebView, TheControlIsLetGoWithTheView) {
  m_view->Navigate(Server() + "/main.html");
  WaitForRequest("/main.html");
  ASSERT_TRUE(PumpUntil([&] { return m_view->LoadFailed(); }));
  IWebBrowser2* browser = m_view->Browser();
  browser->AddRef();
  IOleClientSite* site = Site<IOleClientSite>(IID_IOleClientSite);
  ASSERT_NE(site, nullptr);
  m_view.reset();
  // Only the test's own references are left: the view released the control and its site,
  // and the control let go of the site.
  EXPECT_EQ(site->Release(), 0u);
  EXPECT_EQ(browser->Release(), 0u);
}

TEST_F(WebView, TheParentsEndTakesTheViewWithIt) {
  m_view->Navigate(Server() + "/main.html");
  WaitForRequest("/main.html");
  DestroyWindow(m_parent);
  s_parent = m_parent = nullptr;
  EXPECT_EQ(m_view->Window(), nullptr);
  EXPECT_EQ(m_view->Browser(), nullptr);
  m_view->Navigate(Server() + "/after.html");  // a view without a window does nothing
  m_view->Reload();
  m_view.reset();
}

TEST(WebViewThreads, AMultiThreadedApartmentCannotHostAView) {
  // The thread has its own parent window: a child window must belong to its parent's thread
  // for the view to be made at all.
  bool created = true;
  HWND window = reinterpret_cast<HWND>(1);
  std::thread thread([&] {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    {
      CHtmlCtrl view(1039);
      created = view.Create(parent, 0, 0, 50, 50);
      window = view.Window();
    }
    DestroyWindow(parent);
    CoUninitialize();
  });
  thread.join();
  EXPECT_FALSE(created);
  EXPECT_EQ(window, nullptr);
}

// Screenshots for the script to check pixel by pixel and for a person to look at: the view at
// (20, 20), 228 x 130, on the parent's red; first the quiet page after a failed load, then the
// browser's own window as it would show a page (white here, with no engine to draw one).
TEST_F(WebView, Screenshots) {
  const std::string dir = Env("QUILLON_SHOT_DIR");
  if (dir.empty()) GTEST_SKIP() << "no one takes the pictures";
  m_view->Navigate(Server() + "/pic0.html??tt=1");
  WaitForRequest("/pic0.html??tt=1");
  ASSERT_TRUE(PumpUntil([&] { return m_view->LoadFailed(); }));
  HWND browser = GetWindow(m_view->Window(), GW_CHILD);
  ASSERT_NE(browser, nullptr);
  for (int shot : {1, 2}) {
    if (shot == 2) ShowWindow(browser, SW_SHOW);
    RedrawWindow(m_parent, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    UpdateWindow(m_parent);
    PumpUntil([] { return false; }, 300);  // the X server draws what wine sent it
    const std::string n = std::to_string(shot);
    fclose(fopen((dir + "\\shot-ready-" + n).c_str(), "w"));
    EXPECT_TRUE(PumpUntil(
        [&] {
          return GetFileAttributesA((dir + "\\shot-taken-" + n).c_str()) != INVALID_FILE_ATTRIBUTES;
        },
        30000));
  }
}

}  // namespace
