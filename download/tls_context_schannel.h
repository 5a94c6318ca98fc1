// The Schannel side of TlsContext, shared by tls_context_schannel.cpp and socket_tls_schannel.cpp.
// Windows only; private to the socket layer.
#pragma once

#define SECURITY_WIN32
#include <windows.h>

#include <wincrypt.h>

#include "download/tls_context.h"

struct TlsContextState {
  // The operator's CA file, when there is one: its certificates, and a chain engine that
  // trusts them alone (the system's roots are tried with the default engine).
  HCERTSTORE caStore = nullptr;
  HCERTCHAINENGINE caEngine = nullptr;
};
