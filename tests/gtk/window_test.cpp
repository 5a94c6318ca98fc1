// The window as a player sees and uses it: quillon under Xvfb in a game folder, nginx serving
// the manifest, the patches and the web pages on loopback. What the window shows is read from
// screenshots (kept in build*/test-artifacts/gtk) and from the X server; input is xdotool's.
#include <cairo.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/download/test_servers.h"
#include "tests/gtk/x_session.h"
#include "tests/support/strace.h"
#include "tests/support/test_support.h"
#include "ui/gtk/caption_text.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::BinPath;
using testsupport::ChildOf;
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
constexpr Rect kWebPic0{645, 170, 228, 130};
constexpr Rect kWebPic1{645, 305, 228, 130};
constexpr uint32_t kPic0Colour = 0xA04020, kPic1Colour = 0x207050;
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

// The lines a program prints.
std::vector<std::string> RunLines(const std::vector<std::string>& argv) {
  std::vector<std::string> lines;
  std::istringstream in(RunProgram(argv).out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string ArtifactDir() {
  std::string dir = QUILLON_ARTIFACT_DIR;
  fs::create_directories(dir);
  return dir;
}

class WindowTest : public xtest::WindowSessionTest {
 protected:
  void SetUp() override {
    xtest::WindowSessionTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SetUpBrowser();
    m_game = tmp / "game";
    fs::create_directories(m_game + "/cvf/conf");
    m_nginx = std::make_unique<dltest::Nginx>(tmp / "nginx", "512k");
    ASSERT_TRUE(m_nginx->ok()) << ReadFileBytes(tmp / "nginx/error.log");
    Publish("main.html",
            "<html><head><meta charset='utf-8'></head>"
            "<body style='background:#20406a;color:#fff;margin:8px;height:2000px;width:1500px;"
            "font:16px sans-serif'><p>Kesta news 新闻</p>"
            "<a style='position:absolute;left:20px;top:60px;width:150px;height:40px;"
            "background:#305080;color:#ffd' href='APP:Exit'>app link</a>"
            "<a style='position:absolute;left:20px;top:130px;width:150px;height:40px;"
            "background:#305080;color:#ffd' href='next.html'>next</a>"
            "</body></html>");
    Publish("next.html", "<html><body style='background:#603070;margin:0'></body></html>");
    Publish("pic0.html", "<html><body style='background:#a04020;margin:0'></body></html>");
    Publish("pic1.html", "<html><body style='background:#207050;margin:0'></body></html>");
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
    WriteConfigPages(version, m_nginx->Url("/main.html"), m_nginx->Url("/pic0.html"),
                     m_nginx->Url("/pic1.html"), extra);
  }
  void WriteConfigPages(const std::string& version, const std::string& main,
                        const std::string& pic0, const std::string& pic1,
                        const std::string& extra = "") {
    WriteFileBytes(tmp / "config.txt", "Ver=" + version + "\nDownIp0=" + Server() +
                                           "\nMainWeb=" + main + "\n图片0=" + pic0 +
                                           "\n图片1=" + pic1 + "\n" + extra);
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
  // Samples of a view (every third pixel) in another colour than the quiet page's: no text,
  // no frame of an error page; "" when there are none. The skin behind the views is mostly
  // that same blue, so a single point cannot tell a quiet view from one not drawn yet; the
  // whole view can (the skin has lighter art under the main view).
  std::string NotQuiet(const Image& i, const Rect& view) const {
    constexpr uint32_t kQuiet = 0x10142E;
    std::map<uint32_t, int> colours;
    int left = view.w, top = view.h, right = -1, bottom = -1;
    for (int y = 0; y < view.h; y += 3) {
      for (int x = 0; x < view.w; x += 3) {
        const uint32_t c = i.At(SX(view.x + x), SY(view.y + y));
        if (c == kQuiet) continue;
        ++colours[c];
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
    if (colours.empty()) return std::string();
    std::ostringstream out;
    out << "other colours in the view at " << view.x << "," << view.y << " from (" << left << ","
        << top << ") to (" << right << "," << bottom << "):";
    for (const auto& [colour, count] : colours)
      out << " " << std::hex << colour << std::dec << "x" << count;
    return out.str();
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

  std::unique_ptr<dltest::Nginx> m_nginx;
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
  // window shows all along, but it still asks for the opacity). On a busy machine the whole
  // 1.5 s fade may be over by the time the window is found: the window's opacity is read, then
  // the trace; only when the trace has no end of the fade yet was the fade running at the read.
  const long long firstOpacity = xtest::WindowOpacity(m_window);
  if (Trace().find("view: fade-in done, opaque") == std::string::npos) {
    EXPECT_GE(firstOpacity, 0);
    EXPECT_LT(firstOpacity, 0xFFFFFFFFLL);
  }
  EXPECT_TRUE(WaitFor([&] { return Trace().find("view: fade-in done, opaque") != std::string::npos; },
                      60s))
      << Diagnostics();
  const std::string trace = Trace();
  const size_t fadeStart = trace.find("view: fade-in at 6/255");
  EXPECT_NE(fadeStart, std::string::npos) << "the fade did not start nearly transparent";
  EXPECT_LT(fadeStart, trace.find("view: fade-in done, opaque"));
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

// The mouse over the link buttons: hover while focused, normal once it left (the button is
// disabled until the mouse comes back), pressed while held; a click opens a web address with
// the desktop's browser and nothing else. Enter, Escape, the window manager's close and a drag
// leave the window as it is; the window's menu opens the About box; the exit button ends it.
TEST_F(WindowTest, ButtonsLinksKeysMenuAndExit) {
  WriteFileBytes(Game("readme.txt"), "a text file, which the desktop would open");
  WriteConfig("1.0023", "新手Web=" + m_nginx->Url("/guide") + "\n注册Web=file://" +
                            Game("readme.txt") + "\n论坛Web=\n");
  PublishManifest("[1.0023]\r\n");
  StartQuillon();
  FindMainWindow();
  ShotWhen("ready", [&](const Image& s) { return StartShows(s, 228); });
  auto over = [&](const ButtonAt& b, int dx = 0) { xtest::MoveMouse(SX(b.x + 50 + dx), SY(b.y + 20)); };
  auto background = [&] { xtest::MoveMouse(SX(300), SY(152)); };

  over(kRegister);
  Image s = ShotWhen("hover", [&](const Image& i) { return Shows(i, kRegister, kRegister.hover); }, 5s);
  EXPECT_TRUE(Shows(s, kRegister, kRegister.hover));
  EXPECT_TRUE(Shows(s, kOfficial, kOfficial.normal));  // the focus moved
  background();
  s = ShotWhen("left", [&](const Image& i) { return Shows(i, kRegister, kRegister.normal); }, 5s);
  EXPECT_TRUE(Shows(s, kRegister, kRegister.normal));
  // Back over it: the first move enables the button again, the next gives it the focus.
  over(kRegister);
  over(kRegister, 1);
  s = ShotWhen("back", [&](const Image& i) { return Shows(i, kRegister, kRegister.hover); }, 5s);
  EXPECT_TRUE(Shows(s, kRegister, kRegister.hover));
  xtest::Xdo({"mousedown", "1"});
  s = ShotWhen("pressed", [&](const Image& i) { return Shows(i, kRegister, kRegister.pressed); }, 5s);
  EXPECT_TRUE(Shows(s, kRegister, kRegister.pressed));
  xtest::Xdo({"mouseup", "1"});  // a file: address: not opened

  over(kGuide);
  xtest::Xdo({"click", "1"});  // a web address: opened
  over(kForum);
  xtest::Xdo({"click", "1"});  // an empty address: nothing
  EXPECT_TRUE(WaitFor([&] { return fs::exists(tmp / "opened.txt"); }));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(ReadFileBytes(tmp / "opened.txt"), m_nginx->Url("/guide") + "\n");
  // A clicked button keeps the focus, and its hover look, once the mouse left it.
  background();
  s = ShotWhen("after-click", [&](const Image& i) { return Shows(i, kForum, kForum.hover); }, 5s);
  EXPECT_TRUE(Shows(s, kForum, kForum.hover));

  // Ready without an update, the start button's hover look is image 229 and pushed it shows
  // 241; released away from it, it does not start anything.
  xtest::MoveMouse(SX(kStart.x + 100), SY(kStart.y + 28));
  s = ShotWhen("start-hover", [&](const Image& i) { return StartShows(i, 229); }, 5s);
  EXPECT_TRUE(StartShows(s, 229));
  xtest::Xdo({"mousedown", "1"});
  s = ShotWhen("start-pushed", [&](const Image& i) { return StartShows(i, 241); }, 5s);
  EXPECT_TRUE(StartShows(s, 241));
  background();
  xtest::Xdo({"mouseup", "1"});

  // Keys on the window, the window manager's close and a drag on the background.
  background();
  xtest::Xdo({"key", "Escape", "Return", "KP_Enter"});
  EXPECT_TRUE(xtest::RequestClose(m_window));
  xtest::Xdo({"mousedown", "1"});
  xtest::MoveMouse(SX(400), SY(300));
  xtest::Xdo({"mouseup", "1"});
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(m_quillon->Running()) << Diagnostics();
  EXPECT_EQ(xtest::VisibleWindows("Kesta"), std::vector<std::string>{m_window});
  xtest::Geometry now = xtest::WindowGeometry(m_window);
  EXPECT_EQ(now.x, m_geometry.x);
  EXPECT_EQ(now.y, m_geometry.y);
  EXPECT_EQ(xtest::VisibleWindows("About Quillon"), std::vector<std::string>{});

  // The window's menu (right button on the background) opens the About box; Escape closes it.
  xtest::Click(SX(300), SY(152), 3);
  std::this_thread::sleep_for(500ms);
  xtest::Xdo({"key", "Down", "Return"});
  ASSERT_TRUE(WaitFor([] { return !xtest::VisibleWindows("About Quillon").empty(); }, 10s))
      << Diagnostics();
  const std::string about = xtest::VisibleWindows("About Quillon")[0];
  xtest::Geometry box = xtest::WindowGeometry(about);
  Shot("about");
  xtest::MoveMouse(box.x + box.width / 2, box.y + box.height / 2);
  xtest::Xdo({"key", "Escape"});
  EXPECT_TRUE(WaitFor([] { return xtest::VisibleWindows("About Quillon").empty(); }, 10s));
  EXPECT_TRUE(m_quillon->Running());

  xtest::Click(SX(kExit.x + 30), SY(kExit.y + 22));
  EXPECT_EQ(m_quillon->Wait(15000), 0) << Diagnostics();
}

// The focused button shows its hover look only while the window is the active one: another
// window taking the keyboard leaves it plain, and it comes back with the focus.
TEST_F(WindowTest, InactiveWindowShowsNoFocusLook) {
  WriteConfig("1.0023");
  PublishManifest("[1.0023]\r\n");
  StartQuillon();
  FindMainWindow();
  ShotWhen("ready", [&](const Image& s) { return StartShows(s, 228); });
  xtest::MoveMouse(SX(300), SY(152));
  Image s = ShotWhen(
      "active", [&](const Image& i) { return Shows(i, kOfficial, kOfficial.hover); }, 5s);
  ASSERT_TRUE(Shows(s, kOfficial, kOfficial.hover)) << Diagnostics();

  dltest::ChildProcess other;
  ASSERT_TRUE(other.Start({"xmessage", "-geometry", "120x60+0+0", "-title", "other", "other"}));
  ASSERT_TRUE(WaitFor([] { return !xtest::VisibleWindows("^other$").empty(); }));
  ASSERT_TRUE(xtest::Xdo({"windowfocus", "--sync", xtest::VisibleWindows("^other$")[0]}));
  s = ShotWhen(
      "inactive", [&](const Image& i) { return Shows(i, kOfficial, kOfficial.normal); }, 5s);
  EXPECT_TRUE(Shows(s, kOfficial, kOfficial.normal));

  ASSERT_TRUE(xtest::Xdo({"windowfocus", "--sync", m_window}));
  s = ShotWhen(
      "active-again", [&](const Image& i) { return Shows(i, kOfficial, kOfficial.hover); }, 5s);
  EXPECT_TRUE(Shows(s, kOfficial, kOfficial.hover));
}

// An update: the start button is grey while the patch downloads and the bars move; afterwards
// the start button is lit and has the focus, the caption shows the new version and the pages
// were not reloaded for the bars. The start button starts the game client; the window becomes
// the Loading splash and ends when the client signals StopEvent.
TEST_F(WindowTest, UpdateThenLaunchSplashUntilStopEvent) {
  WriteConfig("1.0023");
  PublishZip("p1.zip", "big.bin", dltest::RandomBytes(2 << 20, 11));  // about 4 s
  PublishManifest("[1.0023]\r\n[1.0024]\r\n1-slow/p1.zip\r\n");  // 512 KiB/s
  WriteFileBytes(Game("KorvaneM.exe"), "#!/bin/sh\necho \"$*\" > client.txt\nsleep 2\nexec '" +
                                           BinPath("quillon-tool") + "' signal StopEvent\n");
  chmod(Game("KorvaneM.exe").c_str(), 0755);
  StartQuillon();
  FindMainWindow();

  std::set<int> partial;
  bool greyStart = false;
  Image s;
  // Ends at the ready look; the bound is only the process's own (a sanitizer build on a busy
  // machine is slow to get there).
  const auto deadline = std::chrono::steady_clock::now() + 140s;
  while (std::chrono::steady_clock::now() < deadline && m_quillon->Running()) {
    s = Shot("updating");
    const int filled = FilledColumns(s, kFileBar, 138);
    if (filled > 0 && filled < 613) {
      // One shot of both bars part-way is kept for a person to look at.
      if (partial.empty()) Shot("updating-part-way");
      partial.insert(filled);
    }
    if (StartShows(s, 241)) greyStart = true;
    if (StartShows(s, 230)) break;
  }
  EXPECT_GE(partial.size(), 2u) << "the file bar did not move";
  EXPECT_TRUE(greyStart);
  s = Shot("updated");
  ASSERT_TRUE(StartShows(s, 230)) << Diagnostics();  // ready after an update, focused
  EXPECT_TRUE(Shows(s, kOfficial, kOfficial.normal));
  EXPECT_EQ(FilledColumns(s, kFileBar, 138), 613);
  EXPECT_EQ(FilledColumns(s, kTotalBar, 139), 613);
  EXPECT_LE(VersionDifferences(s, "[1.0024]"), 10);
  EXPECT_GT(VersionDifferences(s, "[1.0025]"), 20);
  // The bars redrew many times; the pages were loaded once and reloaded for the window's own
  // paints only (shown, and the version caption's invalidations).
  EXPECT_LE(RequestsFor("/main.html"), 4) << testing::PrintToString(m_nginx->RequestUris());

  xtest::MoveMouse(SX(kStart.x + 100), SY(kStart.y + 28));
  xtest::Xdo({"mousedown", "1"});
  s = ShotWhen("start-pushed", [&](const Image& i) { return StartShows(i, 229); }, 5s);
  EXPECT_TRUE(StartShows(s, 229));
  xtest::Xdo({"mouseup", "1"});

  ASSERT_TRUE(WaitFor([&] { return xtest::WindowGeometry(m_window).width == 369; }, 10s))
      << Diagnostics();
  m_geometry = xtest::WindowGeometry(m_window);
  EXPECT_EQ(m_geometry.height, 163);
  EXPECT_EQ(m_geometry.x, (1280 - 369) / 2);
  EXPECT_EQ(m_geometry.y, (1024 - 163) / 2);
  // "Loading" and its dots in white at (220, 20); the splash image below the text lines.
  auto whitePixels = [&](const Image& i) {
    int n = 0;
    for (int y = 20; y < 40; ++y) {
      for (int x = 220; x < 369; ++x) n += i.At(SX(x), SY(y)) == 0xFFFFFF;
    }
    return n;
  };
  // From its first frame on, the text is never drawn small at the top left: for the first
  // Loading steps, the corner shows the splash image alone.
  const auto splashShown = std::chrono::steady_clock::now();
  int smallText = 0, shots = 0;
  while (std::chrono::steady_clock::now() - splashShown < 1500ms) {
    Image i = Shot("splash-start");
    ++shots;
    if (CountDifferences(i, SX(0), SY(0), Art(200), 0, 0, 120, 20) > 0 && ++smallText == 1) {
      Shot("splash-small-text");  // kept for a person to look at
    }
  }
  EXPECT_EQ(smallText, 0) << "of " << shots << " screenshots";
  s = ShotWhen("splash", [&](const Image& i) { return whitePixels(i) > 30; }, 5s);
  EXPECT_GT(whitePixels(s), 30);
  EXPECT_EQ(CountDifferences(s, SX(0), SY(45), Art(200), 0, 45, 369, 163 - 45), 0);
  EXPECT_TRUE(fs::exists(Game("client.txt")));
  // The client's StopEvent ends the window.
  EXPECT_EQ(m_quillon->Wait(20000), 0) << Diagnostics();
}

// True once every thread of pid has begun to exit, or the process is gone: from then on only
// the kernel works, releasing the address space. That release is not the updater's (the web
// engine and the GL driver reserve tens of gigabytes) and takes up to a second on two busy
// cores, so the exit is timed up to here.
bool ExitingOrGone(pid_t pid) {
  std::error_code ec;
  fs::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", ec);
  if (ec) return true;
  for (const fs::directory_entry& task : tasks) {
    const std::string stat = ReadFileBytes(task.path() / "stat");
    const size_t name = stat.rfind(')');
    if (name == std::string::npos) continue;  // this thread has gone meanwhile
    // After the name: state, ppid, pgrp, session, tty, tpgid, then the flags.
    std::istringstream fields(stat.substr(name + 1));
    std::string state;
    long long skipped;
    unsigned long flags = 0;
    fields >> state;
    for (int i = 0; i < 5; ++i) fields >> skipped;
    fields >> flags;
    constexpr unsigned long kPfExiting = 0x4;
    if (fields && state != "Z" && (flags & kPfExiting) == 0) return false;
  }
  return true;
}

// Once the window has closed nothing is left to do, and the process ends at once: right after
// an update (its download and installation threads have ended, the check threads are left to
// end alone), during a download, after a message box and when the Loading splash ends on the
// client's StopEvent (polled every 300 ms). Each is timed from the player's action, or the
// client's signal, to the process's exit.
TEST_F(WindowTest, ProcessEndsAtOnceWhenTheWindowCloses) {
  using Clock = std::chrono::system_clock;  // the stand-in client notes its signal in this time
  PublishZip("p1.zip", "big.bin", dltest::RandomBytes(2 << 20, 12));
  const std::string update = "[1.0023]\r\n[1.0024]\r\n1-slow/p1.zip\r\n";  // about 4 s
  WriteFileBytes(Game("KorvaneM.exe"), "#!/bin/sh\nsleep 1\ndate +%s.%N > signalled.txt\nexec '" +
                                           BinPath("quillon-tool") + "' signal StopEvent\n");
  chmod(Game("KorvaneM.exe").c_str(), 0755);
  auto pressExit = [&] {
    const Clock::time_point at = Clock::now();
    xtest::Click(SX(kExit.x + 30), SY(kExit.y + 22));
    return at;
  };
  struct Case {
    const char* name;
    std::string manifest;  // empty: none, so the check ends in a message box
    std::function<Clock::time_point()> close;
  };
  const Case cases[] = {
      {"updated", update,
       [&] {
         // A sanitizer build on a busy machine may take long to get there: the run's own state
         // says when, within the process's own time bound.
         EXPECT_TRUE(TraceShows("-> ReadyUpdated", 140s)) << Diagnostics();
         Image s = ShotWhen(
             "updated", [&](const Image& i) { return StartShows(i, 230); }, 20s);
         EXPECT_TRUE(StartShows(s, 230)) << Diagnostics();
         return pressExit();
       }},
      {"downloading", update,
       [&] {
         EXPECT_TRUE(TraceShows("-> Downloading", 140s)) << Diagnostics();
         Image s = ShotWhen(
             "downloading",
             [&](const Image& i) {
               const int filled = FilledColumns(i, kFileBar, 138);
               return filled > 0 && filled < 400;
             },
             40s);
         EXPECT_GT(FilledColumns(s, kFileBar, 138), 0) << Diagnostics();
         return pressExit();
       }},
      {"after a message box", "",
       [&] {
         std::string box;
         EXPECT_TRUE(WaitFor(
             [&] {
               for (const std::string& id :
                    RunLines({"xdotool", "search", "--onlyvisible", "--class", "quillon"})) {
                 if (id != m_window) box = id;
               }
               return !box.empty();
             },
             30s))
             << Diagnostics();
         const xtest::Geometry g = xtest::WindowGeometry(box);
         xtest::MoveMouse(g.x + g.width / 2, g.y + g.height / 2);
         xtest::Xdo({"key", "Return"});
         EXPECT_TRUE(WaitFor([&] {
           const std::vector<std::string> shown =
               RunLines({"xdotool", "search", "--onlyvisible", "--class", "quillon"});
           return std::find(shown.begin(), shown.end(), box) == shown.end();
         }));
         return pressExit();
       }},
      {"splash ended by StopEvent", "[1.0023]\r\n",
       [&] {
         ShotWhen("ready", [&](const Image& i) { return StartShows(i, 228); });
         xtest::Click(SX(kStart.x + 100), SY(kStart.y + 28));
         EXPECT_TRUE(WaitFor([&] { return fs::exists(Game("signalled.txt")); }, 20s));
         WaitFor([&] { return !ReadFileBytes(Game("signalled.txt")).empty(); });
         const double at = std::stod("0" + ReadFileBytes(Game("signalled.txt")));
         return Clock::time_point(
             std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at)));
       }},
  };
  // In a sanitizer build the updater scans its heap for leaks after the window has closed,
  // which takes a second or more with the web engine loaded; that scan is the sanitizer's, not
  // the updater's, and is left out here (the other window tests keep it).
  struct AsanOptions {
    std::string before;
    bool had;
    AsanOptions() : had(getenv("ASAN_OPTIONS") != nullptr) {
      if (had) before = getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS", (before + ":detect_leaks=0").c_str(), 1);
    }
    ~AsanOptions() {
      if (had) {
        setenv("ASAN_OPTIONS", before.c_str(), 1);
      } else {
        unsetenv("ASAN_OPTIONS");
      }
    }
  } noLeakScan;
  // The limit holds for the build players get. A Debug build with AddressSanitizer runs the
  // window's teardown several times slower (nearly 2 s seen on two loaded cores): there the
  // test still catches an exit that waits for a download, a thread or a time-out.
#ifdef __SANITIZE_ADDRESS__
  constexpr double kExitLimitSeconds = 4.0;
#else
  constexpr double kExitLimitSeconds = 1.0;
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Game("patch"));
    fs::remove(Game("big.bin"));
    fs::remove(Game("signalled.txt"));
    fs::remove(tmp / "trace.log");  // each case reads its own run's states
    fs::remove(m_nginx->www() + "/update.txt");
    if (!c.manifest.empty()) PublishManifest(c.manifest);
    WriteConfig("1.0023");
    StartQuillon();
    FindMainWindow();
    const pid_t updater = ChildOf(m_quillon->pid());
    ASSERT_GT(updater, 0);
    const Clock::time_point closed = c.close();
    ASSERT_TRUE(WaitFor([&] { return ExitingOrGone(updater); }, 15s)) << Diagnostics();
    const double took = std::chrono::duration<double>(Clock::now() - closed).count();
    EXPECT_LT(took, kExitLimitSeconds) << "seconds from the close to the exit" << Diagnostics();
    // Another updater may start before the window's teardown: the single-instance name is
    // free once the run says so, and it says so before the teardown begins.
    ASSERT_TRUE(TraceShows("single-instance name released", 15s)) << Diagnostics();
    EXPECT_EQ(RunProgram({"flock", "-n", "-E", "3", tmp / "rt/ZizaDodeva.lock", "true"})
                  .exitCode,
              0);
    const std::string trace = Trace();
    EXPECT_LT(trace.find("single-instance name released"), trace.find("view: window teardown"))
        << Diagnostics();
    ASSERT_TRUE(WaitFor([&] { return !m_quillon->Running(); }, 15s)) << Diagnostics();
    EXPECT_EQ(m_quillon->Wait(0), 0) << Diagnostics();
  }
}

// The three pages: no scroll bars on a page larger than its view, no context menu, an "app:"
// link that stays on its page, an ordinary link that navigates; "图片0" carries the time and
// a window that was uncovered reloads its pages.
TEST_F(WindowTest, WebViews) {
  WriteConfig("1.0023");
  PublishManifest("[1.0023]\r\n");
  const long long started = time(nullptr);
  StartQuillon();
  FindMainWindow();
  auto pagesShown = [&](const Image& i) {
    return i.At(SX(kWebMain.x + 300), SY(kWebMain.y + 200)) == kMainPageColour &&
           i.At(SX(kWebPic0.x + 100), SY(kWebPic0.y + 60)) == kPic0Colour &&
           i.At(SX(kWebPic1.x + 100), SY(kWebPic1.y + 60)) == kPic1Colour;
  };
  Image s = ShotWhen("pages", pagesShown, 20s);
  ASSERT_TRUE(pagesShown(s)) << Diagnostics();
  // The view's last column and last row show the page: no scroll bar there.
  int bars = 0;
  for (int y = kWebMain.y; y < kWebMain.y + kWebMain.h; ++y) {
    bars += s.At(SX(kWebMain.x + kWebMain.w - 1), SY(y)) != kMainPageColour;
  }
  for (int x = kWebMain.x; x < kWebMain.x + kWebMain.w; ++x) {
    bars += s.At(SX(x), SY(kWebMain.y + kWebMain.h - 1)) != kMainPageColour;
  }
  EXPECT_EQ(bars, 0);

  bool timed = false;
  for (const std::string& uri : m_nginx->RequestUris()) {
    long long t = 0;
    if (sscanf(uri.c_str(), "/pic0.html??tt=%lld", &t) == 1) {
      timed = t >= started && t <= time(nullptr);
    }
  }
  EXPECT_TRUE(timed) << testing::PrintToString(m_nginx->RequestUris());
  EXPECT_GE(RequestsFor("/pic1.html"), 1);

  // A right click shows no menu: nothing on the screen changes.
  xtest::Click(SX(kWebMain.x + 250), SY(kWebMain.y + 200), 3);
  std::this_thread::sleep_for(700ms);
  Image after = Shot("right-click");
  EXPECT_EQ(CountDifferences(after, SX(kWebMain.x - 20), SY(kWebMain.y - 20), s,
                             SX(kWebMain.x - 20), SY(kWebMain.y - 20), kWebMain.w + 300,
                             kWebMain.h + 40),
            0);
  xtest::Xdo({"key", "Escape"});

  // Uncovered, the window reloads its pages.
  const int loads = RequestsFor("/main.html");
  {
    dltest::ChildProcess cover;
    ASSERT_TRUE(cover.Start({"xmessage", "-geometry", "300x200+" + std::to_string(SX(300)) + "+" +
                                                std::to_string(SY(200)),
                             "-title", "cover", "a window over the updater"}));
    ASSERT_TRUE(WaitFor([] { return !xtest::VisibleWindows("^cover$").empty(); }));
  }
  EXPECT_TRUE(WaitFor([&] { return RequestsFor("/main.html") > loads; }, 10s));

  // The "APP:Exit" link is cancelled: the page stays and so does the window.
  ShotWhen("reloaded", pagesShown, 10s);
  xtest::Click(SX(kWebMain.x + 95), SY(kWebMain.y + 80));
  std::this_thread::sleep_for(1500ms);
  s = Shot("app-link");
  EXPECT_EQ(s.At(SX(kWebMain.x + 300), SY(kWebMain.y + 200)), kMainPageColour);
  EXPECT_NE(Trace().find("cancelled app:"), std::string::npos) << Diagnostics();
  EXPECT_TRUE(m_quillon->Running());
  // An ordinary link navigates.
  xtest::Click(SX(kWebMain.x + 95), SY(kWebMain.y + 150));
  s = ShotWhen("next", [&](const Image& i) {
    return i.At(SX(kWebMain.x + 300), SY(kWebMain.y + 200)) == kNextPageColour;
  }, 10s);
  EXPECT_EQ(s.At(SX(kWebMain.x + 300), SY(kWebMain.y + 200)), kNextPageColour);
}

// Every file below folder whose name holds part.
std::vector<std::string> FilesNamed(const std::string& folder, const std::string& part) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->path().filename().string().find(part) != std::string::npos) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

// A news page that saves files: a link with the download attribute, clicked, and a picture
// page that sends itself to an answer marked as an attachment. The views save nothing: the
// player's home and downloads folder stay without the files, and the page stays.
TEST_F(WindowTest, WebPagesNeverSaveFiles) {
  const std::string home = tmp / "home";
  fs::create_directories(home + "/Downloads");
  WriteFileBytes(tmp / "xdg-config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  // HOME as it was once the test ends, however it ends.
  struct HomeRestore {
    std::string home = getenv("HOME") != nullptr ? getenv("HOME") : "";
    ~HomeRestore() {
      setenv("HOME", home.c_str(), 1);
      unsetenv("XDG_DOWNLOAD_DIR");
    }
  } restore;
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DOWNLOAD_DIR", (home + "/Downloads").c_str(), 1);
  Publish("main.html",
          "<html><body style='background:#20406a;margin:0'>"
          "<a download href='/evil.desktop' style='position:absolute;left:0;top:0;width:380px;"
          "height:265px'></a></body></html>");
  Publish("pic0.html",
          "<html><body style='background:#a04020;margin:0'><script>"
          "setTimeout(function() { location.href = '/attachment/evil2.desktop'; }, 300);"
          "</script></body></html>");
  Publish("evil.desktop", "[Desktop Entry]\nType=Application\nExec=true\n");
  Publish("evil2.desktop", "[Desktop Entry]\nType=Application\nExec=true\n");
  WriteConfig("1.0023");
  PublishManifest("[1.0023]\r\n");
  StartQuillon();
  FindMainWindow();
  Image s = ShotWhen("page", [&](const Image& i) {
    return i.At(SX(kWebMain.x + 300), SY(kWebMain.y + 200)) == kMainPageColour;
  });
  ASSERT_EQ(s.At(SX(kWebMain.x + 300), SY(kWebMain.y + 200)), kMainPageColour) << Diagnostics();
  xtest::Click(SX(kWebMain.x + 100), SY(kWebMain.y + 100));

  // Both answers were asked for, and both refused.
  auto refusals = [&] {
    const std::string trace = Trace();
    return trace.find("download of " + m_nginx->Url("/evil.desktop")) != std::string::npos &&
           trace.find("download of " + m_nginx->Url("/attachment/evil2.desktop")) !=
               std::string::npos;
  };
  EXPECT_TRUE(WaitFor(refusals, 20s)) << Diagnostics();
  EXPECT_GE(RequestsFor("/attachment/evil2.desktop"), 1);
  EXPECT_GE(RequestsFor("/evil.desktop"), 1);
  // Had the views saved a file, it would be there by now; give a late one time to show.
  EXPECT_FALSE(WaitFor([&] { return !FilesNamed(home, "evil").empty(); }, 3s))
      << testing::PrintToString(FilesNamed(home, "evil"));
  EXPECT_TRUE(FilesNamed(tmp.path() + "/xdg-data", "evil").empty());
  s = Shot("after");
  EXPECT_EQ(s.At(SX(kWebMain.x + 300), SY(kWebMain.y + 200)), kMainPageColour);
  EXPECT_TRUE(m_quillon->Running());
}

// What a page may not do: see the right button (its scripts report every mouse event they get
// to the server), or open a second window: a target=_blank link and window.open go to the
// desktop's browser under the link buttons' rule, and the view itself never requests them.
TEST_F(WindowTest, PagesSeeNoRightButtonAndOpenNewWindowsInTheBrowser) {
  const std::string blank = m_nginx->Url("/blank.html");
  Publish("main.html",
          "<html><head><meta charset='utf-8'><script>"
          "for (const t of ['mousedown', 'mouseup', 'click', 'auxclick', 'contextmenu'])"
          "  window.addEventListener(t, e => { new Image().src = '/ev?' + t + '-' + e.button; },"
          "                          true);"
          "</script></head>"
          "<body style='background:#20406a;margin:0;height:265px'>"
          "<a style='position:absolute;left:20px;top:20px;width:150px;height:40px;"
          "background:#305080' target='_blank' href='" +
              blank +
              "'>blank</a>"
              "<a style='position:absolute;left:20px;top:80px;width:150px;height:40px;"
              "background:#305080' href='#' onclick=\"window.open('popup.html'); return false\">"
              "open</a>"
              "<a style='position:absolute;left:200px;top:20px;width:150px;height:40px;"
              "background:#305080' target='_blank' href='ftp://127.0.0.1/x.zip'>ftp</a>"
              "</body></html>");
  WriteConfig("1.0023");
  PublishManifest("[1.0023]\r\n");
  StartQuillon();
  FindMainWindow();
  auto pageShown = [&](const Image& i) {
    return i.At(SX(kWebMain.x + 300), SY(kWebMain.y + 200)) == kMainPageColour;
  };
  ASSERT_TRUE(pageShown(ShotWhen("page", pageShown, 20s))) << Diagnostics();
  auto events = [&] {
    std::vector<std::string> seen;
    for (const std::string& uri : m_nginx->RequestUris()) {
      if (uri.rfind("/ev?", 0) == 0) seen.push_back(uri.substr(4));
    }
    return seen;
  };
  auto seen = [&](const std::string& event) {
    std::vector<std::string> all = events();
    return std::find(all.begin(), all.end(), event) != all.end();
  };

  // A right click, a right double click, then a left click: once the left click's events have
  // come, any the right button caused would have come before them.
  xtest::Click(SX(kWebMain.x + 250), SY(kWebMain.y + 200), 3);
  xtest::Xdo({"click", "--repeat", "2", "3"});
  xtest::Click(SX(kWebMain.x + 300), SY(kWebMain.y + 230));
  ASSERT_TRUE(WaitFor([&] { return seen("click-0"); }, 10s)) << testing::PrintToString(events());
  for (const std::string& e : events()) {
    EXPECT_EQ(e.find("contextmenu"), std::string::npos) << e;
    EXPECT_EQ(e.find("-2"), std::string::npos) << e;
  }

  // The ftp: link first: refused; then the two web addresses, in order.
  xtest::Click(SX(kWebMain.x + 275), SY(kWebMain.y + 40));
  xtest::Click(SX(kWebMain.x + 95), SY(kWebMain.y + 40));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(tmp / "opened.txt"); }, 10s)) << Diagnostics();
  xtest::Click(SX(kWebMain.x + 95), SY(kWebMain.y + 100));
  const std::string expected = blank + "\n" + m_nginx->Url("/popup.html") + "\n";
  EXPECT_TRUE(WaitFor([&] { return ReadFileBytes(tmp / "opened.txt") == expected; }, 10s))
      << ReadFileBytes(tmp / "opened.txt");
  EXPECT_NE(Trace().find("web page's new window: not a web address"), std::string::npos)
      << Diagnostics();
  EXPECT_EQ(RequestsFor("/blank.html"), 0);
  EXPECT_EQ(RequestsFor("/popup.html"), 0);
  // The page stays, in the one window there is.
  EXPECT_TRUE(pageShown(Shot("after-new-windows")));
  EXPECT_EQ(xtest::VisibleWindows("Kesta"), std::vector<std::string>{m_window});
  EXPECT_TRUE(m_quillon->Running());
}

