// CHtmlCtrl: a web view used as a plain child of the window: no border, scroll bars or text
// selection, optionally no context menu nor right button for the page, and links whose address
// begins with "app:" never navigate; they run the view's command table instead (when it has
// one). A page that asks for a new window (a target=_blank link, window.open) gets none: the
// address goes to openInBrowser. An address that is unset or cannot be shown leaves a quiet
// page in the window's colours, and the next Reload tries the address again. The views never
// download: answers sent as attachments and links with the download attribute save nothing.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "ui/shared/app_command.h"

class CHtmlCtrl {
 public:
  explicit CHtmlCtrl(int controlId) : m_id(controlId) {}
  ~CHtmlCtrl();
  CHtmlCtrl(const CHtmlCtrl&) = delete;
  CHtmlCtrl& operator=(const CHtmlCtrl&) = delete;

  // Creates the view as a visible child of the window's fixed container, in the rectangle.
  void Create(GtkFixed* parent, int x, int y, int width, int height);
  void SetHideContextMenu(bool hide) { m_hideContextMenu = hide; }
  // Loads a UTF-8 address; an empty one shows the quiet page.
  void Navigate(const std::string& address);
  // A plain refresh of the current document; after a failed load, the failed address again.
  void Reload();
  void Move(int x, int y, int width, int height);
  void Show(bool show);
  void SetCommandTable(const AppCommandEntry* table) { m_commands = table; }
  // Posts every command of the table whose name equals name (ignoring case) to the parent.
  void RunAppCommand(const std::string& name);

  GtkWidget* Widget() const { return m_view; }
  int Id() const { return m_id; }
  // How the view posts a command to its parent window (the parent installs it).
  std::function<void(int id)> postCommand;
  // Where an address the page wants in a new window goes (the parent installs it); without
  // it such addresses are dropped.
  std::function<void(const std::string& address)> openInBrowser;
  // The page shown for an unset address or a failed load: the background colour of the skin
  // under the views, nothing else.
  static const char kQuietPage[];

 private:
  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static gboolean OnContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                WebKitHitTestResult* hit, gpointer self);
  static gboolean OnRightButton(GtkWidget* view, GdkEventButton* event, gpointer self);
  // A new window the page asks for, whether through a navigation policy or a script.
  static GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  bool OpenNewWindowOutside(WebKitNavigationAction* action);
  static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                               GError* error, gpointer self);
  // The engine refuses some addresses by policy (ports such as 9, 25 or 6000) without a failed
  // load: it commits an empty page in their place. Such a page gets the quiet page too.
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  void LoadAddress(const std::string& address);
  void ShowQuietPage();

  const int m_id;
  GtkWidget* m_view = nullptr;
  GtkFixed* m_parent = nullptr;
  bool m_hideContextMenu = false;
  std::string m_retryAddress;  // the address whose load failed, until it is loaded again
  std::string m_loading;       // the address of the last load asked for; "" for none
  bool m_quietLoading = false;  // the quiet page was asked for and has not been shown yet
  const AppCommandEntry* m_commands = nullptr;
};
