// The main window's set-up, its input (mouse, keys, the system menu) and its commands.
// Painting, the shape, the fade-in, captions, bars and the splash are in
// main_window_paint_win32.cpp.
#include "ui/win32/main_window_win32.h"

#include <shellapi.h>
#include <windowsx.h>

#include <ctime>
#include <iterator>

#include "data/config_store.h"
#include "platform/encoding.h"
#include "platform/trace.h"
#include "ui/shared/link_address.h"

using namespace layout;

namespace {

constexpr wchar_t kClassName[] = L"QuillonMainWindow";

std::string ConfigText(const char* key) { return platform::GbkToUtf8Lossy(ConfigGetValue(key)); }

// Trace lines are GBK; the menu's and the boxes' texts are UTF-8.
void TraceUtf8(const std::string& utf8) {
  std::string gbk;
  platform::Trace(platform::Utf8ToGbk(utf8, &gbk) ? gbk : utf8);
}

// Appends an entry to the system menu; its text, marked "*" when checked and "(off)" when
// disabled, to shown.
void AppendEntry(HMENU menu, UINT id, const std::string& utf8, bool enabled, bool checked,
                 std::string* shown) {
  AppendMenuW(menu, MF_STRING | (enabled ? MF_ENABLED : MF_GRAYED), id, WideFromUtf8(utf8).c_str());
  *shown += " | " + utf8 + (checked ? " *" : "") + (enabled ? "" : " (off)");
}

}  // namespace

CMainWindow::CMainWindow(CWin32MainLoop& loop) : m_loop(loop) {}

CMainWindow::~CMainWindow() {
  if (m_hwnd == nullptr) return;
  RevokeTextDropTarget(m_hwnd, m_dropTarget);
  SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
  DestroyWindow(m_hwnd);
}

void CMainWindow::Hide() {
  if (m_hwnd != nullptr) ShowWindow(m_hwnd, SW_HIDE);
}

// The borderless window (no caption, border or system-menu button, but a system menu all the
// same) and its buttons, bound to their members by control id.
void CMainWindow::CreateControls() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  m_iconLarge =
      static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_QUILLON), IMAGE_ICON,
                                    GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  m_iconSmall = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_QUILLON), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON), 0));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &CMainWindow::WndProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hIcon = m_iconLarge;
  wc.hIconSm = m_iconSmall;
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);
  m_hwnd = CreateWindowExW(WS_EX_APPWINDOW, kClassName, L"",
                           WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, 0, 0,
                           kWindowWidth, kWindowHeight, nullptr, nullptr, instance, this);
  for (CMyButton* button : m_buttons.InCreationOrder()) {
    button->Create(m_hwnd);
  }
}

void CMainWindow::CreateWebViews() {
  // "图片0" carries the time, so its page is never taken from a cache.
  char picture0[64];
  snprintf(picture0, sizeof picture0, kPictureTimeFormat, static_cast<long long>(time(nullptr)));
  CHtmlCtrl* views[] = {&m_webMain, &m_webPic0, &m_webPic1};
  for (size_t i = 0; i < std::size(kWebPlaces); ++i) {
    const WebPlace& place = kWebPlaces[i];
    CHtmlCtrl* view = views[i];
    const std::string address = ConfigText(place.key) + (place.addTime ? picture0 : "");
    const bool created = view->Create(m_hwnd, place.x, place.y, place.width, place.height);
    platform::Trace("view: web view " + std::to_string(place.id) +
                    (created ? " created" : " not created"));
    view->SetHideContextMenu(true);
    view->postCommand = [this](int id) { m_loop.Post([this, id] { OnCommand(id); }); };
    view->openInBrowser = [this](const std::string& target) {
      OpenWebAddress(target, "web page's new window");
    };
    platform::Trace("view: web view " + std::to_string(place.id) + " navigates to " +
                    ConfigGetValue(place.key) + (place.addTime ? picture0 : ""));
    view->Navigate(address);
    view->Move(place.x, place.y, place.width, place.height);
  }
}

