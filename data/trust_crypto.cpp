#include "data/trust_crypto.h"

#include <gcrypt.h>

#include <climits>
#include <cstring>

namespace {

// libgcrypt's S-expressions, released when they go out of scope.
struct Sexp {
  gcry_sexp_t s = nullptr;
  Sexp() = default;
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
  ~Sexp() { gcry_sexp_release(s); }
};

// The key of a seed alone. Without its public half the library works that out itself.
bool SecretKeySexp(const Ed25519SeedBytes& seed, Sexp* key) {
  return gcry_sexp_build(&key->s, nullptr, "(private-key(ecc(curve Ed25519)(flags eddsa)(d %b)))",
                         static_cast<int>(seed.size()), seed.data()) == 0;
}

bool MessageSexp(std::string_view message, Sexp* data) {
  if (message.size() > INT_MAX) return false;
  return gcry_sexp_build(&data->s, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                         static_cast<int>(message.size()), message.data()) == 0;
}

// One half (r or s) of a signature, 32 bytes. The library may leave out leading zero bytes,
// as it does for numbers: they are put back.
bool SignatureHalf(gcry_sexp_t signature, const char* name, uint8_t* out) {
  Sexp token;
  token.s = gcry_sexp_find_token(signature, name, 0);
  if (token.s == nullptr) return false;
  size_t length = 0;
  const char* bytes = gcry_sexp_nth_data(token.s, 1, &length);
  if (bytes == nullptr || length > 32) return false;
  memset(out, 0, 32 - length);
  memcpy(out + (32 - length), bytes, length);
  return true;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// libgcrypt must be started once before its first use; a function-local static makes that one
// call even when threads race to it. When another library of the process (WebKit, GnuTLS) has
// started it already, its settings stand and only the version check is made. Secure memory
// is turned off: its pool needs locked pages a player's account seldom may have, and the
// library warns about it otherwise; the few secret bytes of ours are wiped by us instead.
bool CryptoReady() {
  static const bool s_ready = [] {
    const bool startedByOthers = gcry_control(GCRYCTL_ANY_INITIALIZATION_P) != 0;
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    if (!startedByOthers) {
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    return true;
  }();
  return s_ready;
}

bool Ed25519PublicKey(const Ed25519SeedBytes& seed, std::array<uint8_t, 32>* publicKey) {
  Sexp key;
  if (!CryptoReady() || !SecretKeySexp(seed, &key)) return false;
  gcry_ctx_t context = nullptr;
  if (gcry_mpi_ec_new(&context, key.s, nullptr) != 0) return false;
  // Asked for a point the key does not give, the context computes it from the secret.
  gcry_mpi_t point = gcry_mpi_ec_get_mpi("q@eddsa", context, 1);
  gcry_ctx_release(context);
  if (point == nullptr) return false;
  unsigned int bits = 0;
  const void* bytes = gcry_mpi_get_opaque(point, &bits);
  const bool ok = bytes != nullptr && bits == 256;
  if (ok) memcpy(publicKey->data(), bytes, 32);
  gcry_mpi_release(point);
  return ok;
}

bool Ed25519Sign(const Ed25519SeedBytes& seed, std::string_view message,
                 std::array<uint8_t, 64>* signature) {
  Sexp key, data, result;
  if (!CryptoReady() || !SecretKeySexp(seed, &key) || !MessageSexp(message, &data)) return false;
  if (gcry_pk_sign(&result.s, data.s, key.s) != 0) return false;
  return SignatureHalf(result.s, "r", signature->data()) &&
         SignatureHalf(result.s, "s", signature->data() + 32);
}

bool Ed25519Verify(const std::array<uint8_t, 32>& publicKey, std::string_view message,
                   const std::array<uint8_t, 64>& signature) {
  Sexp key, data, sig;
  if (!CryptoReady() || !MessageSexp(message, &data)) return false;
  if (gcry_sexp_build(&key.s, nullptr, "(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))", 32,
                      publicKey.data()) != 0 ||
      gcry_sexp_build(&sig.s, nullptr, "(sig-val(eddsa(r %b)(s %b)))", 32, signature.data(), 32,
                      signature.data() + 32) != 0) {
    return false;
  }
  return gcry_pk_verify(sig.s, data.s, key.s) == 0;
}

bool RandomSecretBytes(uint8_t* out, size_t length) {
  if (!CryptoReady()) return false;
  gcry_randomize(out, length, GCRY_VERY_STRONG_RANDOM);
  return true;
}

Sha256::Sha256() {
  gcry_md_hd_t handle = nullptr;
  if (CryptoReady() && gcry_md_open(&handle, GCRY_MD_SHA256, 0) == 0) m_handle = handle;
}

Sha256::~Sha256() { gcry_md_close(static_cast<gcry_md_hd_t>(m_handle)); }

void Sha256::Update(const void* data, size_t length) {
  if (m_handle != nullptr) gcry_md_write(static_cast<gcry_md_hd_t>(m_handle), data, length);
}

std::array<uint8_t, 32> Sha256::Final() {
  std::array<uint8_t, 32> digest{};
  if (m_handle == nullptr) return digest;
  const unsigned char* bytes = gcry_md_read(static_cast<gcry_md_hd_t>(m_handle), GCRY_MD_SHA256);
  if (bytes != nullptr) memcpy(digest.data(), bytes, digest.size());
  return digest;
}

std::string Base64Encode(const uint8_t* bytes, size_t length) {
  std::string text;
  text.reserve((length + 2) / 3 * 4);
  for (size_t k = 0; k < length; k += 3) {
    const size_t n = length - k < 3 ? length - k : 3;
    uint32_t group = uint32_t{bytes[k]} << 16;
    if (n > 1) group |= uint32_t{bytes[k + 1]} << 8;
    if (n > 2) group |= bytes[k + 2];
    for (size_t c = 0; c < 4; ++c) {
      text += c <= n ? kBase64[(group >> (18 - 6 * c)) & 63] : '=';
    }
  }
  return text;
}

bool Base64Decode(std::string_view text, uint8_t* out, size_t length) {
  if (text.size() != (length + 2) / 3 * 4) return false;
  std::string decoded;
  for (size_t k = 0; k < text.size(); k += 4) {
    // The bytes this group holds: three, but fewer in the last group.
    const size_t n = length - decoded.size() < 3 ? length - decoded.size() : 3;
    uint32_t group = 0;
    for (size_t c = 0; c < 4; ++c) {
      const char ch = text[k + c];
      const int value = c <= n ? Base64Value(ch) : (ch == '=' ? 0 : -1);
      if (value < 0) return false;
      group = group << 6 | static_cast<uint32_t>(value);
    }
    // Bits below the last byte belong to no byte: a second spelling of the same bytes.
    if ((group & ((uint32_t{1} << (8 * (3 - n))) - 1)) != 0) return false;
    for (size_t b = 0; b < n; ++b) decoded += static_cast<char>((group >> (16 - 8 * b)) & 255);
  }
  memcpy(out, decoded.data(), length);
  SecureZero(decoded.data(), decoded.size());
  return true;
}

bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t length) {
  uint8_t difference = 0;
  for (size_t k = 0; k < length; ++k) difference |= static_cast<uint8_t>(a[k] ^ b[k]);
  // Through a volatile, so the loop is not cut short once a difference is seen.
  volatile uint8_t seen = difference;
  return seen == 0;
}

void SecureZero(void* data, size_t length) {
  volatile uint8_t* bytes = static_cast<volatile uint8_t*>(data);
  for (size_t k = 0; k < length; ++k) bytes[k] = 0;
}
