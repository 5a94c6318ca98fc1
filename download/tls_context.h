// TlsContext: what every TLS connection of one download (or one fetch) shares: TLS 1.2 and
// 1.3 only, the server's certificate chain verified against the system's trust store and,
// when an operator gives one, a CA file of their own. There is deliberately no way to switch
// verification off.
//
// Thread safety: once made, a context is only read; any number of connections on any threads
// may use it at once (OpenSSL 3 locks what it changes inside).
#pragma once

#include <memory>
#include <string>

struct ssl_ctx_st;

class TlsContext {
 public:
  // caFile: a PEM file of CA certificates trusted besides the system's; "" for none. nullptr
  // when the context cannot be made or the CA file cannot be read; *error then says why.
  static std::shared_ptr<TlsContext> Create(const std::string& caFile, std::string* error);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  ssl_ctx_st* Get() const { return m_ctx; }
  const std::string& CaFile() const { return m_strCaFile; }

  // The text of OpenSSL's oldest queued error on this thread, and the queue cleared; "" when
  // there is none.
  static std::string TakeErrorText();

 private:
  TlsContext(ssl_ctx_st* ctx, std::string caFile) : m_ctx(ctx), m_strCaFile(std::move(caFile)) {}
  ssl_ctx_st* m_ctx;
  std::string m_strCaFile;
};
