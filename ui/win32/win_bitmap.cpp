/*
 * Loads PNG images from the program's RCDATA resources through WIC and keeps each as an opaque
 * 32-bit DIB section selected into its own memory DC. StartImageDecoder must create the file-wide
 * WIC factory first, or every decode fails. Load finds the resource, decodes it to BGRA, then
 * copies it into the DIB section with the fourth byte cleared. Draw blits from the memory DC, and
 * Pixel reads the section's bits through a shared Image that copies keep alive.
 */
#include "ui/win32/win_bitmap.h"

#include <wincodec.h>

#include <vector>

struct CBitmap::Image {
  HBITMAP bitmap = nullptr;
  HDC dc = nullptr;
  HGDIOBJ previous = nullptr;
  int width = 0, height = 0;
  const uint32_t* pixels = nullptr;  // BGRX rows, top-down
  // The old object goes back into the DC before the DC is deleted, so the bitmap is no longer
  // selected when it is deleted.
  ~Image() {
    if (dc != nullptr) {
      SelectObject(dc, previous);
      DeleteDC(dc);
    }
    if (bitmap != nullptr) DeleteObject(bitmap);
  }
};

namespace {

IWICImagingFactory* s_factory = nullptr;  // user-interface thread only

template <typename T>
struct ComRef {
  T* p = nullptr;
  ~ComRef() {
    if (p != nullptr) p->Release();
  }
  // Lets creation calls fill the raw pointer as an out-parameter; each ComRef here is filled once,
  // so nothing is overwritten unreleased.
  T** operator&() { return &p; }
  T* operator->() const { return p; }
};

// The resource's bytes, decoded to 32-bit BGRA (the alpha is dropped by the caller).
bool DecodePng(const void* data, DWORD size, UINT* width, UINT* height,
               std::vector<uint32_t>* pixels) {
  ComRef<IWICStream> stream;
  ComRef<IWICBitmapDecoder> decoder;
  ComRef<IWICBitmapFrameDecode> frame;
  ComRef<IWICFormatConverter> converter;
  // Each step runs only if the previous one succeeded; a zero width or height also counts as
  // failure.
  if (s_factory == nullptr || FAILED(s_factory->CreateStream(&stream)) ||
      FAILED(stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(data)), size)) ||
      FAILED(s_factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand,
                                                &decoder)) ||
      FAILED(decoder->GetFrame(0, &frame)) ||
      FAILED(s_factory->CreateFormatConverter(&converter)) ||
      FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                   nullptr, 0, WICBitmapPaletteTypeCustom)) ||
      FAILED(converter->GetSize(width, height)) || *width == 0 || *height == 0) {
    return false;
  }
  // Width times height is taken in size_t so the product cannot wrap in UINT; the stride is width
  // times 4 bytes, e.g. 3x2 gives 6 pixels and a 12-byte stride.
  pixels->resize(static_cast<size_t>(*width) * *height);
  return SUCCEEDED(converter->CopyPixels(nullptr, *width * 4, static_cast<UINT>(pixels->size() * 4),
                                         reinterpret_cast<BYTE*>(pixels->data())));
}

}  // namespace

bool StartImageDecoder() {
  // Repeat calls do nothing once the factory exists.
  if (s_factory != nullptr) return true;
  return SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_PPV_ARGS(&s_factory)));
}

CBitmap CBitmap::Load(int id) {
  CBitmap result;
  if (id == 0) return result;
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));  // RT_RCDATA
  HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  UINT width = 0, height = 0;
  std::vector<uint32_t> pixels;
  if (data == nullptr ||
      !DecodePng(data, SizeofResource(module, found), &width, &height, &pixels)) {
    return result;
  }
  auto image = std::make_shared<Image>();
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = static_cast<LONG>(width);
  info.bmiHeader.biHeight = -static_cast<LONG>(height);  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  image->bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // The unfinished Image is freed here, and its destructor skips the null DC.
  if (image->bitmap == nullptr) return result;
  // Opaque: the fourth byte is cleared, so nothing that reads it can blend.
  auto* out = static_cast<uint32_t*>(bits);
  for (size_t i = 0; i < pixels.size(); ++i) out[i] = pixels[i] & 0x00FFFFFF;
  GdiFlush();
  image->dc = CreateCompatibleDC(nullptr);
  image->previous = SelectObject(image->dc, image->bitmap);
  image->width = static_cast<int>(width);
  image->height = static_cast<int>(height);
  image->pixels = out;
  result.m_image = std::move(image);
  return result;
}

int CBitmap::Width() const { return m_image ? m_image->width : 0; }
int CBitmap::Height() const { return m_image ? m_image->height : 0; }

void CBitmap::Draw(HDC dc, int x, int y, int columns) const {
  if (!m_image) return;
  int w = m_image->width;
  // A negative columns or one at least the width draws the whole width, e.g. width 40 and columns
  // 25 copies 25 columns, while columns 0 draws nothing.
  if (columns >= 0 && columns < w) w = columns;
  if (w <= 0) return;
  BitBlt(dc, x, y, w, m_image->height, m_image->dc, 0, 0, SRCCOPY);
}

uint32_t CBitmap::Pixel(int x, int y) const {
  // A BGRX pixel read as a little-endian uint32 is 0xXXRRGGBB, so the mask leaves 0xRRGGBB.
  return m_image->pixels[static_cast<size_t>(y) * m_image->width + x] & 0x00FFFFFF;
}
