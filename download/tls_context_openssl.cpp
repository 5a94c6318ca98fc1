#include "download/tls_context_openssl.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

TlsContext::TlsContext(std::unique_ptr<TlsContextState> state, std::string caFile)
    : m_state(std::move(state)), m_strCaFile(std::move(caFile)) {}

std::shared_ptr<TlsContext> TlsContext::Create(const std::string& caFile, std::string* error) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  auto fail = [&](const std::string& what) {
    std::string reason = TakeErrorText();
    if (error != nullptr) *error = reason.empty() ? what : what + ": " + reason;
    if (ctx != nullptr) SSL_CTX_free(ctx);
    return nullptr;
  };
  if (ctx == nullptr) return fail("no TLS context");
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
    return fail("cannot limit the TLS versions");
  }
  // Renegotiation only adds ways for a peer to stall or confuse a transfer.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // A system without a trust store still works with an operator's CA file, so this is not
  // fatal by itself; a handshake without any trusted CA fails verification with its reason.
  SSL_CTX_set_default_verify_paths(ctx);
  ERR_clear_error();
  if (!caFile.empty() && SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1)
    return fail("cannot read the CA file " + caFile);
  // Few large reads: the socket's whole backlog of records is taken in one system call.
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, 64 * 1024);
  auto state = std::make_unique<TlsContextState>();
  state->ctx = ctx;
  return std::shared_ptr<TlsContext>(new TlsContext(std::move(state), caFile));
}

TlsContext::~TlsContext() { SSL_CTX_free(m_state->ctx); }

std::string TlsContext::TakeErrorText() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}
