// The window's drop target: it accepts plain text (CF_TEXT) only. Entering, the effect is
// copy with Ctrl held and move otherwise; moving over the window, move, or none while Ctrl is
// held; a drop reads the text and throws it away.
#include <ole2.h>

#include "platform/trace.h"
#include "ui/win32/main_window_win32.h"

namespace {

// A COM object ends through Release, never through a pointer to its interface, which has no
// virtual destructor by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
class CTextDropTarget final : public IDropTarget {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IDropTarget) {
      *out = static_cast<IDropTarget*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL,
                                      DWORD* effect) override {
    m_acceptable = CarriesText(data);
    if (!m_acceptable) {
      *effect = DROPEFFECT_NONE;
    } else {
      *effect = (keys & MK_CONTROL) != 0 ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL, DWORD* effect) override {
    if (!m_acceptable) {
      *effect = DROPEFFECT_NONE;
    } else {
      *effect = (keys & MK_CONTROL) != 0 ? DROPEFFECT_NONE : DROPEFFECT_MOVE;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    FORMATETC format{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    if (data != nullptr && SUCCEEDED(data->GetData(&format, &medium))) {
      // Read and discarded: the window has no use for dropped text.
      const void* text = GlobalLock(medium.hGlobal);
      if (text != nullptr) GlobalUnlock(medium.hGlobal);
      ReleaseStgMedium(&medium);
      platform::Trace("view: text dropped, discarded");
      *effect = DROPEFFECT_MOVE;
      return S_OK;
    }
    *effect = DROPEFFECT_NONE;
    return S_OK;
  }

 private:
  static bool CarriesText(IDataObject* data) {
    FORMATETC format{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    return data != nullptr && data->QueryGetData(&format) == S_OK;
  }

  ULONG m_refs = 1;
  bool m_acceptable = false;
};
#pragma GCC diagnostic pop

}  // namespace

bool RegisterTextDropTarget(HWND window, void** target) {
  auto* dropTarget = new CTextDropTarget;
  if (FAILED(RegisterDragDrop(window, dropTarget))) {
    dropTarget->Release();
    *target = nullptr;
    return false;
  }
  *target = dropTarget;
  return true;
}

void RevokeTextDropTarget(HWND window, void* target) {
  if (target == nullptr) return;
  RevokeDragDrop(window);
  static_cast<CTextDropTarget*>(target)->Release();
}
