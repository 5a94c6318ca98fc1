#include "ui/win32/web_host_win32.h"

#include <exdispid.h>

#include "ui/win32/html_ctrl.h"
#include "ui/win32/web_text_win32.h"

const DWORD CWebHost::kHostFlags =
    DOCHOSTUIFLAG_DIALOG | DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO | DOCHOSTUIFLAG_THEME;

namespace {

// An event argument passed by reference (VT_BYREF | VT_VARIANT), or the value itself.
const VARIANT& Deref(const VARIANT& v) {
  return v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal != nullptr ? *v.pvarVal : v;
}

// The text of a string argument as UTF-8; empty for anything else.
std::string ArgText(const VARIANT& arg) {
  const VARIANT& v = Deref(arg);
  if (v.vt == VT_BSTR) return Utf8FromBstr(v.bstrVal);
  if (v.vt == (VT_BYREF | VT_BSTR) && v.pbstrVal != nullptr) return Utf8FromBstr(*v.pbstrVal);
  return std::string();
}

// The Cancel argument of an event; nullptr when the browser passed something else.
VARIANT_BOOL* CancelArg(const VARIANT& arg) {
  return arg.vt == (VT_BYREF | VT_BOOL) ? arg.pboolVal : nullptr;
}

void SetCancel(const VARIANT& arg) {
  if (VARIANT_BOOL* cancel = CancelArg(arg)) *cancel = VARIANT_TRUE;
}

}  // namespace

bool CWebHost::Advise(IWebBrowser2* browser) {
  IConnectionPointContainer* container = nullptr;
  if (FAILED(browser->QueryInterface(IID_IConnectionPointContainer,
                                     reinterpret_cast<void**>(&container)))) {
    return false;
  }
  HRESULT hr = container->FindConnectionPoint(DIID_DWebBrowserEvents2, &m_events);
  container->Release();
  if (FAILED(hr)) {
    m_events = nullptr;
    return false;
  }
  if (FAILED(m_events->Advise(static_cast<IDispatch*>(this), &m_cookie))) {
    m_events->Release();
    m_events = nullptr;
    return false;
  }
  browser->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&m_browserUnknown));
  return true;
}

void CWebHost::Detach() {
  if (m_events != nullptr) {
    m_events->Unadvise(m_cookie);
    m_events->Release();
    m_events = nullptr;
  }
  if (m_browserUnknown != nullptr) {
    m_browserUnknown->Release();
    m_browserUnknown = nullptr;
  }
  m_view = nullptr;
}

HRESULT CWebHost::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IOleClientSite) {
    *out = static_cast<IOleClientSite*>(this);
  } else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite) {
    *out = static_cast<IOleInPlaceSite*>(this);
  } else if (riid == IID_IOleInPlaceUIWindow || riid == IID_IOleInPlaceFrame) {
    *out = static_cast<IOleInPlaceFrame*>(this);
  } else if (riid == IID_IDocHostUIHandler) {
    *out = static_cast<IDocHostUIHandler*>(this);
  } else if (riid == IID_IDispatch || riid == DIID_DWebBrowserEvents2) {
    *out = static_cast<IDispatch*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG CWebHost::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }

ULONG CWebHost::Release() {
  const LONG refs = InterlockedDecrement(&m_refs);
  if (refs == 0) delete this;
  return static_cast<ULONG>(refs);
}

HRESULT CWebHost::GetMoniker(DWORD, DWORD, IMoniker** out) {
  if (out != nullptr) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT CWebHost::GetContainer(IOleContainer** out) {
  if (out != nullptr) *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT CWebHost::GetWindow(HWND* out) {
  if (out == nullptr) return E_POINTER;
  *out = m_hwnd;
  return S_OK;
}

HRESULT CWebHost::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos,
                                   LPRECT clip, LPOLEINPLACEFRAMEINFO info) {
  if (frame != nullptr) {
    *frame = static_cast<IOleInPlaceFrame*>(this);
    AddRef();
  }
  if (doc != nullptr) *doc = nullptr;  // no document window between frame and control
  RECT client = {};
  GetClientRect(m_hwnd, &client);
  if (pos != nullptr) *pos = client;
  if (clip != nullptr) *clip = client;
  if (info != nullptr) {
    // The browser's accelerators reach it through the view's message hook, not through a
    // table of the frame's.
    info->fMDIApp = FALSE;
    info->hwndFrame = GetAncestor(m_hwnd, GA_ROOT);
    info->haccel = nullptr;
    info->cAccelEntries = 0;
  }
  return S_OK;
}

HRESULT CWebHost::OnPosRectChange(LPCRECT rect) {
  if (m_view == nullptr || m_view->Browser() == nullptr || rect == nullptr) return E_UNEXPECTED;
  IOleInPlaceObject* object = nullptr;
  if (FAILED(m_view->Browser()->QueryInterface(IID_IOleInPlaceObject,
                                               reinterpret_cast<void**>(&object)))) {
    return E_UNEXPECTED;
  }
  object->SetObjectRects(rect, rect);
  object->Release();
  return S_OK;
}

HRESULT CWebHost::ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) {
  // S_OK: the host has shown its menu (none); S_FALSE: the browser shows its own.
  return m_view != nullptr && m_view->m_hideContextMenu ? S_OK : S_FALSE;
}

