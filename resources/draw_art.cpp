// Draws every bitmap of the updater's window, by resource number, into PNG files:
//   quillon-draw-art OUTDIR   -> OUTDIR/bitmaps/NNN.png and OUTDIR/icons/128-SIZE.png
// The images are committed; run resources/draw-art after changing this file. The window's
// shape is the set of background pixels that are not pure green RGB(0, 255, 0): the outline is
// drawn without anti-aliasing so no pixel of the edge mixes green into the art, and no pixel
// inside is ever pure green.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace {

struct Rgb {
  double r, g, b;
};

constexpr Rgb Hex(unsigned v) {
  return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0};
}

// The palette: deep indigo panels, old gold trim, pale gold text.
constexpr Rgb kInkTop = Hex(0x232a52);
constexpr Rgb kInkBottom = Hex(0x0d1026);
constexpr Rgb kGoldLight = Hex(0xf3d98b);
constexpr Rgb kGold = Hex(0xc9a04e);
constexpr Rgb kGoldDark = Hex(0x7a5a23);
constexpr Rgb kText = Hex(0xf6e7b8);
constexpr Rgb kMuted = Hex(0x9aa3c8);

constexpr char kCjkFace[] = "WenQuanYi Micro Hei";
constexpr char kTitleFace[] = "DejaVu Serif";

std::string g_out;
cairo_surface_t* g_back = nullptr;  // the finished background, the ground of the buttons

void SetRgb(cairo_t* cr, Rgb c, double alpha = 1.0) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

cairo_pattern_t* Vertical(double y0, double y1, Rgb top, Rgb bottom) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
  cairo_pattern_add_color_stop_rgb(p, 0, top.r, top.g, top.b);
  cairo_pattern_add_color_stop_rgb(p, 1, bottom.r, bottom.g, bottom.b);
  return p;
}

// Makes p the source and drops our reference (the context keeps its own).
void Source(cairo_t* cr, cairo_pattern_t* p) {
  cairo_set_source(cr, p);
  cairo_pattern_destroy(p);
}

void FillWith(cairo_t* cr, cairo_pattern_t* p) {
  Source(cr, p);
  cairo_fill(cr);
}

void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// A rectangle with its four corners cut at 45 degrees.
void Chamfer(cairo_t* cr, double x0, double y0, double x1, double y1, double c) {
  cairo_move_to(cr, x0 + c, y0);
  cairo_line_to(cr, x1 - c, y0);
  cairo_line_to(cr, x1, y0 + c);
  cairo_line_to(cr, x1, y1 - c);
  cairo_line_to(cr, x1 - c, y1);
  cairo_line_to(cr, x0 + c, y1);
  cairo_line_to(cr, x0, y1 - c);
  cairo_line_to(cr, x0, y0 + c);
  cairo_close_path(cr);
}

enum class Align { Left, Center };

// Draws one line of text; (x, y) is its top-left corner, or with Center the middle of the box
// x .. x + w, y .. y + h.
void Text(cairo_t* cr, const std::string& text, const char* face, double px, bool bold, Rgb c,
          double x, double y, Align align = Align::Left, double w = 0, double h = 0) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, face);
  pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
  pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text.c_str(), -1);
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  double tx = x, ty = y;
  if (align == Align::Center) {
    tx = x + (w - ink.width) / 2.0 - ink.x;
    ty = y + (h - ink.height) / 2.0 - ink.y;
  }
  // A soft dark shadow keeps light text readable on any plate.
  cairo_move_to(cr, tx + 1, ty + 1);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
  pango_cairo_show_layout(cr, layout);
  cairo_move_to(cr, tx, ty);
  SetRgb(cr, c);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
}

void Save(cairo_surface_t* s, const std::string& name) {
  cairo_surface_flush(s);
  std::string path = g_out + "/" + name;
  if (cairo_surface_write_to_png(s, path.c_str()) != CAIRO_STATUS_SUCCESS) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    exit(1);
  }
  printf("%s %dx%d\n", path.c_str(), cairo_image_surface_get_width(s),
         cairo_image_surface_get_height(s));
}

