// The main window's set-up, its input (mouse, keys, the window manager's close) and its
// commands. Painting, the shape, the fade-in and the splash are in main_window_paint.cpp.
#include "ui/gtk/main_window.h"

#include <ctime>
#include <iterator>

#include "data/config_store.h"
#include "launcher/config_keys.h"
#include "platform/encoding.h"
#include "platform/trace.h"
#include "ui/gtk/about_box.h"
#include "ui/gtk/drop_target.h"
#include "ui/gtk/repair_prompt.h"
#include "ui/shared/link_address.h"

namespace {

using namespace layout;

std::string ConfigText(const char* key) { return platform::GbkToUtf8Lossy(ConfigGetValue(key)); }

}  // namespace

CMainWindow::CMainWindow(CGtkMainLoop& loop) : m_loop(loop) {}

CMainWindow::~CMainWindow() {
  platform::Trace("view: window teardown");
  if (m_window != nullptr) {
    g_signal_handlers_disconnect_by_data(m_window, this);
    if (m_filterInstalled) {
      GdkWindow* native = gtk_widget_get_window(m_window);
      if (native != nullptr) gdk_window_remove_filter(native, &CMainWindow::OnNativeEvent, this);
    }
    gtk_widget_destroy(m_window);
  }
}

void CMainWindow::Hide() {
  if (m_window == nullptr) return;
  gtk_widget_hide(m_window);
  gdk_display_flush(gtk_widget_get_display(m_window));
}

// The window and the buttons, bound to their members by control id.
void CMainWindow::CreateWidgets() {
  m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(m_window);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, FALSE);
  gtk_widget_set_app_paintable(m_window, TRUE);
  gtk_widget_add_events(m_window, GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK |
                                      GDK_BUTTON_PRESS_MASK |
                                      GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK |
                                      GDK_STRUCTURE_MASK | GDK_EXPOSURE_MASK);
  g_signal_connect(m_window, "draw", G_CALLBACK(OnDraw), this);
  // The buttons' focus look depends on whether the window is the active one.
  g_signal_connect(m_window, "notify::is-active",
                   G_CALLBACK(+[](GObject* top, GParamSpec*, gpointer) {
                     gtk_widget_queue_draw(GTK_WIDGET(top));
                   }),
                   nullptr);
  g_signal_connect(m_window, "motion-notify-event", G_CALLBACK(OnMotion), this);
  g_signal_connect(m_window, "enter-notify-event", G_CALLBACK(OnEnter), this);
  g_signal_connect(m_window, "button-press-event", G_CALLBACK(OnButtonPress), this);
  g_signal_connect(m_window, "key-press-event", G_CALLBACK(OnKeyPress), this);
  g_signal_connect(m_window, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(m_window, "realize", G_CALLBACK(OnRealize), this);
  g_signal_connect_after(m_window, "set-focus", G_CALLBACK(OnSetFocus), this);

  m_fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(m_window), m_fixed);
  gtk_widget_show(m_fixed);

  for (CMyButton* button : m_buttons.InCreationOrder()) {
    button->Create(GTK_FIXED(m_fixed));
    button->onClick = [this](int id) { m_core.OnCommand(id); };
    button->onDisabledMotion = [this](int x, int y) { m_core.OnMouseMove(x, y); };
  }
}

void CMainWindow::CreateWebViews() {
  // "图片0" carries the time, so its page is never taken from a cache.
  char picture0[64];
  snprintf(picture0, sizeof picture0, kPictureTimeFormat, static_cast<long long>(time(nullptr)));
  CHtmlCtrl* views[] = {&m_webMain, &m_webPic0, &m_webPic1};
  for (size_t i = 0; i < std::size(kWebPlaces); ++i) {
    const WebPlace& place = kWebPlaces[i];
    struct {
      CHtmlCtrl* view;
      std::string address;
    } page{views[i], ConfigText(place.key) + (place.addTime ? picture0 : "")};
    page.view->Create(GTK_FIXED(m_fixed), place.x, place.y, place.width, place.height);
    page.view->SetHideContextMenu(true);
    page.view->postCommand = [this](int id) { m_loop.Post([this, id] { m_core.OnCommand(id); }); };
    page.view->openInBrowser = [this](const std::string& address) {
      OpenWebAddress(address, "web page's new window");
    };
    page.view->Navigate(page.address);
  }
}

