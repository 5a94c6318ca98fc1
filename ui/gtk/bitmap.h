// The window's images, loaded by resource number from the resources bundled into the program
// (resources/quillon.gresource.xml). Images are drawn opaque: they are kept without alpha.
#pragma once

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <string>

// One off-screen image, shared by reference: copies are cheap and keep the pixels alive.
class CBitmap {
 public:
  CBitmap() = default;
  explicit CBitmap(cairo_surface_t* adopted) : m_surface(adopted) {}
  CBitmap(const CBitmap& other);
  CBitmap& operator=(const CBitmap& other);
  ~CBitmap();

  // Resource id (0 = none); an empty image when there is no such resource.
  static CBitmap Load(int id);

  bool IsEmpty() const { return m_surface == nullptr; }
  int Width() const;
  int Height() const;
  // Copies the image unscaled with its top-left corner at (x, y); only columns [0, columns) when
  // columns >= 0. Nothing for an empty image.
  void Draw(cairo_t* cr, double x, double y, int columns = -1) const;
  cairo_surface_t* Surface() const { return m_surface; }

 private:
  cairo_surface_t* m_surface = nullptr;
};

// Makes the bundled images reachable by Load; call once before the first Load.
void RegisterBundledImages();

// The icon (resource 128) in each of its sizes, for gtk_window_set_icon_list (the caller frees
// the list with g_list_free_full(list, g_object_unref)).
GList* LoadIconList();