// Draws one opaque bitmap of the given size. An image that sits on the window at (x, y)
// starts from the background under it, so its rounded corners blend into the panel.
void Bitmap(int id, int w, int h, const std::function<void(cairo_t*)>& draw, int x = -1,
            int y = -1) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(s);
  if (x >= 0 && g_back != nullptr) {
    cairo_set_source_surface(cr, g_back, -x, -y);
    cairo_paint(cr);
  }
  draw(cr);
  cairo_destroy(cr);
  Save(s, "bitmaps/" + std::to_string(id) + ".png");
  cairo_surface_destroy(s);
}

// ---- the emblem: a faceted crystal in a gold ring, used by the background, splash and icon
void Crystal(cairo_t* cr, double cx, double cy, double size) {
  const double top = cy - size, bottom = cy + size, half = size * 0.62, mid = cy - size * 0.25;
  struct Facet {
    double x0, y0, x1, y1, x2, y2;
    unsigned color;
  };
  const Facet facets[] = {
      {cx, top, cx - half, mid, cx, mid, 0x8fe3ff},
      {cx, top, cx, mid, cx + half, mid, 0x4fb4e8},
      {cx - half, mid, cx, bottom, cx, mid, 0x3d7fd1},
      {cx, mid, cx, bottom, cx + half, mid, 0x2a4fa6},
  };
  for (const Facet& f : facets) {
    cairo_move_to(cr, f.x0, f.y0);
    cairo_line_to(cr, f.x1, f.y1);
    cairo_line_to(cr, f.x2, f.y2);
    cairo_close_path(cr);
    SetRgb(cr, Hex(f.color));
    cairo_fill(cr);
  }
  cairo_move_to(cr, cx, top);
  cairo_line_to(cr, cx + half, mid);
  cairo_line_to(cr, cx, bottom);
  cairo_line_to(cr, cx - half, mid);
  cairo_close_path(cr);
  cairo_set_line_width(cr, std::max(1.0, size / 22));
  SetRgb(cr, Hex(0xe8f8ff), 0.9);
  cairo_stroke(cr);
  // A glint.
  cairo_move_to(cr, cx - half * 0.45, mid - size * 0.18);
  cairo_line_to(cr, cx - half * 0.1, top + size * 0.3);
  cairo_set_line_width(cr, std::max(1.0, size / 14));
  cairo_set_source_rgba(cr, 1, 1, 1, 0.7);
  cairo_stroke(cr);
}

void Ring(cairo_t* cr, double cx, double cy, double r) {
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  cairo_pattern_t* gold = cairo_pattern_create_linear(cx, cy - r, cx, cy + r);
  cairo_pattern_add_color_stop_rgb(gold, 0, kGoldLight.r, kGoldLight.g, kGoldLight.b);
  cairo_pattern_add_color_stop_rgb(gold, 0.5, kGold.r, kGold.g, kGold.b);
  cairo_pattern_add_color_stop_rgb(gold, 1, kGoldDark.r, kGoldDark.g, kGoldDark.b);
  FillWith(cr, gold);
  cairo_arc(cr, cx, cy, r * 0.86, 0, 2 * M_PI);
  cairo_pattern_t* inner = cairo_pattern_create_radial(cx, cy - r * 0.3, r * 0.1, cx, cy, r);
  cairo_pattern_add_color_stop_rgb(inner, 0, 0.22, 0.27, 0.55);
  cairo_pattern_add_color_stop_rgb(inner, 1, kInkBottom.r, kInkBottom.g, kInkBottom.b);
  FillWith(cr, inner);
}

// ---- background 140
constexpr int kBackW = 984, kBackH = 638;

// The window's outline: a chamfered panel, a round emblem over its top-left corner and a tab
// under the start button. inset > 0 gives the same outline moved inwards.
void Outline(cairo_t* cr, double inset) {
  Chamfer(cr, 226 + inset, 34 + inset, 962 - inset, 608 - inset, 26);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 214, 100, 86 - inset, 0, 2 * M_PI);
  cairo_close_path(cr);
  Chamfer(cr, 370 + inset, 560, 632 - inset, 624 - inset, 14);
}

// The body: gold edge, then the panel inside it.
void DrawPanel(cairo_t* cr) {
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  Outline(cr, 0);
  cairo_pattern_t* edge = cairo_pattern_create_linear(0, 0, 0, kBackH);
  cairo_pattern_add_color_stop_rgb(edge, 0, kGoldLight.r, kGoldLight.g, kGoldLight.b);
  cairo_pattern_add_color_stop_rgb(edge, 0.5, kGold.r, kGold.g, kGold.b);
  cairo_pattern_add_color_stop_rgb(edge, 1, kGoldDark.r, kGoldDark.g, kGoldDark.b);
  FillWith(cr, edge);
  Outline(cr, 4);
  FillWith(cr, Vertical(34, 624, kInkTop, kInkBottom));
}

