// The server certificate's chain, checked by the system's chain engine and read from the
// chain's own trust status.
//
// An ECDSA signature that the engine calls invalid is checked once more here, with the same
// CNG verification the engine uses, before the chain is refused for it. wine's crypt32 (8.0)
// hands CNG an r or s value with a leading zero byte one byte short, so it refuses about one
// ECDSA signature in 128 that every other verifier accepts (a P-256 value below 2^248). A
// signature that is really wrong fails here as well, so nothing is let through that Windows
// itself would refuse; on Windows this second check never changes a verdict.
#include "download/tls_chain_schannel.h"

#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};

template <typename T>
using LocalPtr = std::unique_ptr<T, LocalFreer>;

struct KeyCloser {
  void operator()(BCRYPT_KEY_HANDLE key) const { BCryptDestroyKey(key); }
};

using KeyPtr = std::unique_ptr<void, KeyCloser>;

// The CNG hash of an ECDSA signature algorithm, or nullptr for any other algorithm.
const wchar_t* EcdsaHash(const char* oid) {
  if (strcmp(oid, szOID_ECDSA_SHA256) == 0) return BCRYPT_SHA256_ALGORITHM;
  if (strcmp(oid, szOID_ECDSA_SHA384) == 0) return BCRYPT_SHA384_ALGORITHM;
  if (strcmp(oid, szOID_ECDSA_SHA512) == 0) return BCRYPT_SHA512_ALGORITHM;
  return nullptr;
}

// The hash of data with the CNG algorithm; empty on failure.
std::vector<BYTE> Hash(const wchar_t* algorithm, const BYTE* data, DWORD length) {
  std::vector<BYTE> digest;
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, algorithm, nullptr, 0))) return digest;
  DWORD size = 0;
  ULONG got = 0;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCRYPT_SUCCESS(BCryptGetProperty(alg, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&size),
                                       sizeof size, &got, 0)) &&
      BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0))) {
    digest.resize(size);
    if (!BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(data), length, 0)) ||
        !BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), size, 0))) {
      digest.clear();
    }
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(alg, 0);
  return digest;
}

// The size in bytes of one coordinate of an ECC public key (32 for P-256); 0 on failure.
DWORD CoordinateSize(BCRYPT_KEY_HANDLE key) {
  ULONG size = 0;
  if (!BCRYPT_SUCCESS(BCryptExportKey(key, nullptr, BCRYPT_ECCPUBLIC_BLOB, nullptr, 0, &size, 0)) ||
      size < sizeof(BCRYPT_ECCKEY_BLOB)) {
    return 0;
  }
  std::vector<BYTE> blob(size);
  if (!BCRYPT_SUCCESS(
          BCryptExportKey(key, nullptr, BCRYPT_ECCPUBLIC_BLOB, blob.data(), size, &size, 0))) {
    return 0;
  }
  BCRYPT_ECCKEY_BLOB header;
  memcpy(&header, blob.data(), sizeof header);
  return header.cbKey;
}

// The signature's bytes as they stand in the certificate. The BIT STRING that holds them closes
// the encoding; CryptoAPI hands its decoded copy back in reverse order (the order
// CryptVerifySignature takes), and it is compared with the encoding's end to be sure.
bool SignatureBytes(PCCERT_CONTEXT cert, const CRYPT_BIT_BLOB& decoded, std::vector<BYTE>* bytes) {
  const DWORD n = decoded.cbData;
  if (n == 0 || n > cert->cbCertEncoded) return false;
  const BYTE* tail = cert->pbCertEncoded + cert->cbCertEncoded - n;
  bytes->assign(tail, tail + n);
  if (memcmp(tail, decoded.pbData, n) == 0) return true;
  return std::equal(bytes->begin(), bytes->end(), std::reverse_iterator(decoded.pbData + n));
}

// r and s, little-endian as CryptoAPI decodes them, as the fixed-width big-endian pair CNG
// verifies; false when either is wider than a coordinate.
bool FixedWidthSignature(const CERT_ECC_SIGNATURE& ecc, DWORD width, std::vector<BYTE>* out) {
  out->assign(2 * static_cast<size_t>(width), 0);
  const CRYPT_UINT_BLOB* values[] = {&ecc.r, &ecc.s};
  for (size_t v = 0; v < 2; ++v) {
    DWORD length = values[v]->cbData;
    while (length > 0 && values[v]->pbData[length - 1] == 0) --length;
    if (length > width) return false;
    BYTE* end = out->data() + (v + 1) * width;
    for (DWORD i = 0; i < length; ++i) *(end - 1 - i) = values[v]->pbData[i];
  }
  return true;
}

