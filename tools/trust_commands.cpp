// quillon-tool keygen, manifest sign and manifest verify: the operator's side of signed
// manifests.

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>

#include "data/manifest.h"
#include "data/manifest_trust.h"
#include "data/patch_line.h"
#include "platform/encoding.h"
#include "platform/file_write.h"
#include "tools/tool_common.h"
#include "tools/trust_tools.h"

namespace {

struct KeygenOptions {
  std::string keyFile;
};

// Creates the key file and prints the matching public key. Nothing is printed when the file cannot
// be made.
int Keygen(const KeygenOptions& o) {
  PublicKey publicKey{};
  std::string error;
  if (!WriteNewSecretKey(o.keyFile, &publicKey, &error)) return ToolError(kExitFailure, error);
  // The one line goes into the players' configuration as UpdateKey.
  printf("%s\n", PublicKeyText(publicKey).c_str());
  fflush(stdout);
  return kExitOk;
}

// CLI11 fills these from the sign options. sequence is used only when --sequence was given, which
// Sign learns through sequenceGiven.
struct SignOptions {
  std::string file;
  std::string keyFile;
  uint64_t sequence = 0;
  int expiresDays = kDefaultExpiresDays;
  std::string updateKeys;
};

// Reads the manifest, signs it with fresh sequence and expiry lines and writes it back. Read and
// write failures exit with kExitFailure. A refusal from SignManifestText (expiry out of range, a
// sequence going down, bad keys, nothing to sign) exits with kExitUsage.
int Sign(const SignOptions& o, bool sequenceGiven) {
  std::string text, error;
  if (!ReadWholeFile(o.file, &text))
    return ToolError(kExitFailure, WithErrno("cannot read " + o.file));
  SecretKey key{};
  if (!ReadSecretKeyFile(o.keyFile, &key, &error)) return ToolError(kExitFailure, error);
  SigningOptions signing;
  signing.sequenceGiven = sequenceGiven;
  signing.sequence = o.sequence;
  signing.expiresDays = o.expiresDays;
  signing.updateKeys = o.updateKeys;
  std::string signedText;
  // The current Unix time sets both the default sequence and the expiry.
  if (!SignManifestText(text, key, signing, static_cast<int64_t>(time(nullptr)), &signedText,
                        &error)) {
    return ToolError(kExitUsage, error);
  }
  // A temporary file renamed over the old one: a mirror never serves half a manifest.
  if (!platform::ReplaceFileContents(o.file, signedText)) {
    return ToolError(kExitFailure, WithErrno("cannot write " + o.file));
  }
  // The summary is read back from the signed text, so it shows the sequence actually chosen, such
  // as one raised above an earlier sequence.
  const ManifestTrust trust = ParseManifestTrust(signedText);
  printf("signed %s: sequence %llu, expires %s\n", o.file.c_str(),
         static_cast<unsigned long long>(trust.sequence), FormatUtcTime(trust.expires).c_str());
  return kExitOk;
}

struct VerifyOptions {
  std::string file;
  std::string key;
  uint64_t minSequence = 0;
};

// Runs the updater's checks and prints a report. Every failed check goes into problems, which are
// printed on stderr after the report and turn the exit code into kExitFailure.
int Verify(const VerifyOptions& o) {
  std::string text;
  if (!ReadWholeFile(o.file, &text))
    return ToolError(kExitFailure, WithErrno("cannot read " + o.file));
  std::vector<PublicKey> keys;
  // A key that does not parse is a usage error (exit 2), and no report is printed.
  if (!ParsePublicKeys(o.key, &keys)) {
    return ToolError(kExitUsage,
                     "--key is not a public key as keygen prints it (base64; several "
                     "separated by \",\")");
  }
  const int64_t now = static_cast<int64_t>(time(nullptr));
  ManifestTrust trust;
  const TrustVerdict verdict = VerifyManifest(text, keys, now, o.minSequence, &trust);
  std::vector<std::string> problems;
  if (verdict != TrustVerdict::kUsable) {
    // Only a malformed manifest adds the parser's message. Other verdicts are reported by their
    // text alone.
    problems.push_back(std::string(TrustVerdictText(verdict)) +
                       (verdict == TrustVerdict::kMalformed ? ": " + trust.error : ""));
  }
  // When a signature line is present, BAD is printed only for kBadSignature. Every other verdict,
  // an expired one included, prints good.
  printf("signature: %s\n",
         trust.signatureLine ? (verdict == TrustVerdict::kBadSignature ? "BAD" : "good") : "none");
  if (trust.hasSequence)
    printf("sequence: %llu\n", static_cast<unsigned long long>(trust.sequence));
  if (!trust.updateKeys.empty()) printf("keys players take on: %s\n", trust.updateKeys.c_str());
  if (trust.hasExpiry) {
    // The time left is taken in whole hours, then split into days and hours of its absolute value.
    // 90000 seconds ahead gives 25 hours, printed as "in 1 days 1 hours". 7200 seconds behind
    // gives "EXPIRED 0 days 2 hours". An expiry equal to now counts as EXPIRED.
    const long long hours = (trust.expires - now) / 3600;
    printf("expires: %s (%s %lld days %lld hours)\n", FormatUtcTime(trust.expires).c_str(),
           trust.expires > now ? "in" : "EXPIRED", (hours < 0 ? -hours : hours) / 24,
           (hours < 0 ? -hours : hours) % 24);
  }
  // Every patch line of every version: a player far behind needs the oldest too.
  CReadFile parsed;
  // The appended CRLF makes the text end with a line break even when the file does not.
  parsed.ParseManifest("0", text + "\r\n");
  printf("patches:\n");
  for (const auto& version : parsed.Versions()) {
    for (const auto& file : version->files) {
      const std::string name = PatchNameOf(file->line);
      // A patch without a digest line is listed and also recorded as a problem, so the manifest is
      // reported not usable.
      const PatchDigest* digest = FindPatchDigest(trust, name);
      if (digest == nullptr) {
        printf("  %s %s: no digest line\n", version->version,
               platform::GbkToUtf8Lossy(name).c_str());
        problems.push_back("patch " + platform::GbkToUtf8Lossy(name) + " of " + version->version +
                           " has no digest line: an updater with a key does not install it");
      } else {
        printf("  %s %s: %lld bytes, SHA-256 %s\n", version->version,
               platform::GbkToUtf8Lossy(name).c_str(), static_cast<long long>(digest->size),
               Sha256Hex(digest->sha256).c_str());
      }
    }
  }
  // Flushed before the stderr lines, so the report comes first when both streams share a terminal.
  fflush(stdout);
  if (problems.empty()) {
    printf("usable\n");
    return kExitOk;
  }
  for (const std::string& p : problems)
    fprintf(stderr, "quillon-tool: not usable: %s\n", p.c_str());
  return kExitFailure;
}

}  // namespace

