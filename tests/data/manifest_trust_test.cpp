// The trust lines of the manifest: signature, sequence, expiry and patch digests, as the
// updater and the operator's tool read them.
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/manifest.h"
#include "data/manifest_trust.h"

namespace {

const int64_t kNow = 1800000000;  // a fixed "now": 2027-01-15

struct Keys {
  PublicKey pub{};
  SecretKey sec{};
  Keys() { EXPECT_TRUE(GenerateKeyPair(&pub, &sec)); }
};

PatchDigest DigestOf(const std::string& bytes) {
  return PatchDigest{static_cast<int64_t>(bytes.size()), Sha256Of(bytes)};
}

// What publish --sign writes: the manifest, digest lines, sequence, expiry, signature.
std::string Unsigned(uint64_t sequence = 7, int64_t expires = kNow + 3600) {
  return "DispInfo>news\r\nDownIp>mirror.test\r\n[1.0024]\r\n4-patch/a.zip\r\n4-patch/b c.zip\r\n" +
         DigestLine("patch/a.zip", DigestOf("archive a")) +
         DigestLine("patch/b c.zip", DigestOf("archive bc")) + SequenceLine(sequence) +
         ExpiresLine(expires);
}
std::string Signed(const Keys& k, const std::string& body) {
  return body + SignatureLine(body, k.sec);
}

TrustVerdict Check(const std::string& text, const Keys& k, uint64_t minSequence = 0) {
  ManifestTrust trust;
  return VerifyManifest(text, {k.pub}, kNow, minSequence, &trust);
}

TEST(ManifestTrust, SignedManifestIsUsableAndOldParsersStillReadIt) {
  Keys k;
  const std::string text = Signed(k, Unsigned());
  ManifestTrust trust;
  ASSERT_EQ(VerifyManifest(text, {k.pub}, kNow, 7, &trust), TrustVerdict::kUsable);
  EXPECT_EQ(trust.sequence, 7u);
  EXPECT_EQ(trust.expires, kNow + 3600);
  EXPECT_EQ(trust.signedLength, Unsigned().size());
  const PatchDigest* a = FindPatchDigest(trust, "patch/a.zip");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->size, 9);
  EXPECT_EQ(a->sha256, Sha256Of("archive a"));
  ASSERT_NE(FindPatchDigest(trust, "patch/b c.zip"), nullptr);  // a path may hold blanks
  EXPECT_EQ(FindPatchDigest(trust, "patch/c.zip"), nullptr);
  EXPECT_EQ(FindPatchDigest(trust, "4-patch/a.zip"), nullptr);  // named without "count-"

  // The trust lines are marker lines: the version parser and the collectors pass over them.
  CReadFile parsed;
  EXPECT_EQ(parsed.ParseManifest("1.0023", text + "\r\n"), 2);
  EXPECT_EQ(CollectDisplayInfo(text + "\r\n"), "news");
  std::vector<std::string> servers;
  EXPECT_EQ(LoadPatchServers(text + "\r\n", servers), 1);

  // The line end after the signature line may be there or not; anything more may not.
  EXPECT_EQ(Check(text.substr(0, text.size() - 2), k), TrustVerdict::kUsable);
  EXPECT_NE(Check(text + "\r\n\r\n", k), TrustVerdict::kUsable);
  EXPECT_NE(Check(text + "\n", k), TrustVerdict::kUsable);
}

TEST(ManifestTrust, EveryChangedByteMakesItUnusable) {
  Keys k;
  const std::string text = Signed(k, Unsigned());
  for (size_t at = 0; at < text.size(); ++at) {
    // The last two bytes are the signature line's own line end, which may go.
    if (at >= text.size() - 2) continue;
    for (int bit : {0x01, 0x20}) {
      std::string changed = text;
      changed[at] = static_cast<char>(changed[at] ^ bit);
      EXPECT_NE(Check(changed, k), TrustVerdict::kUsable) << "byte " << at << " bit " << bit;
    }
  }
}