// Every element the engine marked with a bad signature has a signature that verifies under
// its issuer (the next element; itself for the self-signed last one).
bool MarkedSignaturesVerify(PCCERT_CHAIN_CONTEXT chain) {
  bool anyMarked = false;
  for (DWORD c = 0; c < chain->cChain; ++c) {
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[c];
    for (DWORD i = 0; i < simple->cElement; ++i) {
      if (!(simple->rgpElement[i]->TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_SIGNATURE_VALID))
        continue;
      anyMarked = true;
      PCCERT_CONTEXT subject = simple->rgpElement[i]->pCertContext;
      PCCERT_CONTEXT issuer =
          i + 1 < simple->cElement ? simple->rgpElement[i + 1]->pCertContext : subject;
      if (!EcdsaSignatureVerifies(subject, issuer)) return false;
    }
  }
  return anyMarked;
}

// Why a chain's trust status is not clean, in the words OpenSSL uses on POSIX; "" when it is.
std::string TrustProblem(DWORD status, PCCERT_CONTEXT leaf) {
  if (status == CERT_TRUST_NO_ERROR) return "";
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) {
    return CertVerifyTimeValidity(nullptr, leaf->pCertInfo) < 0 ? "certificate is not yet valid"
                                                                : "certificate has expired";
  }
  if (status & CERT_TRUST_IS_REVOKED) return "certificate revoked";
  if (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN))
    return "unable to get local issuer certificate";
  if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return "certificate signature failure";
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return "unsupported certificate purpose";
  char text[64];
  snprintf(text, sizeof text, "the chain does not verify (status 0x%08lx)",
           static_cast<unsigned long>(status));
  return text;
}

// The system's TLS server policy passes the chain. A signature verdict the second check above
// has already overruled is no reason to refuse.
bool PolicyPasses(PCCERT_CHAIN_CONTEXT chain, bool signaturesRechecked) {
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status))
    return false;
  return status.dwError == 0 ||
         (signaturesRechecked && status.dwError == static_cast<DWORD>(TRUST_E_CERT_SIGNATURE));
}

}  // namespace

bool EcdsaSignatureVerifies(PCCERT_CONTEXT subject, PCCERT_CONTEXT issuer) {
  CERT_SIGNED_CONTENT_INFO* signedInfo = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_CERT, subject->pbCertEncoded,
                           subject->cbCertEncoded, CRYPT_DECODE_ALLOC_FLAG, nullptr, &signedInfo,
                           &size)) {
    return false;
  }
  LocalPtr<CERT_SIGNED_CONTENT_INFO> holdSigned(signedInfo);
  const wchar_t* hashName = EcdsaHash(signedInfo->SignatureAlgorithm.pszObjId);
  CERT_PUBLIC_KEY_INFO& keyInfo = issuer->pCertInfo->SubjectPublicKeyInfo;
  std::vector<BYTE> signature;
  if (hashName == nullptr || strcmp(keyInfo.Algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) != 0 ||
      !SignatureBytes(subject, signedInfo->Signature, &signature)) {
    return false;
  }
  CERT_ECC_SIGNATURE* ecc = nullptr;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ECC_SIGNATURE, signature.data(),
                           static_cast<DWORD>(signature.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr,
                           &ecc, &size)) {
    return false;
  }
  LocalPtr<CERT_ECC_SIGNATURE> holdEcc(ecc);
  BCRYPT_KEY_HANDLE key = nullptr;
  if (!CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, &keyInfo, 0, nullptr, &key)) return false;
  KeyPtr holdKey(key);
  std::vector<BYTE> fixed;
  const DWORD width = CoordinateSize(key);
  if (width == 0 || !FixedWidthSignature(*ecc, width, &fixed)) return false;
  std::vector<BYTE> digest =
      Hash(hashName, signedInfo->ToBeSigned.pbData, signedInfo->ToBeSigned.cbData);
  return !digest.empty() && BCRYPT_SUCCESS(BCryptVerifySignature(
                                key, nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                                fixed.data(), static_cast<ULONG>(fixed.size()), 0));
}

bool ChainTrusted(HCERTCHAINENGINE engine, PCCERT_CONTEXT cert, std::string* why) {
  static char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  char* usages[] = {serverAuth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(engine, cert, nullptr, cert->hCertStore, &para, 0, nullptr,
                               &chain)) {
    *why = "no certificate chain could be built";
    return false;
  }
  DWORD status = chain->TrustStatus.dwErrorStatus;
  bool signaturesRechecked = false;
  if ((status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) && MarkedSignaturesVerify(chain)) {
    status &= ~static_cast<DWORD>(CERT_TRUST_IS_NOT_SIGNATURE_VALID);
    signaturesRechecked = true;
  }
  // The policy is asked only after the trust status: the SSL policy check alone, as wine has
  // it, passes a chain whose root the engine does not trust.
  *why = TrustProblem(status, cert);
  if (why->empty() && !PolicyPasses(chain, signaturesRechecked))
    *why = "the chain fails the TLS server policy";
  CertFreeCertificateChain(chain);
  return why->empty();
}
