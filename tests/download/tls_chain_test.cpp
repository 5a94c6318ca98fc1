// The chain check of the Windows socket layer with ECDSA signatures whose r or s value has a
// leading zero byte (tls_short_signature_certs.h): valid ones are trusted, and a signature
// that is really wrong is still refused. No server needed.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/tls_chain_schannel.h"
#include "download/tls_context_schannel.h"
#include "tests/download/tls_short_signature_certs.h"

namespace {

std::vector<BYTE> Der(const std::string& pem) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    return {};
  }
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                       der.data(), &size, nullptr, nullptr);
  return der;
}

// The last byte of a certificate's encoding is the last byte of its signature's s value.
std::vector<BYTE> WithBrokenSignature(std::vector<BYTE> der) {
  der.back() ^= 0x01;
  return der;
}

// A server certificate as Schannel hands it over: a context in a store of its own.
struct Served {
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  PCCERT_CONTEXT cert = nullptr;
  explicit Served(const std::vector<BYTE>& der) {
    CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                     static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, &cert);
  }
  ~Served() {
    CertFreeCertificateContext(cert);
    CertCloseStore(store, 0);
  }
};

// A TlsContext for the CA, read from a file as the operator gives it.
std::shared_ptr<TlsContext> CaContext(const char* pem) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("quillon-chain-test-" + std::to_string(GetCurrentProcessId()) + ".pem");
  std::ofstream(file, std::ios::binary) << pem << "\n";
  std::string error;
  std::shared_ptr<TlsContext> context = TlsContext::Create(file.string(), &error);
  EXPECT_TRUE(context) << error;
  std::filesystem::remove(file);
  return context;
}

TEST(TlsChainTest, EcdsaSignaturesWithALeadingZeroValueVerifyAndWrongOnesDoNot) {
  struct Case {
    const char* name;
    const char* caPem;
    std::vector<BYTE> leaf;
    const char* refusal;  // "" when the chain must be trusted
  };
  const Case cases[] = {
      // The CA's own signature has a short value too.
      {"short r", k_ca256Pem, Der(k_shortRPem), ""},
      {"short s", k_ca256Pem, Der(k_shortSPem), ""},
      {"full width", k_ca256Pem, Der(k_fullPem), ""},
      {"P-384, short", k_ca384Pem, Der(k_short384Pem), ""},
      {"short r, broken", k_ca256Pem, WithBrokenSignature(Der(k_shortRPem)),
       "certificate signature failure"},
      {"full width, broken", k_ca256Pem, WithBrokenSignature(Der(k_fullPem)),
       "certificate signature failure"},
      {"another CA's", k_ca384Pem, Der(k_shortRPem), "unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<TlsContext> context = CaContext(c.caPem);
    ASSERT_TRUE(context);
    Served served(c.leaf);
    ASSERT_NE(served.cert, nullptr);
    std::string why;
    EXPECT_EQ(ChainTrusted(context->State().caEngine, served.cert, &why), *c.refusal == '\0');
    EXPECT_EQ(why, c.refusal);
  }
}

TEST(TlsChainTest, OnlyTheIssuersKeyVerifiesASignature) {
  const std::vector<BYTE> ca256 = Der(k_ca256Pem);
  const std::vector<BYTE> ca384 = Der(k_ca384Pem);
  Served root256(ca256), root384(ca384), leaf(Der(k_shortSPem));
  Served broken(WithBrokenSignature(Der(k_shortSPem)));
  EXPECT_TRUE(EcdsaSignatureVerifies(leaf.cert, root256.cert));
  EXPECT_TRUE(EcdsaSignatureVerifies(root256.cert, root256.cert));  // self-signed
  EXPECT_FALSE(EcdsaSignatureVerifies(leaf.cert, root384.cert));
  EXPECT_FALSE(EcdsaSignatureVerifies(leaf.cert, leaf.cert));
  EXPECT_FALSE(EcdsaSignatureVerifies(broken.cert, root256.cert));
}

}  // namespace
