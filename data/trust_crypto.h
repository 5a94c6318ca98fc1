// The few cryptographic operations the manifest's trust lines need, on libgcrypt: Ed25519
// signatures, SHA-256 and secret random bytes. Beside them, the byte helpers that go with
// them: strict base64, a comparison whose time does not depend on the bytes, a wipe the
// compiler keeps.
//
// Keys are in the form of RFC 8032 (and libsodium): a 32-byte secret seed, a 32-byte public
// key, 64-byte signatures. Every function reports failure through its result, never throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using Ed25519SeedBytes = std::array<uint8_t, 32>;

// Starts the library once for the process (thread-safe); false when it cannot be used.
bool CryptoReady();

// The seed is the first half of a 64-byte secret key.
template <size_t N>
Ed25519SeedBytes Ed25519Seed(const std::array<uint8_t, N>& secretKey) {
  static_assert(N >= 32);
  Ed25519SeedBytes seed;
  for (size_t k = 0; k < 32; ++k) seed[k] = secretKey[k];
  return seed;
}

bool Ed25519PublicKey(const Ed25519SeedBytes& seed, std::array<uint8_t, 32>* publicKey);
bool Ed25519Sign(const Ed25519SeedBytes& seed, std::string_view message,
                 std::array<uint8_t, 64>* signature);
// True only for a valid signature of message by publicKey.
bool Ed25519Verify(const std::array<uint8_t, 32>& publicKey, std::string_view message,
                   const std::array<uint8_t, 64>& signature);

// Bytes from the system's random source, strong enough for secret keys.
bool RandomSecretBytes(uint8_t* out, size_t length);

// SHA-256 over data given in pieces. Final() may be called once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  bool Ready() const { return m_handle != nullptr; }
  void Update(const void* data, size_t length);
  // The digest; all zero when the library could not be started.
  std::array<uint8_t, 32> Final();

 private:
  void* m_handle = nullptr;  // gcry_md_hd_t
};

// Base64 of RFC 4648 with padding.
std::string Base64Encode(const uint8_t* bytes, size_t length);
// Exactly the base64 of length bytes: padded, nothing before or after, no bits set past the
// last byte, so that each byte string has one spelling. out is written only on success.
bool Base64Decode(std::string_view text, uint8_t* out, size_t length);

// Whether the two ranges hold the same bytes, in a time that depends on length only.
bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t length);
// Overwrites with zeros in a way the optimiser cannot drop as a dead store.
void SecureZero(void* data, size_t length);