// "&About Quillon..." (string 101) after a separator in the system menu, when the string is
// there.
void CMainWindow::AddAboutEntry() {
  wchar_t text[128] = {};
  if (LoadStringW(GetModuleHandleW(nullptr), IDS_ABOUTBOX, text, 128) <= 0) return;
  HMENU menu = GetSystemMenu(m_hwnd, FALSE);
  if (menu == nullptr) return;
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, text);
  m_menuBaseCount = GetMenuItemCount(menu);
}

// The download's entries and the repair item after About, as the controller stands now: the
// limit choices as radio entries (with the current limit when it is none of them), pause or
// resume, and repair while the window is ready (not during an update or a launch).
void CMainWindow::RefreshMenuEntries() {
  HMENU menu = GetSystemMenu(m_hwnd, FALSE);
  if (menu == nullptr || m_menuBaseCount < 0) return;
  while (GetMenuItemCount(menu) > m_menuBaseCount) DeleteMenu(menu, m_menuBaseCount, MF_BYPOSITION);
  m_menuLimits.clear();
  std::string shown;
  const DownloadMenuActions& downloadMenu = m_core.commands.downloadMenu;
  if (downloadMenu.setLimit) {
    const int64_t current = downloadMenu.getLimit ? downloadMenu.getLimit() : 0;
    m_menuLimits = MenuRateLimits(current);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    UINT checked = 0;
    for (size_t k = 0; k < m_menuLimits.size(); ++k) {
      const UINT id = IDM_LIMIT_FIRST + static_cast<UINT>(16 * k);
      AppendEntry(menu, id, RateLimitLabel(m_menuLimits[k]), true, m_menuLimits[k] == current,
                  &shown);
      if (m_menuLimits[k] == current) checked = id;
    }
    CheckMenuRadioItem(menu, IDM_LIMIT_FIRST,
                       IDM_LIMIT_FIRST + static_cast<UINT>(16 * (m_menuLimits.size() - 1)), checked,
                       MF_BYCOMMAND);
  }
  if (downloadMenu.pause || downloadMenu.resume) {
    const PauseEntry entry = PauseEntryNow(downloadMenu);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendEntry(menu, IDM_PAUSE, entry.text, entry.enabled, false, &shown);
  }
  AppendEntry(menu, IDM_REPAIR, RepairMenuLabel('&'), m_core.RepairOffered(), false, &shown);
  TraceUtf8("view: system menu entries after About:" + shown);
}

// The download's and the repair's entries; false for any other command.
bool CMainWindow::OnMenuCommand(UINT id) {
  const DownloadMenuActions& downloadMenu = m_core.commands.downloadMenu;
  if (id >= IDM_LIMIT_FIRST && id < IDM_LIMIT_FIRST + 16 * m_menuLimits.size()) {
    const int64_t limit = m_menuLimits[(id - IDM_LIMIT_FIRST) / 16];
    platform::Trace("view: rate limit chosen: " + std::to_string(limit) + " B/s");
    if (downloadMenu.setLimit) downloadMenu.setLimit(limit);
    return true;
  }
  if (id == IDM_PAUSE) {
    // The entry as it stands now, as the menu showed it: the download may have ended since.
    const PauseEntry entry = PauseEntryNow(downloadMenu);
    if (!entry.enabled) return true;
    platform::Trace(entry.paused ? "view: download resumed" : "view: download paused");
    ChoosePauseEntry(downloadMenu, entry.paused);
    return true;
  }
  if (id == IDM_REPAIR) {
    // The menu was made while ready; the state may have moved on since.
    if (!m_core.CanStartCheck()) return true;
    platform::Trace("view: repair: check starts");
    m_core.StartCheck();
    return true;
  }
  return false;
}

void CMainWindow::RunStateChanged(RunState state, RunOutcome /*outcome*/) {
  m_core.RunStateChanged(state);
}

void CMainWindow::ShowMaintenanceReport(const MaintenanceReport& report) {
  // The boxes run a loop of their own: opened once the controller's call has returned.
  switch (m_core.BoxFor(report)) {
    case CWindowCore::ReportBox::kCheckResult:
      m_loop.Post([this, report] { AskRepair(report); });
      break;
    case CWindowCore::ReportBox::kRepairResult:
      m_loop.Post([this, report] { ShowRepairResult(report); });
      break;
    case CWindowCore::ReportBox::kNone:
      break;
  }
}