void AddKeygenCommand(CLI::App& app, ToolAction& action) {
  // The options live in a shared_ptr: CLI11 writes into o->keyFile during parsing, and the action
  // lambda that reads them runs after this function has returned.
  auto o = std::make_shared<KeygenOptions>();
  CLI::App* cmd = app.add_subcommand(
      "keygen",
      "Write a new manifest signing key to KEY_FILE (owner-only, never overwritten) "
      "and print its public key, the UpdateKey value of the players' configuration");
  cmd->add_option("KEY_FILE", o->keyFile, "The secret key file to create")->required();
  // The callback runs only when keygen is chosen on the command line, so action holds only the
  // chosen subcommand's work.
  cmd->callback([&action, o] { action = [o] { return Keygen(*o); }; });
}

void AddManifestTrustCommands(CLI::App* manifest, ToolAction& action) {
  auto s = std::make_shared<SignOptions>();
  CLI::App* sign = manifest->add_subcommand(
      "sign", "Sign update.txt again in place: new sequence and expiry (e.g. before it expires)");
  sign->add_option("FILE", s->file, "update.txt")->required();
  sign->add_option("--key", s->keyFile, "The secret key file from keygen")
      ->required()
      ->type_name("KEY_FILE");
  CLI::Option* sequence = sign->add_option(
      "--sequence", s->sequence, "The manifest's sequence (default: the current Unix time)");
  // CLI11 rejects values outside 1 to kMaxExpiresDays before Sign runs, and SignManifestText
  // checks the same range again.
  sign->add_option("--expires-days", s->expiresDays, "Days until it expires (default 30)")
      ->check(CLI::Range(1, kMaxExpiresDays));
  sign->add_option("--update-key", s->updateKeys,
                   "The keys players trust from then on, e.g. OLD,NEW while moving to a new key")
      ->type_name("PUBLIC[,PUBLIC]");
  // Whether --sequence appeared is read at parse time, so an explicit --sequence 0 is told apart
  // from the default.
  sign->callback([&action, s, sequence] {
    const bool given = sequence->count() > 0;
    action = [s, given] { return Sign(*s, given); };
  });

  auto v = std::make_shared<VerifyOptions>();
  CLI::App* verify = manifest->add_subcommand(
      "verify",
      "Check update.txt as an updater with the key does: signature, expiry, sequence, "
      "a digest line for every patch");
  verify->add_option("FILE", v->file, "update.txt ('-' for standard input)")->required();
  verify->add_option("--key", v->key, "The public key (UpdateKey), as keygen printed it")
      ->required()
      ->type_name("PUBLIC");
  // Left at 0, it refuses no sequence for being too low.
  verify->add_option("--min-sequence", v->minSequence,
                     "Refuse a sequence below N, as a player who accepted N does");
  verify->callback([&action, v] { action = [v] { return Verify(*v); }; });
}