// A faint diagonal weave over the panel and a glow behind the header, kept inside the edge.
void DrawWeave(cairo_t* cr) {
  cairo_save(cr);
  Outline(cr, 4);
  cairo_clip(cr);
  cairo_set_line_width(cr, 1);
  for (int x = -kBackH; x < kBackW; x += 12) {
    cairo_move_to(cr, x, 0);
    cairo_line_to(cr, x + kBackH, kBackH);
  }
  cairo_set_source_rgba(cr, 1, 1, 1, 0.025);
  cairo_stroke(cr);
  cairo_pattern_t* glow = cairo_pattern_create_radial(560, 40, 20, 560, 40, 360);
  cairo_pattern_add_color_stop_rgba(glow, 0, 0.55, 0.45, 0.95, 0.35);
  cairo_pattern_add_color_stop_rgba(glow, 1, 0.55, 0.45, 0.95, 0);
  cairo_rectangle(cr, 0, 0, kBackW, kBackH);
  FillWith(cr, glow);
  cairo_restore(cr);
}

// A thin inner gold line along the edge, the emblem and the header.
void DrawHeader(cairo_t* cr) {
  cairo_set_line_width(cr, 1);
  Chamfer(cr, 234.5, 42.5, 953.5, 599.5, 22);
  SetRgb(cr, kGold, 0.45);
  cairo_stroke(cr);

  Ring(cr, 214, 100, 78);
  Crystal(cr, 214, 100, 44);

  Text(cr, "KESTA", kTitleFace, 38, true, kGoldLight, 318, 44);
  Text(cr, "ONLINE", kTitleFace, 12, true, kGold, 476, 52);
  Text(cr, "自动更新程序", kCjkFace, 15, false, kText, 476, 68);
}

// The band under the link buttons and the frames of the three web views.
void DrawViewFrames(cairo_t* cr) {
  // The link buttons cover 250..880 x 100..141.
  RoundRect(cr, 244, 96, 642, 49, 6);
  SetRgb(cr, Hex(0x080a1a), 0.75);
  cairo_fill(cr);

  cairo_set_line_width(cr, 1);
  SetRgb(cr, kGold, 0.9);
  cairo_rectangle(cr, 259.5, 169.5, 381, 266);
  cairo_rectangle(cr, 644.5, 169.5, 229, 131);
  cairo_rectangle(cr, 644.5, 304.5, 229, 131);
  cairo_stroke(cr);
  // Under the views, while a page loads.
  SetRgb(cr, Hex(0x10142e));
  cairo_rectangle(cr, 260, 170, 380, 265);
  cairo_rectangle(cr, 645, 170, 228, 130);
  cairo_rectangle(cr, 645, 305, 228, 130);
  cairo_fill(cr);
}

// The labels and frame of the two bars, and the plaque behind the version caption.
void DrawBarsAndPlaque(cairo_t* cr) {
  // The bars cover 260..873 x 456..471 and 475..490.
  Text(cr, "当前文件", kCjkFace, 11, false, kMuted, 882, 457);
  Text(cr, "全部进度", kCjkFace, 11, false, kMuted, 882, 476);
  SetRgb(cr, kGold, 0.6);
  cairo_rectangle(cr, 258.5, 454.5, 616, 37);
  cairo_stroke(cr);

  // The program draws the version caption at 663, 541.
  RoundRect(cr, 652, 534, 210, 26, 5);
  SetRgb(cr, Hex(0x070918), 0.8);
  cairo_fill_preserve(cr);
  SetRgb(cr, kGoldDark);
  cairo_stroke(cr);
}

