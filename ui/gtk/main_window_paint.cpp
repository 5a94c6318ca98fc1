// The main window's look: painting, the shape cut from the background's pure green, the
// fade-in, the captions and bars, the start button's skins and the Loading splash.
#include "ui/gtk/main_window.h"
#include "ui/gtk/x11_events.h"

#include <string>

#include "platform/trace.h"

using namespace layout;

namespace {

constexpr uint32_t kKeyColour = kKeyColourRgb;  // pure green, as an RGB24 pixel

// The window's shape: every pixel of image that is not pure green; nullptr (no shape) when
// none is green.
cairo_region_t* ShapeOf(const CBitmap& image) {
  cairo_surface_t* surface = image.Surface();
  if (surface == nullptr) return nullptr;
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int w = image.Width(), h = image.Height(), stride = cairo_image_surface_get_stride(surface);
  cairo_region_t* region = cairo_region_create();
  bool anyKey = false;
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    int x = 0;
    while (x < w) {
      while (x < w && (row[x] & 0xFFFFFF) == kKeyColour) {
        anyKey = true;
        ++x;
      }
      const int start = x;
      while (x < w && (row[x] & 0xFFFFFF) != kKeyColour) ++x;
      if (x > start) {
        cairo_rectangle_int_t run{start, y, x - start, 1};
        cairo_region_union_rectangle(region, &run);
      }
    }
  }
  if (!anyKey) {
    cairo_region_destroy(region);
    return nullptr;
  }
  return region;
}

}  // namespace

void CMainWindow::SetWindowSize(int width, int height) {
  // The window takes the size its content asks for; hidden children ask for nothing.
  gtk_widget_set_size_request(m_fixed, width, height);
  gtk_window_resize(GTK_WINDOW(m_window), width, height);
}

// Centred in the primary display's work area; each half truncated toward zero, so a window
// wider than the area starts left of it.
void CMainWindow::CentreOnWorkArea(int width, int height) {
  GdkDisplay* display = gtk_widget_get_display(m_window);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, width, height};
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  gtk_window_move(GTK_WINDOW(m_window), area.x + (area.width - width) / 2,
                  area.y + (area.height - height) / 2);
}

// Pure green is cut away for the eye and for the mouse: clicks there reach what lies beneath.
void CMainWindow::ApplyShape() {
  cairo_region_t* shape = ShapeOf(m_dispBack.Image());
  gtk_widget_shape_combine_region(m_window, shape);
  gtk_widget_input_shape_combine_region(m_window, shape);
  if (shape != nullptr) cairo_region_destroy(shape);
}

void CMainWindow::InvalidateWindow() {
  m_windowPaintPending = true;
  gtk_widget_queue_draw(m_window);
}

gboolean CMainWindow::OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
  static_cast<CMainWindow*>(self)->Paint(cr);
  return FALSE;  // the children draw themselves over it
}

void CMainWindow::Paint(cairo_t* cr) {
  // Once the splash shows, its text keeps the Loading look through every repaint: a paint
  // that came between two steps (the late expose of the shrunk window above all) would
  // otherwise show it small in the corner until the next step.
  const bool windowPaint = m_windowPaintPending;
  if (windowPaint) m_windowPaintPending = false;
  m_dispBack.Paint(cr, 0, 0, m_loadingLook ? kLoadingCaptionStyle : kDefaultCaptionStyle);
  m_barFile.Draw(cr);
  m_barTotal.Draw(cr);
  m_dispVersion.Paint(cr, kVersionX, kVersionY, kVersionCaptionStyle);
  m_dispStatus.Paint(cr, 0, 0, kDefaultCaptionStyle);
  if (windowPaint) {
    // A window that was really uncovered or invalidated shows its pages afresh; the bars and
    // captions redrawing themselves never do this.
    m_webMain.Reload();
    m_webPic0.Reload();
    m_webPic1.Reload();
  }
}

void CMainWindow::OnRealize(GtkWidget* widget, gpointer self) {
  auto* win = static_cast<CMainWindow*>(self);
  DeliverEveryMotion(widget, nullptr);
  GdkWindow* native = gtk_widget_get_window(widget);
  if (native != nullptr && IsX11Window(native)) {
    gdk_window_add_filter(native, &CMainWindow::OnNativeEvent, win);
    win->m_filterInstalled = true;
  }
}

// The X server's expose events tell when the window was really uncovered (mapped, a window
// over it moved away), as opposed to redraws that we ask for ourselves.
GdkFilterReturn CMainWindow::OnNativeEvent(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  if (IsX11ExposeEvent(xevent)) {
    static_cast<CMainWindow*>(self)->m_windowPaintPending = true;
  }
  return GDK_FILTER_CONTINUE;
}

bool CMainWindow::FadeInStep() {
  int opacity = 0;
  const bool done = NextFadeStep(&opacity);
  gtk_widget_set_opacity(m_window, done ? 1.0 : opacity / 255.0);
  // The first and the last step, for a reader of the trace: a test learns from these when the
  // fade ran, however slowly the machine draws.
  if (done) {
    platform::Trace("view: fade-in done, opaque");
  } else if (opacity <= layout::kFadeStart + layout::kFadeStep) {
    platform::Trace("view: fade-in at " + std::to_string(opacity) + "/255");
  }
  return done;
}

void CMainWindow::SetVersionCaption(const std::string& text) {
  m_dispVersion.SetText(text, true);
  InvalidateWindow();
}

void CMainWindow::SetStatusText(const std::string& text) {
  m_dispStatus.SetText(text, true);
  gtk_widget_queue_draw_area(m_window, kStatusArea.x, kStatusArea.y, kStatusArea.width,
                             kStatusArea.height);
}

void CMainWindow::AppendStatusText(const std::string& text) {
  m_dispStatus.SetText(text, false);
  gtk_widget_queue_draw_area(m_window, kStatusArea.x, kStatusArea.y, kStatusArea.width,
                             kStatusArea.height);
}

void CMainWindow::DrawBar(BarId bar, int position, int maximum) {
  CBmpProgress& picture = bar == BarId::File ? m_barFile : m_barTotal;
  picture.SetState(position, maximum);
  gtk_widget_queue_draw_area(m_window, picture.X(), picture.Y(), picture.Length(),
                             picture.Thickness());
}

void CMainWindow::EnableStartButton(StartButtonSkin skin) { m_core.EnableStartButton(skin); }

void CMainWindow::ShowLaunchSplash() {
  m_dispBack.Load(m_window, 0, 0, kSplashImage);
  m_dispBack.SetText(kLoadingText, true);
  m_loadingLook = true;
  m_webMain.Show(false);
  m_webPic0.Show(false);
  m_webPic1.Show(false);
  m_core.ShowButtons(false);
  SetWindowSize(m_dispBack.Width(), m_dispBack.Height());
  ApplyShape();
  CentreOnWorkArea(m_dispBack.Width(), m_dispBack.Height());
  InvalidateWindow();
}

void CMainWindow::LoadingStep() {
  const LoadingText next = NextLoadingStep();
  m_dispBack.SetText(next.text, next.replace);
  m_loadingLook = true;
  gtk_widget_queue_draw(m_window);
}
