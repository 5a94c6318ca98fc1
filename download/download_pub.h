// CDownloadPub: one transfer, the base of the protocol transfers: one connection to one server
// fetching one byte range of one remote file into one local file, on a thread of its own, with
// retries. It keeps the connection, the thread and the receive-and-write loop; CDownloadHttp
// and CDownloadFtp supply the protocol steps through the virtual operations. Its range is a
// CTransferRange (transfer_range.h), its receive statistics a CTransferRate
// (transfer_rate.h), how its run ended a CTransferEnd (transfer_end.h), its retries a
// RetryRule (retry_rule.h).
//
// Ownership: a transfer that runs a thread must be owned by a std::shared_ptr. Its thread
// holds a reference of its own, so a thread that outlives Stop()'s bounded wait keeps the
// transfer (socket, file, stop event) alive until it ends. What lies outside the transfer (the
// owning downloader) is reached only through OwnerLink, which the owner cuts before it goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "download/download_notify.h"
#include "download/download_request.h"
#include "download/owner_link.h"
#include "download/range_book.h"
#include "download/rate_limit.h"
#include "download/retry_rule.h"
#include "download/socket_client.h"
#include "download/tls_context.h"
#include "download/transfer_end.h"
#include "download/transfer_range.h"
#include "download/transfer_rate.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/types.h"

class CDownloadMTR;

// The version of the remote file one download fetches, as its probe found it. Every later
// answer of the download must name the same one; what the probe did not learn (a size of 0 or
// less, an empty text) is not compared.
struct RemoteVersion {
  int nSize = -1;
  std::string strLastModified;  // as the server wrote it
  std::string strETag;
};

// One transfer of one range over one connection (the base of CDownloadHttp and CDownloadFtp).
class CDownloadPub : public std::enable_shared_from_this<CDownloadPub> {
 public:
  static constexpr uint32_t kStopWaitMs = 30000;
  // Received data is collected in memory and written in few large blocks, since all workers
  // of a download write into one shared file.
  static constexpr int kMemoryBufferSize = 409600;
  static constexpr int kFlushSize = 327680;

  CDownloadPub();
  virtual ~CDownloadPub();
  CDownloadPub(const CDownloadPub&) = delete;
  CDownloadPub& operator=(const CDownloadPub&) = delete;

  virtual bool Connect();
  // Begins fetching a range on a new thread; length 0 is done at once without a thread.
  virtual bool Start(int start, int length, int done);
  // Asks the server for size, resume support and last-modified time.
  virtual bool QueryFileInfo();
  // One attempt at the rest of the range.
  virtual bool DownloadOnce();
  virtual bool ReceiveToFile(CSocketClient& socket, const void* data, int length);

  // Takes the URL, the account, the idle time-out and the CA file of a download: how the
  // downloader sets up its probe and every worker. Before Start or Probe.
  void Configure(const DownloadRequest& request);
  // The same settings one by one, for a stand-alone transfer. SetAccount: null or "" for none,
  // a null user drops the password too. SetURL: false when the URL does not split.
  void SetAccount(const char* user, const char* password);
  bool SetURL(const char* url);
  bool SetLocalFile(const char* path);
  void SetIndex(int index) {
    m_nIndex = index;
    m_end.SetIndex(index);
  }
  // The range this transfer fetches is slot of book, a download's book shared by its workers;
  // without one a transfer keeps a book of its own. Before Start.
  void UseRangeBook(std::shared_ptr<CRangeBook> book, int slot) {
    m_range.Use(std::move(book), slot);
  }
  // The download's rate limit, shared by its workers; nullptr (a probe, a stand-alone fetch):
  // never limited. Before Start.
  void UseRateLimit(std::shared_ptr<CRateLimit> limit) { m_limit = std::move(limit); }
  // A receive (or connect, send, name lookup) that sees nothing for ms fails its attempt; the
  // retries go on as for any other failure. 0: the default (idle_timeout.h). Set before Start
  // or Probe; every connection of the transfer takes it when it is opened.
  void SetIdleTimeout(uint32_t ms) { m_nIdleTimeoutMs.store(IdleTimeoutOrDefault(ms)); }
  uint32_t GetIdleTimeout() const { return m_nIdleTimeoutMs.load(); }
  // The version every answer of this transfer must name; set before Start. A transfer without
  // one (the probe, a stand-alone fetch) takes whatever comes.
  void SetExpectedVersion(const RemoteVersion& version);
  // The expected version's size; -1 when there is none.
  int GetExpectedSize() const { return m_bHasExpectedVersion ? m_expectedVersion.nSize : -1; }
  // A PEM file of CA certificates trusted for https besides the system's ("" for none). Set
  // before Start or Probe.
  void SetCaFile(const std::string& path);
  const std::string& GetCaFile() const { return m_strCaFile; }
  // The TLS settings the transfer's https connections use; without one, the first https
  // connection makes it from the CA file. A download's workers share the probe's.
  void SetTlsContext(std::shared_ptr<const TlsContext> context) { m_tls = std::move(context); }
  std::shared_ptr<const TlsContext> GetTlsContext() const { return m_tls; }
  // How the transfer's current run ended (see transfer_end.h). kRefused: GetRefusal says why;
  // kDiskFull: the bytes would only be fetched again to meet the same full disk;
  // kSourceChanged: no retry can bring the old version back. Each of these ends the thread
  // without retrying.
  TransferEnd GetEnd() const { return m_end.Get(); }
  std::string GetRefusal() const { return m_end.GetRefusal(); }
  // link: the owner's link, cut when the owner goes; listener: where the owner's download
  // reports. Set before Start or Probe.
  void SetOwner(CDownloadMTR* owner, std::shared_ptr<OwnerLink> link,
                std::shared_ptr<DownloadListener> listener);
  // A stand-alone transfer's listener (its DNK_FILE_NAME); without one nothing is reported.
  void SetListener(std::shared_ptr<DownloadListener> listener) { m_listener = std::move(listener); }

