#include "ui/gtk/html_ctrl.h"

#include <string.h>
#include <strings.h>

#include "platform/trace.h"

namespace {

// The host's look for the pages: no scroll bars and no selection of page text, as in a dialog.
const char kViewStyleSheet[] =
    "::-webkit-scrollbar { display: none !important; width: 0 !important; height: 0 !important; }\n"
    "html, body { -webkit-user-select: none !important; user-select: none !important; }\n";

// One set of settings for the three views. Pages are drawn without the GPU: the views are
// small, and under a virtual display (or as root without a GPU device) an accelerated
// compositor is not there to use.
WebKitSettings* ViewSettings() {
  static WebKitSettings* s_settings = nullptr;
  if (s_settings == nullptr) {
    s_settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(s_settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(s_settings, FALSE);
  }
  return s_settings;
}

// The views show pages and never save files: a page that navigates to an answer sent as an
// attachment, or a link with the download attribute, would otherwise have WebKit save the file
// in the player's downloads folder without asking. Such answers are dropped before any byte of
// them is kept, and a download that starts anyway is cancelled before it has a destination.
bool IsAttachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* value =
      headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (value == nullptr) return false;
  // The disposition type is the first token; WebKit takes "attachment" in any letter case.
  std::string type(value, strcspn(value, ";"));
  type.erase(0, type.find_first_not_of(" \t"));
  type.erase(type.find_last_not_of(" \t") + 1);
  return strcasecmp(type.c_str(), "attachment") == 0;
}

gboolean RefuseDownloadResponse(int viewId, WebKitResponsePolicyDecision* decision) {
  if (!IsAttachment(webkit_response_policy_decision_get_response(decision)) &&
      webkit_response_policy_decision_is_mime_type_supported(decision)) {
    return FALSE;  // the default decision: shown
  }
  const char* uri =
      webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  platform::Trace("web " + std::to_string(viewId) + ": refused a download of " +
                  (uri != nullptr ? uri : ""));
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

void CancelDownload(WebKitWebContext*, WebKitDownload* download, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  platform::Trace(std::string("web: cancelled a download of ") + (uri != nullptr ? uri : ""));
  webkit_download_cancel(download);
}

// Every view uses the default web context, where downloads start.
void CancelEveryDownload() {
  static bool s_connected = false;
  if (s_connected) return;
  s_connected = true;
  g_signal_connect(webkit_web_context_get_default(), "download-started", G_CALLBACK(CancelDownload),
                   nullptr);
}

}  // namespace

CHtmlCtrl::~CHtmlCtrl() {
  if (m_view != nullptr) {
    g_signal_handlers_disconnect_by_data(m_view, this);
    g_object_unref(m_view);
  }
}

void CHtmlCtrl::Create(GtkFixed* parent, int x, int y, int width, int height) {
  m_parent = parent;
  CancelEveryDownload();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
      kViewStyleSheet, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_STYLE_LEVEL_USER,
      nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, sheet);
  webkit_user_style_sheet_unref(sheet);
  m_view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", ViewSettings(),
                                   "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_ref_sink(m_view);  // the control holds its view as long as it lives
  g_signal_connect(m_view, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(m_view, "context-menu", G_CALLBACK(OnContextMenu), this);
  g_signal_connect(m_view, "button-press-event", G_CALLBACK(OnRightButton), this);
  g_signal_connect(m_view, "button-release-event", G_CALLBACK(OnRightButton), this);
  g_signal_connect(m_view, "create", G_CALLBACK(OnCreate), this);
  g_signal_connect(m_view, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(m_view, "load-changed", G_CALLBACK(OnLoadChanged), this);
  gtk_fixed_put(parent, m_view, x, y);
  gtk_widget_set_size_request(m_view, width, height);
  gtk_widget_show(m_view);
}

const char CHtmlCtrl::kQuietPage[] =
    "<html><head><meta charset='utf-8'></head>"
    "<body style='margin:0;background:#10142e'></body></html>";

void CHtmlCtrl::Navigate(const std::string& address) {
  if (m_view == nullptr) return;
  m_retryAddress.clear();
  if (address.empty()) {
    platform::Trace("web " + std::to_string(m_id) + ": no address");
    ShowQuietPage();
    return;
  }
  platform::Trace("web " + std::to_string(m_id) + ": navigate");
  LoadAddress(address);
}

void CHtmlCtrl::LoadAddress(const std::string& address) {
  m_loading = address;
  m_quietLoading = false;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(m_view), address.c_str());
}

void CHtmlCtrl::Reload() {
  if (m_view == nullptr) return;
  if (!m_retryAddress.empty()) {
    // Cleared here and set again should this load fail too.
    const std::string address = std::move(m_retryAddress);
    m_retryAddress.clear();
    LoadAddress(address);
    return;
  }
  if (webkit_web_view_get_uri(WEBKIT_WEB_VIEW(m_view)) == nullptr) return;
  webkit_web_view_reload(WEBKIT_WEB_VIEW(m_view));
}

void CHtmlCtrl::ShowQuietPage() {
  // Its own address, so that a plain reload of it stays here and asks no server.
  m_loading.clear();
  m_quietLoading = true;
  webkit_web_view_load_alternate_html(WEBKIT_WEB_VIEW(m_view), kQuietPage, "about:blank", nullptr);
}

void CHtmlCtrl::Move(int x, int y, int width, int height) {
  if (m_view == nullptr) return;
  gtk_fixed_move(m_parent, m_view, x, y);
  gtk_widget_set_size_request(m_view, width, height);
}

void CHtmlCtrl::Show(bool show) {
  if (m_view == nullptr) return;
  if (show) {
    gtk_widget_show(m_view);
  } else {
    gtk_widget_hide(m_view);
  }
}

void CHtmlCtrl::RunAppCommand(const std::string& name) {
  if (m_commands == nullptr) return;
  for (int id : MatchAppCommands(m_commands, name)) {
    if (postCommand) postCommand(id);
  }
}

gboolean CHtmlCtrl::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    return RefuseDownloadResponse(static_cast<CHtmlCtrl*>(self)->m_id,
                                  WEBKIT_RESPONSE_POLICY_DECISION(decision));
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* ctrl = static_cast<CHtmlCtrl*>(self);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string rest;
  if (uri == nullptr || !IsAppAddress(uri, &rest)) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;  // the default
    webkit_policy_decision_ignore(decision);
    ctrl->OpenNewWindowOutside(action);
    return TRUE;
  }
  platform::Trace("web " + std::to_string(ctrl->m_id) + ": cancelled " + uri);
  webkit_policy_decision_ignore(decision);
  ctrl->RunAppCommand(rest);
  return TRUE;
}

