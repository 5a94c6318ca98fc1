/*
 * Sends HTTP/1.1 GET requests with a Range header, reads each answer's header, and works out from
 * it the file's size, the byte the body starts at, the body's length, the date and the validators.
 * RequestWithRetry is the shared loop: BuildRequest, then SendRequest on a fresh connection, then
 * ParseResponse, which either follows a 3xx by rewriting m_url or takes file info from a 2xx. A
 * refused answer is tried once more with the fallback cookie. ParseResponse stores the last header
 * and status in m_strLastResponse and m_nLastStatus, and the Answer* helpers read them from there.
 * FetchPieces runs the same steps in a loop that gathers a small file into a string, one piece at
 * a time.
 */
#include "download/download_http.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/text_utils.h"
#include "platform/file_utils.h"
#include "download/framing.h"
#include "platform/ticks.h"
#include "platform/trace.h"

namespace {

// Only the header, so a body can never be taken for a header line.
std::string HeaderPart(const std::string& response) {
  // FindHeaderEnd gives the start of the blank line, so end + 4 keeps its CR LF CR LF. While no
  // blank line has arrived yet, the whole text counts as header.
  size_t end = FindHeaderEnd(response, 0);
  return end == std::string::npos ? response : response.substr(0, end + 4);
}

// The request as a trace line: credentials are replaced.
std::string RequestForTrace(const std::string& request) {
  std::string out = request;
  const std::string name = "Authorization: Basic ";
  size_t at = out.find(name);
  if (at != std::string::npos) {
    size_t end = out.find("\r\n", at);
    // Only the value up to the line's CR LF is masked; the header name stays readable in the
    // trace.
    out.replace(at + name.size(), end - at - name.size(), "****");
  }
  return out;
}

bool IsSuccess(int code) { return code >= 200 && code <= 299; }

}  // namespace

CDownloadHttp::CDownloadHttp() { platform::Trace("HTTP transfer created"); }

CDownloadHttp::~CDownloadHttp() { platform::TraceF("[%d] HTTP transfer destroyed", m_nIndex); }

// Every 3 input bytes give 4 characters, and a short last group is padded with '='. For "ab" (0x61
// 0x62), v = 0x616200 splits into the 6-bit values 24, 22, 8 and 0. The fourth is replaced by
// padding, so the result is "YWI=" and 4 is returned. Empty or null text gives 0 and an empty out.
int CDownloadHttp::Base64Encode(const char* text, std::string& out) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.clear();
  if (text == nullptr || *text == '\0') return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  size_t n = strlen(text);
  for (size_t i = 0; i < n; i += 3) {
    unsigned v = p[i] << 16;
    if (i + 1 < n) v |= p[i + 1] << 8;
    if (i + 2 < n) v |= p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  return static_cast<int>(out.size());
}

std::string CDownloadHttp::BuildRequest(bool get) {
  (void)get;  // every request of the engine is a GET
  // The get argument is ignored: the method is always GET.
  std::string r = "GET " + m_url.strPath + " HTTP/1.1\r\n";
  if (!m_strUser.empty()) {
    std::string credentials;
    Base64Encode((m_strUser + ":" + m_strPassword).c_str(), credentials);
    r += "Authorization: Basic " + credentials + "\r\n";
  }
  r += "Host: " + m_url.strHost;
  // The port is written only when it is not the scheme's default, so https on 443 gives "Host: h"
  // and http on 8080 gives "Host: h:8080".
  if (m_url.nPort != (m_url.strProtocol == "https" ? 443 : 80))
    r += ":" + std::to_string(m_url.nPort);
  r += "\r\n";
  r += "Accept: */*\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n";
  r += "User-Agent: " + m_strUserAgent + "\r\n";
  // The first request fixes the referer to the URL's folder, and later requests of this transfer
  // reuse it until a redirect changes it.
  if (m_strReferer.empty()) m_strReferer = GetURLFolder();
  r += "Referer: " + m_strReferer + "\r\n";
  r += "Connection: close\r\n";
  if (!m_strCookie.empty()) r += "Cookie: " + m_strCookie + "\r\n";
  // The range runs from the next byte needed to the range's last byte. For example, start 1000,
  // length 500 and next offset 1200 give "bytes=1200-1499". A length of 0 or less leaves the end
  // open ("bytes=1200-").
  int length = m_range.Length();
  char range[80];
  std::string end = length > 0
                        ? std::to_string(static_cast<long long>(m_range.Start()) + length - 1)
                        : std::string();
  snprintf(range, sizeof range, "Range: bytes=%lld-%s\r\n", RequestedOffset(), end.c_str());
  r += range;
  r += "\r\n";
  return r;
}

