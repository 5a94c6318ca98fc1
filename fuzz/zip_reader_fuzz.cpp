// Our zip reader on zlib against zziplib's, on any bytes: both must open the same archives,
// list the same members with the same sizes, and for each member either give the same bytes or
// both refuse it. The fuzzer's sanitizers watch our reader's bounds meanwhile.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/zip_archive_zlib.h"
#include "data/zip_archive_zzip.h"
#include "fuzz/fuzz_support.h"

namespace {

template <class Reader>
std::string Outcome(Reader& zip, bool opened, uint32_t size) {
  if (!opened) return "cannot open";
  std::string bytes;
  std::vector<char> buffer(size_t{64} << 10);
  for (;;) {
    const int64_t n = zip.ReadMember(buffer.data(), buffer.size());
    if (n < 0) return "refused";
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<size_t>(n));
  }
  if (bytes.size() != size) return "refused";
  return "read " + std::to_string(std::hash<std::string>{}(bytes));
}

template <class Reader>
std::string Describe(const std::string& path) {
  Reader zip;
  if (!zip.Open(path)) return "not opened";
  std::string out = "total " + std::to_string(zip.GetTotalSize()) + "\n";
  for (size_t k = 0; k < zip.Members().size(); ++k) {
    const ZipMemberInfo m = zip.Members()[k];
    out += m.name + "|" + m.folder + "|" + m.file + " " + std::to_string(m.compressedSize) + "/" +
           std::to_string(m.uncompressedSize) + " m" + std::to_string(m.method) +
           (zip.SizeIsPossible(m) ? "" : " impossible") + ": " +
           Outcome(zip, zip.OpenMemberAt(k), m.uncompressedSize);
    out += ", by name " + Outcome(zip, zip.OpenMember(m.name), m.uncompressedSize) + "\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ScratchDir scratch;
  const std::string path = scratch.Path() + "/a.zip";
  FUZZ_CHECK(fuzz::WriteFile(path, std::string_view(reinterpret_cast<const char*>(data), size)));
  const std::string zzip = Describe<ZipArchiveZzip>(path);
  const std::string ours = Describe<ZipArchiveZlib>(path);
  if (ours != zzip) {
    fprintf(stderr, "zziplib:\n%s\nours:\n%s\n", zzip.c_str(), ours.c_str());
  }
  FUZZ_CHECK(ours == zzip);
  return 0;
}
