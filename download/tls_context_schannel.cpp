// TlsContext on Windows: the CA file's certificates in a memory store, and a chain engine that
// holds them as its exclusive roots. Schannel's credentials are acquired per connection
// (socket_tls_schannel.cpp), so a connection never outlives what its security context uses.
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "download/tls_context_schannel.h"

namespace {

// path is UTF-8 (a byte string kept as it came, read as code page 936, when it is not).
FILE* OpenForReading(const std::string& path) {
  for (UINT codePage : {static_cast<UINT>(CP_UTF8), 936u}) {
    int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, path.data(),
                                static_cast<int>(path.size()), nullptr, 0);
    if (n <= 0) continue;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                        wide.data(), n);
    return _wfopen(wide.c_str(), L"rb");
  }
  return nullptr;
}

bool ReadWhole(const std::string& path, std::string* text) {
  FILE* f = OpenForReading(path);
  if (f == nullptr) return false;
  char block[8192];
  for (size_t n; (n = fread(block, 1, sizeof block, f)) > 0;) text->append(block, n);
  bool ok = ferror(f) == 0;
  fclose(f);
  return ok;
}

// Adds every PEM certificate of text to store; the number added, or -1 for a block that does
// not decode.
int AddPemCertificates(const std::string& text, HCERTSTORE store) {
  static const std::string kBegin = "-----BEGIN CERTIFICATE-----";
  static const std::string kEnd = "-----END CERTIFICATE-----";
  int added = 0;
  for (size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at)) {
    size_t end = text.find(kEnd, at);
    if (end == std::string::npos) return -1;
    end += kEnd.size();
    DWORD size = 0;
    const char* pem = text.data() + at;
    DWORD length = static_cast<DWORD>(end - at);
    if (!CryptStringToBinaryA(pem, length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                              nullptr)) {
      return -1;
    }
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem, length, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                              nullptr) ||
        !CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                          CERT_STORE_ADD_ALWAYS, nullptr)) {
      return -1;
    }
    ++added;
    at = end;
  }
  return added;
}

}  // namespace

TlsContext::TlsContext(std::unique_ptr<TlsContextState> state, std::string caFile)
    : m_state(std::move(state)), m_strCaFile(std::move(caFile)) {}

TlsContext::~TlsContext() {
  if (m_state->caEngine != nullptr) CertFreeCertificateChainEngine(m_state->caEngine);
  if (m_state->caStore != nullptr) CertCloseStore(m_state->caStore, 0);
}

std::string TlsContext::TakeErrorText() { return ""; }

std::shared_ptr<TlsContext> TlsContext::Create(const std::string& caFile, std::string* error) {
  auto state = std::make_unique<TlsContextState>();
  // Made first, so that every way out below frees what was made.
  std::shared_ptr<TlsContext> context(new TlsContext(std::move(state), caFile));
  if (caFile.empty()) return context;
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = "cannot read the CA file " + caFile + ": " + why;
    return nullptr;
  };
  std::string text;
  if (!ReadWhole(caFile, &text)) return fail("it cannot be opened");
  TlsContextState& s = *context->m_state;
  s.caStore = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (s.caStore == nullptr) return fail("no certificate store");
  int added = AddPemCertificates(text, s.caStore);
  if (added < 0) return fail("a certificate in it does not decode");
  if (added == 0) return fail("it holds no PEM certificate");
  CERT_CHAIN_ENGINE_CONFIG config{};
  // The size of the structure up to hExclusiveTrustedPeople, which every Windows since 7
  // (and wine) takes; the larger current size is refused by wine.
  config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveTrustedPeople) + sizeof(HCERTSTORE);
  config.hExclusiveRoot = s.caStore;
  if (!CertCreateCertificateChainEngine(&config, &s.caEngine)) {
    s.caEngine = nullptr;
    return fail("no chain engine for it");
  }
  return context;
}
