// Ed25519, SHA-256 and base64 of the trust lines: answers known from RFC 8032 and FIPS 180,
// agreement with OpenSSL's command-line tool in both directions, and the strict base64.
#include "data/trust_crypto.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "data/manifest_trust.h"
#include "tests/support/test_support.h"

namespace {

std::string FromHex(std::string_view hex) {
  std::string bytes;
  // Reads two hex digits at a time. A trailing odd digit is dropped, and an empty string gives no
  // bytes, which the first vector's empty message relies on.
  for (size_t k = 0; k + 1 < hex.size(); k += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(k, 2)), nullptr, 16));
  }
  return bytes;
}

template <size_t N>
std::array<uint8_t, N> Array(const std::string& bytes) {
  // A length other than N is reported as a test failure. The copy is clipped to N, so a short or
  // long input never overruns out.
  std::array<uint8_t, N> out{};
  EXPECT_EQ(bytes.size(), N);
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

template <size_t N>
std::string Bytes(const std::array<uint8_t, N>& a) {
  // Turns an array back into a string so it can be compared with FromHex output.
  return std::string(a.begin(), a.end());
}

// RFC 8032, section 7.1, tests 1, 2, 3 and SHA(abc).
struct Vector {
  const char* seed;
  const char* publicKey;
  const char* message;
  const char* signature;
};
const Vector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
     "b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f1"
     "1d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984d"
     "c6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(TrustCrypto, Ed25519KnownAnswersOfRfc8032) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.seed);
    const auto seed = Array<32>(FromHex(v.seed));
    const std::string message = FromHex(v.message);
    const std::string expected = FromHex(v.signature);
    std::array<uint8_t, 32> pk{};
    // Ed25519 signing is deterministic, so the exact signature bytes can be expected, not merely a
    // signature that verifies.
    ASSERT_TRUE(Ed25519PublicKey(seed, &pk));
    EXPECT_EQ(Bytes(pk), FromHex(v.publicKey));
    std::array<uint8_t, 64> sig{};
    ASSERT_TRUE(Ed25519Sign(seed, message, &sig));
    EXPECT_EQ(Bytes(sig), expected);
    EXPECT_TRUE(Ed25519Verify(pk, message, sig));

    // The key file's form (seed, then public key) signs the same through the manifest code,
    // and reads back as a consistent key.
    SecretKey key{};
    // The key file's form puts the seed in the first 32 bytes and the public key from byte 32 on.
    std::copy(seed.begin(), seed.end(), key.begin());
    std::copy(pk.begin(), pk.end(), key.begin() + 32);
    SecretKey read{};
    // The key must come back unchanged from its text form.
    ASSERT_TRUE(ParseSecretKey(SecretKeyText(key), &read));
    EXPECT_EQ(read, key);
    // A signature line is "Signature>", then the base64 of the 64 signature bytes, then CRLF.
    EXPECT_EQ(SignatureLine(message, key),
              "Signature>" + Base64Encode(sig.data(), sig.size()) + "\r\n");

    // Any changed bit of message, signature or key fails.
    auto badSig = sig;
    // Byte 63 lies in the second half of the signature and byte 0 in the first, so a flip in
    // either half must fail.
    badSig[63] ^= 0x01;
    EXPECT_FALSE(Ed25519Verify(pk, message, badSig));
    badSig = sig;
    badSig[0] ^= 0x80;
    EXPECT_FALSE(Ed25519Verify(pk, message, badSig));
    EXPECT_FALSE(Ed25519Verify(pk, message + "x", sig));
    auto badKey = pk;
    badKey[5] ^= 0x10;
    EXPECT_FALSE(Ed25519Verify(badKey, message, sig));
  }
}

TEST(TrustCrypto, SecretKeyWhoseHalvesDisagreeIsRefused) {
  SecretKey key{};
  PublicKey pk{};
  ASSERT_TRUE(GenerateKeyPair(&pk, &key));
  // Byte 40 lies in the public half, so after the flip the seed no longer matches that half, and
  // parsing refuses the key.
  EXPECT_EQ(PublicKeyOf(key), pk);
  key[40] ^= 1;
  SecretKey read{};
  EXPECT_FALSE(ParseSecretKey(SecretKeyText(key), &read));
}

