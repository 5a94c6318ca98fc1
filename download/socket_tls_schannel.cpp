// The TLS side of CSocketClient on Windows: Schannel (SSPI) over the client's own socket.
// Schannel only transforms buffers; every record goes out and comes in through the plain
// send and receive, so the stop and cancel events and the idle time-out hold during a
// handshake and every TLS read and write as they do for plain ones.
//
// The server's certificate is checked here rather than by Schannel: the chain against the
// system's roots or the operator's CA file (a chain engine holding it as exclusive root,
// tls_chain_schannel.cpp), and the host against the certificate's names and addresses as
// OpenSSL checks them on POSIX.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "download/socket_client.h"
#include "download/tls_chain_schannel.h"
#include "download/tls_context_schannel.h"
#include "platform/trace.h"

// SCH_CREDENTIALS (TLS 1.3 where the system has it) is declared only with this, and needs
// UNICODE_STRING from subauth.h.
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>

#include <schannel.h>
#include <security.h>

namespace {

// Room for the largest record Schannel handles, its header and trailer, with space to spare.
constexpr size_t kRecordRoom = 16384 + 2048;
// A handshake flight (certificate chains included) larger than this is no server of ours.
constexpr size_t kHandshakeRoom = 256 * 1024;
constexpr unsigned char kAlertRecord = 21;

// Where the first alert record starts among the records in data (length bytes), or npos. Read
// from the record headers, which TLS leaves in the clear, before anything is decrypted in place.
size_t FirstAlertAt(const char* data, size_t length) {
  size_t at = 0;
  while (at + 5 <= length) {
    if (static_cast<unsigned char>(data[at]) == kAlertRecord) return at;
    at += 5 + (static_cast<size_t>(static_cast<unsigned char>(data[at + 3])) << 8) +
          static_cast<unsigned char>(data[at + 4]);
  }
  return std::string::npos;
}

std::wstring Widen(const std::string& text) {
  std::wstring wide;
  for (unsigned char c : text) wide += static_cast<wchar_t>(c);  // host names are ASCII
  return wide;
}

std::string Narrow(const wchar_t* text) {
  std::string narrow;
  for (; text != nullptr && *text != 0; ++text)
    narrow += *text < 0x80 ? static_cast<char>(*text) : '?';
  return narrow;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// A certificate name matches host as OpenSSL matches it without partial wildcards: exactly,
// or "*." followed by at least two labels standing for one whole leftmost label of host.
bool NameMatches(const std::string& pattern, const std::string& host) {
  if (pattern.size() > 2 && pattern[0] == '*' && pattern[1] == '.') {
    std::string rest = pattern.substr(1);  // ".example.com"
    if (rest.find('.', 1) == std::string::npos) return false;
    size_t dot = host.find('.');
    return dot != std::string::npos && dot > 0 && SameNoCase(host.substr(dot), rest);
  }
  return SameNoCase(pattern, host);
}

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};

// The certificate is made out to host: a name against its DNS names (its common name only when
// it has none), a dotted address against its IP addresses.
bool CertificateNamesHost(PCCERT_CONTEXT cert, const std::string& host) {
  uint32_t address = 0;
  bool isAddress = CSocketClient::ParseDottedAddress(host.c_str(), &address);
  bool anyDnsName = false;
  PCERT_EXTENSION ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension,
                                          cert->pCertInfo->rgExtension);
  CERT_ALT_NAME_INFO* info = nullptr;
  DWORD size = 0;
  if (ext != nullptr &&
      CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData,
                          ext->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size)) {
    std::unique_ptr<CERT_ALT_NAME_INFO, LocalFreer> hold(info);
    for (DWORD i = 0; i < info->cAltEntry; ++i) {
      const CERT_ALT_NAME_ENTRY& entry = info->rgAltEntry[i];
      if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
        anyDnsName = true;
        if (!isAddress && NameMatches(Narrow(entry.pwszDNSName), host)) return true;
      } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && isAddress &&
                 entry.IPAddress.cbData == 4 && memcmp(entry.IPAddress.pbData, &address, 4) == 0) {
        return true;
      }
    }
  }
  if (isAddress || anyDnsName) return false;
  wchar_t name[256] = {};
  CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), name, 256);
  return NameMatches(Narrow(name), host);
}

}  // namespace

// One connection's Schannel state: its credentials and security context, the record bytes
// received and not yet decrypted, and decrypted bytes not yet handed out.
struct TlsSession {
  CredHandle cred{};
  CtxtHandle ctx{};
  bool hasCred = false;
  bool hasCtx = false;
  bool tls13 = false;
  bool closeNotified = false;  // the peer's close_notify was taken with the last data
  SecPkgContext_StreamSizes sizes{};
  std::vector<char> in;
  size_t inLength = 0;
  std::string plain;
  size_t plainAt = 0;

