// The main window's look: painting, the shape cut from the background's pure green, the
// fade-in, the captions and bars, the start button's skins and the Loading splash.
#include <algorithm>
#include <vector>

#include "platform/encoding.h"
#include "platform/trace.h"
#include "ui/win32/main_window_win32.h"

using namespace layout;

namespace {

// The window's shape: every pixel of image that is not pure green, as one region made of the
// rows' runs; nullptr (no shape: the whole rectangle) when none is green.
HRGN ShapeOf(const CBitmap& image) {
  if (image.IsEmpty()) return nullptr;
  std::vector<RECT> runs;
  bool anyKey = false;
  for (int y = 0; y < image.Height(); ++y) {
    int x = 0;
    while (x < image.Width()) {
      while (x < image.Width() && image.Pixel(x, y) == kKeyColourRgb) {
        anyKey = true;
        ++x;
      }
      const int start = x;
      while (x < image.Width() && image.Pixel(x, y) != kKeyColourRgb) ++x;
      if (x > start) runs.push_back(RECT{start, y, x, y + 1});
    }
  }
  if (!anyKey) return nullptr;
  std::vector<char> data(sizeof(RGNDATAHEADER) + runs.size() * sizeof(RECT));
  auto* region = reinterpret_cast<RGNDATA*>(data.data());
  region->rdh.dwSize = sizeof(RGNDATAHEADER);
  region->rdh.iType = RDH_RECTANGLES;
  region->rdh.nCount = static_cast<DWORD>(runs.size());
  region->rdh.rcBound = RECT{0, 0, image.Width(), image.Height()};
  std::copy(runs.begin(), runs.end(), reinterpret_cast<RECT*>(region->Buffer));
  return ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()), region);
}

void DrawCaption(HDC dc, const std::string& gbk, int x, int y, const CaptionStyle& style) {
  if (gbk.empty()) return;
  const std::wstring face = WideFromUtf8(style.face).substr(0, 31);
  // Height is the cell height (internal leading included), width the average character width.
  HFONT font = CreateFontW(style.fontHeight, style.fontWidth, 0, 0, style.fontWeight, FALSE, FALSE,
                           FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           DEFAULT_QUALITY, DEFAULT_PITCH, face.c_str());
  HGDIOBJ previous = SelectObject(dc, font);
  SetTextColor(dc, style.colour);  // 0x00BBGGRR is a COLORREF
  SetBkMode(dc, TRANSPARENT);
  SetTextAlign(dc, TA_LEFT | TA_TOP | TA_NOUPDATECP);
  const std::wstring text = WideFromGbk(gbk);
  TextOutW(dc, x, y, text.c_str(), static_cast<int>(text.size()));
  SelectObject(dc, previous);
  DeleteObject(font);
}

}  // namespace

// ---- displays and bars

void CDispBmp::Load(int atX, int atY, int imageId) {
  image = CBitmap();
  hasOwner = true;
  x = atX;
  y = atY;
  if (imageId != 0) {
    image = CBitmap::Load(imageId);
    width = image.Width();
    height = image.Height();
  }
}

void CDispBmp::Paint(HDC dc, int destX, int destY, const CaptionStyle& style) const {
  if (!hasOwner) return;
  if (destX != 0 || destY != 0) {
    image.Draw(dc, destX, destY);
  } else {
    image.Draw(dc, x, y);
  }
  DrawCaption(dc, text, x + style.dx, y + style.dy, style);
}

void CBmpProgress::Create(const BarPlace& place) {
  x = place.x;
  y = place.y;
  fill = CBitmap::Load(place.fill);
  empty = CBitmap::Load(place.empty);
}

void CBmpProgress::SetState(int position, int maximum) {
  const int length = fill.Width();
  if (maximum <= 0 || position <= 0) {
    filled = 0;
    return;
  }
  const double columns = length * (static_cast<double>(position) / maximum);
  filled = columns >= length ? length : static_cast<int>(columns);
}

void CBmpProgress::Draw(HDC dc) const {
  // The empty image is taken to have the fill image's size.
  if (!empty.IsEmpty()) {
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, x, y, x + fill.Width(), y + fill.Height());
    empty.Draw(dc, x, y);
    RestoreDC(dc, saved);
  }
  fill.Draw(dc, x, y, filled);
}

// ---- the window

// The layer gives the fade its opacity. The pure green key is the window's region instead
// (ApplyShape): wine draws a key colour on a window that also has a region as black.
void CMainWindow::SetLayer(int opacity, bool alphaActive) {
  if ((GetWindowLongW(m_hwnd, GWL_EXSTYLE) & WS_EX_LAYERED) == 0) {
    SetWindowLongW(m_hwnd, GWL_EXSTYLE, GetWindowLongW(m_hwnd, GWL_EXSTYLE) | WS_EX_LAYERED);
  }
  SetLayeredWindowAttributes(m_hwnd, 0, static_cast<BYTE>(alphaActive ? opacity : 255), LWA_ALPHA);
}

// Pure green is cut away for the eye and for the mouse: clicks there reach what lies beneath.
// The region also does it where a compositor does not honour the colour key.
void CMainWindow::ApplyShape() {
  HRGN shape = ShapeOf(m_dispBack.image);
  SetWindowRgn(m_hwnd, shape, TRUE);  // the window owns the region from here on
}