TEST(TrustCrypto, Sha256KnownAnswersAndPieces) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sha256Hex(Sha256Of(c.input)), c.digest);
    Sha256 pieces;
    // Pieces of 7777 bytes are no multiple of the 64-byte block, so piece edges fall inside
    // blocks. The million-byte input takes 129 Update calls; the empty input takes none, so Final
    // hashes nothing.
    for (size_t k = 0; k < c.input.size(); k += 7777) {
      pieces.Update(c.input.data() + k, std::min<size_t>(7777, c.input.size() - k));
    }
    EXPECT_EQ(Sha256Hex(pieces.Final()), c.digest);
  }
}

TEST(TrustCrypto, Base64IsStrict) {
  const std::string bytes = FromHex("fbff00107f");
  // n runs from 0 to 5, covering every remainder modulo 3, so encodings with two, one and no
  // padding signs all make the round trip.
  for (size_t n = 0; n <= bytes.size(); ++n) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const std::string text = Base64Encode(data, n);
    // Eight bytes leave room beyond the five decoded.
    uint8_t out[8] = {};
    ASSERT_TRUE(Base64Decode(text, out, n)) << text;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), bytes.substr(0, n));
  }
  // 0xfb 0xff encodes with both non-letter signs of the standard alphabet.
  EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>("\xfb\xff"), 2), "+/8=");
  const struct {
    const char* text;
    size_t length;
  } refused[] = {
      {"+/8", 2},   {"+/8==", 2},  {"+/9=", 2},  // short, long, bits past the last byte
      {"+/8=", 1},  {"+/8=", 3},   {"+_8=", 2},  // wrong length, URL alphabet
      {" +/8=", 2}, {"+/8=\n", 2}, {"+/==", 2},  // blanks, padding too early
      {"QQ==", 2},  {"QR==", 1},   {"=QQ=", 1},
  };
  // Each text is refused for its own form or for a length that disagrees with it, so the given
  // length must match the text exactly.
  for (const auto& r : refused) {
    // out is filled with 7, so a refused decode that wrote anything shows up in out[0].
    uint8_t out[4] = {7, 7, 7, 7};
    EXPECT_FALSE(Base64Decode(r.text, out, r.length)) << r.text;
    EXPECT_EQ(out[0], 7) << "written although refused: " << r.text;
  }
}

TEST(TrustCrypto, ConstantTimeEqualAndZero) {
  const uint8_t a[] = {1, 2, 3, 4};
  const uint8_t b[] = {1, 2, 3, 5};
  EXPECT_TRUE(ConstantTimeEqual(a, a, 4));
  EXPECT_FALSE(ConstantTimeEqual(a, b, 4));
  // Only the first n bytes are compared, so arrays that differ in the fourth byte are equal over
  // three.
  EXPECT_TRUE(ConstantTimeEqual(a, b, 3));
  uint8_t c[] = {9, 9, 9};
  SecureZero(c, 2);
  // SecureZero clears exactly the first n bytes and leaves the rest as they were.
  EXPECT_EQ(c[0] + c[1], 0);
  EXPECT_EQ(c[2], 9);
}

TEST(TrustCrypto, StartsOnceUnderManyThreads) {
  std::vector<std::thread> threads;
  // int rather than bool, because std::vector<bool> packs elements into shared words, and threads
  // each writing their own element would race.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back(
        [&ok, t] { ok[t] = CryptoReady() && Sha256Hex(Sha256Of("abc"))[0] == 'b'; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(8, 1));
}

// ---- OpenSSL's command-line tool as the other side

// DER wrappers of a raw Ed25519 key (RFC 8410): PKCS#8 for the seed, SPKI for the public key.
const std::string kPkcs8Prefix = FromHex("302e020100300506032b657004220420");
const std::string kSpkiPrefix = FromHex("302a300506032b6570032100");