  TlsSession() : in(kRecordRoom) {}
  ~TlsSession() {
    if (hasCtx) DeleteSecurityContext(&ctx);
    if (hasCred) FreeCredentialsHandle(&cred);
  }
  // Drops the first n received bytes.
  void Consume(size_t n) {
    memmove(in.data(), in.data() + n, inLength - n);
    inLength -= n;
  }
  // Keeps only what an SSPI call left unused: a SECBUFFER_EXTRA among buffers, else nothing.
  void KeepExtra(const SecBuffer* buffers, int count) {
    for (int i = 0; i < count; ++i) {
      if (buffers[i].BufferType == SECBUFFER_EXTRA && buffers[i].cbBuffer > 0) {
        Consume(inLength - buffers[i].cbBuffer);
        return;
      }
    }
    inLength = 0;
  }
};

namespace {

// TLS 1.2 and, where the system's Schannel has it, 1.3 (SCH_CREDENTIALS); TLS 1.2 alone
// through the older SCHANNEL_CRED where the newer form is refused (older Windows, wine).
// Verification is ours (manual validation); no client certificate is ever offered.
bool AcquireCredentials(TlsSession* session) {
  const DWORD flags =
      SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  TLS_PARAMETERS limits{};
  limits.grbitDisabledProtocols =
      ~static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT);
  SCH_CREDENTIALS modern{};
  modern.dwVersion = SCH_CREDENTIALS_VERSION;
  modern.dwFlags = flags;
  modern.cTlsParameters = 1;
  modern.pTlsParameters = &limits;
  SCHANNEL_CRED older{};
  older.dwVersion = SCHANNEL_CRED_VERSION;
  older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  older.dwFlags = flags;
  for (void* data : {static_cast<void*>(&modern), static_cast<void*>(&older)}) {
    TimeStamp expiry;
    SECURITY_STATUS s =
        AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                  nullptr, data, nullptr, nullptr, &session->cred, &expiry);
    if (s == SEC_E_OK) {
      session->hasCred = true;
      return true;
    }
  }
  return false;
}

constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_MANUAL_CRED_VALIDATION;

// One InitializeSecurityContext step over the received bytes (none for the first); the token
// to send, if any, is appended to *out.
SECURITY_STATUS HandshakeStep(TlsSession* t, const std::wstring& target, std::string* out) {
  SecBuffer inBuffers[2] = {
      {static_cast<unsigned long>(t->inLength), SECBUFFER_TOKEN, t->in.data()},
      {0, SECBUFFER_EMPTY, nullptr}};
  SecBuffer outBuffer = {0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, inBuffers};
  SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &outBuffer};
  unsigned long attributes = 0;
  bool first = !t->hasCtx;
  SECURITY_STATUS s = InitializeSecurityContextW(
      &t->cred, first ? nullptr : &t->ctx,
      target.empty() ? nullptr : const_cast<wchar_t*>(target.c_str()), kContextFlags, 0, 0,
      first ? nullptr : &inDesc, 0, first ? &t->ctx : nullptr, &outDesc, &attributes, nullptr);
  if (first && (s == SEC_E_OK || s == SEC_I_CONTINUE_NEEDED)) t->hasCtx = true;
  if (outBuffer.pvBuffer != nullptr) {
    out->append(static_cast<const char*>(outBuffer.pvBuffer), outBuffer.cbBuffer);
    FreeContextBuffer(outBuffer.pvBuffer);
  }
  if (!first && (s == SEC_E_OK || s == SEC_I_CONTINUE_NEEDED)) t->KeepExtra(inBuffers, 2);
  return s;
}

}  // namespace

void CSocketClient::FreeTls() {
  // No close_notify is sent: every answer has been read by then, or the connection is given
  // up, and waiting for a peer to take it could only hold a stop.
  delete m_tls;
  m_tls = nullptr;
}

int CSocketClient::TlsReceiveMore(bool blocking, size_t limit) {
  TlsSession* t = m_tls;
  if (t->in.size() - t->inLength < 4096 && t->in.size() < limit)
    t->in.resize(std::min(limit, t->in.size() * 2));
  size_t room = t->in.size() - t->inLength;
  if (room == 0) {
    platform::TraceF("[%d] TLS record too large", m_nIndex);
    return -1;
  }
  int n = PlainReceiveSome(t->in.data() + t->inLength, static_cast<int>(room), blocking);
  if (n > 0) t->inLength += static_cast<size_t>(n);
  return n;
}

