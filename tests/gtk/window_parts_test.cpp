// The window's parts that need no display: how many columns a bar fills, what a caption display
// holds and where it draws, which "app:" links a web view takes, and which configured addresses a
// link button may open.
#include <cairo.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/gtk/bmp_progress.h"
#include "ui/gtk/caption_text.h"
#include "ui/gtk/disp_bmp.h"
#include "ui/gtk/html_ctrl.h"
#include "ui/shared/link_address.h"

namespace {

TEST(BarColumns, LengthTimesPositionOverMaximumTruncated) {
  struct Case {
    int position, maximum, expected;
  } cases[] = {
      {0, 100, 0},      {100, 100, 613}, {1, 3, 204},  {2, 3, 408},
      {150, 100, 613},  // above the maximum: full
      {-5, 100, 0},     // below zero: empty
      {5, 0, 0},        // no range: empty
      {2147483647, 2147483647, 613},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CBmpProgress::FilledColumns(613, c.position, c.maximum), c.expected)
        << c.position << "/" << c.maximum;
  }
}

// A caption display: text replaced and appended; with destination (0, 0) the image goes to
// the display's own place, otherwise to the destination, while the text stays at its own
// place; without an owner nothing is drawn.
TEST(CaptionDisplay, TextAndWhereItDraws) {
  CDispBmp back;
  back.SetText("Loading ", true);
  for (int i = 0; i < 6; ++i) back.SetText(".", false);
  EXPECT_EQ(back.Text(), "Loading ......");

  auto pixel = [](cairo_surface_t* s, int x, int y) {
    cairo_surface_flush(s);
    const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                        y * cairo_image_surface_get_stride(s));
    return row[x] & 0xFFFFFF;
  };
  GtkWidget* owner = reinterpret_cast<GtkWidget*>(&back);  // only compared with nullptr
  CDispBmp display;
  CBitmap image = CBitmap::Load(200);  // the splash: 369 x 163, no pure green
  ASSERT_FALSE(image.IsEmpty());
  const uint32_t splashCorner = [&] {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 400, 200);
    cairo_t* cr = cairo_create(s);
    image.Draw(cr, 0, 0);
    cairo_destroy(cr);
    uint32_t p = pixel(s, 1, 1);
    cairo_surface_destroy(s);
    return p;
  }();
  struct Case {
    GtkWidget* owner;
    int destX, destY;
    int imageX, imageY;  // where the image's corner pixel should land; -1: nowhere
  } cases[] = {
      {owner, 0, 0, 20, 10},
      {owner, 30, 25, 30, 25},
      {nullptr, 0, 0, -1, -1},
  };
  for (const Case& c : cases) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 420, 220);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    display.Load(c.owner, 19, 9, 200);
    display.SetText("W", true);
    display.Paint(cr, c.destX, c.destY, kLoadingCaptionStyle);
    cairo_destroy(cr);
    if (c.imageX < 0) {
      EXPECT_EQ(pixel(s, 20, 10), 0u);
    } else {
      EXPECT_EQ(pixel(s, c.imageX, c.imageY), splashCorner) << c.destX << "," << c.destY;
    }
    // The text is white at the display's own place plus the offset (220, 20).
    int white = 0;
    for (int y = 9 + 20; y < 9 + 40; ++y) {
      for (int x = 19 + 220; x < 19 + 240; ++x) white += pixel(s, x, y) == 0xFFFFFF;
    }
    if (c.owner != nullptr) {
      EXPECT_GT(white, 5);
    } else {
      EXPECT_EQ(white, 0);
    }
    cairo_surface_destroy(s);
  }
  // Loaded with image 0, a display keeps its size and draws only its text.
  display.Load(owner, 5, 5, 0);
  EXPECT_TRUE(display.Image().IsEmpty());
  EXPECT_EQ(display.Width(), 369);
}

// A caption's Chinese glyphs fill its cell's height and stay inside it, whatever leading the
// installed face adds to its lines.
TEST(CaptionText, ChineseGlyphsFillTheCell) {
  for (const CaptionStyle& style :
       {kDefaultCaptionStyle, kVersionCaptionStyle, kLoadingCaptionStyle}) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 200, 80);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    CaptionStyle white = style;
    white.colour = 0xFFFFFF;
    DrawCaptionText(cr, "\xE9\xBB\x91\xE4\xBD\x93\xE6\x9B\xB4\xE6\x96\xB0", 10, 20,
                    white);  // 黑体更新
    cairo_destroy(cr);
    cairo_surface_flush(s);
    int top = -1, bottom = -1;
    for (int y = 0; y < 80; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                          y * cairo_image_surface_get_stride(s));
      for (int x = 0; x < 200; ++x) {
        if ((row[x] & 0xFF) > 0x60) {
          if (top < 0) top = y;
          bottom = y;
          break;
        }
      }
    }
    cairo_surface_destroy(s);
    ASSERT_GE(top, 0) << style.fontHeight;
    EXPECT_GE(bottom - top + 1, style.fontHeight - 1) << style.fontHeight;
    EXPECT_GE(top, 20 - 1) << style.fontHeight;
    EXPECT_LE(bottom, 20 + style.fontHeight) << style.fontHeight;
  }
}

TEST(AppLinks, EveryEntryOfTheNameIsPosted) {
  // A view with a table posts each match; without one it posts nothing.
  const AppCommandEntry table[] = {{"go", 7}, {"stop", 8}, {"GO", 9}, {nullptr, 0}};
  CHtmlCtrl view(1038);
  std::vector<int> posted;
  view.postCommand = [&](int id) { posted.push_back(id); };
  view.RunAppCommand("go");
  EXPECT_TRUE(posted.empty());
  view.SetCommandTable(table);
  view.RunAppCommand("GO");
  EXPECT_EQ(posted, (std::vector<int>{7, 9}));
}

TEST(LinkButtons, OnlyWebAddressesAreOpened) {
  struct Case {
    const char* value;
    const char* opened;
  } cases[] = {
      {"http://www.example.com/a?b=1", "http://www.example.com/a?b=1"},
      {"HTTPS://example.com", "HTTPS://example.com"},
      {"www.example.com", "http://www.example.com"},
      {"http://", ""},
      {"file:///usr/bin/xterm", ""},
      {"/usr/bin/xterm", ""},
      {"javascript:alert(1)", ""},
      {"http://a.example/ x", ""},  // blanks split command lines
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LinkAddressToOpen(c.value), c.opened) << c.value;
}

}  // namespace
