/*
 * Holds one display's image, position and GBK text; Load resets the image, SetText builds the
 * text, and Paint converts it to UTF-8 only when drawing.
 */
#include "ui/gtk/disp_bmp.h"

#include "platform/encoding.h"

void CDispBmp::Load(GtkWidget* owner, int x, int y, int imageId) {
  m_image = CBitmap();
  m_owner = owner;
  m_x = x;
  m_y = y;
  if (imageId != 0) {
    m_image = CBitmap::Load(imageId);
    m_width = m_image.Width();
    m_height = m_image.Height();
  }
}

void CDispBmp::SetText(const std::string& gbk, bool replace) {
  if (replace) {
    m_text = gbk;
  } else {
    m_text += gbk;
  }
}

void CDispBmp::Paint(cairo_t* cr, int destX, int destY, const CaptionStyle& style) const {
  if (m_owner == nullptr) return;
  // A non-zero destination moves only the image; the text below still uses the display's own
  // position.
  if (destX != 0 || destY != 0) {
    m_image.Draw(cr, destX, destY);
  } else {
    m_image.Draw(cr, m_x, m_y);
  }
  DrawCaptionText(cr, platform::GbkToUtf8Lossy(m_text), m_x + style.dx, m_y + style.dy, style);
}
