#include "ui/gtk/caption_text.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <map>
#include <tuple>

namespace {

// "黑体" is a face of Chinese Windows; where it is missing, these installed CJK sans faces
// stand in (fonts-wqy-microhei is the one the project installs).
const char kFallbackFaces[] = "SimHei,WenQuanYi Micro Hei,Noto Sans CJK SC,Droid Sans Fallback,sans-serif";

// A–z measure the average character width, as the logical-font convention means it (the
// width of half-width characters; a CJK character is about two of them).
const char kWidthSample[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

PangoWeight WeightOf(int weight) {
  // Pango's scale is the same as the logical-font one up to 1000 (ultraheavy).
  return static_cast<PangoWeight>(std::clamp(weight, 100, 1000));
}

// Fixed rendering options, so captions look the same on every screen and in the tests' own
// renderings: grey anti-aliasing, light hinting.
void ApplyFontOptions(PangoContext* context) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_cairo_context_set_resolution(context, 96);
}

PangoFontDescription* Describe(const char* face, int weight, double pixels) {
  PangoFontDescription* font = pango_font_description_new();
  std::string families = std::string(face) + "," + kFallbackFaces;
  pango_font_description_set_family(font, families.c_str());
  pango_font_description_set_weight(font, WeightOf(weight));
  pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
  return font;
}

// The share of the cell above the baseline in the faces the captions were made for (a CJK
// sans without internal leading: its em fills the cell).
constexpr double kAscentShare = 0.86;

// How a logical font maps onto Pango: the pixel size whose em fills the cell height, the
// horizontal scale that gives the average character width, and how far down from the cell's
// top the layout starts so that its baseline sits where such a face puts it. Sizing by the
// face's own ascent plus descent would shrink the glyphs of a face whose line height includes
// leading (WenQuanYi Micro Hei: about a fifth of the cell).
struct Mapping {
  double pixels;
  double scaleX;
  double top;
};

Mapping MapFont(PangoContext* context, const CaptionStyle& style) {
  using Key = std::tuple<std::string, int, int, int>;
  static std::map<Key, Mapping> s_cache;  // user-interface thread only
  const Key key{style.face, style.fontWeight, style.fontHeight, style.fontWidth};
  auto it = s_cache.find(key);
  if (it != s_cache.end()) return it->second;

  Mapping mapping{static_cast<double>(std::max(style.fontHeight, 1)), 1.0, 0.0};
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* font = Describe(style.face, style.fontWeight, mapping.pixels);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, "\xE9\xBB\x91", -1);  // 黑: the baseline of a CJK face
  const double baseline = pango_layout_get_baseline(layout) / static_cast<double>(PANGO_SCALE);
  mapping.top = kAscentShare * mapping.pixels - baseline;

  PangoRectangle logical;
  pango_layout_set_text(layout, kWidthSample, -1);
  pango_layout_get_extents(layout, nullptr, &logical);
  const double average =
      logical.width / static_cast<double>(PANGO_SCALE) / (sizeof kWidthSample - 1);
  if (style.fontWidth > 0 && average > 0) {
    mapping.scaleX = std::clamp(style.fontWidth / average, 0.5, 2.0);
  }
  pango_font_description_free(font);
  g_object_unref(layout);
  s_cache.emplace(key, mapping);
  return mapping;
}

}  // namespace

void DrawCaptionText(cairo_t* cr, const std::string& utf8, double x, double y,
                     const CaptionStyle& style) {
  if (utf8.empty()) return;
  PangoContext* context = pango_cairo_create_context(cr);
  ApplyFontOptions(context);
  const Mapping mapping = MapFont(context, style);
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* font = Describe(style.face, style.fontWeight, mapping.pixels);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_text(layout, utf8.c_str(), -1);

  cairo_save(cr);
  cairo_set_source_rgb(cr, (style.colour & 0xFF) / 255.0, ((style.colour >> 8) & 0xFF) / 255.0,
                       ((style.colour >> 16) & 0xFF) / 255.0);
  cairo_translate(cr, x, y + mapping.top);
  cairo_scale(cr, mapping.scaleX, 1.0);
  cairo_move_to(cr, 0, 0);
  pango_cairo_update_layout(cr, layout);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);

  pango_font_description_free(font);
  g_object_unref(layout);
  g_object_unref(context);
}