// Every call closes the previous connection and connects again, matching "Connection: close". When
// body and a positive *bodyCount are given, the bytes that arrived with the header are copied
// there, and *bodyCount becomes how many were copied.
bool CDownloadHttp::SendRequest(const char* request, std::string& response, void* body,
                                int* bodyCount) {
  m_socket.CloseConnection();
  if (!Connect()) return false;
  platform::TraceF("[%d] Request:\n%s", m_nIndex, RequestForTrace(request).c_str());
  if (!m_socket.SendAll(request, static_cast<int>(strlen(request)))) return false;
  std::vector<char> block(CSocketClient::kBlockSize);
  const int receiveSize = HeaderReceiveSize();
  for (;;) {
    int n = m_socket.ReceiveSome(block.data(), receiveSize, true);
    if (n <= 0) {
      platform::TraceF("[%d] The connection ended before the answer's header did", m_nIndex);
      return false;
    }
    size_t before = response.size();
    response.append(block.data(), static_cast<size_t>(n));
    // The blank line may be split between two receives: look in everything so far.
    size_t end = FindHeaderEnd(response, before);
    if (end == std::string::npos) {
      // Without this cap, a peer that never sends a blank line would make the response grow
      // without end.
      if (response.size() > kMaxHeaderBytes) {
        platform::TraceF("[%d] Answer header too long", m_nIndex);
        return false;
      }
      continue;
    }
    if (body != nullptr && bodyCount != nullptr && *bodyCount > 0) {
      size_t start = end + 4;
      // Copies at most the caller's capacity. For example, 300 body bytes received with the header
      // and a capacity of 8192 give a count of 300.
      int count = static_cast<int>(std::min<size_t>(response.size() - start, *bodyCount));
      memcpy(body, response.data() + start, static_cast<size_t>(count));
      *bodyCount = count;
    }
    platform::TraceF("[%d] Answer:\n%s", m_nIndex, HeaderPart(response).c_str());
    return true;
  }
}

int CDownloadHttp::ParseStatusCode(std::string statusLine) {
  std::string line = AsciiLower(statusLine);
  size_t space = line.find(' ');
  if (space == std::string::npos) return 0;
  std::string rest = TrimBlanks(line.substr(space + 1));
  rest = rest.substr(0, rest.find(' '));
  if (rest.empty()) return 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return 0;
  }
  return rest.size() > 9 ? 0 : atoi(rest.c_str());
}

// The status line is removed first, so a name cannot match there. The name is searched in a
// lower-cased copy, and the value is then cut from the original text at the same position. The
// first match wins. A value with no CR LF after it gives "".
std::string CDownloadHttp::GetHeaderValue(const char* name, std::string response) {
  CutFirstLine(response);
  std::string lower = AsciiLower(response);
  size_t at = lower.find(name);
  if (at == std::string::npos) return "";
  at += strlen(name);
  size_t end = response.find("\r\n", at);
  if (end == std::string::npos) return "";
  return TrimBlanks(response.substr(at, end - at));
}

// Reads "Day, DD Mon YYYY HH:MM:SS ZONE" by taking the four words after the comma. It turns them
// into "YYYY-MM-DD HH:MM:SS" for ParseDateTimeText. Any missing part gives -1.
time_t CDownloadHttp::ParseHttpDate(std::string value) {
  time_t result = -1;
  size_t comma = value.find(',');
  if (comma == std::string::npos) return -1;
  std::string rest = TrimBlanks(value.substr(comma + 1));
  if (rest.empty()) return -1;
  std::string words[4];
  for (std::string& word : words) {
    size_t space = rest.find(' ');
    if (space == std::string::npos) return -1;
    word = rest.substr(0, space);
    rest = TrimBlanks(rest.substr(space + 1));
    // Text must follow each of the four words, so a date without a zone word after the time is
    // rejected.
    if (rest.empty()) return -1;
  }
  char month[16];
  snprintf(month, sizeof month, "%02d", MonthFromName(words[1].c_str()));
  char text[256];
  snprintf(text, sizeof text, "%s-%s-%s %s", words[2].c_str(), month, words[0].c_str(),
           words[3].c_str());
  ParseDateTimeText(text, &result);
  return result;
}