HRESULT CWebHost::GetHostInfo(DOCHOSTUIINFO* info) {
  if (info == nullptr) return E_POINTER;
  info->dwFlags = kHostFlags;
  info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
  return S_OK;
}

HRESULT CWebHost::GetOptionKeyPath(LPOLESTR* key, DWORD) {
  if (key != nullptr) *key = nullptr;
  return E_NOTIMPL;
}

HRESULT CWebHost::GetDropTarget(IDropTarget*, IDropTarget** out) {
  if (out != nullptr) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT CWebHost::GetExternal(IDispatch** out) {
  // Pages get no window.external: nothing of the program is reachable from script.
  if (out != nullptr) *out = nullptr;
  return S_FALSE;
}

HRESULT CWebHost::TranslateUrl(DWORD, LPWSTR, LPWSTR* out) {
  if (out != nullptr) *out = nullptr;
  return S_FALSE;
}

HRESULT CWebHost::FilterDataObject(IDataObject*, IDataObject** out) {
  if (out != nullptr) *out = nullptr;
  return S_FALSE;
}

HRESULT CWebHost::GetTypeInfoCount(UINT* count) {
  if (count != nullptr) *count = 0;
  return S_OK;
}

HRESULT CWebHost::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                         UINT*) {
  if (m_view == nullptr || params == nullptr) return S_OK;
  // Arguments arrive last first: rgvarg[0] is the event's last parameter.
  switch (id) {
    case DISPID_BEFORENAVIGATE2:
      if (params->cArgs == 7) OnBeforeNavigate2(params);
      break;
    case DISPID_NEWWINDOW2:
      if (params->cArgs == 2) OnNewWindow(params, false);
      break;
    case DISPID_NEWWINDOW3:
      if (params->cArgs == 5) OnNewWindow(params, true);
      break;
    case DISPID_NAVIGATECOMPLETE2:
      if (params->cArgs == 2) OnNavigateComplete2(params);
      break;
    case DISPID_NAVIGATEERROR:
      if (params->cArgs == 5) OnNavigateError(params);
      break;
    default:
      break;
  }
  return S_OK;
}

bool CWebHost::IsTopLevel(const VARIANT& arg) const {
  const VARIANT& v = Deref(arg);
  if (m_browserUnknown == nullptr || v.vt != VT_DISPATCH || v.pdispVal == nullptr) return false;
  IUnknown* unknown = nullptr;
  if (FAILED(v.pdispVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)))) {
    return false;
  }
  const bool same = unknown == m_browserUnknown;
  unknown->Release();
  return same;
}

// BeforeNavigate2(pDisp, URL, Flags, TargetFrameName, PostData, Headers, Cancel)
void CWebHost::OnBeforeNavigate2(DISPPARAMS* params) {
  if (m_view->OnBeforeNavigate(ArgText(params->rgvarg[5]), IsTopLevel(params->rgvarg[6]))) {
    SetCancel(params->rgvarg[0]);
  }
}

// NewWindow2(ppDisp, Cancel); NewWindow3(ppDisp, Cancel, dwFlags, bstrUrlContext, bstrUrl).
// No second browser window is ever made: both are cancelled. NewWindow2 carries no address;
// where the browser sends both, NewWindow3 (with the address) comes first.
void CWebHost::OnNewWindow(DISPPARAMS* params, bool withAddress) {
  SetCancel(params->rgvarg[withAddress ? 3 : 0]);
  if (withAddress) m_view->OnNewWindow(ArgText(params->rgvarg[0]));
}

// NavigateComplete2(pDisp, URL)
void CWebHost::OnNavigateComplete2(DISPPARAMS* params) {
  if (IsTopLevel(params->rgvarg[1])) m_view->OnNavigateComplete();
}

// NavigateError(pDisp, URL, TargetFrameName, StatusCode, Cancel): the browser's own error page
// is cancelled for the whole view; a frame inside a page keeps what the browser does.
void CWebHost::OnNavigateError(DISPPARAMS* params) {
  if (!IsTopLevel(params->rgvarg[4])) return;
  SetCancel(params->rgvarg[0]);
  m_view->OnNavigateError(ArgText(params->rgvarg[3]));
}
