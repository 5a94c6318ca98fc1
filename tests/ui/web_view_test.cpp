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

#include <fstream>
#include <memory>
#include <string>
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

class WebView : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Env("QUILLON_WEB_PORT").empty()) << "run through web_view_test.sh";
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ParentProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QuillonWebViewTestParent";
    RegisterClassExW(&wc);
    m_parent = CreateWindowExW(0, wc.lpszClassName, L"web view test",
                               WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 400, 300, nullptr,
                               nullptr, wc.hInstance, nullptr);
    ASSERT_NE(m_parent, nullptr);
    m_view = std::make_unique<CHtmlCtrl>(1038);
    ASSERT_TRUE(m_view->Create(m_parent, 20, 20, 228, 130));
    m_view->postCommand = [this](int id) { m_posted.push_back(id); };
    m_view->openInBrowser = [this](const std::string& a) { m_opened.push_back(a); };
  }
  void TearDown() override {
    m_view.reset();
    if (m_parent != nullptr) DestroyWindow(m_parent);
    OleUninitialize();
  }

  void WaitForRequest(const std::string& target, size_t count = 1) {
    ASSERT_TRUE(PumpUntil([&] { return CountRequests(target) >= count; })) << target;
  }

  // One of the view's host interfaces, reached as the browser reaches it: through its client
  // site. The caller releases it.
  template <typename T>
  T* Site(REFIID iid) {
    IOleObject* object = nullptr;
    if (FAILED(m_view->Browser()->QueryInterface(IID_IOleObject,
                                                 reinterpret_cast<void**>(&object)))) {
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

  HWND m_parent = nullptr;
  std::unique_ptr<CHtmlCtrl> m_view;
  std::vector<int> m_posted;
  std::vector<std::string> m_opened;
};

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

}  // namespace