// The public notice on healthy play left of the start button, the glow under the button
// (401..601 x 503..560, fading out before the edge) and the name at the foot.
void DrawFoot(cairo_t* cr) {
  const char* notice[] = {"抵制不良游戏，拒绝盗版游戏。", "注意自我保护，谨防受骗上当。",
                          "适度游戏益脑，沉迷游戏伤身。", "合理安排时间，享受健康生活。"};
  Text(cr, "健康游戏忠告", kCjkFace, 11, true, kGold, 246, 500);
  for (int i = 0; i < 4; ++i) Text(cr, notice[i], kCjkFace, 10, false, kMuted, 246, 516 + i * 14);

  cairo_save(cr);
  Outline(cr, 4);
  cairo_clip(cr);
  cairo_pattern_t* halo = cairo_pattern_create_radial(501, 531, 30, 501, 531, 150);
  cairo_pattern_add_color_stop_rgba(halo, 0, 1.0, 0.75, 0.3, 0.35);
  cairo_pattern_add_color_stop_rgba(halo, 1, 1.0, 0.75, 0.3, 0);
  cairo_rectangle(cr, 340, 370, 322, 268);
  FillWith(cr, halo);
  cairo_restore(cr);
  Text(cr, "Quillon", kTitleFace, 10, false, kMuted, 480, 592);
}

// The cut-out: everything outside the outline becomes pure green, decided pixel by pixel on a
// one-bit mask drawn without anti-aliasing.
void CutOutShape(cairo_surface_t* s) {
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, kBackW, kBackH);
  cairo_t* mc = cairo_create(mask);
  cairo_set_antialias(mc, CAIRO_ANTIALIAS_NONE);
  cairo_set_fill_rule(mc, CAIRO_FILL_RULE_WINDING);
  Outline(mc, 0);
  cairo_set_source_rgba(mc, 0, 0, 0, 1);
  cairo_fill(mc);
  cairo_destroy(mc);
  cairo_surface_flush(mask);
  cairo_surface_flush(s);
  unsigned char* px = cairo_image_surface_get_data(s);
  unsigned char* mk = cairo_image_surface_get_data(mask);
  const int stride = cairo_image_surface_get_stride(s), mstride = cairo_image_surface_get_stride(mask);
  for (int y = 0; y < kBackH; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(px + y * stride);
    for (int x = 0; x < kBackW; ++x) {
      const bool inside = mk[y * mstride + x] >= 128;
      if (!inside) {
        row[x] = 0x00FF00;
      } else if ((row[x] & 0xFFFFFF) == 0x00FF00) {
        row[x] = 0x00FE00;  // never the key colour inside the shape
      }
    }
  }
  cairo_surface_mark_dirty(s);
  cairo_surface_destroy(mask);
}

// Draws background 140 and keeps it as the ground of the buttons. Each step draws over the
// ones before it, with the drawing state they leave.
void DrawBackground() {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kBackW, kBackH);
  cairo_t* cr = cairo_create(s);
  DrawPanel(cr);
  DrawWeave(cr);
  DrawHeader(cr);
  DrawViewFrames(cr);
  DrawBarsAndPlaque(cr);
  DrawFoot(cr);
  cairo_destroy(cr);
  CutOutShape(s);
  Save(s, "bitmaps/140.png");
  g_back = s;
}

// ---- buttons
enum class Look { Normal, Hover, Pressed, Disabled };

// A link button: a dark plate with a gold rim and its label.
void LinkButton(int id, int x, const char* label, Look look) {
  Bitmap(id, 105, 41, [&](cairo_t* cr) {
    const bool hover = look == Look::Hover, pressed = look == Look::Pressed;
    RoundRect(cr, 1.5, 1.5, 102, 38, 6);
    cairo_pattern_t* plate = hover     ? Vertical(2, 39, Hex(0x5a4fb0), Hex(0x272062))
                             : pressed ? Vertical(2, 39, Hex(0x14163a), Hex(0x262a5c))
                                       : Vertical(2, 39, Hex(0x353d78), Hex(0x161a3e));
    Source(cr, plate);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, hover ? 2 : 1.2);
    SetRgb(cr, hover ? kGoldLight : kGold);
    cairo_stroke(cr);
    if (!pressed) {
      // A highlight along the top.
      cairo_move_to(cr, 8, 4.5);
      cairo_line_to(cr, 97, 4.5);
      cairo_set_line_width(cr, 1);
      cairo_set_source_rgba(cr, 1, 1, 1, hover ? 0.35 : 0.18);
      cairo_stroke(cr);
    }
    const double shift = pressed ? 1 : 0;
    Text(cr, label, kCjkFace, 15, true, hover ? Hex(0xffffff) : kText, shift, shift,
         Align::Center, 105, 41);
  }, x, 100);
}

