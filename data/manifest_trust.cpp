#include "data/manifest_trust.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "data/trust_crypto.h"
#include "platform/file_io.h"
#include "platform/fs.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A whole decimal number without sign, blanks or leading zeros beyond a single "0".
bool ReadUnsigned(std::string_view text, uint64_t limit, uint64_t* value) {
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (n > (limit - digit) / 10) return false;
    n = n * 10 + digit;
  }
  *value = n;
  return true;
}

// Exactly the base64 of N bytes, with padding, nothing before or after, and no bits set past
// the last byte: one text for each byte string, so a key or signature has a single spelling.
template <size_t N>
bool DecodeBase64(std::string_view text, std::array<uint8_t, N>* out) {
  std::array<uint8_t, N> bytes{};
  return Base64Decode(text, bytes.data(), N) && (*out = bytes, true);
}

template <size_t N>
std::string EncodeBase64(const std::array<uint8_t, N>& bytes) {
  return Base64Encode(bytes.data(), N);
}

bool DecodeHex(std::string_view text, Sha256Digest* out) {
  if (text.size() != 64) return false;
  for (size_t k = 0; k < 32; ++k) {
    int value = 0;
    for (char c : text.substr(2 * k, 2)) {
      int nibble = IsDigit(c)               ? c - '0'
                   : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                   : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                            : -1;
      if (nibble < 0) return false;
      value = value * 16 + nibble;
    }
    (*out)[k] = static_cast<uint8_t>(value);
  }
  return true;
}

// "HEX SIZE PATH"; the path is the rest of the line and may hold blanks.
bool ReadDigestValue(std::string_view value, std::string* path, PatchDigest* digest) {
  if (value.size() < 66 || value[64] != ' ' || !DecodeHex(value.substr(0, 64), &digest->sha256)) {
    return false;
  }
  std::string_view rest = value.substr(65);
  const size_t blank = rest.find(' ');
  uint64_t size = 0;
  if (blank == std::string_view::npos || !ReadUnsigned(rest.substr(0, blank), INT32_MAX, &size)) {
    return false;
  }
  digest->size = static_cast<int64_t>(size);
  *path = std::string(rest.substr(blank + 1));
  return !path->empty();
}

// Reads one line of the part the trust lines are taken from; false sets trust->error.
bool ReadTrustLine(std::string_view line, ManifestTrust* trust) {
  auto fail = [&](const char* what) {
    if (trust->error.empty()) {
      trust->error = std::string(what) + ": \"" + std::string(line.substr(0, 120)) + "\"";
    }
    return false;
  };
  if (StartsWith(line, kTrustDigestMarker)) {
    std::string path;
    PatchDigest digest;
    if (!ReadDigestValue(line.substr(sizeof kTrustDigestMarker - 1), &path, &digest)) {
      return fail("a digest line that does not read as HEX SIZE PATH");
    }
    if (!trust->digests.emplace(path, digest).second)
      return fail("a second digest line for one patch");
  } else if (StartsWith(line, kTrustSequenceMarker)) {
    if (trust->hasSequence) return fail("a second sequence line");
    if (!ReadUnsigned(line.substr(sizeof kTrustSequenceMarker - 1), UINT64_MAX, &trust->sequence)) {
      return fail("a sequence line that is not a whole number");
    }
    trust->hasSequence = true;
  } else if (StartsWith(line, kTrustExpiresMarker)) {
    if (trust->hasExpiry) return fail("a second expiry line");
    if (!ParseUtcTime(line.substr(sizeof kTrustExpiresMarker - 1), &trust->expires)) {
      return fail("an expiry line that is not YYYY-MM-DDTHH:MM:SSZ");
    }
    trust->hasExpiry = true;
  } else if (StartsWith(line, kTrustKeysMarker)) {
    if (!trust->updateKeys.empty()) return fail("a second key line");
    std::vector<PublicKey> keys;
    const std::string_view value = line.substr(sizeof kTrustKeysMarker - 1);
    if (!ParsePublicKeys(value, &keys)) return fail("a key line that does not hold public keys");
    trust->updateKeys = std::string(value);
  } else if (StartsWith(line, kTrustSignatureMarker)) {
    return fail("a signature line that is not the last line");
  }
  return true;
}

}  // namespace

