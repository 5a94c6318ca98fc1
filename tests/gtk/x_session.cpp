/*
 * Provides the X test helpers: an Xvfb child on a display number it picks itself, and a gtest
 * fixture that points DISPLAY and the runtime folder at that server and clears them afterwards.
 * RGB images come from PNG files or cairo surfaces and are compared pixel by pixel. Window queries
 * and input go through external tools (xdotool, xwininfo, xprop, import) or short Xlib
 * connections. Every helper reaches the server through DISPLAY, so the fixture's SetUp must run
 * first.
 */
#include "tests/gtk/x_session.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tests/gtk/library_leaks.h"
#include "tests/support/test_support.h"

// Last: Xlib defines names such as None and Status.
#include <X11/Xlib.h>

namespace xtest {

using testsupport::RunProgram;
using testsupport::RunResult;

// command -v exits with 0 only when the shell finds Xvfb on PATH.
bool HaveXvfb() { return RunProgram({"sh", "-c", "command -v Xvfb"}).exitCode == 0; }

void SetUpWindowEnvironment(const std::string& scratchDir) {
  setenv("NO_AT_BRIDGE", "1", 1);
  const std::string suppressions = scratchDir + "/lsan.supp";
  // The suppressions file lives in the scratch folder and LSAN_OPTIONS names it, so every child
  // started later inherits both; print_suppressions=0 keeps the matched suppressions out of the
  // report.
  testsupport::WriteFileBytes(suppressions, kLibraryLeaks);
  setenv("LSAN_OPTIONS", ("suppressions=" + suppressions + ":print_suppressions=0").c_str(), 1);
}



XServer::XServer(int width, int height, const std::string& logFile) {
  // -displayfd: Xvfb picks a free display number itself and writes it once it accepts
  // clients. A black root window (-br) and no TCP.
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // exec replaces the shell with timeout, which kills Xvfb after 300 s even if the test never
  // stops it. Screen and logFile arrive as $0 and $1, so the shell does not reparse them, and
  // Xvfb's standard error goes to the log.
  if (!m_process.Start({"sh", "-c", "exec timeout -s KILL 300 Xvfb -displayfd 1 -screen 0 \"$0\" "
                                    "-nolisten tcp -br -noreset 2>\"$1\"",
                        screen, logFile})) {
    // A failed start leaves m_display empty, so ok() reports false.
    return;
  }
  // With -displayfd 1, Xvfb writes its display number to standard output once it accepts clients.
  // An empty read leaves the display empty; "99" becomes ":99".
  std::string number = m_process.ReadLine(20000);
  if (!number.empty()) m_display = ":" + number;
}

XServer::~XServer() { m_process.Stop(); }

void WindowSessionTest::SetUp() {
  if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed: the window is not tested";
  m_x = std::make_unique<XServer>(m_screenW, m_screenH, tmp / "xvfb.log");
  // A failure puts the Xvfb log in the message, and ASSERT returns from SetUp before DISPLAY is
  // set.
  ASSERT_TRUE(m_x->ok()) << testsupport::ReadFileBytes(tmp / "xvfb.log");
  setenv("DISPLAY", m_x->display().c_str(), 1);
  // Without WAYLAND_DISPLAY, the programs the test starts use the Xvfb display rather than a
  // Wayland one.
  unsetenv("WAYLAND_DISPLAY");
  setenv("QUILLON_RUNTIME_DIR", (tmp / "rt").c_str(), 1);
  SetUpWindowEnvironment(tmp.path());
}

void WindowSessionTest::TearDown() {
  // quillon is stopped first, while its display is still running.
  if (m_quillon) m_quillon->Stop();
  // Also clears XDG_DATA_HOME and XDG_CONFIG_HOME, which this SetUp does not set itself.
  for (const char* name : {"DISPLAY", "QUILLON_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                           "NO_AT_BRIDGE", "LSAN_OPTIONS"}) {
    unsetenv(name);
  }
}

std::string WindowSessionTest::Trace() const {
  return testsupport::ReadFileBytes(tmp / "trace.log");
}

bool WindowSessionTest::TraceShows(const std::string& text, std::chrono::milliseconds timeout) {
  auto shows = [&] { return Trace().find(text) != std::string::npos; };
  // The wait ends early when quillon is absent or has exited, since the trace can no longer grow.
  // The final check decides the result, so text written just before the exit still counts.
  testsupport::WaitFor([&] { return shows() || !m_quillon || !m_quillon->Running(); }, timeout);
  return shows();
}

std::string WindowSessionTest::Diagnostics() const {
  return "\n--- stderr:\n" + testsupport::ReadFileBytes(tmp / "quillon.err") + "\n--- trace:\n" +
         Trace();
}

uint32_t Image::At(int x, int y) const {
  // Coordinates outside the image read as 0, so a compared area that overhangs an image sees black
  // instead of reading past the buffer.
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  // Rows are stored one after another at 3 bytes per pixel: (2,1) in a 4-wide image starts at byte
  // (1*4+2)*3 = 18.
  const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

Image Image::Load(const std::string& path) {
  Image image;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  // An unreadable file gives an empty Image (width 0); the error is not kept.
  if (pixbuf == nullptr) return image;
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
  image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // The rowstride may exceed width*channels, and there may be 4 channels; only the first three
      // bytes are copied, so any alpha is dropped.
      const guchar* p = data + y * stride + x * channels;
      uint8_t* q = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
    }
  }
  g_object_unref(pixbuf);
  return image;
}

Image Image::FromCairo(void* imageSurface) {
  auto* surface = static_cast<cairo_surface_t*>(imageSurface);
  // The flush puts pending drawing into the data before it is read.
  cairo_surface_flush(surface);
  Image image;
  image.width = cairo_image_surface_get_width(surface);
  image.height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
  for (int y = 0; y < image.height; ++y) {
    // Each pixel is read as one native 32-bit word with red in bits 16..23, green in 8..15 and
    // blue in 0..7. The top byte is dropped, so this assumes a 32-bit pixel format.
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < image.width; ++x) {
      uint8_t* q = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
      q[0] = (row[x] >> 16) & 0xFF;
      q[1] = (row[x] >> 8) & 0xFF;
      q[2] = row[x] & 0xFF;
    }
  }
  return image;
}

