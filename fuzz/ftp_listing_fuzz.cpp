// A directory listing as the FTP probe reads it: the file's size and date from Unix-style
// lines, ended by CR LF or by LF alone.
#include <cstddef>
#include <cstdint>
#include <string>

#include "download/download_ftp.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  CDownloadFtp ftp;
  // The probe (index -1) takes the size; a worker only the date.
  ftp.SetIndex(data[0] & 1 ? -1 : 0);
  ftp.CollectListing(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  FUZZ_CHECK(ftp.GetFileSize() >= -1);
  ftp.GetLastModified();
  return 0;
}
