// CMainWindow: the visible half of the main window on Windows, the View the controller drives.
// A borderless popup shaped by its background (pure green is cut away, for sight and for the
// mouse) that fades in as a layered window, with nine image buttons, three web views, two
// image bars, the version and status captions, and the Loading splash it turns into when the
// game starts. Where everything sits comes from ui/shared/window_layout.h.
//
// Threads: everything here runs on the window's thread; the controller calls the view
// operations on its loop's thread, which is this one.
#pragma once

#include <windows.h>
// The main loop's MessageBox is ours: not windows.h's name for MessageBoxW.
#undef MessageBox

#include <functional>
#include <string>
#include <vector>

#include "launcher/view.h"
#include "ui/shared/maintenance_menu.h"
#include "ui/shared/window_core.h"
#include "ui/shared/window_layout.h"
#include "ui/win32/html_ctrl.h"
#include "ui/win32/my_button_win32.h"
#include "ui/win32/win32_main_loop.h"
#include "ui/win32/win_bitmap.h"

// CDispBmp: an optional image, a position and one line of GBK text that the owner window draws
// on its own surface (it is not a child window).
struct CDispBmp {
  CBitmap image;
  bool hasOwner = false;
  int x = 0, y = 0, width = 0, height = 0;
  std::string text;
  // Drops the image; takes the position; with a non-zero id loads the image and its size.
  void Load(int atX, int atY, int imageId);
  void SetText(const std::string& gbk, bool replace) { text = replace ? gbk : text + gbk; }
  // The image at (destX, destY), or at the display's own position when both are 0, then the
  // text at the display's own position plus the style's offset.
  void Paint(HDC dc, int destX, int destY, const layout::CaptionStyle& style) const;
};

// CBmpProgress: an image bar drawn on the window's surface.
struct CBmpProgress {
  CBitmap fill, empty;
  int x = 0, y = 0, filled = 0;
  void Create(const layout::BarPlace& place);
  // Columns of the fill image shown: length x position / maximum in double precision,
  // truncated; none for a bar with no range or a negative position.
  void SetState(int position, int maximum);
  void Draw(HDC dc) const;
};

class CMainWindow : public View, private WindowHost {
 public:
  explicit CMainWindow(CWin32MainLoop& loop);
  ~CMainWindow() override;
  CMainWindow(const CMainWindow&) = delete;
  CMainWindow& operator=(const CMainWindow&) = delete;

  // What the buttons and the system menu ask of the controller.
  WindowCommands& Commands() { return m_core.commands; }

  HWND Window() const { return m_hwnd; }
  // Takes the window off the screen at once (the process is ending).
  void Hide();

  // ---- View
  void SetUpWindow() override;
  bool FadeInStep() override;
  void SetVersionCaption(const std::string& text) override;
  void SetStatusText(const std::string& text) override;
  void AppendStatusText(const std::string& text) override;
  void EnableStartButton(StartButtonSkin skin) override;
  void ShowLaunchSplash() override;
  void LoadingStep() override;
  void DrawBar(BarId bar, int position, int maximum) override;
  void RunStateChanged(RunState state, RunOutcome outcome) override;
  void ShowMaintenanceReport(const MaintenanceReport& report) override;

 private:
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  void CreateWebViews();
  void AddAboutEntry();
  void RefreshMenuEntries();
  bool OnMenuCommand(UINT id);
  void AskRepair(const MaintenanceReport& report);
  void ShowRepairResult(const MaintenanceReport& report);
  void OnCommand(int id);
  void OnSysCommand(WPARAM command, LPARAM lParam);
  void ShowSystemMenuAt(int screenX, int screenY);
  // ---- WindowHost
  void Minimise() override;
  // Through the shell's default handler.
  void OpenWebAddress(const std::string& utf8, const std::string& what) override;
  void SetLayer(int opacity, bool alphaActive);
  void ApplyShape();
  void ResizeAndCentre(int width, int height, bool fullScreenArea);
  void Paint(HDC dc);
  void RedrawNow(const RECT& area);
  CMyButton* ButtonById(int id);
  // Tab and Shift+Tab: the focus goes to the next (previous) enabled, shown button in the order
  // the buttons were made, round the end.
  void MoveFocus(bool backwards);

  CWin32MainLoop& m_loop;
  HWND m_hwnd = nullptr;
  void* m_dropTarget = nullptr;  // the registered IDropTarget, released with the window

  CDispBmp m_dispBack;
  CDispBmp m_dispVersion;
  CDispBmp m_dispStatus;
  CHtmlCtrl m_webMain{layout::IDC_WEB_MAIN};
  CHtmlCtrl m_webPic0{layout::IDC_WEB_PIC0};
  CHtmlCtrl m_webPic1{layout::IDC_WEB_PIC1};
  WindowButtons<CMyButton> m_buttons;
  CBmpProgress m_barFile;
  CBmpProgress m_barTotal;
  CWindowCore m_core{*this, m_buttons.All()};
  HICON m_iconLarge = nullptr;
  HICON m_iconSmall = nullptr;

  // The background's text was last drawn by a Loading step (large, white, at (220, 20)); a
  // paint of the window draws it so again.
  bool m_loadingLook = false;
  // Only our own redraws (bars, status, Loading steps) are waiting for the next paint: it does
  // not reload the web pages.
  bool m_ownRedrawPending = false;

  // The system menu's own entries up to About; ours follow and are made anew at each opening.
  int m_menuBaseCount = -1;
  // The limits the menu shows, in order (the choices, then a configured one that is none of
  // them); the entry of limit k has the id IDM_LIMIT_FIRST + 16 k.
  std::vector<int64_t> m_menuLimits;
};

// Resource ids of the program (the .rc the build makes).
inline constexpr int IDI_QUILLON = 128;
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDC_ABOUT_TEXT = 1020;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr UINT IDM_ABOUTBOX = 0x0010;
// The system menu's download and repair entries. System command ids: multiples of 16 below
// 0xF000 (the system keeps the low four bits).
inline constexpr UINT IDM_LIMIT_FIRST = 0x0100;  // up to 16 limits
inline constexpr UINT IDM_PAUSE = 0x0200;
inline constexpr UINT IDM_REPAIR = 0x0210;

// The About box, modal to parent.
void ShowAboutBox(HWND parent);
// Registers the window as a drop target for plain text; false when registration failed.
bool RegisterTextDropTarget(HWND window, void** target);
void RevokeTextDropTarget(HWND window, void* target);
