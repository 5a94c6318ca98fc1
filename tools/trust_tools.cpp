/*
 * Back ends of keygen and manifest sign. A new key pair's secret half is written to an owner-only
 * file that must not exist yet. That file is read back only after checks on its type, size and
 * permissions. Manifest text is signed: SignManifestText drops the earlier signing lines, replaces
 * the trusted-keys line when CheckUpdateKeyList approves a new list, then appends the sequence,
 * the expiry and a signature over everything above it.
 */
#include "tools/trust_tools.h"
#include "platform/file_io.h"
#include "platform/file_write.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "data/config_store.h"
#include "launcher/config_keys.h"

bool WriteNewSecretKey(const std::string& path, PublicKey* publicKey, std::string* error) {
  SecretKey secret{};
  if (!GenerateKeyPair(publicKey, &secret)) {
    *error = "the cryptography library cannot start";
    return false;
  }
  // Never over an existing key: losing it would lock every player out.
  const platform::FileHandle fd = platform::CreatePrivateFile(path);
  // An existing file makes creation fail. EEXIST gets its own message, and the old key is left as
  // it was.
  if (fd < 0) {
    *error = errno == EEXIST ? path + " exists; a key file is never overwritten"
                             : "cannot create " + path + ": " + strerror(errno);
    return false;
  }
  const std::string text = SecretKeyText(secret) + "\n";
  bool ok = platform::WriteAll(fd, text.data(), text.size());
  ok = ok && platform::SyncFile(fd);
  // errno is saved before CloseFile, which may change it, so the message names the first failure.
  const int savedErrno = errno;
  ok = platform::CloseFile(fd) && ok;
  if (!ok) {
    *error = "cannot write " + path + ": " + strerror(savedErrno);
    // A half-written key file is removed, so a later keygen is not refused by the file it left
    // behind.
    platform::RemoveNative(path);
    return false;
  }
  return true;
}

bool ReadSecretKeyFile(const std::string& path, SecretKey* key, std::string* error) {
  const platform::FileHandle fd = platform::OpenForRead(path);
  if (fd < 0) {
    *error = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  platform::FileInfo st;
  std::string text;
  // Only a regular file under 4096 bytes is read. Otherwise ok stays false, the read loop is
  // skipped, and the error below calls the file no key.
  bool ok = platform::InfoOfOpen(fd, &st) && st.isRegular && st.size < 4096;
  platform::FileMode permissions = 0;
  // Permissions are checked before any byte of the key is read. A file with mode 0644, for
  // example, is reported as 644.
  if (ok && !platform::IsPrivateFile(fd, &permissions)) {
    platform::CloseFile(fd);
    char mode[8];
    snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(permissions & 0777));
    *error = path + " may be read by others (mode " + mode +
             "): make it owner-only with "
             "chmod 600, and treat the key as leaked if others could have copied it";
    return false;
  }
  char buffer[4096];
  int64_t n = 0;
  while (ok && (n = platform::ReadSome(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  platform::CloseFile(fd);
  // A read error (n below 0) and text that does not parse get the same message.
  if (!ok || n < 0 || !ParseSecretKey(text, key)) {
    *error = path + " is not a secret key written by quillon-tool keygen";
    return false;
  }
  return true;
}

bool CheckUpdateKeyList(const std::string& keys, std::string* error) {
  std::vector<PublicKey> parsed;
  if (!ParsePublicKeys(keys, &parsed)) {
    *error = "--update-key is not a list of public keys as keygen prints them";
    return false;
  }
  if (!ConfigLineFits(kKeyUpdateKey, keys)) {
    *error = "--update-key: players cannot record these " + std::to_string(parsed.size()) +
             " keys as their UpdateKey (" + std::to_string(keys.size()) +
             " characters; one configuration line holds " +
             std::to_string(kConfigMaxLine - 2 - (sizeof kKeyUpdateKey - 1) - 1) +
             "): list fewer keys";
    return false;
  }
  const std::string other = KeyStoodInFor(kKeyUpdateKey, keys);
  if (!other.empty()) {
    *error = "--update-key holds \"" + other + "=\": players would read " + other +
             " from their UpdateKey line; make another key";
    return false;
  }
  return true;
}

bool SignManifestText(const std::string& text, const SecretKey& key, const SigningOptions& options,
                      int64_t now, std::string* signedText, std::string* error) {
  if (options.expiresDays < 1 || options.expiresDays > kMaxExpiresDays) {
    *error = "the expiry must be 1 to " + std::to_string(kMaxExpiresDays) + " days";
    return false;
  }
  const ManifestTrust before = ParseManifestTrust(text);
  uint64_t sequence = options.sequence;
  if (!options.sequenceGiven) {
    // The clock moves forward for an operator; two signings within one second still rise.
    sequence = static_cast<uint64_t>(now > 0 ? now : 0);
    // By default the sequence is the current time, unless the manifest already holds that value or
    // a higher one; then it is one more. For example, signing twice within second 500 gives 500,
    // then 501. An earlier 510 at time 500 gives 511.
    if (before.hasSequence && before.sequence >= sequence && before.sequence < UINT64_MAX) {
      sequence = before.sequence + 1;
    }
  } else if (before.hasSequence && options.sequence < before.sequence) {
    *error = "--sequence " + std::to_string(options.sequence) + " is below the manifest's " +
             std::to_string(before.sequence) + ": players who accepted that one refuse it";
    return false;
  }
  // The body starts without the earlier signing lines, and the lines appended below take their
  // place.
  std::string body = WithoutSigningLines(text);
  if (!options.updateKeys.empty()) {
    if (!CheckUpdateKeyList(options.updateKeys, error)) return false;
    std::string kept;
    // The body is split on CRLF, each kept piece carrying its own CRLF. Lines starting with
    // kTrustKeysMarker are dropped, so the only keys line left is the new one appended below.
    // Without --update-key, an existing keys line is kept as it is.
    for (size_t start = 0; start < body.size();) {
      size_t end = body.find("\r\n", start);
      end = end == std::string::npos ? body.size() : end + 2;
      if (body.compare(start, sizeof kTrustKeysMarker - 1, kTrustKeysMarker) != 0) {
        kept += body.substr(start, end - start);
      }
      start = end;
    }
    body = kept;
  }
  // This is checked after stripping, so a text that held only signing lines is refused.
  if (body.empty()) {
    *error = "nothing to sign";
    return false;
  }
  // A missing final CRLF is added, so each appended line starts a line of its own.
  if (body.size() < 2 || body.compare(body.size() - 2, 2, "\r\n") != 0) body += "\r\n";
  if (!options.updateKeys.empty())
    body += std::string(kTrustKeysMarker) + options.updateKeys + "\r\n";
  body += SequenceLine(sequence);
  // The expiry is counted from now in whole days: 30 days adds 2592000 seconds. The signature is
  // then made over the body with the sequence and expiry lines already in it.
  body += ExpiresLine(now + static_cast<int64_t>(options.expiresDays) * 86400);
  *signedText = body + SignatureLine(body, key);
  return true;
}