// A page whose server does not answer and a page with no address show the skin's dark blue,
// not the engine's white error page; uncovered, the window tries the failed address again and
// shows it once it can be had.
TEST_F(WindowTest, UnreachableAndUnsetPagesAreQuietAndRetried) {
  const int port = dltest::FreeLoopbackPort();
  const std::string later = "http://127.0.0.1:" + std::to_string(port) + "/main.html";
  WriteConfigPages("1.0023", later, "", m_nginx->Url("/pic1.html"));
  PublishManifest("[1.0023]\r\n");
  StartQuillon();
  FindMainWindow();
  auto notQuiet = [&](const Image& i, const Rect& view) { return NotQuiet(i, view); };
  auto quiet = [&](const Image& i) {
    return notQuiet(i, kWebMain).empty() && notQuiet(i, kWebPic0).empty() &&
           i.At(SX(kWebPic1.x + 100), SY(kWebPic1.y + 60)) == kPic1Colour;
  };
  Image s = ShotWhen("quiet", quiet, 20s);
  ASSERT_TRUE(quiet(s)) << notQuiet(s, kWebMain) << "\n"
                        << notQuiet(s, kWebPic0) << "\n"
                        << Diagnostics();

  // The page's server comes up (a small one, ending by itself); an uncovered window reloads.
  dltest::ChildProcess server;
  ASSERT_TRUE(server.Start({"timeout", "60", "/usr/bin/python3", "-m", "http.server", "--bind",
                            "127.0.0.1", "--directory", m_nginx->www(), std::to_string(port)}));
  ASSERT_TRUE(WaitFor(
      [&] {
        return RunProgram({"curl", "-sf", "-o", "/dev/null", later}).exitCode == 0;
      },
      10s));
  {
    dltest::ChildProcess cover;
    ASSERT_TRUE(cover.Start({"xmessage", "-geometry",
                             "300x200+" + std::to_string(SX(300)) + "+" + std::to_string(SY(200)),
                             "-title", "cover", "a window over the updater"}));
    ASSERT_TRUE(WaitFor([] { return !xtest::VisibleWindows("^cover$").empty(); }));
  }
  s = ShotWhen(
      "retried",
      [&](const Image& i) {
        return i.At(SX(kWebMain.x + 300), SY(kWebMain.y + 200)) == kMainPageColour;
      },
      20s);
  EXPECT_EQ(s.At(SX(kWebMain.x + 300), SY(kWebMain.y + 200)), kMainPageColour) << Diagnostics();
  server.Stop();
}

