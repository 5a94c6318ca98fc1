// quillon-tool keygen, publish --sign, manifest sign and manifest verify as an operator runs
// them: the key file's protection, the signed manifest's round trip, and what verify refuses.
#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/manifest_trust.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BinPath;
using testsupport::PutFile;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::WriteFileBytes;

class TrustToolTest : public testsupport::TempDirTest {
 protected:
  RunResult Tool(std::vector<std::string> args) {
    args.insert(args.begin(), BinPath("quillon-tool"));
    return RunProgram(args);
  }
  // A new key; its public line.
  std::string Keygen(const std::string& keyFile) {
    RunResult r = Tool({"keygen", keyFile});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.size(), 45u) << r.out;  // 44 characters of base64 and a line end
    return r.out.substr(0, r.out.find('\n'));
  }
  RunResult Publish(const std::string& version, std::vector<std::string> extra) {
    std::vector<std::string> argv = {"publish",   "--from",    tmp / "old", "--to",
                                     tmp / "new", "--version", version,     "--root",
                                     tmp / "www", "--info",    "t"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return Tool(argv);
  }
  std::string Manifest() { return ReadFileBytes(tmp / "www/update.txt"); }
};

TEST_F(TrustToolTest, KeygenWritesAnOwnerOnlyKeyAndNeverReplacesOne) {
  const std::string keyFile = tmp / "signing.key";
  umask(0);  // the mode must not depend on the caller's umask
  const std::string pub = Keygen(keyFile);
  umask(022);
  struct stat st {};
  ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string secret = ReadFileBytes(keyFile);
  std::vector<PublicKey> keys;
  ASSERT_TRUE(ParsePublicKeys(pub, &keys));
  SecretKey key{};
  ASSERT_TRUE(ParseSecretKey(secret, &key));
  EXPECT_EQ(PublicKeyOf(key), keys[0]);

  // A second keygen onto the same file fails and leaves the key as it was; the secret key is
  // printed nowhere.
  RunResult again = Tool({"keygen", keyFile});
  EXPECT_NE(again.exitCode, 0);
  EXPECT_NE(again.err.find("never overwritten"), std::string::npos) << again.err;
  EXPECT_EQ(ReadFileBytes(keyFile), secret);
  EXPECT_EQ(again.out.find(secret.substr(0, 20)), std::string::npos);

  // A key that others may read is refused for signing.
  chmod(keyFile.c_str(), 0644);
  PutFile(tmp / "update.txt", "DispInfo>x\r\n");
  RunResult sign = Tool({"manifest", "sign", tmp / "update.txt", "--key", keyFile});
  EXPECT_NE(sign.exitCode, 0);
  EXPECT_NE(sign.err.find("chmod 600"), std::string::npos) << sign.err;
  EXPECT_EQ(ReadFileBytes(tmp / "update.txt"), "DispInfo>x\r\n");
}

