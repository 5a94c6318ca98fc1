// A virtual X display for the window's tests, and what a person does and sees there: the
// pointer and keys (xdotool), screenshots (ImageMagick's import), windows and their geometry
// (xdotool, xwininfo, xprop).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/download/test_servers.h"
#include "tests/support/test_support.h"

namespace xtest {

// Xvfb is there to run (the tests of the window skip without it).
bool HaveXvfb();

// The environment of the programs a test starts on the display: no accessibility bus (there
// is none under Xvfb), and in a sanitizer build the leak reports of the libraries the window
// uses are suppressed (fontconfig's caches, JavaScriptCore's own allocator), never ours.
void SetUpWindowEnvironment(const std::string& scratchDir);

// Xvfb on a display number of its own, ending by itself after a while even when a test
// never stops it.
class XServer {
 public:
  XServer(int width, int height, const std::string& logFile);
  ~XServer();
  bool ok() const { return !m_display.empty(); }
  const std::string& display() const { return m_display; }  // ":N"

 private:
  dltest::ChildProcess m_process;
  std::string m_display;
};

// A test of the window on a display of its own. SetUp starts an Xvfb of m_screenW x m_screenH
// (a fixture may choose another size in its constructor) as DISPLAY, gives the updater its
// own runtime folder tmp/rt and sets SetUpWindowEnvironment's environment; the test skips
// where Xvfb is missing. A derived SetUp calls this one first and returns when it skipped or
// failed. TearDown stops the quillon the test started as m_quillon (its trace in
// tmp/trace.log, its standard error in tmp/quillon.err) and clears that environment.
class WindowSessionTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Trace() const;
  // Waits until the trace holds text, at most timeout and no longer than quillon runs.
  bool TraceShows(const std::string& text, std::chrono::milliseconds timeout);
  // The trace and the standard error of quillon, for a failure's message.
  std::string Diagnostics() const;

  int m_screenW = 1280, m_screenH = 1024;
  std::unique_ptr<XServer> m_x;
  std::unique_ptr<dltest::ChildProcess> m_quillon;
};

// An RGB picture: a screenshot or one of the window's bitmaps.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  bool empty() const { return width == 0; }
  uint32_t At(int x, int y) const;  // 0xRRGGBB; 0 outside
  static Image Load(const std::string& path);
  static Image FromCairo(void* imageSurface);  // a cairo image surface
};

// The whole screen, saved as path (a PNG kept as a test artifact) and returned.
Image Screenshot(const std::string& path);

// Pixels of shot from (sx, sy) that differ from art's from (ax, ay), over w x h.
int CountDifferences(const Image& shot, int sx, int sy, const Image& art, int ax, int ay, int w,
                     int h);

// One of the window's bitmaps from resources/bitmaps.
Image Art(int id);

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Ids of the mapped windows whose name matches the regular expression.
std::vector<std::string> VisibleWindows(const std::string& nameRegex);
// Ids of the mapped windows of a process.
std::vector<std::string> VisibleWindowsOf(int pid);
Geometry WindowGeometry(const std::string& id);
std::string WindowName(const std::string& id);
// The window's _NET_WM_WINDOW_OPACITY (0..0xFFFFFFFF); -1 without the property.
long long WindowOpacity(const std::string& id);
// The top-level window that the pointer is in ("0": the root window).
std::string WindowUnderPointer();

// xdotool with these arguments; false when it failed.
bool Xdo(const std::vector<std::string>& args);
void MoveMouse(int x, int y);
void Click(int x, int y, int button = 1);
// A window manager's close request (WM_DELETE_WINDOW) to the window.
bool RequestClose(const std::string& id);

}  // namespace xtest