void CMainWindow::SetUpWindow() {
  CreateWidgets();
  CreateWebViews();
  // Nearly invisible at first; FadeInStep brings it up. Without a compositing manager the
  // opacity has no effect and the window shows at once.
  gtk_widget_set_opacity(m_window, 1 / 255.0);
  GList* icons = LoadIconList();
  gtk_window_set_icon_list(GTK_WINDOW(m_window), icons);
  g_list_free_full(icons, g_object_unref);
  AttachTextDropTarget(m_window);

  m_dispBack.Load(m_window, 0, 0, kBackImage);
  m_core.SkinButtons();

  m_barFile.Create(kFileBar.x, kFileBar.y, kFileBar.fill, kFileBar.empty);
  m_barTotal.Create(kTotalBar.x, kTotalBar.y, kTotalBar.fill, kTotalBar.empty);
  m_barTotal.SetState(100, 100);
  m_barFile.SetState(100, 100);

  m_dispVersion.Load(m_window, kVersionX, kVersionY, 0);
  // The status texts (download speed, files to sort) are shown small, right of the start
  // button.
  m_dispStatus.Load(m_window, kStatusX, kStatusY, 0);

  m_core.SkinStartButtonForUpdating();

  SetWindowSize(m_dispBack.Width(), m_dispBack.Height());
  CentreOnWorkArea(m_dispBack.Width(), m_dispBack.Height());
  ApplyShape();
  gtk_window_set_title(GTK_WINDOW(m_window), kWindowTitle);
  m_loop.SetOwnerWindow(GTK_WINDOW(m_window));
  gtk_widget_show_all(m_window);
}

void CMainWindow::Minimise() { gtk_window_iconify(GTK_WINDOW(m_window)); }

void CMainWindow::OpenWebAddress(const std::string& value, const std::string& what) {
  const std::string address = LinkAddressToOpen(value);
  if (address.empty()) {
    platform::Trace(what + ": not a web address, not opened");
    return;
  }
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gtk_widget_get_display(m_window));
  GError* error = nullptr;
  // The result is not examined beyond a trace line: the player sees the browser or nothing.
  if (!g_app_info_launch_default_for_uri(address.c_str(), G_APP_LAUNCH_CONTEXT(context), &error)) {
    platform::Trace(what + ": " + (error ? error->message : "not opened"));
    g_clear_error(&error);
  }
  g_object_unref(context);
}

// ---- input

gboolean CMainWindow::OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer self) {
  // Moves over the window's own surface only: a child that lets a move through (a web view)
  // keeps it from the buttons' hover tracking.
  if (event->window != gtk_widget_get_window(widget)) return FALSE;
  static_cast<CMainWindow*>(self)->m_core.OnMouseMove(static_cast<int>(event->x),
                                                      static_cast<int>(event->y));
  return FALSE;
}

// The pointer coming back onto the surface from a child is a move too: GDK reports that step
// as a crossing only.
gboolean CMainWindow::OnEnter(GtkWidget* widget, GdkEventCrossing* event, gpointer self) {
  if (event->window != gtk_widget_get_window(widget)) return FALSE;
  static_cast<CMainWindow*>(self)->m_core.OnMouseMove(static_cast<int>(event->x),
                                                      static_cast<int>(event->y));
  return FALSE;
}

// Clicks on the surface do nothing (the window cannot be dragged); the right button opens the
// window's menu, the place of the system menu that a borderless window lacks.
gboolean CMainWindow::OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer self) {
  if (event->window != gtk_widget_get_window(widget)) return FALSE;
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_SECONDARY) {
    static_cast<CMainWindow*>(self)->ShowSystemMenu(reinterpret_cast<GdkEvent*>(event));
    return TRUE;
  }
  return FALSE;
}

