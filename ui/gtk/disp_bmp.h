// CDispBmp: an optional image, a position and one line of text that the owner window draws on
// its own surface (it is not a child window). A display without owner draws nothing.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "ui/gtk/bitmap.h"
#include "ui/gtk/caption_text.h"

class CDispBmp {
 public:
  // Drops the current image; owner, x and y take the given values; with a non-zero id the
  // image is loaded and width and height become its size (with 0 they keep their old values).
  void Load(GtkWidget* owner, int x, int y, int imageId);
  // Text in GBK: replaces the text, or with replace false appends to it.
  void SetText(const std::string& gbk, bool replace);
  const std::string& Text() const { return m_text; }

  // Copies the image to (destX, destY), or to the display's own position when both are 0,
  // then draws the text at the display's own position plus the style's offset.
  void Paint(cairo_t* cr, int destX, int destY, const CaptionStyle& style) const;

  GtkWidget* Owner() const { return m_owner; }
  int X() const { return m_x; }
  int Y() const { return m_y; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  const CBitmap& Image() const { return m_image; }

 private:
  CBitmap m_image;
  GtkWidget* m_owner = nullptr;
  int m_x = 0, m_y = 0;
  int m_width = 0, m_height = 0;
  std::string m_text;
};
