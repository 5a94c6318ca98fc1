// Text drawn the way the window's captions ask for it: a logical font given by its cell height
// and average character width in pixels, a weight on the 100..1000 scale and a face name, one
// line, top-left aligned, only the glyphs drawn (the ground stays as it is).
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>

struct CaptionStyle {
  int dx, dy;          // text offset from the display's own position
  int fontWidth;       // average character width in pixels
  int fontHeight;      // character cell height in pixels, internal leading included
  int fontWeight;      // 100 (thin) .. 900 (heavy); 1000 asks for the heaviest there is
  uint32_t colour;     // 0x00BBGGRR
  const char* face;    // UTF-8; an installed CJK face stands in when it is missing
};

// The style of every caption that redraws itself, and of the background's text in a paint of
// the window.
inline constexpr CaptionStyle kDefaultCaptionStyle{8, 2, 5, 13, 1000, 0x7FF5D8, "黑体"};
// The version caption in a paint of the window.
inline constexpr CaptionStyle kVersionCaptionStyle{4, 1, 7, 14, 700, 0x7FF5D8, "黑体"};
// The splash's text after a Loading step.
inline constexpr CaptionStyle kLoadingCaptionStyle{220, 20, 9, 18, 700, 0xFFFFFF, "黑体"};

// Draws utf8 with its cell's top-left corner at (x, y).
void DrawCaptionText(cairo_t* cr, const std::string& utf8, double x, double y,
                     const CaptionStyle& style);