ManifestTrust ParseManifestTrust(std::string_view text) {
  ManifestTrust trust;
  // The last line, with at most one line end after it.
  std::string_view body = text;
  if (body.size() >= 2 && body.substr(body.size() - 2) == kCrLf) body.remove_suffix(2);
  const size_t lastEnd = body.rfind(kCrLf);
  const size_t lastStart = lastEnd == std::string_view::npos ? 0 : lastEnd + 2;
  const std::string_view lastLine = body.substr(lastStart);
  std::string_view lines = text;
  if (StartsWith(lastLine, kTrustSignatureMarker)) {
    // The signed part ends with the line end before the signature line: a signature over a
    // text that stops inside a line could be moved onto other text.
    lines = text.substr(0, lastStart);
    trust.signedLength = lastStart;
    trust.signatureLine =
        lastStart > 0 &&
        DecodeBase64(lastLine.substr(sizeof kTrustSignatureMarker - 1), &trust.signature);
    if (!trust.signatureLine) {
      trust.signedLength = 0;
      trust.badSignatureLine = true;
      trust.error = "a signature line that does not hold a signature";
    }
  }
  for (size_t start = 0; start < lines.size();) {
    size_t end = lines.find(kCrLf, start);
    if (end == std::string_view::npos) end = lines.size();
    const std::string_view line = lines.substr(start, end - start);
    // After a fault the rest is still read, so a tool can list the digests.
    ReadTrustLine(line, &trust);
    start = end + 2;
  }
  return trust;
}

const char* TrustVerdictText(TrustVerdict verdict) {
  switch (verdict) {
    case TrustVerdict::kUsable:
      return "usable";
    case TrustVerdict::kUnsigned:
      return "not signed (no signature line at the end)";
    case TrustVerdict::kBadSignature:
      return "the signature does not match the text and the key";
    case TrustVerdict::kMalformed:
      return "a trust line does not read";
    case TrustVerdict::kNoSequence:
      return "no sequence line";
    case TrustVerdict::kNoExpiry:
      return "no expiry line";
    case TrustVerdict::kExpired:
      return "expired";
    case TrustVerdict::kOldSequence:
      return "an older sequence than one already accepted";
  }
  return "?";
}

TrustVerdict VerifyManifest(std::string_view text, const std::vector<PublicKey>& keys, int64_t now,
                            uint64_t minSequence, ManifestTrust* trust) {
  *trust = ParseManifestTrust(text);
  if (!trust->signatureLine) {
    return trust->badSignatureLine ? TrustVerdict::kBadSignature : TrustVerdict::kUnsigned;
  }
  bool good = false;
  for (const PublicKey& key : keys) {
    if (Ed25519Verify(key, text.substr(0, trust->signedLength), trust->signature)) {
      good = true;
      break;
    }
  }
  // Nothing of an unverified text is believed, so its faults are not worth reporting.
  if (!good) return TrustVerdict::kBadSignature;
  if (!trust->error.empty()) return TrustVerdict::kMalformed;
  if (!trust->hasSequence) return TrustVerdict::kNoSequence;
  if (!trust->hasExpiry) return TrustVerdict::kNoExpiry;
  if (now >= trust->expires) return TrustVerdict::kExpired;
  if (trust->sequence < minSequence) return TrustVerdict::kOldSequence;
  return TrustVerdict::kUsable;
}

const PatchDigest* FindPatchDigest(const ManifestTrust& trust, const std::string& patchPath) {
  auto it = trust.digests.find(patchPath);
  return it == trust.digests.end() ? nullptr : &it->second;
}

