/*
 * Checks two ways of computing MD5 against known digests: Md5HexDigest, which hashes a buffer in
 * one call and returns a lower-case hex C string, and CMd5A, which takes data through repeated
 * Update calls and writes 16 raw bytes on Final.
 */
#include "data/md5.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Vector {
  const char* text;
  const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321SuiteWithLengthZeroMeaningZeroTerminated) {
  for (const Vector& v : kRfc1321) {
    // A length of 0 makes Md5HexDigest measure the zero-terminated text itself, so both calls must
    // give the same digest, including for the empty string.
    EXPECT_STREQ(Md5HexDigest(v.text, 0), v.digest) << '"' << v.text << '"';
    EXPECT_STREQ(Md5HexDigest(v.text, strlen(v.text)), v.digest) << '"' << v.text << '"';
  }
}

TEST(Md5, ExplicitLengthDigestsEmbeddedZeroBytesAndNothingBeyond) {
  // The array holds 'a', a zero byte and 'b' before the rest, so a length of 3 must hash past the
  // zero, and a length of 1 must match the suite's digest of "a".
  const char text[] = "a\0b and more";
  EXPECT_STREQ(Md5HexDigest(text, 3), "70350f6027bce3713f6b76473084309b");
  EXPECT_STREQ(Md5HexDigest(text, 1), "0cc175b9c0f1b6a831c399e269772661");
}

// Lengths around the padding boundaries (55/56 bytes: the length field still fits or not)
// and block boundaries, fed in one piece and in ragged pieces. Expected values from an
// independent implementation.
TEST(Md5, PaddingAndBlockBoundariesInOneOrManyUpdates) {
  const struct {
    size_t length;
    const char* digest;
  } cases[] = {
      {55, "52c0e574e1198de5fe3f8f11440dcb1b"},  {56, "46c9907fc908ee68b1e7b8e71286a518"},
      {63, "a62f6d59e837867693f042f5b8f5a236"},  {64, "7160b8fb5e9e4023d549c3971fbaeead"},
      {65, "70bd662e7aefbda85a0f7244167b7897"},  {119, "e84905d4214f4d1ca56c2cdcc152b143"},
      {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"},
  };
  for (const auto& c : cases) {
    std::string data;
    // The bytes follow a fixed pattern: 3, 10, 17, and so on, wrapping at 256.
    for (size_t i = 0; i < c.length; ++i) data.push_back(static_cast<char>((i * 7 + 3) & 0xff));
    EXPECT_STREQ(Md5HexDigest(data.data(), data.size()), c.digest) << c.length;

    CMd5A md5;
    // Piece sizes run 1, 4, 13, 6, 2, 7, ... and stay between 1 and 17, so pieces straddle the
    // 55/56 and 64 byte boundaries; min cuts the last piece to what remains.
    for (size_t pos = 0, step = 1; pos < data.size(); pos += step, step = step * 3 % 17 + 1) {
      md5.Update(data.data() + pos, std::min(step, data.size() - pos));
    }
    uint8_t digest[16];
    md5.Final(digest);
    char hex[33];
    // A size of 3 leaves room for two digits and a zero, so the last call ends the string at
    // hex[32].
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_STREQ(hex, c.digest) << c.length << " in pieces";
  }
}

TEST(Md5, MillionBytesAcrossManyBlocks) {
  // One million bytes fill exactly 15,625 blocks of 64 bytes.
  std::string data(1000000, 'a');
  EXPECT_STREQ(Md5HexDigest(data.data(), data.size()), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5, ResultIsLowerCaseHexAndZeroTerminated) {
  const char* digest = Md5HexDigest("The quick brown fox", 0);
  ASSERT_EQ(strlen(digest), 32u);
  for (int i = 0; i < 32; ++i) {
    EXPECT_TRUE((digest[i] >= '0' && digest[i] <= '9') || (digest[i] >= 'a' && digest[i] <= 'f'))
        << digest;
  }
}

}  // namespace