// "bytes 500-999/2000" gives 500. Digits that are not followed by '-', or more than 18 of them,
// give -1.
long long CDownloadHttp::ParseContentRangeStart(const std::string& value) {
  std::string text = AsciiLower(TrimBlanks(value));
  if (text.compare(0, 6, "bytes ") != 0) return -1;
  text = TrimBlanks(text.substr(6));
  size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  if (n == 0 || n > 18 || n >= text.size() || text[n] != '-') return -1;
  return atoll(text.substr(0, n).c_str());
}

bool CDownloadHttp::ParseContentRange(const std::string& value, long long* first, long long* last,
                                      long long* total) {
  std::string text = AsciiLower(TrimBlanks(value));
  if (text.compare(0, 6, "bytes ") != 0) return false;
  text = TrimBlanks(text.substr(6));
  // Digits from at, up to 18 of them (a long long holds them all); false for none or more.
  size_t at = 0;
  auto number = [&](long long* out) {
    size_t n = 0;
    while (at + n < text.size() && text[at + n] >= '0' && text[at + n] <= '9') ++n;
    if (n == 0 || n > 18) return false;
    *out = atoll(text.substr(at, n).c_str());
    at += n;
    return true;
  };
  if (!number(first) || at >= text.size() || text[at++] != '-') return false;
  if (!number(last) || at >= text.size() || text[at++] != '/') return false;
  if (text.compare(at, std::string::npos, "*") == 0) {
    *total = -1;
    return *first <= *last;
  }
  // Trailing text after the total, such as "/1234x", makes the value invalid.
  return number(total) && at == text.size() && *first <= *last && *last < *total;
}

long long CDownloadHttp::ParseContentLength(const std::string& value) {
  std::string text = TrimBlanks(value);
  if (text.empty()) return -1;
  long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    int digit = c - '0';
    // The check happens before multiplying, so the long long never overflows. Twenty nines give
    // LLONG_MAX instead of wrapping.
    if (n > (LLONG_MAX - digit) / 10) return LLONG_MAX;
    n = n * 10 + digit;
  }
  return n;
}

// A 206 answer reports the whole file only in its Content-Range total. Its Content-Length is just
// the piece.
long long CDownloadHttp::AnswerFileSize() const {
  if (m_nLastStatus == 206) {
    long long first, last, total;
    if (!ParseContentRange(GetHeaderValue("content-range:", m_strLastResponse), &first, &last,
                           &total)) {
      return -1;
    }
    return total;
  }
  return ParseContentLength(GetHeaderValue("content-length:", m_strLastResponse));
}

// A 206 with no Content-Length and "bytes 100-199/1000" gives 199 - 100 + 1 = 100.
long long CDownloadHttp::AnswerBodyLength() const {
  long long length = ParseContentLength(GetHeaderValue("content-length:", m_strLastResponse));
  if (length >= 0 || m_nLastStatus != 206) return length;
  long long first, last, total;
  if (!ParseContentRange(GetHeaderValue("content-range:", m_strLastResponse), &first, &last,
                         &total)) {
    return -1;
  }
  return last - first + 1;
}

// A Content-Length of 500 and a Content-Range total of 1000 give false. A size missing from either
// header is no disagreement.
bool CDownloadHttp::ProbeSizesAgree() const {
  if (m_nLastStatus != 206) return true;
  long long length = ParseContentLength(GetHeaderValue("content-length:", m_strLastResponse));
  long long total = AnswerFileSize();
  if (length < 0 || total < 0 || length == total) return true;
  platform::TraceF("[%d] The answer gives the file's size as %lld (Content-Length) and as %lld "
                   "(Content-Range)", m_nIndex, length, total);
  return false;
}

// A 200 to a request from byte 4096 carries the file from byte 0. Writing it at 4096 would corrupt
// the file, so it counts only for offset 0.
bool CDownloadHttp::AnswerStartsAt(long long offset) const {
  if (m_nLastStatus == 206) {
    long long start = ParseContentRangeStart(GetHeaderValue("content-range:", m_strLastResponse));
    if (start == offset) return true;
    platform::TraceF("[%d] Answer starts at byte %lld, not at the requested %lld", m_nIndex, start,
                     offset);
    return false;
  }
  if (offset == 0) return true;
  platform::TraceF("[%d] Whole-file answer (%d) to a request from byte %lld", m_nIndex,
                   m_nLastStatus, offset);
  return false;
}

