// The OpenSSL side of TlsContext, shared by tls_context_openssl.cpp and socket_tls_openssl.cpp.
// Private to the socket layer.
#pragma once

#include <openssl/ssl.h>

#include "download/tls_context.h"

struct TlsContextState {
  SSL_CTX* ctx = nullptr;
};
