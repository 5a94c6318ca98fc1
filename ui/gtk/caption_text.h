// Text drawn the way the window's captions ask for it: a logical font given by its cell height
// and average character width in pixels, a weight on the 100..1000 scale and a face name, one
// line, top-left aligned, only the glyphs drawn (the ground stays as it is).
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>

#include "ui/shared/window_layout.h"

// The styles themselves are the window layout's (ui/shared/window_layout.h).
using CaptionStyle = layout::CaptionStyle;
using layout::kDefaultCaptionStyle;
using layout::kLoadingCaptionStyle;
using layout::kVersionCaptionStyle;

// Draws utf8 with its cell's top-left corner at (x, y).
void DrawCaptionText(cairo_t* cr, const std::string& utf8, double x, double y,
                     const CaptionStyle& style);