bool CDownloadHttp::ParseResponse(std::string response, bool* redirected) {
  *redirected = false;
  std::string header = HeaderPart(response);
  std::string rest = header;
  int code = ParseStatusCode(CutFirstLine(rest));
  // The header and status are stored even for a refused answer, so the Answer* helpers and later
  // checks always see the latest answer.
  m_strLastResponse = header;
  m_nLastStatus = code;
  if (code == 0) {
    platform::TraceF("[%d] No status code in the answer", m_nIndex);
    return false;
  }
  if (code >= 300 && code <= 399) {
    *redirected = true;
    return FollowRedirect(header);
  }
  if (IsSuccess(code)) return TakeFileInfo(code, header);
  // Any other code, such as 1xx, 4xx or 5xx, is a refusal that RequestWithRetry may retry with the
  // cookie.
  return false;
}

bool CDownloadHttp::FollowRedirect(const std::string& header) {
  std::string location = GetHeaderValue("location:", header);
  // The referer becomes the folder of the URL being left, taken before m_url changes.
  m_strReferer = GetURLFolder();
  // A location that holds control bytes could smuggle lines into the next request.
  if (location.empty() || HasControlBytes(location)) {
    platform::TraceF("[%d] Refused redirect location", m_nIndex);
    return false;
  }
  if (location.find("://") != std::string::npos) return FollowRedirectToUrl(location);
  platform::TraceF("[%d] Redirect to the path %s", m_nIndex, location.c_str());
  std::replace(location.begin(), location.end(), '\\', '/');
  RemoteUrl next = m_url;
  if (location[0] == '/') {
    // Same server, same URL text (the referer of later requests): only the path is new.
    next.strPath = location;
    m_url = next;
    std::string name = GetRemoteFileName(nullptr);
    // Index -1 reports to the owner that the file name follows the new path.
    NotifyOwnerAs(-1, DNK_FILE_NAME, reinterpret_cast<intptr_t>(name.c_str()));
    return true;
  }
  // Relative: each "../" climbs one folder above the redirected URL's own.
  int ups = 0;
  // Each "../" anywhere in the location counts as one level, and the text before it is dropped
  // with it.
  for (size_t at = location.find("../"); at != std::string::npos; at = location.find("../")) {
    ++ups;
    location.erase(0, at + 3);
  }
  std::string url = m_url.strText;
  for (int i = 0; i <= ups; ++i) {
    size_t slash = url.rfind('/');
    if (slash == std::string::npos) break;
    url.erase(slash);
  }
  if (location.compare(0, 2, "./") == 0) location.erase(0, 2);
  bool ok = next.Parse(url + "/" + location);
  m_url = next;
  return ok;
}

// A full URL replaces host, port, scheme and path together.
bool CDownloadHttp::FollowRedirectToUrl(const std::string& location) {
  RemoteUrl next;
  if (!next.Parse(location)) {
    platform::TraceF("[%d] Invalid redirect URL", m_nIndex);
    return false;
  }
  // What came over TLS must go on over TLS: a redirect to another scheme would hand the
  // rest of the download to anyone on the way.
  if (m_url.strProtocol == "https" && next.strProtocol != "https") {
    std::string from = "https://" + m_url.strHost;
    if (m_url.nPort != 443) from += ":" + std::to_string(m_url.nPort);
    // Refuse marks the transfer, so RequestWithRetry and FetchPieces give up at once and do not
    // retry with the cookie.
    Refuse(from + m_url.strPath + " redirects to " + location +
           ", leaving https; the redirect is refused");
    return false;
  }
  m_url = next;
  return true;
}

bool CDownloadHttp::TakeFileInfo(int code, const std::string& header) {
  // Index -1 marks the probe or a fetch into memory. A range worker, or a continuation piece at
  // index 1, must not take a piece's Content-Length for the file's size.
  if (m_nIndex == -1) {
    // An absent or unreadable length counts as 0, as a missing one always has.
    long long size = std::max(ParseContentLength(GetHeaderValue("content-length:", header)), 0LL);
    // Sizes and offsets are 32-bit: a larger file cannot be fetched, and must not be
    // taken for one of another size.
    if (size > INT_MAX) {
      platform::TraceF("[%d] A file of %lld bytes is too large", m_nIndex, size);
      return false;
    }
    m_nRemoteSize = static_cast<int>(size);
  }
  m_strLastModifiedText = GetHeaderValue("last-modified:", header);
  m_strETag = GetHeaderValue("etag:", header);
  m_tLastModified =
      m_strLastModifiedText.empty() ? time(nullptr) : ParseHttpDate(m_strLastModifiedText);
  // Only a 206 shows that the server honoured Range, so only a 206 makes the file resumable.
  m_bResumable = code == 206;
  return true;
}