// The minimise and exit buttons: a round plate with a symbol.
void CornerButton(int id, bool exit, Look look) {
  Bitmap(id, 59, 45, [&](cairo_t* cr) {
    const bool hover = look == Look::Hover, pressed = look == Look::Pressed;
    const double cx = 29.5, cy = 22.5 + (pressed ? 1 : 0), r = 17;
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    Rgb top = exit ? (hover ? Hex(0xe0564a) : Hex(0xa8342c)) : (hover ? Hex(0x5a6ad0) : Hex(0x3a4592));
    Rgb bottom = exit ? Hex(0x5c1410) : Hex(0x161b45);
    if (pressed) std::swap(top, bottom);
    Source(cr, Vertical(cy - r, cy + r, top, bottom));
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, hover ? 2.2 : 1.6);
    SetRgb(cr, hover ? kGoldLight : kGold);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 3);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    SetRgb(cr, Hex(0xfff4d6));
    if (exit) {
      cairo_move_to(cr, cx - 6.5, cy - 6.5);
      cairo_line_to(cr, cx + 6.5, cy + 6.5);
      cairo_move_to(cr, cx + 6.5, cy - 6.5);
      cairo_line_to(cr, cx - 6.5, cy + 6.5);
    } else {
      cairo_move_to(cr, cx - 7, cy + 4);
      cairo_line_to(cr, cx + 7, cy + 4);
    }
    cairo_stroke(cr);
  }, exit ? 887 : 827, 55);
}

// The start button: a large gold plate "开始游戏"; disabled it is grey.
void StartButton(int id, Look look) {
  Bitmap(id, 200, 57, [&](cairo_t* cr) {
    const bool hover = look == Look::Hover, pressed = look == Look::Pressed,
               disabled = look == Look::Disabled;
    RoundRect(cr, 2, 2, 196, 53, 12);
    cairo_pattern_t* rim = Vertical(2, 55, disabled ? Hex(0x9a9a9a) : kGoldLight,
                                    disabled ? Hex(0x4a4a4a) : kGoldDark);
    FillWith(cr, rim);
    RoundRect(cr, 5, 5, 190, 47, 10);
    Rgb top = disabled ? Hex(0x6d6d6d) : hover ? Hex(0xffd36a) : pressed ? Hex(0xb0701c) : Hex(0xf0b43c);
    Rgb bottom = disabled ? Hex(0x3b3b3b) : hover ? Hex(0xd9801e) : pressed ? Hex(0x7a4410) : Hex(0xb8641a);
    Source(cr, Vertical(5, 52, top, bottom));
    cairo_fill(cr);
    if (!pressed) {
      RoundRect(cr, 9, 8, 182, 18, 8);
      cairo_set_source_rgba(cr, 1, 1, 1, disabled ? 0.12 : hover ? 0.35 : 0.25);
      cairo_fill(cr);
    }
    const double shift = pressed ? 1 : 0;
    Text(cr, "开始游戏", kCjkFace, 24, true,
         disabled ? Hex(0xb8b8b8) : Hex(0x3a1c04), shift, shift, Align::Center, 200, 57);
  }, 401, 503);
}

// ---- progress bars
void BarEmpty() {
  Bitmap(165, 613, 15, [](cairo_t* cr) {
    Source(cr, Vertical(0, 15, Hex(0x05060f), Hex(0x1c2044)));
    cairo_paint(cr);
    // Notches every 20 columns.
    cairo_set_line_width(cr, 1);
    for (int x = 20; x < 613; x += 20) {
      cairo_move_to(cr, x + 0.5, 4);
      cairo_line_to(cr, x + 0.5, 11);
    }
    SetRgb(cr, Hex(0x2c3266));
    cairo_stroke(cr);
  });
}

void BarFill(int id, Rgb light, Rgb mid, Rgb dark) {
  Bitmap(id, 613, 15, [&](cairo_t* cr) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, 15);
    cairo_pattern_add_color_stop_rgb(p, 0, light.r, light.g, light.b);
    cairo_pattern_add_color_stop_rgb(p, 0.45, mid.r, mid.g, mid.b);
    cairo_pattern_add_color_stop_rgb(p, 1, dark.r, dark.g, dark.b);
    Source(cr, p);
    cairo_paint(cr);
    // Slanted stripes.
    cairo_set_line_width(cr, 4);
    for (int x = -15; x < 613 + 15; x += 14) {
      cairo_move_to(cr, x, 15);
      cairo_line_to(cr, x + 15, 0);
    }
    cairo_set_source_rgba(cr, 1, 1, 1, 0.12);
    cairo_stroke(cr);
    cairo_move_to(cr, 0, 1.5);
    cairo_line_to(cr, 613, 1.5);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.45);
    cairo_stroke(cr);
  });
}

