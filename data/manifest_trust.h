// The trust lines of the update manifest: a SHA-256 digest and size per patch archive, and in a
// signed manifest a sequence number, an expiry time and an Ed25519 signature.
//
// Every trust line is a marker line (it holds ">"), so the version parser and the collectors
// of manifest.h pass over it and an updater without these checks reads a signed manifest as
// before. Unlike "DispInfo>" and "DownIp>", a trust marker counts only at the start of its
// line: a display text that happens to mention "Sequence>" is no sequence line.
//
//   Sha256>HEX SIZE PATH     PATH as written after "count-" in the patch line
//   Sequence>N               unsigned 64-bit decimal; a player refuses a lower one later
//   Expires>YYYY-MM-DDTHH:MM:SSZ   UTC; from then on the manifest is not usable
//   UpdateKey>KEY[,KEY...]   optional: the keys a player trusts from then on (key rotation)
//   Signature>BASE64         the last line: Ed25519 over every byte before this line
//
// Pure functions over bytes (the cryptography is libgcrypt's), shared by the updater, the
// operator's tool and the fuzz harness.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char kTrustDigestMarker[] = "Sha256>";
inline constexpr char kTrustSequenceMarker[] = "Sequence>";
inline constexpr char kTrustExpiresMarker[] = "Expires>";
inline constexpr char kTrustSignatureMarker[] = "Signature>";
inline constexpr char kTrustKeysMarker[] = "UpdateKey>";

using Sha256Digest = std::array<uint8_t, 32>;
using PublicKey = std::array<uint8_t, 32>;
using SecretKey = std::array<uint8_t, 64>;  // seed, then its public key (libsodium's layout)
using Signature = std::array<uint8_t, 64>;

// What a digest line promises about one patch archive.
struct PatchDigest {
  int64_t size = 0;
  Sha256Digest sha256{};
};

// The trust lines of one manifest text, as read; nothing here has been checked yet.
struct ManifestTrust {
  // The last line is a signature line that decodes to a signature; signedLength bytes before
  // it are what it covers.
  bool signatureLine = false;
  bool badSignatureLine = false;  // the last line is a signature line but holds no signature
  Signature signature{};
  size_t signedLength = 0;
  bool hasSequence = false;
  uint64_t sequence = 0;
  bool hasExpiry = false;
  int64_t expires = 0;     // Unix seconds
  std::string updateKeys;  // the value of an UpdateKey> line, checked to be keys; "" without
  std::map<std::string, PatchDigest> digests;  // by patch path
  // The first malformed or repeated trust line, or a signature line that is not the last line;
  // empty when every trust line reads well.
  std::string error;
};

// Reads the trust lines. With a signature line last (only a line end may follow it), only the
// lines before it are read; otherwise every line, the last one too when it has no line end.
ManifestTrust ParseManifestTrust(std::string_view text);

enum class TrustVerdict {
  kUsable,
  kUnsigned,      // no signature line last
  kBadSignature,  // no configured key made this signature over these bytes
  kMalformed,     // signed, but a trust line does not read (see ManifestTrust::error)
  kNoSequence,
  kNoExpiry,
  kExpired,
  kOldSequence,  // below the highest sequence this player accepted
};

// One line of English for the tool and the trace.
const char* TrustVerdictText(TrustVerdict verdict);

// Checks a manifest as the updater does when it has keys: the signature (by any of keys) over
// the signed part, then the trust lines, the expiry against now (Unix seconds) and the sequence
// against minSequence (equal is accepted: the same manifest fetched again). trust receives what
// was read, whatever the verdict.
TrustVerdict VerifyManifest(std::string_view text, const std::vector<PublicKey>& keys, int64_t now,
                            uint64_t minSequence, ManifestTrust* trust);

// The digest line for a patch path, or nullptr.
const PatchDigest* FindPatchDigest(const ManifestTrust& trust, const std::string& patchPath);

// ---- keys and texts

// One or more public keys in base64, separated by ",", as the configuration holds them (more
// than one while the operator moves to a new key). False when any is not a key.
bool ParsePublicKeys(std::string_view text, std::vector<PublicKey>* keys);
std::string PublicKeyText(const PublicKey& key);
// A secret key file's text: one line of base64 (a line end after it is allowed).
bool ParseSecretKey(std::string_view text, SecretKey* key);
std::string SecretKeyText(const SecretKey& key);
// A new key pair from the system's random source; false when the library cannot start.
bool GenerateKeyPair(PublicKey* publicKey, SecretKey* secretKey);
PublicKey PublicKeyOf(const SecretKey& key);

// ---- writing

std::string Sha256Hex(const Sha256Digest& digest);
std::string DigestLine(const std::string& patchPath, const PatchDigest& digest);  // with "\r\n"
std::string SequenceLine(uint64_t sequence);                                      // with "\r\n"
std::string ExpiresLine(int64_t expires);                                         // with "\r\n"
// "YYYY-MM-DDTHH:MM:SSZ"; false for a text of any other form.
std::string FormatUtcTime(int64_t seconds);
bool ParseUtcTime(std::string_view text, int64_t* seconds);
// The signature line ("Signature>..." and "\r\n") for signedPart, which must end with a line end.
std::string SignatureLine(std::string_view signedPart, const SecretKey& key);
// The text without its sequence, expiry and signature lines (digest and key lines stay): what a new
// signature is made over after the lines are written again. Every kept line keeps its "\r\n".
std::string WithoutSigningLines(std::string_view text);

// ---- digests of files and texts

Sha256Digest Sha256Of(std::string_view bytes);
// Streams the file; false when it cannot be read to its end.
bool Sha256OfFile(const std::string& path, Sha256Digest* digest, int64_t* size);
// The same for a path as the file system names it (platform::NativePath applied, or a name
// read from a folder).
bool Sha256OfNativeFile(const std::string& nativePath, Sha256Digest* digest, int64_t* size);
