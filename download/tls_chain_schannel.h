// The check of a TLS server's certificate chain on Windows: the chain built by a chain engine,
// read from its own trust status. Windows only; private to the socket layer (and its tests).
#pragma once

#include <windows.h>

#include <wincrypt.h>

#include <string>

// The chain of cert built by engine (nullptr: the system's roots, with cert->hCertStore as the
// certificates the server sent) is trusted for a TLS server; else *why says why not, in the
// words OpenSSL uses on POSIX.
bool ChainTrusted(HCERTCHAINENGINE engine, PCCERT_CONTEXT cert, std::string* why);

// The ECDSA signature of subject verifies under issuer's public key (subject itself for a
// self-signed certificate). False for any other kind of signature or key, and for anything
// that cannot be decoded.
bool EcdsaSignatureVerifies(PCCERT_CONTEXT subject, PCCERT_CONTEXT issuer);