// What the check found; with damage, the question whether to repair (Yes the default).
void CMainWindow::AskRepair(const MaintenanceReport& report) {
  m_core.ReportBoxOpens();
  const std::string text = CheckResultText(report);
  TraceUtf8("view: repair box: " + text);
  const std::wstring title = WideFromUtf8(RepairBoxTitle());
  if (report.damaged.empty()) {
    MessageBoxW(m_hwnd, WideFromUtf8(text).c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
    platform::Trace("view: repair box answered");
    return;
  }
  const int answer = MessageBoxW(m_hwnd, WideFromUtf8(text).c_str(), title.c_str(),
                                 MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1);
  platform::Trace(std::string("view: repair box answered ") + (answer == IDYES ? "yes" : "no"));
  if (answer == IDYES) m_core.RepairChosen();
}

void CMainWindow::ShowRepairResult(const MaintenanceReport& report) {
  m_core.ReportBoxOpens();
  const std::string text = RepairResultText(report);
  TraceUtf8("view: repair result box: " + text);
  MessageBoxW(m_hwnd, WideFromUtf8(text).c_str(), WideFromUtf8(RepairBoxTitle()).c_str(),
              MB_OK | (report.failed.empty() ? MB_ICONINFORMATION : MB_ICONERROR));
  platform::Trace("view: repair result box answered");
}

void CMainWindow::SetUpWindow() {
  StartImageDecoder();
  CreateControls();
  CreateWebViews();
  // Nearly invisible at first; FadeInStep brings it up.
  SetLayer(kFadeStart, true);
  AddAboutEntry();
  SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_iconLarge));
  SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_iconSmall));
  if (!RegisterTextDropTarget(m_hwnd, &m_dropTarget)) {
    m_loop.MessageBox("Ole Register Drop Target Failed", "", MessageIcon::None, false);
  }

  m_dispBack.Load(0, 0, kBackImage);
  m_core.SkinButtons();

  m_barFile.Create(kFileBar);
  m_barTotal.Create(kTotalBar);
  m_barTotal.SetState(100, 100);
  m_barFile.SetState(100, 100);

  m_dispVersion.Load(kVersionX, kVersionY, 0);
  // The status texts (download speed, files to sort) are shown small, right of the start
  // button, as in the other front ends' windows.
  m_dispStatus.Load(kStatusX, kStatusY, 0);

  m_core.SkinStartButtonForUpdating();

  ApplyShape();
  ResizeAndCentre(m_dispBack.width, m_dispBack.height, true);
  SetWindowTextW(m_hwnd, WideFromUtf8(kWindowTitle).c_str());
  m_loop.SetOwnerWindow(m_hwnd);
  ShowWindow(m_hwnd, SW_SHOW);
  SetForegroundWindow(m_hwnd);
  m_buttons.official.TakeFocus();
  UpdateWindow(m_hwnd);
  platform::Trace("view: window shown");
}

// Every button of the window is one of ours.
CMyButton* CMainWindow::ButtonById(int id) {
  return static_cast<CMyButton*>(m_core.ButtonById(id));
}

void CMainWindow::OnCommand(int id) {
  platform::Trace("view: command " + std::to_string(id));
  m_core.OnCommand(id);
}

void CMainWindow::Minimise() { ShowWindow(m_hwnd, SW_MINIMIZE); }

// Web addresses only, through the shell's default handler, shown maximised; the result is not
// examined beyond a trace line.
void CMainWindow::OpenWebAddress(const std::string& utf8, const std::string& what) {
  const std::string address = LinkAddressToOpen(utf8);
  if (address.empty()) {
    platform::Trace("view: " + what + ": not a web address, not opened");
    return;
  }
  platform::Trace("view: " + what + ": opens " + address);
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(
      nullptr, L"open", WideFromUtf8(address).c_str(), nullptr, nullptr, SW_SHOWMAXIMIZED));
  if (result <= 32)
    platform::Trace("view: " + what + ": not opened (" + std::to_string(result) + ")");
}