bool ParsePublicKeys(std::string_view text, std::vector<PublicKey>* keys) {
  keys->clear();
  for (size_t start = 0;;) {
    size_t comma = text.find(',', start);
    PublicKey key;
    if (!DecodeBase64(text.substr(start, comma - start), &key)) {
      keys->clear();
      return false;
    }
    keys->push_back(key);
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

std::string PublicKeyText(const PublicKey& key) { return EncodeBase64(key); }

bool ParseSecretKey(std::string_view text, SecretKey* key) {
  if (text.size() >= 2 && text.substr(text.size() - 2) == kCrLf) {
    text.remove_suffix(2);
  } else if (!text.empty() && text.back() == '\n') {
    text.remove_suffix(1);
  }
  if (!DecodeBase64(text, key)) return false;
  // The second half of the key is the public key of its first half (the seed): a damaged file
  // would otherwise sign with a key nobody can check.
  PublicKey derived{};
  return Ed25519PublicKey(Ed25519Seed(*key), &derived) &&
         ConstantTimeEqual(derived.data(), key->data() + 32, derived.size());
}

std::string SecretKeyText(const SecretKey& key) { return EncodeBase64(key); }

bool GenerateKeyPair(PublicKey* publicKey, SecretKey* secretKey) {
  // libsodium's form, which key files keep: the 32-byte seed, then its public key.
  Ed25519SeedBytes seed{};
  if (!RandomSecretBytes(seed.data(), seed.size()) || !Ed25519PublicKey(seed, publicKey)) {
    SecureZero(seed.data(), seed.size());
    return false;
  }
  std::copy(seed.begin(), seed.end(), secretKey->begin());
  std::copy(publicKey->begin(), publicKey->end(), secretKey->begin() + 32);
  SecureZero(seed.data(), seed.size());
  return true;
}

PublicKey PublicKeyOf(const SecretKey& key) {
  PublicKey pk;
  std::copy(key.begin() + 32, key.end(), pk.begin());
  return pk;
}

std::string Sha256Hex(const Sha256Digest& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : digest) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

std::string DigestLine(const std::string& patchPath, const PatchDigest& digest) {
  return std::string(kTrustDigestMarker) + Sha256Hex(digest.sha256) + " " +
         std::to_string(digest.size) + " " + patchPath + "\r\n";
}

std::string SequenceLine(uint64_t sequence) {
  return std::string(kTrustSequenceMarker) + std::to_string(sequence) + "\r\n";
}

std::string ExpiresLine(int64_t expires) {
  return std::string(kTrustExpiresMarker) + FormatUtcTime(expires) + "\r\n";
}

// Calendar arithmetic of our own rather than gmtime_r and timegm, which not every C library
// has: days since 1970-01-01 to and from a proleptic Gregorian date, in 400-year eras.
std::string FormatUtcTime(int64_t seconds) {
  // Far enough for any expiry, and small enough that nothing below overflows.
  constexpr int64_t kLimit = int64_t{1} << 50;
  if (seconds < -kLimit || seconds > kLimit) return "";
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  days += 719468;  // from 0000-03-01
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // March is 0
  const int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  if (year < 0) return "";
  char text[48];
  snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
           static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
           static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
           static_cast<long long>(rest % 60));
  return text;
}

bool ParseUtcTime(std::string_view text, int64_t* seconds) {
  // Fixed width, digits where digits belong; the round trip below rejects 2026-02-30 and the like.
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kShape.size()) return false;
  for (size_t k = 0; k < kShape.size(); ++k) {
    if (kShape[k] == 'd' ? !IsDigit(text[k]) : text[k] != kShape[k]) return false;
  }
  auto number = [&](size_t at, size_t width) {
    int64_t n = 0;
    for (size_t k = at; k < at + width; ++k) n = n * 10 + (text[k] - '0');
    return n;
  };
  const int64_t month = number(5, 2);
  if (month < 1 || month > 12) return false;
  const int64_t year = number(0, 4) - (month <= 2 ? 1 : 0);
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + number(8, 2) - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const int64_t days = era * 146097 + dayOfEra - 719468;
  const int64_t t = days * 86400 + number(11, 2) * 3600 + number(14, 2) * 60 + number(17, 2);
  if (FormatUtcTime(t) != text) return false;
  *seconds = t;
  return true;
}

std::string SignatureLine(std::string_view signedPart, const SecretKey& key) {
  // Signed from the seed alone: the library then works out the public key that goes into the
  // signature itself, so a key whose halves disagree cannot leak the seed through it.
  Signature signature{};
  Ed25519SeedBytes seed = Ed25519Seed(key);
  const bool signedOk = Ed25519Sign(seed, signedPart, &signature);
  SecureZero(seed.data(), seed.size());
  if (!signedOk) return "";
  return std::string(kTrustSignatureMarker) + EncodeBase64(signature) + "\r\n";
}

std::string WithoutSigningLines(std::string_view text) {
  std::string out;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(kCrLf, start);
    const size_t next = end == std::string_view::npos ? text.size() : end + 2;
    const std::string_view line =
        text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
    if (!StartsWith(line, kTrustSequenceMarker) && !StartsWith(line, kTrustExpiresMarker) &&
        !StartsWith(line, kTrustSignatureMarker)) {
      out += text.substr(start, next - start);
    }
    start = next;
  }
  return out;
}

Sha256Digest Sha256Of(std::string_view bytes) {
  Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  return hash.Final();
}

bool Sha256OfFile(const std::string& path, Sha256Digest* digest, int64_t* size) {
  return Sha256OfNativeFile(platform::NativePath(path), digest, size);
}

bool Sha256OfNativeFile(const std::string& nativePath, Sha256Digest* digest, int64_t* size) {
  Sha256 hash;
  if (!hash.Ready()) return false;
  FILE* file = platform::OpenNativeFile(nativePath, "rb");
  if (file == nullptr) return false;
  // Large reads: the archives run to hundreds of MiB and are hashed once each, and a read this
  // size bypasses the stream's own buffer.
  std::vector<unsigned char> buffer(1 << 20);
  int64_t total = 0;
  for (;;) {
    const size_t n = fread(buffer.data(), 1, buffer.size(), file);
    if (n == 0) break;
    hash.Update(buffer.data(), n);
    total += static_cast<int64_t>(n);
  }
  const bool ok = ferror(file) == 0;
  fclose(file);
  *digest = hash.Final();
  *size = total;
  return ok;
}