// Prepends "openssl" to the arguments; the tests use only the exit code and the files it writes.
testsupport::RunResult OpenSsl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::RunProgram(argv);
}

class TrustCryptoOpenSsl : public testsupport::TempDirTest {};

TEST_F(TrustCryptoOpenSsl, KeysAndSignaturesAgreeBothWays) {
  // A manifest-like text with CRLF line ends, which both sides sign raw.
  const std::string message = "DispInfo>news\r\n[1.0024]\r\n1-patch/a.zip\r\nSequence>3\r\n";
  testsupport::WriteFileBytes(tmp / "msg", message);

  // A key made by openssl: the same public key, the same (deterministic) signature, and ours
  // verifies theirs.
  ASSERT_EQ(OpenSsl({"genpkey", "-algorithm", "ed25519", "-out", tmp / "k.pem"}).exitCode, 0);
  ASSERT_EQ(
      OpenSsl({"pkey", "-in", tmp / "k.pem", "-outform", "DER", "-out", tmp / "k.der"}).exitCode,
      0);
  ASSERT_EQ(
      OpenSsl({"pkey", "-in", tmp / "k.pem", "-pubout", "-outform", "DER", "-out", tmp / "p.der"})
          .exitCode,
      0);
  ASSERT_EQ(OpenSsl({"pkeyutl", "-sign", "-rawin", "-inkey", tmp / "k.pem", "-in", tmp / "msg",
                     "-out", tmp / "sig"})
                .exitCode,
            0);
  const std::string der = testsupport::ReadFileBytes(tmp / "k.der");
  const std::string pubDer = testsupport::ReadFileBytes(tmp / "p.der");
  // The raw key follows the fixed DER prefix directly, so checking the prefix and taking the rest
  // yields the 32-byte seed and public key.
  ASSERT_EQ(der.substr(0, kPkcs8Prefix.size()), kPkcs8Prefix);
  ASSERT_EQ(pubDer.substr(0, kSpkiPrefix.size()), kSpkiPrefix);
  const auto seed = Array<32>(der.substr(kPkcs8Prefix.size()));
  const auto theirPk = Array<32>(pubDer.substr(kSpkiPrefix.size()));
  const auto theirSig = Array<64>(testsupport::ReadFileBytes(tmp / "sig"));
  std::array<uint8_t, 32> pk{};
  ASSERT_TRUE(Ed25519PublicKey(seed, &pk));
  EXPECT_EQ(pk, theirPk);
  EXPECT_TRUE(Ed25519Verify(theirPk, message, theirSig));
  std::array<uint8_t, 64> sig{};
  ASSERT_TRUE(Ed25519Sign(seed, message, &sig));
  // Deterministic signing makes our signature equal to the one openssl made with the same seed.
  EXPECT_EQ(sig, theirSig);

  // A key made by us, in the key file's form: openssl verifies our signature and refuses it
  // over another text.
  PublicKey ourPk{};
  SecretKey ourKey{};
  ASSERT_TRUE(GenerateKeyPair(&ourPk, &ourKey));
  // Ed25519Seed takes the seed half of the key file's form for signing.
  ASSERT_TRUE(Ed25519Sign(Ed25519Seed(ourKey), message, &sig));
  // Prepending the SPKI prefix turns our raw public key into a DER file that openssl reads.
  testsupport::WriteFileBytes(tmp / "ours.der", kSpkiPrefix + Bytes(ourPk));
  testsupport::WriteFileBytes(tmp / "ours.sig", Bytes(sig));
  testsupport::WriteFileBytes(tmp / "other", message + "x");
  auto verify = [&](const std::string& file) {
    return OpenSsl({"pkeyutl", "-verify", "-rawin", "-pubin", "-keyform", "DER", "-inkey",
                    tmp / "ours.der", "-in", tmp / file, "-sigfile", tmp / "ours.sig"})
        .exitCode;
  };
  EXPECT_EQ(verify("msg"), 0);
  // openssl exits non-zero when the signature does not match the text.
  EXPECT_NE(verify("other"), 0);
}

}  // namespace
