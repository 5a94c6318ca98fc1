#include "ui/win32/win32_main_loop.h"

#include "platform/encoding.h"
#include "platform/trace.h"
#include "ui/shared/window_layout.h"

namespace {

constexpr UINT kWakeMessage = WM_APP + 1;
constexpr wchar_t kClassName[] = L"QuillonLoop";

}  // namespace

std::wstring WideFromUtf8(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// Through UTF-8, so a byte that is not GBK shows as '?' the same way on every system.
std::wstring WideFromGbk(const std::string& gbk) {
  return WideFromUtf8(platform::GbkToUtf8Lossy(gbk));
}

CWin32MainLoop::CWin32MainLoop() : m_ownerThread(std::this_thread::get_id()) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &CWin32MainLoop::WndProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClassName;
  RegisterClassW(&wc);  // a second loop of the process finds it registered already
  m_hwnd = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                           nullptr);
  SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

CWin32MainLoop::~CWin32MainLoop() {
  m_posts.Close();  // a wake-up still on its way goes with the window
  for (int id : m_timers) ::KillTimer(m_hwnd, static_cast<UINT_PTR>(id));
  m_timers.clear();
  SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
  DestroyWindow(m_hwnd);
}

bool CWin32MainLoop::IsLoopThread() const { return std::this_thread::get_id() == m_ownerThread; }

void CWin32MainLoop::Run() {
  MSG msg;
  while (!m_quitLoop && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void CWin32MainLoop::Post(std::function<void()> task) {
  m_posts.Post(std::move(task), [this] { PostMessageW(m_hwnd, kWakeMessage, 0, 0); });
}

LRESULT CALLBACK CWin32MainLoop::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* loop = reinterpret_cast<CWin32MainLoop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (loop == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
  if (msg == kWakeMessage) {
    loop->m_posts.RunPosts();
    return 0;
  }
  if (msg == WM_TIMER) {
    const int id = static_cast<int>(wParam);
    if (loop->m_timers.count(id) != 0 && loop->m_timerHandler) loop->m_timerHandler(id);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void CWin32MainLoop::SetTimer(int id, uint32_t periodMs) {
  if (m_quitLoop) return;
  // The same id replaces the earlier timer, its period starting again.
  ::SetTimer(m_hwnd, static_cast<UINT_PTR>(id), periodMs, nullptr);
  m_timers.insert(id);
}

void CWin32MainLoop::KillTimer(int id) {
  if (m_timers.erase(id) == 0) return;
  ::KillTimer(m_hwnd, static_cast<UINT_PTR>(id));
}

void CWin32MainLoop::SetTimerHandler(std::function<void(int id)> handler) {
  m_timerHandler = std::move(handler);
}

void CWin32MainLoop::MessageBox(const std::string& text, const std::string& caption,
                                MessageIcon icon, bool emptyCaption) {
  if (m_quitLoop) return;
  // A box with a deliberately empty caption also has no owner window.
  HWND owner = emptyCaption ? nullptr : m_owner;
  const std::wstring title = !caption.empty() ? WideFromGbk(caption)
                             : emptyCaption   ? std::wstring()
                                              : WideFromUtf8(layout::kAppCaption);
  UINT flags = MB_OK | MB_SETFOREGROUND;
  if (icon == MessageIcon::Error) flags |= MB_ICONERROR;
  if (owner == nullptr) flags |= MB_TASKMODAL;
  platform::Trace("view: message box [" + caption + "] " + text);
  // MessageBoxW runs a modal loop of its own: timers and posts go on while it is open.
  ::MessageBoxW(owner, WideFromGbk(text).c_str(), title.c_str(), flags);
  platform::Trace("view: message box answered");
}

void CWin32MainLoop::Quit() {
  m_posts.Close();
  if (m_quitLoop) return;
  m_quitLoop = true;
  for (int id : m_timers) ::KillTimer(m_hwnd, static_cast<UINT_PTR>(id));
  m_timers.clear();
  // Ends the thread's loop; a message box still open ends on it first and passes it on.
  PostQuitMessage(0);
}