// Addresses the web engine refuses by policy (ports such as 9, 25 and 6000) load no page and
// report no failed load: each view shows the quiet page all the same, never the engine's white.
TEST_F(WindowTest, PagesOnRefusedPortsAreQuiet) {
  WriteConfigPages("1.0023", "http://127.0.0.1:6000/main.html", "http://127.0.0.1:9/pic0.html",
                   "http://127.0.0.1:25/pic1.html");
  PublishManifest("[1.0023]\r\n");
  StartQuillon();
  FindMainWindow();
  auto refusals = [&] {
    const std::string trace = Trace();
    int n = 0;
    for (size_t at = trace.find("load refused by the web engine"); at != std::string::npos;
         at = trace.find("load refused by the web engine", at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_TRUE(WaitFor([&] { return refusals() == 3; }, 30s)) << Diagnostics();
  auto quiet = [&](const Image& i) {
    return NotQuiet(i, kWebMain).empty() && NotQuiet(i, kWebPic0).empty() &&
           NotQuiet(i, kWebPic1).empty();
  };
  Image s = ShotWhen("refused", quiet, 20s);
  EXPECT_TRUE(quiet(s)) << NotQuiet(s, kWebMain) << "\n"
                        << NotQuiet(s, kWebPic0) << "\n"
                        << NotQuiet(s, kWebPic1) << "\n"
                        << Diagnostics();
}

// A patch whose file cannot be replaced: the installation's message box is shown over the
// running window, answered with Enter, and the window ends; the version is not recorded.
TEST_F(WindowTest, InstallationMessageBoxAnsweredEndsTheWindow) {
  WriteConfig("1.0023");
  PublishZip("p1.zip", "data.txt", "new data");
  PublishManifest("[1.0024]\r\n1-p1.zip\r\n");
  // "data.txt" is a folder that holds a file, and so is its backup name.
  fs::create_directories(Game("data.txt/x"));
  fs::create_directories(Game("data.txt_bak/x"));
  StartQuillon();
  FindMainWindow();
  std::string box;
  ASSERT_TRUE(WaitFor([&] {
    for (const std::string& id : RunLines({"xdotool", "search", "--onlyvisible", "--class", "quillon"})) {
      if (id != m_window) box = id;
    }
    return !box.empty();
  }, 30s)) << Diagnostics();
  Shot("message");
  EXPECT_EQ(xtest::WindowName(box), "");  // the installer's boxes have no caption
  EXPECT_NE(Trace().find("文件改名不成功"), std::string::npos) << Diagnostics();
  EXPECT_TRUE(m_quillon->Running());
  xtest::Geometry g = xtest::WindowGeometry(box);
  xtest::MoveMouse(g.x + g.width / 2, g.y + g.height / 2);
  xtest::Xdo({"key", "Return"});
  EXPECT_EQ(m_quillon->Wait(15000), 0) << Diagnostics();
  auto ver = RunProgram({BinPath("quillon-tool"), "config", "get", Game("cvf/conf/4258808854.conf"), "Ver"});
  EXPECT_EQ(ver.out, "1.0023\n");
  EXPECT_TRUE(fs::exists(Game("patch/p1.zip")));
}

// A box with the error icon shows the error sign: a red disc beside its text.
TEST_F(WindowTest, ErrorBoxShowsTheErrorSign) {
  // No configuration at all: the updater says so in an error box.
  StartQuillon();
  std::string box;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const std::string& id :
             RunLines({"xdotool", "search", "--onlyvisible", "--class", "quillon"})) {
          if (xtest::WindowName(id).find("Kesta") == std::string::npos) box = id;
        }
        return !box.empty();
      },
      30s))
      << Diagnostics();
  const xtest::Geometry g = xtest::WindowGeometry(box);
  auto redPixels = [&](const Image& i) {
    int n = 0;
    for (int y = g.y; y < g.y + g.height; ++y) {
      for (int x = g.x; x < g.x + g.width; ++x) {
        const uint32_t c = i.At(x, y);
        n += (c >> 16) > 0xB0 && ((c >> 8) & 0xFF) < 0x60 && (c & 0xFF) < 0x60;
      }
    }
    return n;
  };
  Image s = ShotWhen(
      "error-box", [&](const Image& i) { return redPixels(i) > 200; }, 10s);
  EXPECT_GT(redPixels(s), 200) << Diagnostics();
  xtest::MoveMouse(g.x + g.width / 2, g.y + g.height / 2);
  xtest::Xdo({"key", "Return"});
  EXPECT_TRUE(WaitFor(
      [&] {
        const std::vector<std::string> shown =
            RunLines({"xdotool", "search", "--onlyvisible", "--class", "quillon"});
        return std::find(shown.begin(), shown.end(), box) == shown.end();
      },
      10s))
      << Diagnostics();
}

