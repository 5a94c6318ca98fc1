// The TLS side of CSocketClient: OpenSSL over the client's own non-blocking socket. OpenSSL
// never waits itself: every "want read" or "want write" becomes one of the client's waits, so
// the stop and cancel events and the idle time-out hold during a handshake and every TLS read
// and write as they do for plain ones.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <cerrno>
#include <cstdint>

#include "download/socket_client.h"
#include "download/tls_context_openssl.h"
#include "platform/file_utils.h"
#include "platform/trace.h"

namespace {

int SocketOf(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE when the peer has gone;
// this one sends with MSG_NOSIGNAL as the plain connection does, and reads with recv().
int BioWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  ssize_t n = ::send(SocketOf(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
  if (n < 0 && WouldBlock(errno)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int BioRead(BIO* bio, char* data, int length) {
  BIO_clear_retry_flags(bio);
  ssize_t n = ::recv(SocketOf(bio), data, static_cast<size_t>(length), 0);
  if (n < 0 && WouldBlock(errno)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

// Made once and kept for the process's life; the method is only read afterwards.
const BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* const s_method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quillon socket");
    if (m != nullptr) {
      BIO_meth_set_write(m, BioWrite);
      BIO_meth_set_read(m, BioRead);
      BIO_meth_set_ctrl(m, BioControl);
    }
    return m;
  }();
  return s_method;
}

// A BIO over fd, which stays the client's to close.
BIO* NewSocketBio(int fd) {
  const BIO_METHOD* method = SocketBioMethod();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) return nullptr;
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  BIO_set_init(bio, 1);
  return bio;
}

}  // namespace

struct TlsSession {
  SSL* ssl = nullptr;
};

void CSocketClient::FreeTls() {
  // No close_notify is sent: every answer has been read by then, or the connection is given
  // up, and waiting for a peer to take it could only hold a stop.
  if (m_tls != nullptr) SSL_free(m_tls->ssl);
  delete m_tls;
  m_tls = nullptr;
}

bool CSocketClient::TlsWaitOrFail(int r, const char* what) {
  int error = SSL_get_error(m_tls->ssl, r);
  if (error == SSL_ERROR_WANT_READ) return WaitSocket(Want::kRead) == WaitResult::kReady;
  if (error == SSL_ERROR_WANT_WRITE) return WaitSocket(Want::kWrite) == WaitResult::kReady;
  std::string reason = TlsContext::TakeErrorText();
  if (reason.empty() && error == SSL_ERROR_SYSCALL) reason = GetSystemErrorText(errno);
  platform::TraceF("[%d] TLS %s failed. %s", m_nIndex, what,
                   reason.empty() ? "the connection ended" : reason.c_str());
  return false;
}

bool CSocketClient::StartTls(const TlsContext& context, const std::string& host) {
  if (!TlsReset()) return false;
  ERR_clear_error();
  SSL* ssl = SSL_new(context.State().ctx);
  if (ssl != nullptr) m_tls = new TlsSession{ssl};
  BIO* bio = ssl != nullptr ? NewSocketBio(static_cast<int>(m_fd)) : nullptr;
  if (bio == nullptr) {
    m_strTlsFailure = "no TLS connection could be made: " + TlsContext::TakeErrorText();
    CloseConnection();
    return false;
  }
  SSL_set_bio(ssl, bio, bio);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  bool named = !ParseDottedAddress(host.c_str(), nullptr);
  // A dotted address is matched against the certificate's IP addresses; SNI carries names only.
  bool set = named ? SSL_set_tlsext_host_name(m_tls->ssl, host.c_str()) == 1 &&
                         SSL_set1_host(m_tls->ssl, host.c_str()) == 1
                   : X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  if (!set) {
    m_strTlsFailure = "cannot check a certificate for the host " + host;
    CloseConnection();
    return false;
  }
  SSL_set_connect_state(m_tls->ssl);
  for (;;) {
    ERR_clear_error();
    int r = SSL_connect(m_tls->ssl);
    if (r == 1) break;
    if (TlsWaitOrFail(r, "handshake")) continue;
    long verify = SSL_get_verify_result(m_tls->ssl);
    if (verify != X509_V_OK) {
      RefuseCertificate(host, X509_verify_cert_error_string(verify));
    } else {
      SetHandshakeFailure(host);
    }
    return TlsFailed();
  }
  platform::TraceF("[%d] %s with %s", m_nIndex, SSL_get_version(m_tls->ssl),
                   SSL_get_cipher_name(m_tls->ssl));
  return true;
}

bool CSocketClient::TlsSendAll(const char* data, int length) {
  while (length > 0) {
    ERR_clear_error();
    size_t sent = 0;
    int r = SSL_write_ex(m_tls->ssl, data, static_cast<size_t>(length), &sent);
    if (r == 1) {
      data += sent;
      length -= static_cast<int>(sent);
      continue;
    }
    if (!TlsWaitOrFail(r, "send")) {
      m_bConnected = false;
      return false;
    }
  }
  return true;
}

int CSocketClient::TlsReceiveSome(char* buffer, int size, bool blocking) {
  if (size == 0) return 0;
  for (;;) {
    ERR_clear_error();
    size_t n = 0;
    int r = SSL_read_ex(m_tls->ssl, buffer, static_cast<size_t>(size), &n);
    if (r == 1) {
      // One read gives at most one record (16 KiB); the records already taken off the socket
      // fill the rest of the buffer without another wait.
      size_t total = n;
      while (total < static_cast<size_t>(size) && SSL_has_pending(m_tls->ssl) == 1 &&
             SSL_read_ex(m_tls->ssl, buffer + total, static_cast<size_t>(size) - total, &n) == 1) {
        total += n;
      }
      ERR_clear_error();
      return static_cast<int>(total);
    }
    int error = SSL_get_error(m_tls->ssl, r);
    if (error == SSL_ERROR_ZERO_RETURN) {
      m_bPeerClosed = true;  // the peer's close_notify: a clean end of the stream
      if (!blocking) return 0;
      break;
    }
    if (!blocking && (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)) return 0;
    // A close without close_notify could be a cut connection; it is no clean end.
    if (!TlsWaitOrFail(r, "receive")) break;
  }
  m_bConnected = false;
  return -1;
}