  // One QueryFileInfo attempt on the calling thread; closes the connection afterwards.
  bool Probe();
  // Cancels the connection's blocking call, sets the stop event and waits up to kStopWaitMs
  // for the thread. A stopped transfer cannot be started again. False when the thread is
  // still running after the wait (it is then left to end on its own).
  bool Stop();
  // The first half of Stop, without the wait; safe from any thread.
  void RequestStop();
  // Forget the ended thread and the range, before a new range is given.
  void Reset();
  bool EndAttempt(bool result);
  // After it returns the transfer never calls its owner again (notifications included).
  void CutOwnerLink() { m_ownLink.Cut(); }

  // The range's length in the book, followed by its notification.
  void SetRangeLength(int n);
  // Sends DNK_RANGE_LENGTH with the current range length.
  void NotifyRangeLength();
  // A range already complete, without a thread: a worker whose new range could not be started
  // goes back to the one it had finished (success; the range notifications are sent).
  void SetFinishedRange(int start, int length);

  // What the attempts tell about the server: a new connection's setup time and the current
  // receive rate.
  const CTransferRate& Rate() const { return m_rate; }
  // The range as the book holds it.
  const CTransferRange& Range() const { return m_range; }
  int GetFileSize() const { return m_nRemoteSize; }
  bool IsResumable() const { return m_bResumable; }
  time_t GetLastModified() const { return m_tLastModified; }
  // What the server said about the file's identity, as sent ("" when it said nothing).
  const std::string& GetLastModifiedText() const { return m_strLastModifiedText; }
  const std::string& GetETag() const { return m_strETag; }
  const RemoteUrl& GetRemoteUrl() const { return m_url; }
  const std::string& GetHost() const { return m_url.strHost; }
  const std::string& GetUser() const { return m_strUser; }
  const std::string& GetPassword() const { return m_strPassword; }
  const std::string& GetURL() const { return m_url.strText; }
  const std::string& GetPath() const { return m_url.strPath; }
  unsigned short GetPort() const { return m_url.nPort; }
  const std::string& GetProtocol() const { return m_url.strProtocol; }
  int GetIndex() const { return m_nIndex; }
  // The last attempt fetched the whole range (or the probe succeeded).
  bool GetResult() const { return m_end.Succeeded(); }
  bool IsRunning() const;
  // The end event of the current thread (set once it has ended); nullptr when there is none.
  platform::Event* GetThreadEndEvent() const;
  bool HasThread() const;
  void ReleaseThread();

  std::string GetURLFolder() const;
  std::string GetRemoteFileName(std::string* extension) const;

  // RemoteUrl::Parse into loose parts; false for null too.
  static bool ParseURL(const char* url, std::string& host, std::string& path, unsigned short& port,
                       std::string& protocol);

