#include "tools/publish_zip.h"

#include <zip.h>

namespace {

std::string ZipErrorText(zip_t* zip) { return zip_error_strerror(zip_get_error(zip)); }

}  // namespace

bool WritePatchArchive(const ReleaseArchive& archive, const std::string& path, std::string* error) {
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (zip == nullptr) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    *error = "cannot create " + path + ": " + zip_error_strerror(&e);
    zip_error_fini(&e);
    return false;
  }
  for (const ReleaseMember& m : archive.members) {
    // The bytes of a patch pack live in the member (shared with the plan) until zip_close.
    zip_source_t* source = m.bytes ? zip_source_buffer(zip, m.bytes->data(), m.bytes->size(), 0)
                                   : zip_source_file(zip, m.source.c_str(), 0, -1);
    if (source == nullptr) {
      *error = "cannot add " + m.path + " to " + path + ": " + ZipErrorText(zip);
      zip_discard(zip);
      return false;
    }
    // Names are GBK: declaring them CP437 makes libzip store the bytes as they are and leave
    // the UTF-8 flag clear. The compression is libzip's default: deflate, or stored when
    // deflate would not make the member smaller.
    if (zip_file_add(zip, m.name.c_str(), source, ZIP_FL_ENC_CP437) < 0) {
      *error = "cannot add " + m.path + " to " + path + ": " + ZipErrorText(zip);
      zip_source_free(source);
      zip_discard(zip);
      return false;
    }
  }
  if (zip_close(zip) != 0) {
    *error = "cannot write " + path + ": " + ZipErrorText(zip);
    zip_discard(zip);
    return false;
  }
  return true;
}
