// CDownloadHttp: the HTTP/1.1 transfer. GET with a Range header over a fresh connection per
// request, redirects, one retry of a refused request with a fixed cookie, and the file's size,
// resume support and last-modified time from the answer's header. Also the fetch of a small
// text file into memory (memory_fetch.h runs it).
#pragma once

#include <ctime>
#include <string>

#include "download/download_pub.h"

struct MemoryFetch;

// The HTTP and HTTPS transfer of one range (or of a small file into memory).
class CDownloadHttp : public CDownloadPub {
 public:
  static constexpr const char* kFallbackCookie = "Wnvy=BbfxgpHxzktgaDzCwmgfkp";
  static constexpr const char* kDefaultUserAgent = "Quorvantel-Skimlode/2.0";
  // Redirects followed in a row before the request counts as failed: a redirect loop must end.
  static constexpr int kRedirectLimit = 20;
  // Continuation requests of a fetch into memory in a row that add no body bytes before it
  // gives up.
  static constexpr int kIdleContinuationLimit = 10;
  // A fetch into memory holds the whole file: a file it is asked for the body of may have at
  // most this many bytes (an update manifest has a few kilobytes). A larger one, by its
  // announced size, is no answer (-1) and not one byte of its body is read.
  static constexpr int kMaxFetchBytes = 4 << 20;
  // When an answer ends before the file is complete, the rest is asked for in pieces of at most
  // this many bytes.
  static constexpr int kFetchPieceBytes = 1 << 20;
  // A header that does not end within this many bytes is not an answer this engine reads.
  static constexpr size_t kMaxHeaderBytes = 1 << 20;

  CDownloadHttp();
  ~CDownloadHttp() override;

  bool QueryFileInfo() override;
  bool DownloadOnce() override;

  std::string BuildRequest(bool get);
  bool SendRequest(const char* request, std::string& response, void* body, int* bodyCount);
  // Receives the last answer's body after its header, up to its announced length but at most
  // limit bytes, from the same connection.
  bool ReceiveRestOfPiece(std::string& response, size_t bodyStart, size_t limit);
  bool RequestWithRetry(bool get, void* body, int* bodyCount);
  // Takes an answer's header: false for an answer refused; redirected: it was a 3xx.
  bool ParseResponse(std::string response, bool* redirected);

  static int ParseStatusCode(std::string statusLine);
  // name: lower case with its colon ("content-length:").
  static std::string GetHeaderValue(const char* name, std::string response);
  static time_t ParseHttpDate(std::string value);
  static int Base64Encode(const char* text, std::string& out);
  // First byte of a "bytes A-B/T" value; -1 when it has none.
  static long long ParseContentRangeStart(const std::string& value);
  // The three numbers of a "bytes A-B/T" value; T "*" (unknown) gives -1. False for anything
  // else, and for numbers of more than 18 digits.
  static bool ParseContentRange(const std::string& value, long long* first, long long* last,
                                long long* total);
  // A Content-Length value: -1 when absent or not a plain decimal number; a number too large
  // for a long long gives LLONG_MAX.
  static long long ParseContentLength(const std::string& value);

 private:
  // A 3xx answer: the URL its location names (a path on the same server, a path relative to
  // the redirected URL's folder, or a full URL) replaces the current one as a whole.
  bool FollowRedirect(const std::string& header);
  bool FollowRedirectToUrl(const std::string& location);
  // A 2xx answer: the file's size (probe and stand-alone only), date, validators and whether
  // the server resumes.
  bool TakeFileInfo(int code, const std::string& header);
  // Whether the body of the last answer begins at the byte the request asked for: a 206
  // whose Content-Range starts there, or a whole-file answer to a request from byte 0.
  bool AnswerStartsAt(long long offset) const;
  // The size of the whole file by the last answer: a 206's Content-Range total, another 2xx's
  // Content-Length; -1 when the answer does not say.
  long long AnswerFileSize() const;
  // The length of the last answer's body: its Content-Length, or a 206's Content-Range span;
  // -1 when it gives neither (the body ends with the connection).
  long long AnswerBodyLength() const;
  // The probe's answer from byte 0 is the whole file: a 206 that gives both a Content-Length
  // and a Content-Range total must give the same size in both.
  bool ProbeSizesAgree() const;
  long long RequestedOffset() const { return m_range.NextOffset(); }

  // The run of a fetch into memory (memory_fetch.h), on the calling thread, retried by
  // kMemoryRetry: the file's size (0 when the answer had no Content-Length) or -1 when no
  // 2xx answer could be obtained; with wantBody the body lands in text (when the size is
  // positive).
  friend MemoryFetch FetchToMemory(const DownloadRequest& request, bool wantBody,
                                   std::shared_ptr<DownloadListener> listener);
  int FetchIntoMemory(std::string& text, bool wantBody);
  // Its requests: the first, a redirect's, and one per piece of an answer that ended early.
  int FetchPieces(std::string& text, bool wantBody);

  std::string m_strLastResponse;  // header of the last answer
  int m_nLastStatus = 0;
  // What every request says of itself. The referer is the folder of the URL asked for, or of
  // the one a redirect came from; the cookie is sent only in the one retry of a refused
  // request.
  std::string m_strReferer;
  std::string m_strCookie;
  std::string m_strUserAgent = kDefaultUserAgent;
};
