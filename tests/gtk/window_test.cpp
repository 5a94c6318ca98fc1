// The window as a player sees and uses it: quillon under Xvfb in a game folder, nginx serving
// the manifest, the patches and the web pages on loopback. What the window shows is read from
// screenshots (kept in build*/test-artifacts/gtk) and from the X server; input is xdotool's.
#include <cairo.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "tests/download/test_servers.h"
#include "tests/gtk/x_session.h"
#include "tests/support/test_support.h"
#include "ui/gtk/caption_text.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::BinPath;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::WaitFor;
using testsupport::WriteFileBytes;
using xtest::Art;
using xtest::CountDifferences;
using xtest::Image;

constexpr int kWindowW = 984, kWindowH = 638;
constexpr uint32_t kPureGreen = 0x00FF00;
// The main page: tall enough to need scrolling, so a scroll bar would show.
constexpr uint32_t kMainPageColour = 0x20406A, kNextPageColour = 0x603070;

struct Rect {
  int x, y, w, h;
};
// Where things are on the window.
constexpr Rect kWebMain{260, 170, 380, 265};
constexpr Rect kFileBar{260, 456, 613, 15};
constexpr Rect kTotalBar{260, 475, 613, 15};
constexpr Rect kStart{401, 503, 200, 57};
constexpr Rect kVersionArea{655, 536, 205, 22};
struct ButtonAt {
  const char* name;
  int x, y, normal, hover, pressed;
};
constexpr ButtonAt kOfficial{"official", 250, 100, 147, 149, 148};
constexpr ButtonAt kRegister{"register", 355, 100, 162, 164, 163};
constexpr ButtonAt kGuide{"guide", 460, 100, 1050, 1052, 1051};
constexpr ButtonAt kTopUp{"top-up", 565, 100, 159, 161, 160};
constexpr ButtonAt kForum{"forum", 670, 100, 1053, 1055, 1054};
constexpr ButtonAt kService{"service", 775, 100, 216, 218, 217};
constexpr ButtonAt kMin{"minimise", 827, 55, 153, 155, 154};
constexpr ButtonAt kExit{"exit", 887, 55, 156, 158, 157};

std::string ArtifactDir() {
  std::string dir = QUILLON_ARTIFACT_DIR;
  fs::create_directories(dir);
  return dir;
}

class WindowTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    if (!xtest::HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed: the window is not tested";
    m_x = std::make_unique<xtest::XServer>(m_screenW, m_screenH, tmp / "xvfb.log");
    ASSERT_TRUE(m_x->ok()) << ReadFileBytes(tmp / "xvfb.log");
    setenv("DISPLAY", m_x->display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("QUILLON_RUNTIME_DIR", (tmp / "rt").c_str(), 1);
    SetUpBrowser();
    m_game = tmp / "game";
    fs::create_directories(m_game + "/cvf/conf");
    m_nginx = std::make_unique<dltest::Nginx>(tmp / "nginx", "512k");
    ASSERT_TRUE(m_nginx->ok()) << ReadFileBytes(tmp / "nginx/error.log");
    Publish("main.html",
            "<html><head><meta charset='utf-8'></head>"
            "<body style='background:#20406a;color:#fff;margin:8px;height:2000px;width:1500px;"
            "font:16px sans-serif'><p>Kesta news 新闻</p>"
            "<p><a id='app' style='color:#ffd;font-size:30px' href='APP:Exit'>app link</a></p>"
            "<p><a id='next' style='color:#ffd;font-size:30px' href='next.html'>next</a></p>"
            "</body></html>");
    Publish("next.html", "<html><body style='background:#603070;margin:0'></body></html>");
    Publish("pic0.html", "<html><body style='background:#a04020;margin:0'></body></html>");
    Publish("pic1.html", "<html><body style='background:#207050;margin:0'></body></html>");
  }

  void TearDown() override {
    if (m_quillon) m_quillon->Stop();
    for (const char* name : {"DISPLAY", "QUILLON_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      unsetenv(name);
    }
  }

  // The desktop's web browser, for the link buttons: a script that records what it was asked
  // to open.
  void SetUpBrowser() {
    fs::create_directories(tmp / "xdg-data/applications");
    fs::create_directories(tmp / "xdg-config");
    WriteFileBytes(tmp / "browser", "#!/bin/sh\necho \"$1\" >> '" + (tmp / "opened.txt") + "'\n");
    chmod((tmp / "browser").c_str(), 0755);
    WriteFileBytes(tmp / "xdg-data/applications/quillon-test-browser.desktop",
                   "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + (tmp / "browser") +
                       " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;text/plain;\n"
                       "NoDisplay=true\n");
    WriteFileBytes(tmp / "xdg-config/mimeapps.list",
                   "[Default Applications]\nx-scheme-handler/http=quillon-test-browser.desktop\n"
                   "x-scheme-handler/https=quillon-test-browser.desktop\n"
                   "text/plain=quillon-test-browser.desktop\n");
    setenv("XDG_DATA_HOME", (tmp / "xdg-data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp / "xdg-config").c_str(), 1);
  }

  std::string Server() const { return "127.0.0.1:" + std::to_string(m_nginx->port()); }
  std::string Game(const std::string& name) const { return m_game + "/" + name; }
  void Publish(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(m_nginx->www() + "/" + path).parent_path());
    WriteFileBytes(m_nginx->www() + "/" + path, bytes);
  }
  void PublishManifest(const std::string& body) {
    Publish("update.txt", "DispInfo>Quillon test server\r\n" + body);
  }
  // A zip of one member made by Python's zipfile.
  void PublishZip(const std::string& path, const std::string& member, const std::string& bytes) {
    fs::create_directories(tmp / "stage");
    WriteFileBytes(tmp / ("stage/" + member), bytes);
    RunProgram({"/usr/bin/python3", "-c",
                "import sys, zipfile\n"
                "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED)\n"
                "z.write(sys.argv[2] + '/' + sys.argv[3], sys.argv[3])\n",
                m_nginx->www() + "/" + path, tmp / "stage", member});
  }
  // The configuration: the version, the server, the three pages and extra lines.
  void WriteConfig(const std::string& version, const std::string& extra = "") {
    WriteFileBytes(tmp / "config.txt",
                   "Ver=" + version + "\nDownIp0=" + Server() + "\nMainWeb=" +
                       m_nginx->Url("/main.html") + "\n图片0=" + m_nginx->Url("/pic0.html") +
                       "\n图片1=" + m_nginx->Url("/pic1.html") + "\n" + extra);
    auto r = RunProgram({BinPath("quillon-tool"), "config", "encode", tmp / "config.txt",
                         Game("cvf/conf/4258808854.conf")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  void StartQuillon() {
    m_quillon = std::make_unique<dltest::ChildProcess>();
    ASSERT_TRUE(m_quillon->Start({"sh", "-c",
                                  "cd \"$0\" && exec timeout -s KILL 150 \"$1\" --trace \"$2\" "
                                  "2>\"$3\"",
                                  m_game, BinPath("quillon"), tmp / "trace.log",
                                  tmp / "quillon.err"}));
  }
  // Waits for the main window and notes where it is.
  void FindMainWindow() {
    WaitFor([&] { return !xtest::VisibleWindows("Kesta").empty() || !m_quillon->Running(); },
            30s);
    std::vector<std::string> ids = xtest::VisibleWindows("Kesta");
    ASSERT_EQ(ids.size(), 1u) << ReadFileBytes(tmp / "quillon.err");
    m_window = ids[0];
    m_geometry = xtest::WindowGeometry(m_window);
  }
  std::string Trace() { return ReadFileBytes(tmp / "trace.log"); }
  std::string Diagnostics() {
    return "\n--- stderr:\n" + ReadFileBytes(tmp / "quillon.err") + "\n--- trace:\n" + Trace();
  }

  // A screenshot, kept as an artifact named after the test and the step.
  Image Shot(const std::string& step) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return xtest::Screenshot(ArtifactDir() + "/" + info->test_suite_name() + "." + info->name() +
                             "-" + step + ".png");
  }
  // Screenshots until pred holds (at most timeout); the last one.
  Image ShotWhen(const std::string& step, const std::function<bool(const Image&)>& pred,
                 std::chrono::milliseconds timeout = 20s) {
    Image shot;
    WaitFor([&] { return pred(shot = Shot(step)); }, timeout);
    return shot;
  }
  // Screen coordinates of a window point.
  int SX(int x) const { return m_geometry.x + x; }
  int SY(int y) const { return m_geometry.y + y; }
  // Differences between the shot at window point (x, y) and the whole of bitmap id.
  int DiffArt(const Image& shot, int x, int y, int id) {
    Image art = Art(id);
    EXPECT_FALSE(art.empty()) << id;
    return CountDifferences(shot, SX(x), SY(y), art, 0, 0, art.width, art.height);
  }
  bool Shows(const Image& shot, const ButtonAt& b, int id) { return DiffArt(shot, b.x, b.y, id) == 0; }
  bool StartShows(const Image& shot, int id) { return DiffArt(shot, kStart.x, kStart.y, id) == 0; }
  // Columns of a bar that show its fill image; -1 when the bar shows something else.
  int FilledColumns(const Image& shot, const Rect& bar, int fillId) {
    Image fill = Art(fillId), empty = Art(165);
    const int row = bar.h / 2;
    int filled = 0;
    while (filled < bar.w && shot.At(SX(bar.x + filled), SY(bar.y + row)) == fill.At(filled, row)) {
      ++filled;
    }
    for (int x = filled; x < bar.w; ++x) {
      if (shot.At(SX(bar.x + x), SY(bar.y + row)) != empty.At(x, row)) return -1;
    }
    return filled;
  }
  // Pixels in the rectangle of the window that show neither the background image nor, where
  // the background is pure green, what lay there before the window.
  int BackgroundDifferences(const Image& shot, const Image& before, const Rect& r) {
    Image back = Art(140);
    int differences = 0;
    for (int y = r.y; y < r.y + r.h; ++y) {
      for (int x = r.x; x < r.x + r.w; ++x) {
        const uint32_t art = back.At(x, y);
        const uint32_t expected = art == kPureGreen ? before.At(SX(x), SY(y)) : art;
        if (shot.At(SX(x), SY(y)) != expected) ++differences;
      }
    }
    return differences;
  }
  // The version area drawn with the text over the background, as a reference.
  Image VersionReference(const std::string& text) {
    const std::string path = std::string(QUILLON_SOURCE_DIR) + "/resources/bitmaps/140.png";
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    cairo_t* cr = cairo_create(surface);
    DrawCaptionText(cr, text, 659 + kVersionCaptionStyle.dx, 540 + kVersionCaptionStyle.dy,
                    kVersionCaptionStyle);
    cairo_destroy(cr);
    Image image = Image::FromCairo(surface);
    cairo_surface_destroy(surface);
    return image;
  }
  int VersionDifferences(const Image& shot, const std::string& text) {
    Image reference = VersionReference(text);
    return CountDifferences(shot, SX(kVersionArea.x), SY(kVersionArea.y), reference, kVersionArea.x,
                            kVersionArea.y, kVersionArea.w, kVersionArea.h);
  }
  int RequestsFor(const std::string& prefix) {
    int n = 0;
    for (const std::string& uri : m_nginx->RequestUris()) n += uri.rfind(prefix, 0) == 0;
    return n;
  }

  int m_screenW = 1280, m_screenH = 1024;
  std::unique_ptr<xtest::XServer> m_x;
  std::unique_ptr<dltest::Nginx> m_nginx;
  std::unique_ptr<dltest::ChildProcess> m_quillon;
  std::string m_game;
  std::string m_window;
  xtest::Geometry m_geometry;
};

// Up to date: the window fades in at the centre, shaped by its background, with every button,
// both bars, the version caption and the enabled start button; the cut-out shows and takes the
// mouse to the window behind it.
TEST_F(WindowTest, LayoutFadeInShapeAndVersionCaption) {
  WriteConfig("1.0023");
  PublishManifest("[1.0023]\r\n");
  // A window behind the left part of the updater, where its background is cut away.
  dltest::ChildProcess behind;
  ASSERT_TRUE(behind.Start({"xmessage", "-geometry", "220x200+140+420", "-title", "behind",
                            "behind the updater"}));
  ASSERT_TRUE(WaitFor([] { return !xtest::VisibleWindows("^behind$").empty(); }));
  const std::string behindId = xtest::VisibleWindows("^behind$")[0];
  std::this_thread::sleep_for(300ms);
  Image before = Shot("before");

  StartQuillon();
  FindMainWindow();
  // The fade-in starts nearly transparent and ends opaque (without a compositing manager the
  // window shows all along, but it still asks for the opacity).
  const long long firstOpacity = xtest::WindowOpacity(m_window);
  EXPECT_GE(firstOpacity, 0);
  EXPECT_LT(firstOpacity, 0xFFFFFFFFLL * 9 / 10);
  EXPECT_TRUE(WaitFor([&] { return xtest::WindowOpacity(m_window) == -1; }, 15s));

  EXPECT_EQ(xtest::WindowName(m_window), "《Kesta》自动更新程序");
  EXPECT_EQ(m_geometry.width, kWindowW);
  EXPECT_EQ(m_geometry.height, kWindowH);
  EXPECT_EQ(m_geometry.x, (1280 - kWindowW) / 2);
  EXPECT_EQ(m_geometry.y, (1024 - kWindowH) / 2);

  Image shot = ShotWhen("ready", [&](const Image& s) { return StartShows(s, 228); });
  EXPECT_TRUE(StartShows(shot, 228)) << Diagnostics();
  // The first link button has the focus and so its hover image.
  for (const auto& [button, image] :
       {std::pair{kOfficial, kOfficial.hover}, {kRegister, kRegister.normal},
        {kGuide, kGuide.normal}, {kTopUp, kTopUp.normal}, {kForum, kForum.normal},
        {kService, kService.normal}, {kMin, kMin.normal}, {kExit, kExit.normal}}) {
    EXPECT_EQ(DiffArt(shot, button.x, button.y, image), 0) << button.name;
  }
  EXPECT_EQ(FilledColumns(shot, kFileBar, 138), 613);
  EXPECT_EQ(FilledColumns(shot, kTotalBar, 139), 613);
  // The background wherever nothing covers it, and through its pure green what lies behind.
  for (const Rect& r : {Rect{0, 0, 984, 55}, Rect{0, 0, 250, 638}, Rect{0, 590, 984, 48},
                        Rect{880, 150, 104, 300}, Rect{236, 495, 160, 100}}) {
    EXPECT_EQ(BackgroundDifferences(shot, before, r), 0) << r.x << "," << r.y;
  }
  const int gx = 40, gy = 330;
  ASSERT_EQ(Art(140).At(gx, gy), kPureGreen);
  EXPECT_NE(shot.At(SX(gx), SY(gy)), kPureGreen);
  EXPECT_EQ(shot.At(SX(gx), SY(gy)), before.At(SX(gx), SY(gy)));
  // The mouse there is over the window behind; on the panel it is over the updater.
  xtest::MoveMouse(SX(gx), SY(gy));
  EXPECT_EQ(xtest::WindowUnderPointer(), behindId);
  xtest::MoveMouse(SX(300), SY(150));
  EXPECT_EQ(xtest::WindowUnderPointer(), m_window);

  // The caption reads "版本号 [1.0023]" in the version style: compared with the text drawn over
  // the background by the same drawing code, and set apart from a neighbouring version.
  const int right = VersionDifferences(shot, "版本号 [1.0023]");
  const int wrong = VersionDifferences(shot, "版本号 [1.0028]");
  EXPECT_LE(right, 10);
  EXPECT_GT(wrong, 20 + right * 4);
}

}  // namespace