void CMainWindow::MoveFocus(bool backwards) {
  const auto buttons = m_buttons.InCreationOrder();
  const int count = static_cast<int>(buttons.size());
  int at = -1;
  for (int k = 0; k < count; ++k) {
    if (buttons[k]->Window() != nullptr && buttons[k]->Window() == GetFocus()) at = k;
  }
  for (int step = 1; step <= count; ++step) {
    const int k = at < 0 ? (backwards ? count - step : step - 1)
                         : ((at + (backwards ? -step : step)) % count + count) % count;
    HWND next = buttons[k]->Window();
    if (next != nullptr && IsWindowEnabled(next) && IsWindowVisible(next)) {
      buttons[k]->TakeFocus();
      return;
    }
  }
}

void CMainWindow::OnSysCommand(WPARAM command, LPARAM lParam) {
  if ((command & 0xFFF0) == IDM_ABOUTBOX) {
    platform::Trace("view: about box opens");
    ShowAboutBox(m_hwnd);
    platform::Trace("view: about box closed");
    return;
  }
  if (OnMenuCommand(static_cast<UINT>(command & 0xFFF0))) return;
  DefWindowProcW(m_hwnd, WM_SYSCOMMAND, command, lParam);
}

// The right button on the window's surface opens the system menu too: the window has no
// title bar or system-menu button to open it from.
void CMainWindow::ShowSystemMenuAt(int screenX, int screenY) {
  HMENU menu = GetSystemMenu(m_hwnd, FALSE);
  if (menu == nullptr) return;
  RefreshMenuEntries();
  platform::Trace("view: system menu opens");
  // The menu takes the keys: its owner must be the foreground window.
  SetForegroundWindow(m_hwnd);
  const UINT chosen = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, screenX,
                     screenY, 0, m_hwnd, nullptr));
  platform::Trace("view: system menu closed (" + std::to_string(chosen) + ")");
  if (chosen != 0) PostMessageW(m_hwnd, WM_SYSCOMMAND, chosen, MAKELPARAM(screenX, screenY));
}

LRESULT CALLBACK CMainWindow::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    auto* self = static_cast<CMainWindow*>(create->lpCreateParams);
    self->m_hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<CMainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
  return self->OnMessage(msg, wParam, lParam);
}

LRESULT CMainWindow::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      // Enter and Escape (IDOK, IDCANCEL) are swallowed: the window never closes on them.
      if (wParam == IDOK || wParam == IDCANCEL) return 1;
      if (HIWORD(wParam) == BN_CLICKED) OnCommand(LOWORD(wParam));
      return 0;
    case WM_SYSCOMMAND:
      OnSysCommand(wParam, lParam);
      return 0;
    case WM_CLOSE:
      return 0;  // Alt+F4 and the task bar's close: the window stays, as for Escape
    case WM_MOUSEMOVE:
      m_core.OnMouseMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      break;
    case WM_RBUTTONUP: {
      POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      ClientToScreen(m_hwnd, &at);
      ShowSystemMenuAt(at.x, at.y);
      return 0;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      CMyButton* button = ButtonById(static_cast<int>(item->CtlID));
      if (button == nullptr) break;
      button->DrawItem(*item);
      return TRUE;
    }
    case WM_ERASEBKGND:
      return 1;  // the paint covers everything
    case WM_PAINT: {
      // A paint of the window shows the pages afresh; our own redraws do not.
      const bool reload = !m_ownRedrawPending;
      m_ownRedrawPending = false;
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(m_hwnd, &ps);
      Paint(dc);
      EndPaint(m_hwnd, &ps);
      if (reload) {
        // A hidden view (the splash hides them) has nothing to show afresh.
        for (CHtmlCtrl* view : {&m_webMain, &m_webPic0, &m_webPic1}) {
          if (view->Window() != nullptr && IsWindowVisible(view->Window())) view->Reload();
        }
      }
      return 0;
    }
    case WM_INITMENUPOPUP:
      // Alt+Space opens the system menu without ShowSystemMenuAt.
      if (HIWORD(lParam) != 0) RefreshMenuEntries();
      break;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<LRESULT>(m_iconLarge);
    case WM_ACTIVATE:
      platform::Trace(std::string("view: window ") +
                      (LOWORD(wParam) != WA_INACTIVE ? "active" : "inactive"));
      break;
    case WM_NEXTDLGCTL:
      MoveFocus(wParam != 0);
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_TAB) {
        MoveFocus((GetKeyState(VK_SHIFT) & 0x8000) != 0);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(m_hwnd, msg, wParam, lParam);
}
