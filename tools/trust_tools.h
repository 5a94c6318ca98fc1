// Signing keys and signed manifests for the operator's tools: keygen, publish --sign and
// manifest sign/verify share these.
#pragma once

#include <cstdint>
#include <string>

#include "data/manifest_trust.h"

// How long a signed manifest stays usable unless the operator says otherwise.
inline constexpr int kDefaultExpiresDays = 30;
inline constexpr int kMaxExpiresDays = 3650;

// Writes a new secret key to path (created, never replaced, readable by its owner only) and
// gives its public key. False with *error.
bool WriteNewSecretKey(const std::string& path, PublicKey* publicKey, std::string* error);
// Reads a secret key file; refuses one that others may read, as a key they may have copied.
bool ReadSecretKeyFile(const std::string& path, SecretKey* key, std::string* error);

struct SigningOptions {
  bool sequenceGiven = false;
  uint64_t sequence = 0;
  int expiresDays = kDefaultExpiresDays;
  // When set: the keys players trust from then on (an UpdateKey> line replacing any other).
  std::string updateKeys;
};

// Whether keys, the value of --update-key, is a list of public keys that players can record as
// their UpdateKey: a list their configuration cannot hold would leave them on the old keys.
// False with *error.
bool CheckUpdateKeyList(const std::string& keys, std::string* error);

// The text signed anew: its old sequence, expiry and signature lines are replaced by new ones
// at its end, then the signature line. The sequence defaults to the current Unix time, and is
// never below the one the text carried (players would refuse it). False with *error.
bool SignManifestText(const std::string& text, const SecretKey& key, const SigningOptions& options,
                      int64_t now, std::string* signedText, std::string* error);