TEST_F(TrustToolTest, PublishSignThenVerifyRoundTrip) {
  const std::string keyFile = tmp / "signing.key";
  const std::string pub = Keygen(keyFile);
  PutFile(tmp / "old/a.txt", "a1");
  PutFile(tmp / "new/a.txt", "a2");
  RunResult first = Publish("1.0024", {"--sign", keyFile, "--sequence", "100"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const std::string v24 = Manifest();
  // Every archive has its digest line, the sequence is as given, the signature line is last.
  ManifestTrust trust;
  ASSERT_EQ(VerifyManifest(v24, std::vector<PublicKey>{}, time(nullptr), 0, &trust),
            TrustVerdict::kBadSignature);
  ASSERT_EQ(trust.digests.size(), 1u);
  const auto& [name, digest] = *trust.digests.begin();
  Sha256Digest actual{};
  int64_t size = 0;
  ASSERT_TRUE(Sha256OfFile(tmp / ("www/" + name), &actual, &size));
  EXPECT_EQ(digest.sha256, actual);
  EXPECT_EQ(digest.size, size);

  RunResult verify = Tool({"manifest", "verify", tmp / "www/update.txt", "--key", pub});
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  EXPECT_NE(verify.out.find("signature: good"), std::string::npos) << verify.out;
  EXPECT_NE(verify.out.find("sequence: 100"), std::string::npos) << verify.out;
  EXPECT_NE(verify.out.find(Sha256Hex(actual)), std::string::npos) << verify.out;
  EXPECT_NE(verify.out.find("usable"), std::string::npos);
  // manifest plan knows the trust lines: none of them is reported as ignored.
  RunResult plan = Tool({"manifest", "plan", tmp / "www/update.txt", "--installed", "1.0023"});
  EXPECT_EQ(plan.exitCode, 0) << plan.out << plan.err;
  EXPECT_EQ(plan.out.find("ignored:"), std::string::npos) << plan.out;

  // The next release keeps the first one's digest line, gets a higher sequence by default
  // (the clock), and the whole text is signed again.
  PutFile(tmp / "old/a.txt", "a2");
  PutFile(tmp / "new/a.txt", "a3");
  RunResult second = Publish("1.0025", {"--sign", keyFile});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  RunResult verify2 =
      Tool({"manifest", "verify", tmp / "www/update.txt", "--key", pub, "--min-sequence", "100"});
  EXPECT_EQ(verify2.exitCode, 0) << verify2.out << verify2.err;
  const ManifestTrust trust2 = ParseManifestTrust(Manifest());
  EXPECT_EQ(trust2.digests.size(), 2u);
  EXPECT_GE(trust2.sequence, static_cast<uint64_t>(time(nullptr)) - 5);
  EXPECT_EQ(Manifest().find("Sequence>100"), std::string::npos);  // one sequence line only

  // A lower explicit sequence is refused and nothing is written.
  const std::string before = Manifest();
  PutFile(tmp / "old/a.txt", "a3");
  PutFile(tmp / "new/a.txt", "a4");
  RunResult lower = Publish("1.0026", {"--sign", keyFile, "--sequence", "5"});
  EXPECT_NE(lower.exitCode, 0);
  EXPECT_NE(lower.err.find("below"), std::string::npos) << lower.err;
  EXPECT_EQ(Manifest(), before);

  // Signing again (before it expires) keeps it usable with a new sequence and expiry.
  RunResult resign =
      Tool({"manifest", "sign", tmp / "www/update.txt", "--key", keyFile, "--expires-days", "2"});
  ASSERT_EQ(resign.exitCode, 0) << resign.err;
  ManifestTrust trust3;
  std::vector<PublicKey> keys;
  ASSERT_TRUE(ParsePublicKeys(pub, &keys));
  EXPECT_EQ(VerifyManifest(Manifest(), keys, time(nullptr), trust2.sequence + 1, &trust3),
            TrustVerdict::kUsable);
  EXPECT_LE(trust3.expires, time(nullptr) + 2 * 86400 + 5);
}

TEST_F(TrustToolTest, UnsignedPublishStillWritesDigests) {
  PutFile(tmp / "old/a.txt", "a1");
  PutFile(tmp / "new/a.txt", "a2");
  RunResult r = Publish("1.0024", {});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const ManifestTrust trust = ParseManifestTrust(Manifest());
  EXPECT_EQ(trust.digests.size(), 1u);
  EXPECT_FALSE(trust.signatureLine);
  EXPECT_FALSE(trust.hasSequence);
  RunResult misplaced = Publish("1.0025", {"--sequence", "3"});
  EXPECT_EQ(misplaced.exitCode, 2);
}

// A key list the players' configuration cannot hold would lock them out once the operator
// signs with the new key alone: signing refuses it, and a list that fits goes through to a
// configuration line.
TEST_F(TrustToolTest, SigningRefusesAKeyListTheConfigurationCannotHold) {
  const std::string keyFile = tmp / "signing.key";
  const std::string pub = Keygen(keyFile);
  auto keyList = [&](int count) {
    std::string list = pub;
    for (int k = 1; k < count; ++k) list += "," + pub;
    return list;
  };
  // "UpdateKey=" and 22 keys make a line of 1,000 bytes; 23 keys one of 1,045.
  const std::string fits = keyList(22), tooLong = keyList(23);
  const std::string manifest = "DispInfo>x\r\n[1.0024]\r\n1-patch/a.zip\r\n";
  PutFile(tmp / "m.txt", manifest);
  RunResult refused =
      Tool({"manifest", "sign", tmp / "m.txt", "--key", keyFile, "--update-key", tooLong});
  EXPECT_EQ(refused.exitCode, 2) << refused.out;
  EXPECT_NE(refused.err.find("UpdateKey"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFileBytes(tmp / "m.txt"), manifest);
  PutFile(tmp / "old/a.txt", "1");
  PutFile(tmp / "new/a.txt", "2");
  RunResult publish = Publish("1.0024", {"--sign", keyFile, "--update-key", tooLong});
  EXPECT_EQ(publish.exitCode, 2) << publish.out;
  EXPECT_FALSE(fs::exists(tmp / "www/update.txt"));

  RunResult accepted =
      Tool({"manifest", "sign", tmp / "m.txt", "--key", keyFile, "--update-key", fits});
  ASSERT_EQ(accepted.exitCode, 0) << accepted.err;
  EXPECT_EQ(ParseManifestTrust(ReadFileBytes(tmp / "m.txt")).updateKeys, fits);
  fs::create_directories(tmp / "game");
  RunResult init = Tool({"config", "init", tmp / "game", "--server", "a", "--version", "1", "--set",
                         "UpdateKey=" + fits});
  EXPECT_EQ(init.exitCode, 0) << init.err;
}

TEST_F(TrustToolTest, VerifyRefusals) {
  const std::string keyFile = tmp / "signing.key";
  const std::string pub = Keygen(keyFile);
  const std::string otherPub = Keygen(tmp / "other.key");
  const std::string listed = "DispInfo>x\r\n[1.0024]\r\n1-patch/a.zip\r\n" +
                             DigestLine("patch/a.zip", PatchDigest{3, Sha256Of("abc")});
  PutFile(tmp / "good.txt", listed);
  ASSERT_EQ(
      Tool({"manifest", "sign", tmp / "good.txt", "--key", keyFile, "--sequence", "9"}).exitCode,
      0);
  const std::string good = ReadFileBytes(tmp / "good.txt");
  std::string changed = good;
  changed[changed.find("[1.0024]") + 6] = '5';
  PutFile(tmp / "changed.txt", changed);
  PutFile(tmp / "unsigned.txt", listed);
  PutFile(tmp / "nodigest.txt", "DispInfo>x\r\n[1.0024]\r\n1-patch/a.zip\r\n1-patch/b.zip\r\n" +
                                DigestLine("patch/a.zip", PatchDigest{3, Sha256Of("abc")}));
  ASSERT_EQ(Tool({"manifest", "sign", tmp / "nodigest.txt", "--key", keyFile}).exitCode, 0);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    const char* error;
  } cases[] = {
      {"changed", {tmp / "changed.txt", "--key", pub}, 1, "does not match"},
      {"other key", {tmp / "good.txt", "--key", otherPub}, 1, "does not match"},
      {"unsigned", {tmp / "unsigned.txt", "--key", pub}, 1, "not signed"},
      {"older than accepted",
       {tmp / "good.txt", "--key", pub, "--min-sequence", "10"},
       1,
       "older sequence"},
      {"a patch without digest",
       {tmp / "nodigest.txt", "--key", pub},
       1,
       "patch/b.zip of 1.0024 has no digest line"},
      {"not a key", {tmp / "good.txt", "--key", "abc"}, 2, "not a public key"},
      {"no file", {tmp / "none.txt", "--key", pub}, 1, "cannot read"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"manifest", "verify"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Tool(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.what << ": " << r.err;
  }
  RunResult ok = Tool({"manifest", "verify", tmp / "good.txt", "--key", otherPub + "," + pub,
                       "--min-sequence", "9"});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
}

}  // namespace