TEST(ManifestTrust, RefusalsAndTheirReasons) {
  Keys k, other;
  const std::string good = Signed(k, Unsigned());
  const std::string noSequence = "DispInfo>x\r\n" + ExpiresLine(kNow + 60);
  const std::string noExpiry = "DispInfo>x\r\n" + SequenceLine(3);
  std::string badBase64 = good;
  badBase64.replace(badBase64.rfind(kTrustSignatureMarker) + 10, 4, "!!!!");
  const std::string noSignature = Unsigned();
  struct Case {
    const char* what;
    std::string text;
    std::vector<PublicKey> keys;
    uint64_t minSequence;
    TrustVerdict expected;
  } cases[] = {
      {"valid", good, {k.pub}, 0, TrustVerdict::kUsable},
      {"valid, the second of two keys", good, {other.pub, k.pub}, 0, TrustVerdict::kUsable},
      {"equal sequence", good, {k.pub}, 7, TrustVerdict::kUsable},
      {"wrong key", good, {other.pub}, 0, TrustVerdict::kBadSignature},
      {"no key at all", good, {}, 0, TrustVerdict::kBadSignature},
      {"unsigned", noSignature, {k.pub}, 0, TrustVerdict::kUnsigned},
      {"signature line not last", good + "DispInfo>more\r\n", {k.pub}, 0, TrustVerdict::kUnsigned},
      {"signature not base64", badBase64, {k.pub}, 0, TrustVerdict::kBadSignature},
      {"signature cut short",
       good.substr(0, good.size() - 6) + "\r\n",
       {k.pub},
       0,
       TrustVerdict::kBadSignature},
      {"signature over nothing", SignatureLine("", k.sec), {k.pub}, 0, TrustVerdict::kBadSignature},
      {"older sequence", good, {k.pub}, 8, TrustVerdict::kOldSequence},
      {"expired", Signed(k, Unsigned(7, kNow - 1)), {k.pub}, 0, TrustVerdict::kExpired},
      {"expires this second", Signed(k, Unsigned(7, kNow)), {k.pub}, 0, TrustVerdict::kExpired},
      {"no sequence", Signed(k, noSequence), {k.pub}, 0, TrustVerdict::kNoSequence},
      {"no expiry", Signed(k, noExpiry), {k.pub}, 0, TrustVerdict::kNoExpiry},
  };
  for (const Case& c : cases) {
    ManifestTrust trust;
    EXPECT_EQ(VerifyManifest(c.text, c.keys, kNow, c.minSequence, &trust), c.expected) << c.what;
  }
}

TEST(ManifestTrust, MalformedTrustLinesInASignedManifest) {
  Keys k;
  const std::string digest = DigestLine("patch/a.zip", DigestOf("a"));
  const std::string hex = digest.substr(7, 64);
  const char* lines[] = {
      "Sequence>01",                    // leading zero
      "Sequence>18446744073709551616",  // one above the 64-bit range
      "Sequence>-1",
      "Sequence> 5",
      "Expires>2027-02-30T00:00:00Z",  // no such day
      "Expires>2027-01-15 00:00:00Z",
      "Expires>1800000000",
      "Signature>AAAA",  // a signature line that is not the last line
      "UpdateKey>AAAA",  // not a key
  };
  for (const char* line : lines) {
    const std::string body =
        "DispInfo>x\r\n" + std::string(line) + "\r\n" + SequenceLine(1) + ExpiresLine(kNow + 60);
    EXPECT_EQ(Check(Signed(k, body), k), TrustVerdict::kMalformed) << line;
  }
  const std::string digestLines[] = {
      "Sha256>" + hex.substr(1) + "g 1 patch/a.zip",  // not hex
      "Sha256>" + hex + " 1",                         // no path
      "Sha256>" + hex + " x patch/a.zip",             // no size
      "Sha256>" + hex + " 2147483648 patch/a.zip",    // beyond the engine's sizes
      "Sha256>" + hex.substr(2) + " 1 patch/a.zip",   // short digest
      digest.substr(0, digest.size() - 2),            // the same patch twice
  };
  for (const std::string& line : digestLines) {
    const std::string body =
        "DispInfo>x\r\n" + digest + line + "\r\n" + SequenceLine(1) + ExpiresLine(kNow + 60);
    EXPECT_EQ(Check(Signed(k, body), k), TrustVerdict::kMalformed) << line;
  }
  // Two sequence lines: a reader could take either.
  EXPECT_EQ(Check(Signed(k, Unsigned() + SequenceLine(99)), k), TrustVerdict::kMalformed);
}

TEST(ManifestTrust, KeyLineHandsOutKeys) {
  Keys k, next;
  const std::string keys = PublicKeyText(k.pub) + "," + PublicKeyText(next.pub);
  ManifestTrust trust;
  ASSERT_EQ(VerifyManifest(Signed(k, Unsigned() + kTrustKeysMarker + keys + "\r\n"), {k.pub}, kNow,
                           0, &trust),
            TrustVerdict::kUsable);
  EXPECT_EQ(trust.updateKeys, keys);
  // Two of them would leave the player's keys to the order of reading.
  const std::string twice = Unsigned() + kTrustKeysMarker + keys + "\r\n" + kTrustKeysMarker +
                            PublicKeyText(k.pub) + "\r\n";
  EXPECT_EQ(Check(Signed(k, twice), k), TrustVerdict::kMalformed);
}

TEST(ManifestTrust, MarkersCountOnlyAtTheStartOfALine) {
  const ManifestTrust trust = ParseManifestTrust(
      "DispInfo>Sequence>5\r\nx" + DigestLine("patch/a.zip", DigestOf("a")) + "Sequence>9\r\n");
  EXPECT_TRUE(trust.error.empty()) << trust.error;
  EXPECT_TRUE(trust.hasSequence);
  EXPECT_EQ(trust.sequence, 9u);
  EXPECT_EQ(FindPatchDigest(trust, "patch/a.zip"), nullptr);
  EXPECT_FALSE(trust.signatureLine);
}