 protected:
  // Notifications and callbacks go through the owner link.
  void NotifyOwner(int kind, intptr_t value) { NotifyOwnerAs(m_nIndex, kind, value); }
  void NotifyOwnerAs(int index, int kind, intptr_t value);
  bool OpenLocalFile();
  void CloseLocalFile();
  // Writes count bytes at the file's position and counts them as done; fromBuffer: they were
  // counted as buffered until now. Returns the new done count or -1.
  int WriteBlock(const void* data, int count, bool fromBuffer);
  bool IsStopSet() const { return m_hStopEvent.IsSet(); }
  // Sets the range without notifications (a stand-alone transfer has no one to tell).
  void SetRangeQuiet(int start, int length, int done);
  // How much an answer's header may be read with at a time: everything that can come
  // (kBlockSize) without a limit; under one a little more than a header, so that the body's
  // first bytes are not taken past the limit along with it.
  int HeaderReceiveSize() const {
    return m_limit && m_limit->GetRate() > 0 ? kLimitedHeaderReceive : CSocketClient::kBlockSize;
  }
  static constexpr int kLimitedHeaderReceive = 512;
  // Gives a connection of this transfer the stop event, index and idle time-out.
  void PrepareSocket(CSocketClient& socket);
  // Whether an answer that gives the file's size (-1: it gave none) and the given validators
  // (nullptr: this protocol's answers do not carry it) names the expected version; when it
  // does not, the transfer is marked as having seen the source change.
  bool MatchesExpectedVersion(long long size, const std::string* lastModified,
                              const std::string* etag);
  // The run ends, without retrying, as refused for reason (see GetEnd).
  void Refuse(const std::string& reason) { m_end.Refuse(reason); }
  bool Refused() const { return m_end.Get() == TransferEnd::kRefused; }
  int m_nIndex = -1;
  CDownloadMTR* m_pOwner = nullptr;
  platform::FileHandle m_file = platform::kNoFile;
  platform::Event m_hStopEvent{true, false};
  CSocketClient m_socket;
  // The URL being fetched; a redirect replaces it as a whole.
  RemoteUrl m_url;
  std::string m_strLocalFile;
  bool m_bResumable = false;
  int m_nRemoteSize = -1;
  time_t m_tLastModified = -1;
  std::string m_strLastModifiedText;
  std::string m_strETag;
  std::string m_strUser;
  std::string m_strPassword;
  // The range: this transfer's slot in a book that the downloader shares among its workers.
  CTransferRange m_range;
  CTransferEnd m_end;
  // Bytes the current answer announced for its body (from where the range's written bytes
  // stood when it came); -1: it ends with the connection. Set by the protocol before
  // ReceiveToFile.
  long long m_nBodyLength = -1;
  bool m_bHasExpectedVersion = false;
  RemoteVersion m_expectedVersion;
  std::string m_strCaFile;
  std::shared_ptr<const TlsContext> m_tls;

 private:
  // The transfer's own connection over TLS, when the protocol is https.
  bool StartTlsIfWanted();

  void ThreadMain();
  // Stop() or RequestStop() was called (read under m_threadLock: any thread may stop).
  bool StopRequested() const;
  bool EnterOwner();
  void LeaveOwner();

  // ReceiveToFile's steps. The end of what this answer may bring, counted like done.
  int AnswerEnd(int written, bool* bodyEndsFirst) const;
  // The bytes that came with the header, as far as they belong to the range.
  bool WriteHeadBytes(const void* data, int length, int answerEnd, int* written);
  // Receives into memory and writes it out in large blocks until the range (or the answer)
  // ends, the peer stops or a stop is asked for. False when a write failed.
  bool ReceiveLoop(CSocketClient& socket, int answerEnd, int* written, bool* stalled);
  // Whether an answer of no given length really ended where the loop stopped.
  bool OpenEndedAnswerEnded(CSocketClient& socket, int written, bool bodyEndsFirst);

  std::shared_ptr<CRateLimit> m_limit;

  mutable std::mutex m_threadLock;  // m_hThread and m_bStopped
  std::unique_ptr<platform::Thread> m_hThread;
  bool m_bStopped = false;

  std::atomic<uint32_t> m_nIdleTimeoutMs{kDefaultIdleTimeoutMs};
  int m_nAttemptLimit = kDefaultAttemptLimit;  // the request's; set before the thread starts

  CTransferRate m_rate;

  OwnerLink m_ownLink;
  std::shared_ptr<OwnerLink> m_ownerLink;
  std::shared_ptr<DownloadListener> m_listener;
};