bool CSocketClient::TlsHandshake(const std::string& host) {
  TlsSession* t = m_tls;
  // SNI and Schannel's session cache take names only, never a dotted address.
  std::wstring target = ParseDottedAddress(host.c_str(), nullptr) ? L"" : Widen(host);
  bool needInput = false;
  for (int step = 0;; ++step) {
    if (needInput && TlsReceiveMore(true, kHandshakeRoom) <= 0) return false;
    std::string out;
    SECURITY_STATUS s = HandshakeStep(t, target, &out);
    if (!out.empty() && !PlainSendAll(out.data(), static_cast<int>(out.size()))) return false;
    if (s == SEC_E_OK) return true;
    if (s == SEC_I_CONTINUE_NEEDED) {
      needInput = t->inLength == 0;
    } else if (s == SEC_E_INCOMPLETE_MESSAGE) {
      needInput = true;
    } else if (s == SEC_I_INCOMPLETE_CREDENTIALS && step < 4) {
      needInput = false;  // the server asked for a client certificate: go on without one
    } else {
      char text[128];
      snprintf(text, sizeof text, "the TLS handshake with %s failed (0x%08lx)", host.c_str(),
               static_cast<unsigned long>(s));
      m_strTlsFailure = text;
      return false;
    }
  }
}

bool CSocketClient::TlsVerifyPeer(const TlsContext& context, const std::string& host) {
  PCCERT_CONTEXT cert = nullptr;
  if (QueryContextAttributesW(&m_tls->ctx, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) != SEC_E_OK ||
      cert == nullptr) {
    m_strTlsFailure = "the server " + host + " sent no certificate";
    return false;
  }
  // Trusted through the system's roots, or else through the operator's CA file; a refusal
  // names the CA file's reason when there is one (an expired certificate of our own CA says
  // so, rather than that the system does not know the CA).
  std::string why;
  bool trusted = ChainTrusted(nullptr, cert, &why);
  if (!trusted && context.State().caEngine != nullptr)
    trusted = ChainTrusted(context.State().caEngine, cert, &why);
  if (trusted && !CertificateNamesHost(cert, host)) {
    why = ParseDottedAddress(host.c_str(), nullptr) ? "IP address mismatch" : "hostname mismatch";
    trusted = false;
  }
  CertFreeCertificateContext(cert);
  if (!trusted) RefuseCertificate(host, why);
  return trusted;
}

