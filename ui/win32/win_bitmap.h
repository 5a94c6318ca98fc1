// The window's images, loaded by resource number from the program's own resources (PNG files
// of resources/bitmaps, built in as RCDATA). Each becomes a 32-bit top-down DIB section whose
// fourth byte is ignored: images are drawn opaque.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

class CBitmap {
 public:
  CBitmap() = default;

  // Resource id (0 = none); an empty image when there is no such resource or it cannot be
  // decoded.
  static CBitmap Load(int id);

  bool IsEmpty() const { return m_image == nullptr; }
  int Width() const;
  int Height() const;
  // Copies the image unscaled with its top-left corner at (x, y); only columns [0, columns)
  // when columns >= 0. Nothing for an empty image.
  void Draw(HDC dc, int x, int y, int columns = -1) const;
  // The pixel at (x, y) as 0xRRGGBB (the image must not be empty).
  uint32_t Pixel(int x, int y) const;

 private:
  struct Image;                    // the DIB section and a memory DC it is selected into
  std::shared_ptr<Image> m_image;  // shared: copies are cheap and keep the pixels alive
};

// COM for the image decoder: once per thread that loads images, before the first Load.
bool StartImageDecoder();