// ---- splash 200: no pure green anywhere, so the splash is a plain rectangle
void Splash() {
  Bitmap(200, 369, 163, [](cairo_t* cr) {
    Source(cr, Vertical(0, 163, kInkTop, kInkBottom));
    cairo_paint(cr);
    cairo_pattern_t* glow = cairo_pattern_create_radial(70, 82, 10, 70, 82, 120);
    cairo_pattern_add_color_stop_rgba(glow, 0, 0.45, 0.6, 1.0, 0.35);
    cairo_pattern_add_color_stop_rgba(glow, 1, 0.45, 0.6, 1.0, 0);
    cairo_rectangle(cr, 0, 0, 369, 163);
    FillWith(cr, glow);
    cairo_rectangle(cr, 1.5, 1.5, 366, 160);
    cairo_set_line_width(cr, 3);
    SetRgb(cr, kGold);
    cairo_stroke(cr);
    cairo_rectangle(cr, 6.5, 6.5, 356, 150);
    cairo_set_line_width(cr, 1);
    SetRgb(cr, kGold, 0.4);
    cairo_stroke(cr);
    Ring(cr, 72, 84, 52);
    Crystal(cr, 72, 84, 30);
    Text(cr, "KESTA", kTitleFace, 34, true, kGoldLight, 140, 56);
    Text(cr, "正在启动游戏，请稍候…", kCjkFace, 13, false, kText, 142, 104);
    Text(cr, "Quillon", kTitleFace, 10, false, kMuted, 300, 140);
  });
}

// ---- icon 128
void Icon(int size) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(s);
  const double k = size / 48.0;
  RoundRect(cr, 1 * k, 1 * k, 46 * k, 46 * k, 9 * k);
  Source(cr, Vertical(0, size, kInkTop, kInkBottom));
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, std::max(1.0, 2 * k));
  SetRgb(cr, kGold);
  cairo_stroke(cr);
  Crystal(cr, 24 * k, 24 * k, 17 * k);
  cairo_destroy(cr);
  Save(s, "icons/128-" + std::to_string(size) + ".png");
  cairo_surface_destroy(s);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  g_out = argv[1];
  mkdir((g_out + "/bitmaps").c_str(), 0755);
  mkdir((g_out + "/icons").c_str(), 0755);

  DrawBackground();

  struct Link {
    int normal, hover, pressed, x;
    const char* label;
  };
  const Link links[] = {
      {147, 149, 148, 250, "官方网站"},   {162, 164, 163, 355, "账号注册"},
      {1050, 1052, 1051, 460, "新手指南"}, {159, 161, 160, 565, "在线充值"},
      {1053, 1055, 1054, 670, "游戏论坛"}, {216, 218, 217, 775, "客服中心"},
  };
  for (const Link& l : links) {
    LinkButton(l.normal, l.x, l.label, Look::Normal);
    LinkButton(l.hover, l.x, l.label, Look::Hover);
    LinkButton(l.pressed, l.x, l.label, Look::Pressed);
  }
  CornerButton(153, false, Look::Normal);
  CornerButton(155, false, Look::Hover);
  CornerButton(154, false, Look::Pressed);
  CornerButton(156, true, Look::Normal);
  CornerButton(158, true, Look::Hover);
  CornerButton(157, true, Look::Pressed);
  StartButton(228, Look::Normal);
  StartButton(230, Look::Hover);
  StartButton(229, Look::Pressed);
  StartButton(241, Look::Disabled);

  BarEmpty();
  BarFill(138, Hex(0xb8f0ff), Hex(0x39a8e0), Hex(0x1a4f9a));  // the current file: blue
  BarFill(139, Hex(0xffe9a8), Hex(0xf0a830), Hex(0x9a5412));  // the whole update: amber
  Splash();
  for (int size : {16, 32, 48}) Icon(size);
  cairo_surface_destroy(g_back);
  return 0;
}