TEST(ManifestTrust, UnsignedDigestsAreReadToTheLastLine) {
  // Without a signature the digests serve as a check against damage: every line counts,
  // the last one without a line end too.
  const std::string line = DigestLine("p/a.zip", DigestOf("x"));
  const ManifestTrust trust =
      ParseManifestTrust("DispInfo>x\r\n" + line.substr(0, line.size() - 2));
  EXPECT_NE(FindPatchDigest(trust, "p/a.zip"), nullptr);
}

TEST(ManifestTrust, SigningAgainReplacesTheOldLines) {
  Keys k;
  const std::string old = Signed(k, Unsigned(7));
  std::string body = WithoutSigningLines(old);
  EXPECT_EQ(body.find(kTrustSequenceMarker), std::string::npos);
  EXPECT_EQ(body.find(kTrustSignatureMarker), std::string::npos);
  EXPECT_NE(body.find(kTrustDigestMarker), std::string::npos);
  body += SequenceLine(8) + ExpiresLine(kNow + 60);
  ManifestTrust trust;
  EXPECT_EQ(VerifyManifest(Signed(k, body), {k.pub}, kNow, 8, &trust), TrustVerdict::kUsable);
  EXPECT_EQ(trust.sequence, 8u);
}

TEST(ManifestTrust, KeysAndTimesAsText) {
  Keys k, other;
  std::vector<PublicKey> keys;
  ASSERT_TRUE(ParsePublicKeys(PublicKeyText(k.pub), &keys));
  EXPECT_EQ(keys, std::vector<PublicKey>{k.pub});
  ASSERT_TRUE(ParsePublicKeys(PublicKeyText(k.pub) + "," + PublicKeyText(other.pub), &keys));
  EXPECT_EQ(keys.size(), 2u);
  const std::string text = PublicKeyText(k.pub);
  for (const std::string& bad :
       {std::string(), text + ",", " " + text, text.substr(1), text.substr(0, 43) + "!",
        PublicKeyText(k.pub) + "AAAA", SecretKeyText(k.sec)}) {
    EXPECT_FALSE(ParsePublicKeys(bad, &keys)) << bad;
    EXPECT_TRUE(keys.empty());
  }

  SecretKey read{};
  ASSERT_TRUE(ParseSecretKey(SecretKeyText(k.sec) + "\n", &read));
  EXPECT_EQ(read, k.sec);
  EXPECT_EQ(PublicKeyOf(read), k.pub);
  SecretKey damaged = k.sec;
  damaged[40] ^= 1;  // the public half no longer belongs to the seed
  EXPECT_FALSE(ParseSecretKey(SecretKeyText(damaged), &read));

  int64_t seconds = 0;
  ASSERT_TRUE(ParseUtcTime("2027-01-15T08:00:00Z", &seconds));
  EXPECT_EQ(seconds, 1800000000);
  EXPECT_EQ(FormatUtcTime(1800000000), "2027-01-15T08:00:00Z");
  for (const char* bad : {"2027-1-15T08:00:00Z", "2027-01-15T08:00:00", "2027-13-01T00:00:00Z",
                          "2027-01-15T24:00:00Z", "2027-01-15t08:00:00Z", ""}) {
    EXPECT_FALSE(ParseUtcTime(bad, &seconds)) << bad;
  }
}

TEST(ManifestTrust, Sha256OfKnownTexts) {
  EXPECT_EQ(Sha256Hex(Sha256Of("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex(Sha256Of("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace

namespace {

// The calendar arithmetic against the C library's, from year 0 to 9999: every 1.3 million
// seconds or so (a step prime to a day, so all times of day come round), leap days and the
// ends of the range.
TEST(ManifestTrust, UtcTimesAgreeWithTheCLibrary) {
  std::vector<int64_t> times = {0,
                                -1,
                                951782400 /* 2000-02-29 */,
                                4107542400 /* 2100-03-01 */,
                                -62167219200 /* 0000-01-01 */,
                                253402300799 /* 9999-12-31 */};
  for (int64_t t = -62167219200; t <= 253402300799; t += 1299709) times.push_back(t);
  for (int64_t t : times) {
    const time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    ASSERT_NE(gmtime_r(&tt, &tm), nullptr);
    char expected[40];
    strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%SZ", &tm);
    // glibc writes years below 1000 without leading zeros; the format has four digits.
    std::string want = expected;
    if (tm.tm_year + 1900 < 1000) want = std::string(4 - want.find('-'), '0') + want;
    ASSERT_EQ(FormatUtcTime(t), want) << t;
    int64_t back = 0;
    ASSERT_TRUE(ParseUtcTime(want, &back)) << want;
    ASSERT_EQ(back, t) << want;
  }
  int64_t seconds = 0;
  for (const char* bad : {"2027-02-29T00:00:00Z", "2100-02-29T00:00:00Z", "2027-00-10T00:00:00Z",
                          "2027-04-31T00:00:00Z", "2027-01-15T23:60:00Z", "2027-01-15T23:59:60Z"}) {
    EXPECT_FALSE(ParseUtcTime(bad, &seconds)) << bad;
  }
  EXPECT_TRUE(ParseUtcTime("2028-02-29T23:59:59Z", &seconds));
}

}  // namespace