bool CDownloadHttp::RequestWithRetry(bool get, void* body, int* bodyCount) {
  int redirects = 0;
  int passCount = 0;
  for (bool again = true; again;) {
    std::string request = BuildRequest(get);
    std::string response;
    // passCount is reset to the caller's capacity on each pass, so body bytes from a redirect
    // answer are not reported as the file's.
    passCount = bodyCount != nullptr ? *bodyCount : 0;
    if (!SendRequest(request.c_str(), response, body, bodyCount != nullptr ? &passCount : nullptr))
      return false;
    // Saved before ParseResponse because a failed redirect may already have rewritten the referer
    // or URL. The cookie retry must repeat the original request.
    const std::string referer = m_strReferer;
    const RemoteUrl url = m_url;
    if (!ParseResponse(response, &again)) {
      // The cookie retry happens once: a second failure, or a refusal, clears the cookie and ends
      // the call.
      if (!m_strCookie.empty() || Refused()) {
        m_strCookie.clear();
        return false;
      }
      m_strReferer = referer;
      m_url = url;
      m_strCookie = kFallbackCookie;
      again = true;
      continue;
    }
    // Only accepted redirects count toward kRedirectLimit.
    if (again && ++redirects > kRedirectLimit) {
      platform::TraceF("[%d] More than %d redirects in a row", m_nIndex, kRedirectLimit);
      return false;
    }
  }
  if (bodyCount != nullptr) *bodyCount = passCount;
  return true;
}

bool CDownloadHttp::QueryFileInfo() {
  if (!RequestWithRetry(true, nullptr, nullptr)) return false;
  // A partial answer that starts elsewhere, or that gives two sizes, would give a wrong size.
  return AnswerStartsAt(RequestedOffset()) && ProbeSizesAgree();
}

bool CDownloadHttp::DownloadOnce() {
  int length = m_range.Length();
  // A range that is already complete ends the attempt as a success without sending any request.
  if (length >= 1 && m_range.Done() >= length) return EndAttempt(true);
  if (!CDownloadPub::DownloadOnce()) return EndAttempt(false);
  std::vector<char> body(CSocketClient::kBlockSize, '\0');
  int count = CSocketClient::kBlockSize;
  if (!RequestWithRetry(true, body.data(), &count)) return EndAttempt(false);
  // Bytes are only ever written at the offset they belong to, and only when they are of the
  // version of the file the download began with.
  if (!AnswerStartsAt(RequestedOffset())) return EndAttempt(false);
  if (!MatchesExpectedVersion(AnswerFileSize(), &m_strLastModifiedText, &m_strETag))
    return EndAttempt(false);
  // m_nBodyLength is set only while ReceiveToFile runs, so that reading can stop at the body's
  // end. It is then set back to -1 (unknown).
  m_nBodyLength = AnswerBodyLength();
  bool received = ReceiveToFile(m_socket, body.data(), count);
  m_nBodyLength = -1;
  return EndAttempt(received);
}

// The body's first bytes may come in a later packet than the header (a busy server, a slow
// link), and the rest in many more: the whole piece is read from the connection that brings
// it, rather than asked for again and again. False when the peer went silent for the idle
// time-out: asking again would only wait as long again. A connection that ends early is no
// failure: the next piece is asked for.
bool CDownloadHttp::ReceiveRestOfPiece(std::string& response, size_t bodyStart, size_t limit) {
  // An unknown length (-1) or an empty body needs nothing more. With Content-Length 1000, a limit
  // of 600 and 200 body bytes already held, up to 400 more bytes are read.
  long long length = AnswerBodyLength();
  if (length <= 0) return true;
  size_t want = static_cast<size_t>(std::min<long long>(length, static_cast<long long>(limit)));
  std::vector<char> block(CSocketClient::kBlockSize);
  while (response.size() - bodyStart < want) {
    const size_t missing = want - (response.size() - bodyStart);
    // Asking for no more than is missing stops the read from taking bytes past the piece.
    const int ask = static_cast<int>(std::min<size_t>(missing, block.size()));
    int n = m_socket.ReceiveSome(block.data(), ask, true);
    if (n <= 0) return !m_socket.TimedOut();
    response.append(block.data(), static_cast<size_t>(n));
  }
  return true;
}