// Centred: at start-up in the full-screen client area (SM_CXFULLSCREEN x SM_CYFULLSCREEN),
// the splash in the work area. Each half truncates toward zero, so a window wider than the
// area starts left of it.
void CMainWindow::ResizeAndCentre(int width, int height, bool fullScreenArea) {
  RECT area{0, 0, GetSystemMetrics(SM_CXFULLSCREEN), GetSystemMetrics(SM_CYFULLSCREEN)};
  if (!fullScreenArea) SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  const int left = area.left + (area.right - area.left - width) / 2;
  const int top = area.top + (area.bottom - area.top - height) / 2;
  SetWindowPos(m_hwnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  platform::Trace("view: window " + std::to_string(width) + "x" + std::to_string(height) + " at " +
                  std::to_string(left) + "," + std::to_string(top) + " in " +
                  std::to_string(area.right - area.left) + "x" +
                  std::to_string(area.bottom - area.top) +
                  (fullScreenArea ? " (full-screen area)" : " (work area)"));
}

void CMainWindow::Paint(HDC target) {
  RECT client;
  GetClientRect(m_hwnd, &client);
  HDC dc = CreateCompatibleDC(target);
  HBITMAP surface = CreateCompatibleBitmap(target, client.right, client.bottom);
  HGDIOBJ previous = SelectObject(dc, surface);
  m_dispBack.Paint(dc, 0, 0, m_loadingLook ? kLoadingCaptionStyle : kDefaultCaptionStyle);
  m_barFile.Draw(dc);
  m_barTotal.Draw(dc);
  m_dispVersion.Paint(dc, kVersionX, kVersionY, kVersionCaptionStyle);
  m_dispStatus.Paint(dc, 0, 0, kDefaultCaptionStyle);
  BitBlt(target, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
  SelectObject(dc, previous);
  DeleteObject(surface);
  DeleteDC(dc);
}

// Has the part of the window in area drawn again by the next paint, which comes before any
// other message is handled. Drawing through GetDC at once would be the direct way, but wine
// shows such drawing on a layered window only with the window's next paint. A redraw of ours
// does not reload the web pages, as a paint of the window does.
void CMainWindow::RedrawNow(const RECT& area) {
  if (m_hwnd == nullptr) return;
  m_ownRedrawPending = true;
  InvalidateRect(m_hwnd, &area, FALSE);
}

bool CMainWindow::FadeInStep() {
  int opacity = 0;
  const bool done = NextFadeStep(&opacity);
  SetLayer(opacity, !done);
  if (done) platform::Trace("view: fade-in done, opaque");
  return done;
}

void CMainWindow::SetVersionCaption(const std::string& text) {
  platform::Trace("view: version caption " + text);
  m_dispVersion.SetText(text, true);
  if (m_hwnd == nullptr) return;
  // The whole window is painted again without erasing, which shows the caption in the
  // version style (and reloads the pages).
  m_ownRedrawPending = false;
  InvalidateRect(m_hwnd, nullptr, FALSE);
}

void CMainWindow::SetStatusText(const std::string& text) {
  platform::Trace("view: status " + text);
  m_dispStatus.SetText(text, true);
  const RECT area{kStatusArea.x, kStatusArea.y, kStatusArea.x + kStatusArea.width,
                  kStatusArea.y + kStatusArea.height};
  RedrawNow(area);
}

void CMainWindow::AppendStatusText(const std::string& text) {
  platform::Trace("view: status + " + text);
  m_dispStatus.SetText(text, false);
  const RECT area{kStatusArea.x, kStatusArea.y, kStatusArea.x + kStatusArea.width,
                  kStatusArea.y + kStatusArea.height};
  RedrawNow(area);
}

void CMainWindow::DrawBar(BarId bar, int position, int maximum) {
  CBmpProgress& picture = bar == BarId::File ? m_barFile : m_barTotal;
  picture.SetState(position, maximum);
  platform::Trace(std::string("view: bar ") + (bar == BarId::File ? "file " : "total ") +
                  std::to_string(position) + "/" + std::to_string(maximum) + " shows " +
                  std::to_string(picture.filled) + " columns");
  const RECT area{picture.x, picture.y, picture.x + kBarLength, picture.y + kBarThickness};
  RedrawNow(area);
}

void CMainWindow::EnableStartButton(StartButtonSkin skin) {
  const bool afterUpdate = skin == StartButtonSkin::ReadyAfterUpdate;
  platform::Trace(std::string("view: start button ready ") +
                  (afterUpdate ? "after update" : "without update"));
  m_core.EnableStartButton(skin);
}

void CMainWindow::ShowLaunchSplash() {
  platform::Trace("view: launch splash");
  m_dispBack.Load(0, 0, kSplashImage);
  m_dispBack.SetText(kLoadingText, true);
  m_loadingLook = true;
  m_webMain.Show(false);
  m_webPic0.Show(false);
  m_webPic1.Show(false);
  m_core.ShowButtons(false);
  ApplyShape();  // the splash holds no pure green: the whole rectangle
  ResizeAndCentre(m_dispBack.width, m_dispBack.height, false);
  InvalidateRect(m_hwnd, nullptr, FALSE);
}

void CMainWindow::LoadingStep() {
  const LoadingText next = NextLoadingStep();
  m_dispBack.SetText(next.text, next.replace);
  m_loadingLook = true;
  platform::Trace("view: loading step \"" + m_dispBack.text + "\"");
  RECT client;
  GetClientRect(m_hwnd, &client);
  RedrawNow(client);
}