// The window as players see it on a desktop: under a real window manager (openbox) with a
// compositor (xcompmgr), where the fade-in, minimising and restoring, the inactive look and the
// About box go through the window manager.
class DesktopWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!fs::exists("/usr/bin/openbox") || !fs::exists("/usr/bin/xcompmgr")) {
      GTEST_SKIP() << "openbox or xcompmgr is not installed";
    }
    ASSERT_TRUE(m_wm.Start({"timeout", "-s", "KILL", "150", "openbox", "--sm-disable"},
                           tmp / "openbox.log"));
    ASSERT_TRUE(
        m_compositor.Start({"timeout", "-s", "KILL", "150", "xcompmgr"}, tmp / "xcompmgr.log"));
    // The window manager has taken the screen once it has set its check window on the root.
    ASSERT_TRUE(WaitFor([] {
      return !RunLines({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).empty() &&
             RunLines({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"})[0].find("window id") !=
                 std::string::npos;
    })) << ReadFileBytes(tmp / "openbox.log");
  }
  void TearDown() override {
    if (m_quillon) m_quillon->Stop();
    m_compositor.Stop();
    m_wm.Stop();
    WindowTest::TearDown();
  }
  dltest::ChildProcess m_wm, m_compositor;
};

TEST_F(DesktopWindowTest, FadeInMinimiseRestoreInactiveLookAndAbout) {
  WriteConfig("1.0023");
  PublishManifest("[1.0023]\r\n");
  StartQuillon();
  FindMainWindow();
  // The fade-in: the background's pixels pass through values between the black screen and
  // the art before they are the art.
  const Image back = Art(140);
  const uint32_t art = back.At(300, 152);
  bool between = false;
  Image s = ShotWhen(
      "fade",
      [&](const Image& i) {
        const uint32_t p = i.At(SX(300), SY(152));
        between |= p != art && p != 0;
        return p == art;
      },
      20s);
  EXPECT_EQ(s.At(SX(300), SY(152)), art);
  EXPECT_TRUE(between) << "no screenshot showed the window half faded in";
  // The window manager draws no frame around the borderless window.
  EXPECT_EQ(RunLines({"xprop", "-id", m_window, "_NET_FRAME_EXTENTS"}).size() == 1 &&
                RunLines({"xprop", "-id", m_window, "_NET_FRAME_EXTENTS"})[0].find("0, 0, 0, 0") !=
                    std::string::npos,
            true)
      << testing::PrintToString(RunLines({"xprop", "-id", m_window, "_NET_FRAME_EXTENTS"}));

  ShotWhen("ready", [&](const Image& i) { return StartShows(i, 228); });
  xtest::MoveMouse(SX(300), SY(152));
  xtest::Click(SX(300), SY(152));
  s = ShotWhen(
      "active", [&](const Image& i) { return Shows(i, kOfficial, kOfficial.hover); }, 5s);
  EXPECT_TRUE(Shows(s, kOfficial, kOfficial.hover));
  {
    // Another window takes the keyboard: the focused button looks plain until the updater is
    // clicked again.
    dltest::ChildProcess other;
    ASSERT_TRUE(other.Start({"xmessage", "-geometry", "160x60+0+0", "-title", "other", "other"}));
    ASSERT_TRUE(WaitFor([] { return !xtest::VisibleWindows("^other$").empty(); }));
    xtest::Xdo({"windowactivate", "--sync", xtest::VisibleWindows("^other$")[0]});
    s = ShotWhen(
        "inactive", [&](const Image& i) { return Shows(i, kOfficial, kOfficial.normal); }, 5s);
    EXPECT_TRUE(Shows(s, kOfficial, kOfficial.normal));
    xtest::Click(SX(300), SY(152));
    s = ShotWhen(
        "active-again", [&](const Image& i) { return Shows(i, kOfficial, kOfficial.hover); }, 5s);
    EXPECT_TRUE(Shows(s, kOfficial, kOfficial.hover));
  }

  // Minimise through the window's own button, restore through the window manager.
  xtest::Click(SX(kMin.x + 10), SY(kMin.y + 10));
  EXPECT_TRUE(WaitFor([] { return xtest::VisibleWindows("Kesta").empty(); }, 10s));
  Shot("minimised");
  xtest::Xdo({"windowactivate", "--sync", m_window});
  ASSERT_TRUE(WaitFor([] { return !xtest::VisibleWindows("Kesta").empty(); }, 10s));
  m_geometry = xtest::WindowGeometry(m_window);
  s = ShotWhen(
      "restored", [&](const Image& i) { return StartShows(i, 228); }, 10s);
  EXPECT_TRUE(StartShows(s, 228));
  EXPECT_EQ(s.At(SX(300), SY(152)), art);

  // The About box from the window's menu, over the window; Escape closes it.
  xtest::Click(SX(300), SY(152), 3);
  ASSERT_TRUE(WaitFor([] {
    return !RunLines({"xdotool", "search", "--onlyvisible", "--class", "quillon"}).empty();
  }));
  xtest::Xdo({"key", "Down", "Return"});
  ASSERT_TRUE(WaitFor([] { return !xtest::VisibleWindows("About Quillon").empty(); }, 10s))
      << Diagnostics();
  const std::string about = xtest::VisibleWindows("About Quillon")[0];
  const xtest::Geometry box = xtest::WindowGeometry(about);
  Shot("about");
  // Unlike the borderless main window, the box has the window manager's title bar.
  const std::vector<std::string> frame = RunLines({"xprop", "-id", about, "_NET_FRAME_EXTENTS"});
  int left = 0, right = 0, top = 0, bottom = 0;
  ASSERT_EQ(frame.size(), 1u);
  ASSERT_EQ(sscanf(frame[0].c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &left, &right,
                   &top, &bottom),
            4)
      << frame[0];
  EXPECT_GT(top, 10);
  // A box to read and close: it asks the window manager for moving and closing only (the
  // Motif functions word: move 0x4, close 0x20) and for a border and a title bar (0x2, 0x8).
  // Openbox honours these for resizing and maximising but keeps minimising for every dialog by
  // design, so the actions it allows are checked for the rest.
  const std::vector<std::string> hints = RunLines({"xprop", "-id", about, "_MOTIF_WM_HINTS"});
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_NE(hints[0].find("= 0x3, 0x24, 0xa,"), std::string::npos) << hints[0];
  const auto allowedActions = [&] {
    const std::vector<std::string> lines =
        RunLines({"xprop", "-id", about, "_NET_WM_ALLOWED_ACTIONS"});
    return lines.empty() ? std::string() : lines[0];
  };
  WaitFor([&] { return allowedActions().find("_NET_WM_ACTION_CLOSE") != std::string::npos; });
  const std::string allowed = allowedActions();
  EXPECT_NE(allowed.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << allowed;
  EXPECT_NE(allowed.find("_NET_WM_ACTION_MOVE"), std::string::npos) << allowed;
  for (const char* action :
       {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"}) {
    EXPECT_EQ(allowed.find(action), std::string::npos) << action << " in " << allowed;
  }
  Shot("about-title-bar");  // for a person to look at
  EXPECT_GT(box.x, m_geometry.x);
  EXPECT_LT(box.x + box.width, m_geometry.x + kWindowW);
  xtest::Xdo({"key", "Escape"});
  EXPECT_TRUE(WaitFor([] { return xtest::VisibleWindows("About Quillon").empty(); }, 10s));
  xtest::Click(SX(kExit.x + 30), SY(kExit.y + 22));
  EXPECT_EQ(m_quillon->Wait(15000), 0) << Diagnostics();
}

// On a screen narrower and lower than the window, it is centred all the same: its corner lies
// left of and above the screen's.
class NarrowScreenTest : public WindowTest {
 protected:
  NarrowScreenTest() {
    m_screenW = 800;
    m_screenH = 600;
  }
};

TEST_F(NarrowScreenTest, WindowStartsLeftOfTheScreen) {
  WriteConfig("1.0023");
  PublishManifest("[1.0023]\r\n");
  StartQuillon();
  FindMainWindow();
  EXPECT_EQ(m_geometry.x, (800 - 984) / 2);  // -92
  EXPECT_EQ(m_geometry.y, (600 - 638) / 2);  // -19
  EXPECT_EQ(m_geometry.width, kWindowW);
}

// Without a display the window cannot open: the reason, the way to the terminal updater and a
// failing exit code.
TEST(WindowStartUp, WithoutADisplay) {
  testsupport::TempDir dir;
  auto r = RunProgram({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                       "QUILLON_RUNTIME_DIR=" + (dir / "rt"), BinPath("quillon")},
                      dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("display"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("quillon-cli"), std::string::npos) << r.err;
}

}  // namespace