gboolean CHtmlCtrl::OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer self) {
  return static_cast<CHtmlCtrl*>(self)->m_hideContextMenu ? TRUE : FALSE;
}

gboolean CHtmlCtrl::OnRightButton(GtkWidget*, GdkEventButton* event, gpointer self) {
  // The page's scripts must not see the right button either, not only lose the menu: a page
  // could otherwise offer a menu of its own.
  return static_cast<CHtmlCtrl*>(self)->m_hideContextMenu && event->button == 3 ? TRUE : FALSE;
}

GtkWidget* CHtmlCtrl::OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  static_cast<CHtmlCtrl*>(self)->OpenNewWindowOutside(action);
  return nullptr;  // no second view, ever
}

bool CHtmlCtrl::OpenNewWindowOutside(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr || *uri == '\0') return false;
  std::string rest;
  if (IsAppAddress(uri, &rest)) {
    RunAppCommand(rest);
    return true;
  }
  platform::Trace("web " + std::to_string(m_id) + ": new window to the browser");
  if (!openInBrowser) return false;
  openInBrowser(uri);
  return true;
}

void CHtmlCtrl::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* ctrl = static_cast<CHtmlCtrl*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  const bool blank = uri == nullptr || strcmp(uri, "about:blank") == 0;
  if (event == WEBKIT_LOAD_STARTED) {
    // Ours or the page's own navigation (a link): either way the address now on its way.
    if (!blank) ctrl->m_loading = uri;
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (!blank) {
    ctrl->m_loading.clear();  // a page arrives
    return;
  }
  if (ctrl->m_quietLoading) {
    ctrl->m_quietLoading = false;  // our own quiet page
    return;
  }
  if (ctrl->m_loading.empty()) return;
  platform::Trace("web " + std::to_string(ctrl->m_id) + ": load refused by the web engine");
  ctrl->m_retryAddress = ctrl->m_loading;
  ctrl->ShowQuietPage();
}

gboolean CHtmlCtrl::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer self) {
  // A load stopped on purpose (a newer load, an "app:" link, a refused download) shows what
  // is there; anything else would leave the engine's own error page.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
  auto* ctrl = static_cast<CHtmlCtrl*>(self);
  platform::Trace("web " + std::to_string(ctrl->m_id) + ": load failed, " +
                  (error != nullptr ? error->message : "no reason"));
  ctrl->m_retryAddress = uri != nullptr ? uri : "";
  ctrl->ShowQuietPage();
  return TRUE;
}
