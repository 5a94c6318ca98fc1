// libFuzzer harness: the manifest's trust lines and the signature check, on any bytes.
// The key is fixed, so inputs built with its secret half (the seeds) reach past the signature
// into the sequence, expiry and digest checks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/manifest.h"
#include "data/manifest_trust.h"

namespace {

// The public key of the seeds' signing key (a test key, used nowhere else).
constexpr char kFuzzPublicKey[] = "E1erRpQeVY41zJAcg4G+JtM1uCogH6hLqN9tM+j2+50=";

const std::vector<PublicKey>& Keys() {
  static const std::vector<PublicKey> s_keys = [] {
    std::vector<PublicKey> keys;
    ParsePublicKeys(kFuzzPublicKey, &keys);
    return keys;
  }();
  return s_keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ManifestTrust trust;
  const TrustVerdict verdict = VerifyManifest(text, Keys(), 1800000000, 5, &trust);
  if (verdict == TrustVerdict::kUsable && (!trust.signatureLine || trust.signedLength > size)) {
    __builtin_trap();  // usable without a signature over bytes of the input
  }
  // What the updater does next with a usable or unsigned manifest: look up each patch.
  CReadFile parsed;
  parsed.ParseManifest("0", std::string(text) + "\r\n");
  for (const auto& version : parsed.Versions()) {
    for (const auto& file : version->files) {
      std::string line = file->line;
      const size_t dash = line.find('-');
      FindPatchDigest(trust, dash == std::string::npos ? line : line.substr(dash + 1));
    }
  }
  // The writers must give back what the reader takes.
  for (const auto& [path, digest] : trust.digests) {
    const ManifestTrust again = ParseManifestTrust(DigestLine(path, digest));
    const PatchDigest* read = FindPatchDigest(again, path);
    if (read == nullptr || read->size != digest.size || read->sha256 != digest.sha256) {
      __builtin_trap();
    }
  }
  return 0;
}
