// TlsContext: what every TLS connection of one download (or one fetch) shares: TLS 1.2 and
// 1.3 only (1.3 where the system's TLS library has it), the server's certificate chain
// verified against the system's trust store and, when an operator gives one, a CA file of
// their own. There is deliberately no way to switch verification off.
//
// OpenSSL on POSIX, Schannel on Windows; each defines TlsContextState.
//
// Thread safety: once made, a context is only read; any number of connections on any threads
// may use it at once (OpenSSL 3 locks what it changes inside; Schannel credentials and
// certificate stores are safe to share).
#pragma once

#include <memory>
#include <string>

struct TlsContextState;

class TlsContext {
 public:
  // caFile: a PEM file of CA certificates trusted besides the system's; "" for none. nullptr
  // when the context cannot be made or the CA file cannot be read; *error then says why.
  static std::shared_ptr<TlsContext> Create(const std::string& caFile, std::string* error);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  const TlsContextState& State() const { return *m_state; }
  const std::string& CaFile() const { return m_strCaFile; }

  // The text of the TLS library's oldest queued error on this thread, and the queue cleared;
  // "" when there is none (always, where the library keeps no such queue).
  static std::string TakeErrorText();

 private:
  TlsContext(std::unique_ptr<TlsContextState> state, std::string caFile);
  std::unique_ptr<TlsContextState> m_state;
  std::string m_strCaFile;
};
