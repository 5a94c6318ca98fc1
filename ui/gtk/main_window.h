// CMainWindow: the visible half of the main window, the View the controller drives. A
// borderless window shaped by its background (pure green is cut away, for sight and for the
// mouse), with nine image buttons, three web views, two image bars, the version and status
// captions, and the Loading splash it turns into when the game starts.
//
// Threads: everything here runs on the GTK thread; the controller calls the view operations on
// its loop's thread, which is this one.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/view.h"
#include "ui/gtk/bmp_progress.h"
#include "ui/gtk/disp_bmp.h"
#include "ui/gtk/download_menu.h"
#include "ui/gtk/gtk_main_loop.h"
#include "ui/gtk/html_ctrl.h"
#include "ui/gtk/my_button.h"
#include "ui/shared/window_core.h"
#include "ui/shared/window_layout.h"

// Where everything sits, the control ids and the images: ui/shared/window_layout.h.

class CMainWindow : public View, private WindowHost {
 public:
  explicit CMainWindow(CGtkMainLoop& loop);
  ~CMainWindow() override;
  CMainWindow(const CMainWindow&) = delete;
  CMainWindow& operator=(const CMainWindow&) = delete;

  // What the buttons and the right-click menu ask of the controller.
  WindowCommands& Commands() { return m_core.commands; }

  GtkWindow* Window() const { return GTK_WINDOW(m_window); }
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
  void CreateWidgets();
  void CreateWebViews();
  // ---- WindowHost
  void Minimise() override;
  // With the desktop's default handler.
  void OpenWebAddress(const std::string& value, const std::string& what) override;
  void SetWindowSize(int width, int height);
  void CentreOnWorkArea(int width, int height);
  void ApplyShape();
  void Paint(cairo_t* cr);
  void InvalidateWindow();
  void ShowSystemMenu(GdkEvent* event);

  static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static gboolean OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer self);
  static gboolean OnEnter(GtkWidget* widget, GdkEventCrossing* event, gpointer self);
  static gboolean OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static gboolean OnDelete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void OnRealize(GtkWidget* widget, gpointer self);
  static void OnSetFocus(GtkWindow* window, GtkWidget* focus, gpointer self);
  static GdkFilterReturn OnNativeEvent(GdkXEvent* xevent, GdkEvent* event, gpointer self);

  CGtkMainLoop& m_loop;
  GtkWidget* m_window = nullptr;
  GtkWidget* m_fixed = nullptr;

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

  // A paint of the window itself is due: it was exposed or invalidated as a whole (not redrawn
  // for a bar or caption of ours). Such a paint reloads the web views.
  bool m_windowPaintPending = false;
  // The background's text was last drawn by a Loading step (large, white, at (220, 20));
  // a paint of the window draws it in the caption style again.
  bool m_loadingLook = false;
  bool m_filterInstalled = false;
};