gboolean CMainWindow::OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer self) {
  auto* win = static_cast<CMainWindow*>(self);
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  // The system menu's keys: Alt+Space, the menu key, Shift+F10.
  if ((event->keyval == GDK_KEY_space && mods == GDK_MOD1_MASK) || event->keyval == GDK_KEY_Menu ||
      (event->keyval == GDK_KEY_F10 && mods == GDK_SHIFT_MASK)) {
    win->ShowSystemMenu(reinterpret_cast<GdkEvent*>(event));
    return TRUE;
  }
  switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_Escape: {
      // Enter and Escape never end the window. A web page keeps them for its own forms.
      GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(widget));
      return focus != nullptr && WEBKIT_IS_WEB_VIEW(focus) ? FALSE : TRUE;
    }
    default:
      return FALSE;
  }
}

// The window manager's close: the window stays, as it does for Escape.
gboolean CMainWindow::OnDelete(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

void CMainWindow::OnSetFocus(GtkWindow*, GtkWidget*, gpointer self) {
  // The hover look follows the focus: redraw the buttons that gained or lost it.
  for (WindowButton* button : static_cast<CMainWindow*>(self)->m_core.AllButtons()) {
    button->Redraw();
  }
}

void CMainWindow::ShowSystemMenu(GdkEvent* event) {
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* about = gtk_menu_item_new_with_mnemonic(::kAboutMenuText);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), about);
  AppendDownloadMenu(menu, m_core.commands.downloadMenu);
  // The box opens once the menu has gone.
  g_signal_connect_swapped(about, "activate", G_CALLBACK(+[](CMainWindow* win) {
                             win->m_loop.Post([win] { ShowAboutBox(GTK_WINDOW(win->m_window)); });
                           }),
                           this);
  // Verify and repair, while the window is ready (not during an update or a launch).
  GtkWidget* repair = gtk_menu_item_new_with_mnemonic(RepairMenuLabel('_').c_str());
  gtk_widget_set_sensitive(repair, m_core.RepairOffered());
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), repair);
  g_signal_connect_swapped(repair, "activate",
                           G_CALLBACK(+[](CMainWindow* win) { win->m_core.StartCheck(); }), this);
  // The menu goes away with its last reference once it closed.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkWidget* m) {
                     g_idle_add([](gpointer p) -> gboolean {
                       gtk_widget_destroy(GTK_WIDGET(p));
                       return G_SOURCE_REMOVE;
                     }, m);
                   }),
                   nullptr);
  gtk_menu_attach_to_widget(GTK_MENU(menu), m_window, nullptr);
  gtk_widget_show_all(menu);
  if (event != nullptr && (event->type == GDK_BUTTON_PRESS)) {
    gtk_menu_popup_at_pointer(GTK_MENU(menu), event);
  } else {
    gtk_menu_popup_at_widget(GTK_MENU(menu), m_window, GDK_GRAVITY_NORTH_WEST,
                             GDK_GRAVITY_NORTH_WEST, event);
  }
}

void CMainWindow::RunStateChanged(RunState state, RunOutcome /*outcome*/) {
  m_core.RunStateChanged(state);
}

void CMainWindow::ShowMaintenanceReport(const MaintenanceReport& report) {
  // The boxes run a loop of their own: opened once the controller's call has returned.
  switch (m_core.BoxFor(report)) {
    case CWindowCore::ReportBox::kCheckResult:
      m_loop.Post([this, report] {
        m_core.ReportBoxOpens();
        if (AskRepair(Window(), report)) m_core.RepairChosen();
      });
      break;
    case CWindowCore::ReportBox::kRepairResult:
      m_loop.Post([this, report] {
        m_core.ReportBoxOpens();
        ShowRepairResult(Window(), report);
      });
      break;
    case CWindowCore::ReportBox::kNone:
      break;
  }
}