Image Screenshot(const std::string& path) {
  // On failure the test gets a non-fatal failure and an empty Image.
  RunResult r = RunProgram({"import", "-window", "root", path});
  if (r.exitCode != 0) {
    ADD_FAILURE() << "import failed: " << r.err;
    return Image();
  }
  return Image::Load(path);
}

int CountDifferences(const Image& shot, int sx, int sy, const Image& art, int ax, int ay, int w,
                     int h) {
  int differences = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Both sides are read through At, so an area off either image compares as black: a pixel
      // outside both images matches.
      if (shot.At(sx + x, sy + y) != art.At(ax + x, ay + y)) ++differences;
    }
  }
  return differences;
}

Image Art(int id) {
  return Image::Load(std::string(QUILLON_SOURCE_DIR) + "/resources/bitmaps/" + std::to_string(id) +
                     ".png");
}

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Blank lines are dropped, so output with no ids gives an empty vector.
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::vector<std::string> VisibleWindows(const std::string& nameRegex) {
  return Lines(RunProgram({"xdotool", "search", "--onlyvisible", "--name", nameRegex}).out);
}

std::vector<std::string> VisibleWindowsOf(int pid) {
  return Lines(
      RunProgram({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}).out);
}

Geometry WindowGeometry(const std::string& id) {
  Geometry g;
  // Each label is searched anywhere in each line, and atoi reads the number after it. A label that
  // never appears leaves its field at 0.
  for (const std::string& line : Lines(RunProgram({"xwininfo", "-id", id}).out)) {
    auto value = [&](const char* label, int* out) {
      size_t at = line.find(label);
      if (at != std::string::npos) *out = atoi(line.c_str() + at + strlen(label));
    };
    value("Absolute upper-left X:", &g.x);
    value("Absolute upper-left Y:", &g.y);
    value("Width:", &g.width);
    value("Height:", &g.height);
  }
  return g;
}

std::string WindowName(const std::string& id) {
  std::string out = RunProgram({"xdotool", "getwindowname", id}).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

long long WindowOpacity(const std::string& id) {
  std::string out = RunProgram({"xprop", "-id", id, "_NET_WM_WINDOW_OPACITY"}).out;
  // xprop prints "NAME(TYPE) = value". Output without " = " means the property is absent, which
  // returns -1.
  size_t at = out.find(" = ");
  if (at == std::string::npos) return -1;
  return atoll(out.c_str() + at + 3);
}

std::string WindowUnderPointer() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return "";
  Window root = 0, child = 0;
  int rootX, rootY, x, y;
  unsigned mask;
  // The child of the root window that holds the pointer: the top-level window that gets the
  // mouse there (input shapes included); 0 for the root itself.
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask);
  XCloseDisplay(display);
  // The id is returned in decimal, the form in which xdotool prints ids.
  return std::to_string(child);
}

bool Xdo(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv).exitCode == 0;
}

void MoveMouse(int x, int y) { Xdo({"mousemove", std::to_string(x), std::to_string(y)}); }

void Click(int x, int y, int button) {
  // Move and click run in one xdotool call, so the click lands at the new position.
  Xdo({"mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
}

bool RequestClose(const std::string& id) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  // The id must be decimal; std::stoul throws on text that is not a number.
  Window window = std::stoul(id);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  Status sent = XSendEvent(display, window, False, NoEventMask, &event);
  // XSync waits until the server has handled the request before the connection closes. The result
  // only says that XSendEvent succeeded, not that the window closed.
  XSync(display, False);
  XCloseDisplay(display);
  return sent != 0;
}

}  // namespace xtest