bool CSocketClient::StartTls(const TlsContext& context, const std::string& host) {
  if (!TlsReset()) return false;
  m_tls = new TlsSession;
  bool ok = AcquireCredentials(m_tls);
  if (!ok) m_strTlsFailure = "no TLS credentials could be made";
  if (ok && !TlsHandshake(host) && m_strTlsFailure.empty()) SetHandshakeFailure(host);
  ok = ok && m_strTlsFailure.empty();
  SecPkgContext_ConnectionInfo info{};
  if (ok &&
      (QueryContextAttributesW(&m_tls->ctx, SECPKG_ATTR_STREAM_SIZES, &m_tls->sizes) != SEC_E_OK ||
       QueryContextAttributesW(&m_tls->ctx, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK)) {
    ok = false;
    m_strTlsFailure = "the TLS connection with " + host + " cannot be used";
  }
  if (ok && !TlsVerifyPeer(context, host)) {
    ok = false;
    m_bCertificateRefused = true;
  }
  if (!ok) return TlsFailed();
  m_tls->tls13 = (info.dwProtocol & SP_PROT_TLS1_3_CLIENT) != 0;
  platform::TraceF("[%d] %s with Schannel", m_nIndex, m_tls->tls13 ? "TLSv1.3" : "TLSv1.2");
  return true;
}

bool CSocketClient::TlsSendAll(const char* data, int length) {
  const SecPkgContext_StreamSizes& z = m_tls->sizes;
  std::vector<char> record(z.cbHeader + z.cbMaximumMessage + z.cbTrailer);
  while (length > 0) {
    unsigned long chunk = std::min(static_cast<unsigned long>(length), z.cbMaximumMessage);
    memcpy(record.data() + z.cbHeader, data, chunk);
    SecBuffer b[4] = {{z.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                      {chunk, SECBUFFER_DATA, record.data() + z.cbHeader},
                      {z.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + z.cbHeader + chunk},
                      {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, b};
    SECURITY_STATUS s = EncryptMessage(&m_tls->ctx, 0, &desc, 0);
    if (s != SEC_E_OK) platform::TraceF("[%d] TLS send failed (0x%08lx)", m_nIndex, s);
    if (s != SEC_E_OK ||
        !PlainSendAll(record.data(),
                      static_cast<int>(b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer))) {
      m_bConnected = false;
      return false;
    }
    data += chunk;
    length -= static_cast<int>(chunk);
  }
  return true;
}

CSocketClient::Decrypted CSocketClient::TlsDecryptOne() {
  TlsSession* t = m_tls;
  if (t->closeNotified) return Decrypted::kClosed;
  if (t->inLength == 0) return Decrypted::kNeedMore;
  // Wine's DecryptMessage may take the record after a data record too, close_notify included,
  // and report only the data: an alert among the records it took ends the stream after them.
  size_t alertAt = FirstAlertAt(t->in.data(), t->inLength);
  size_t before = t->inLength;
  SecBuffer b[4] = {{static_cast<unsigned long>(t->inLength), SECBUFFER_DATA, t->in.data()},
                    {0, SECBUFFER_EMPTY, nullptr},
                    {0, SECBUFFER_EMPTY, nullptr},
                    {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc desc = {SECBUFFER_VERSION, 4, b};
  SECURITY_STATUS s = DecryptMessage(&t->ctx, &desc, 0, nullptr);
  if (s == SEC_E_INCOMPLETE_MESSAGE) return Decrypted::kNeedMore;
  if (s == SEC_I_CONTEXT_EXPIRED) return Decrypted::kClosed;  // the peer's close_notify
  if (s != SEC_E_OK && s != SEC_I_RENEGOTIATE) {
    platform::TraceF("[%d] TLS receive failed (0x%08lx)", m_nIndex, s);
    return Decrypted::kFailed;
  }
  size_t data = 0;
  for (const SecBuffer& buffer : b) {
    if (buffer.BufferType != SECBUFFER_DATA || buffer.cbBuffer == 0) continue;
    if (t->plainAt == t->plain.size()) t->plain.clear(), t->plainAt = 0;
    t->plain.append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
    data += buffer.cbBuffer;
  }
  t->KeepExtra(b, 4);
  const size_t consumed = before - t->inLength;
  if (s == SEC_I_RENEGOTIATE) {
    // TLS 1.3 hands its post-handshake messages (tickets, key updates) back this way; under
    // TLS 1.2 it is a renegotiation, which only adds ways for a peer to stall or confuse a
    // transfer.
    if (!t->tls13) {
      platform::TraceF("[%d] The server asked for a TLS renegotiation: refused", m_nIndex);
      return Decrypted::kFailed;
    }
    std::string out;
    SECURITY_STATUS h = HandshakeStep(t, L"", &out);
    if ((h != SEC_E_OK && h != SEC_I_CONTINUE_NEEDED) ||
        (!out.empty() && !PlainSendAll(out.data(), static_cast<int>(out.size())))) {
      platform::TraceF("[%d] TLS post-handshake message failed (0x%08lx)", m_nIndex, h);
      return Decrypted::kFailed;
    }
  }
  // Wine's Schannel also reports a close_notify alert alone as success with nothing in it.
  if (s == SEC_E_OK && alertAt != std::string::npos && alertAt < consumed) {
    t->closeNotified = true;
    return data > 0 ? Decrypted::kData : Decrypted::kClosed;
  }
  return Decrypted::kData;
}

int CSocketClient::TlsReceiveSome(char* buffer, int size, bool blocking) {
  if (size == 0) return 0;
  TlsSession* t = m_tls;
  int total = 0;
  for (;;) {
    size_t n = std::min(t->plain.size() - t->plainAt, static_cast<size_t>(size - total));
    memcpy(buffer + total, t->plain.data() + t->plainAt, n);
    t->plainAt += n;
    total += static_cast<int>(n);
    if (total == size) return total;
    // Every whole record already received fills the rest of the buffer without another wait.
    Decrypted d = TlsDecryptOne();
    if (d == Decrypted::kData) continue;
    if (total > 0) return total;
    if (d == Decrypted::kClosed) {
      m_bPeerClosed = true;  // a clean end of the stream
      if (!blocking) return 0;
      break;
    }
    if (d == Decrypted::kFailed) break;
    int got = TlsReceiveMore(blocking, kRecordRoom * 4);
    if (got > 0) continue;
    if (got == 0 && !m_bPeerClosed) return 0;  // polling: nothing yet
    // A close without close_notify could be a cut connection; it is no clean end.
    if (m_bPeerClosed) platform::TraceF("[%d] TLS connection ended without close_notify", m_nIndex);
    m_bPeerClosed = false;
    break;
  }
  m_bConnected = false;
  return -1;
}