int CDownloadHttp::FetchIntoMemory(std::string& text, bool wantBody) {
  m_end.Begin();
  // m_end brackets the whole fetch as one attempt. A negative size counts as a failure.
  const int size = FetchPieces(text, wantBody);
  m_end.EndAttempt(size >= 0);
  // A file that did not come whole is no file.
  if (size < 0) text.clear();
  return size;
}

int CDownloadHttp::FetchPieces(std::string& text, bool wantBody) {
  // The size is reset to -1 and the index to -1, so the first 2xx answer's Content-Length sets the
  // size. A first answer that is refused leaves the size at -1, so the loop ends and -1 is
  // returned.
  m_nRemoteSize = -1;
  SetRangeQuiet(0, -1, 0);
  m_nIndex = -1;
  text.clear();
  CRetryRun retries(kMemoryRetry);
  int redirects = 0;
  int idle = 0;
  for (bool again = true; again;) {
    std::string request = BuildRequest(true);
    std::string response;
    if (!SendRequest(request.c_str(), response, nullptr, nullptr)) {
      uint32_t pause = 0;
      // A send failure waits for the pause from retries and tries again. It stops when no retry is
      // left, when the end forbids retrying, or when the stop event is set during the pause.
      if (m_end.EndsWithoutRetry() || !retries.Next(&pause) || m_hStopEvent.Wait(pause)) {
        return -1;
      }
      continue;
    }
    retries.Answered();
    // Read before ParseResponse. The first answer (index -1) may be refused without ending the
    // fetch here.
    bool continuation = m_nIndex == 1;
    bool accepted = ParseResponse(response, &again);
    if (Refused()) return -1;
    if (again) {
      if (++redirects > kRedirectLimit) {
        platform::TraceF("More than %d redirects in a row", kRedirectLimit);
        return -1;
      }
      continue;
    }
    redirects = 0;
    // A continuation that is refused leaves the text incomplete: that is no file.
    if (continuation && !accepted) return -1;
    size_t end = FindHeaderEnd(response, 0);
    // Nothing more to read without wantBody, with an unknown or zero size, or without a complete
    // header. The size is returned as it stands.
    if (!wantBody || m_nRemoteSize <= 0 || end == std::string::npos) break;
    if (m_nRemoteSize > kMaxFetchBytes) {
      platform::TraceF("A file of %d bytes is more than %d: not read", m_nRemoteSize,
                       kMaxFetchBytes);
      m_socket.CloseConnection();  // the server stops sending the rest
      return -1;
    }
    // For a 3,000,000-byte file with 1,000,000 bytes held, at most 2,000,000 more are read from
    // this answer.
    const size_t missing = static_cast<size_t>(m_nRemoteSize) - text.size();
    if (accepted && !ReceiveRestOfPiece(response, end + 4, missing)) return -1;
    size_t before = text.size();
    // Only an answer that starts at the number of bytes held is appended, so a whole-file 200 to a
    // continuation adds nothing and counts as idle. Any excess beyond the size is cut off.
    if (accepted && AnswerStartsAt(static_cast<long long>(text.size()))) {
      text.append(response, end + 4, std::string::npos);
      if (text.size() > static_cast<size_t>(m_nRemoteSize)) text.resize(m_nRemoteSize);
    }
    if (text.size() >= static_cast<size_t>(m_nRemoteSize)) return m_nRemoteSize;
    // The idle counter restarts whenever an answer adds bytes. More than kIdleContinuationLimit
    // idle answers in a row end the fetch with -1.
    idle = text.size() == before ? idle + 1 : 0;
    if (idle > kIdleContinuationLimit) {
      platform::TraceF("%d requests in a row brought no bytes", idle);
      return -1;
    }
    // The answer ended early: ask for the next piece.
    m_nIndex = 1;
    int have = static_cast<int>(text.size());
    const long long pieceEnd = static_cast<long long>(have) + kFetchPieceBytes;
    // The next range runs from byte 0 to have + kFetchPieceBytes, capped at the size, with have
    // bytes marked done. For example, with 1,500,000 bytes held of 3,000,000, the range ends at
    // 2,500,000.
    SetRangeQuiet(0, static_cast<int>(std::min<long long>(pieceEnd, m_nRemoteSize)), have);
    again = true;
  }
  return m_nRemoteSize;
}
