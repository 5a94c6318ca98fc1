// The HTTP transfer's pure parts: URL splitting, the request bytes, the answer's status,
// header values, dates, Base64, and what redirects do to the transfer.
#include <climits>
#include <ctime>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "download/download_http.h"
#include "tests/download/test_servers.h"

namespace {

// Exposes the range setter a worker gets from Start, without starting a thread.
class TestHttp : public CDownloadHttp {
 public:
  using CDownloadPub::SetRangeQuiet;
};

// The expected outcome of one ParseURL call. port 0 is what the cases expect when the port text is
// not a number.
struct UrlCase {
  const char* url;
  bool ok;
  const char* protocol;
  const char* host;
  int port;
  const char* path;
};

TEST(ParseURLTest, SplitsSchemeHostPortAndPath) {
  // The cases cover the following. A missing scheme means http. ftp defaults to port 21 and https
  // to 443. Scheme and host are lowercased while the path keeps its case. Surrounding spaces are
  // trimmed and backslashes become slashes. A URL without a path, an empty URL, and one with
  // control characters are refused.
  const UrlCase cases[] = {
      {"Example.COM:8080/Dir/File.ZIP", true, "http", "example.com", 8080, "/Dir/File.ZIP"},
      {"ftp://Files.example.com/a/b.zip", true, "ftp", "files.example.com", 21, "/a/b.zip"},
      {"HTTP://h/x?q=1&r=%20", true, "http", "h", 80, "/x?q=1&r=%20"},
      {"  http://h:81\\dir\\f.bin  ", true, "http", "h", 81, "/dir/f.bin"},
      {"http://h:port/f", true, "http", "h", 0, "/f"},
      {"https://h/f", true, "https", "h", 443, "/f"},
      {"HTTPS://H:8443/f", true, "https", "h", 8443, "/f"},
      {"http://user:pw@h/f", true, "http", "user", 0, "/f"},
      {"http://example.com", false, "", "", 0, ""},
      {"", false, "", "", 0, ""},
      {"http://h/a\r\nX-Injected: 1", false, "", "", 0, ""},
      {"http://h/a\nb", false, "", "", 0, ""},
      {"http://h/a\x01", false, "", "", 0, ""},
  };
  for (const UrlCase& c : cases) {
    // The outputs are prefilled with "stale" and 99, so a successful parse must overwrite them.
    // Failed cases skip the checks.
    std::string host = "stale", path = "stale", protocol;
    unsigned short port = 99;
    bool ok = CDownloadPub::ParseURL(c.url, host, path, port, protocol);
    EXPECT_EQ(ok, c.ok) << c.url;
    if (!ok) continue;
    EXPECT_EQ(protocol, c.protocol) << c.url;
    EXPECT_EQ(host, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
    EXPECT_EQ(path, c.path) << c.url;
  }
  std::string host, path, protocol;
  unsigned short port = 0;
  // A null URL returns false.
  EXPECT_FALSE(CDownloadPub::ParseURL(nullptr, host, path, port, protocol));
}

TEST(HttpStatusTest, CodeIsTheNumberAfterTheFirstSpace) {
  // The code is the number after the first run of spaces. A missing number, a non-digit, or a
  // partly numeric "20x" gives 0.
  const std::pair<const char*, int> cases[] = {
      {"HTTP/1.1 200 OK", 200},
      {"HTTP/1.1 200", 200},
      {"HTTP/1.1 206 Partial Content", 206},
      {"HTTP/1.1   302   Found", 302},
      {"HTTP/1.1", 0},
      {"HTTP/1.1 abc", 0},
      {"HTTP/1.1 20x OK", 0},
      {"", 0},
  };
  for (const auto& [line, code] : cases)
    EXPECT_EQ(CDownloadHttp::ParseStatusCode(line), code) << line;
}

TEST(HttpHeaderTest, FirstOccurrenceAnyCaseValueTrimmedInItsOwnCase) {
  // The answer has an uppercase LOCATION, and a second length header after the real one.
  const std::string answer =
      "HTTP/1.1 302 Found\r\nContent-Length: 42 \r\nLOCATION:  /New/Place.ZIP\r\n"
      "X-Content-Length: 7\r\nContent-Type: text/plain\r\n\r\n";
  // The name matches in any case and the value is trimmed. The first occurrence wins, so the
  // result is "42", not "7".
  EXPECT_EQ(CDownloadHttp::GetHeaderValue("content-length:", answer), "42");
  // The value keeps its own case.
  EXPECT_EQ(CDownloadHttp::GetHeaderValue("location:", answer), "/New/Place.ZIP");
  // An absent name gives an empty string.
  EXPECT_EQ(CDownloadHttp::GetHeaderValue("etag:", answer), "");
  // A name whose value has no line end after it gives nothing.
  EXPECT_EQ(CDownloadHttp::GetHeaderValue("etag:", "HTTP/1.1 200\r\nETag: \"x\""), "");
}

TEST(HttpDateTest, ReadsTheStandardFormAsLocalTime) {
  // The expected value comes from mktime on the same fields, so the GMT text is read as local
  // time. tm_isdst = -1 lets mktime decide daylight saving.
  struct tm t = {};
  t.tm_year = 2015 - 1900;
  t.tm_mon = 9;
  t.tm_mday = 21;
  t.tm_hour = 7;
  t.tm_min = 28;
  t.tm_isdst = -1;
  time_t expected = mktime(&t);
  // A full weekday name, doubled spaces, a lowercase month and UTC are all accepted. A missing
  // zone word, a missing comma, or truncated text gives -1.
  const std::pair<const char*, time_t> cases[] = {
      {"Wed, 21 Oct 2015 07:28:00 GMT", expected},
      {"Wednesday,  21 oct 2015 07:28:00 UTC", expected},
      {"Wed, 21 Oct 2015 07:28:00", -1},  // no zone word after the time
      {"Wed 21 Oct 2015 07:28:00 GMT", -1},
      {"Wed,", -1},
      {"", -1},
  };
  for (const auto& [text, value] : cases)
    EXPECT_EQ(CDownloadHttp::ParseHttpDate(text), value) << text;
}

TEST(HttpBase64Test, StandardAlphabetWithPadding) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"user:p\xff?", "dXNlcjpw/z8="},
  };
  // The return value is the encoded length. "foob" is one full 3-byte group plus one byte, so it
  // encodes to 8 characters with "==" padding.
  for (const auto& [text, encoded] : cases) {
    std::string out = "stale";
    EXPECT_EQ(CDownloadHttp::Base64Encode(text, out), static_cast<int>(strlen(encoded)));
    EXPECT_EQ(out, encoded) << text;
  }
  std::string out = "stale";
  // Null input returns 0 and leaves the output empty.
  EXPECT_EQ(CDownloadHttp::Base64Encode(nullptr, out), 0);
  EXPECT_EQ(out, "");
}

TEST(HttpContentRangeTest, FirstByteOfTheRange) {
  // Any case of "bytes" is accepted, and so is an unknown total "*". A "*" range, another unit, or
  // a missing dash gives -1.
  const std::pair<const char*, long long> cases[] = {
      {"bytes 0-99/100", 0},
      {"bytes 2000-2999/5000", 2000},
      {"Bytes  17-20/*", 17},
      {"bytes */100", -1},
      {"items 1-2/3", -1},
      {"bytes 12", -1},
      {"", -1},
  };
  for (const auto& [text, start] : cases) {
    EXPECT_EQ(CDownloadHttp::ParseContentRangeStart(text), start) << text;
  }
}

TEST(HttpContentRangeTest, WholeValueWithTheFileSize) {
  struct Case {
    const char* text;
    bool ok;
    long long first, last, total;
  };
  // total is -1 for "*", and totals beyond 32 bits are kept. The parse is refused on overflow,
  // first > last, last >= total (0-100 of 100), trailing junk, or a missing total.
  const Case cases[] = {
      {"bytes 0-99/100", true, 0, 99, 100},
      {"Bytes 17-20/*", true, 17, 20, -1},
      {"bytes 0-2147483646/2147483647", true, 0, 2147483646, 2147483647},
      {"bytes 5-9/99999999999999", true, 5, 9, 99999999999999},
      {"bytes 5-9/9999999999999999999", false, 0, 0, 0},  // more than a long long holds
      {"bytes 10-9/100", false, 0, 0, 0},
      {"bytes 0-100/100", false, 0, 0, 0},  // the last byte lies outside the file
      {"bytes 0-99/100x", false, 0, 0, 0},
      {"bytes 0-99", false, 0, 0, 0},
      {"bytes */100", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    long long first = 0, last = 0, total = 0;
    // The outputs are compared only when the parse succeeds.
    ASSERT_EQ(CDownloadHttp::ParseContentRange(c.text, &first, &last, &total), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(first, c.first) << c.text;
    EXPECT_EQ(last, c.last) << c.text;
    EXPECT_EQ(total, c.total) << c.text;
  }
}

TEST(HttpContentLengthTest, PlainDecimalOrNothing) {
  // Surrounding spaces are trimmed and overflow clamps to LLONG_MAX. A sign, trailing letters, or
  // an inner space gives -1.
  const std::pair<const char*, long long> cases[] = {
      {"0", 0},
      {" 1234 ", 1234},
      {"2147483647", 2147483647LL},
      {"9223372036854775807", LLONG_MAX},
      {"99999999999999999999999", LLONG_MAX},
      {"", -1},
      {"-5", -1},
      {"12abc", -1},
      {"1 2", -1},
  };
  for (const auto& [text, value] : cases)
    EXPECT_EQ(CDownloadHttp::ParseContentLength(text), value) << text;
}

TEST(HttpRequestTest, RequestBytesInTheirOrder) {
  TestHttp http;
  ASSERT_TRUE(http.SetURL("http://Files.Example.com:8080/a/c/pack%20one.zip"));
  http.SetAccount("ann", "secret");
  // The header runs from start + done to start + length - 1: 1000 + 200 = 1200 and 1000 + 500 - 1
  // = 1499.
  http.SetRangeQuiet(1000, 500, 200);
  // Authorization comes before Host and encodes "ann:secret". The host is lowercased, while
  // Referer keeps the URL's case up to the file's directory.
  EXPECT_EQ(http.BuildRequest(true),
            "GET /a/c/pack%20one.zip HTTP/1.1\r\n"
            "Authorization: Basic YW5uOnNlY3JldA==\r\n"
            "Host: files.example.com:8080\r\n"
            "Accept: */*\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
            "User-Agent: Quorvantel-Skimlode/2.0\r\n"
            "Referer: http://Files.Example.com:8080/a/c\r\n"
            "Connection: close\r\n"
            "Range: bytes=1200-1499\r\n\r\n");

  TestHttp open;
  ASSERT_TRUE(open.SetURL("http://h/f.bin"));
  // An empty user sends no Authorization header, even with a password.
  open.SetAccount("", "ignored");
  // A length of -1 gives the open range "bytes=0-".
  open.SetRangeQuiet(0, -1, 0);
  std::string r = open.BuildRequest(true);
  EXPECT_EQ(r.find("Authorization"), std::string::npos);
  EXPECT_NE(r.find("Host: h\r\n"), std::string::npos);
  EXPECT_NE(r.find("Range: bytes=0-\r\n\r\n"), std::string::npos);

  // The Host header names the port only when it is not the scheme's own.
  const std::pair<const char*, const char*> hosts[] = {
      {"https://h/f", "Host: h\r\n"},
      {"https://h:443/f", "Host: h\r\n"},
      {"https://h:80/f", "Host: h:80\r\n"},
      {"http://h:443/f", "Host: h:443\r\n"},
  };
  for (const auto& [url, host] : hosts) {
    TestHttp t;
    ASSERT_TRUE(t.SetURL(url));
    EXPECT_NE(t.BuildRequest(true).find(host), std::string::npos) << url;
  }

  // A null user clears the password too.
  TestHttp nullUser;
  nullUser.SetAccount(nullptr, "pw");
  EXPECT_EQ(nullUser.GetPassword(), "");
}

struct RedirectCase {
  const char* url;
  const char* location;
  bool ok;
  const char* host;
  int port;
  const char* path;
  const char* notifiedName;  // "" when no DNK_FILE_NAME is expected
  bool refused = false;      // failed for good: no retry can change it
};

TEST(HttpRedirectTest, LocationsChangeTheTransferAsTheirKindSays) {
  // Relative locations resolve against the current directory; "..\\" is read like "../". A
  // location without a path, or one that is empty or holds a newline, fails and leaves the address
  // unchanged.
  const RedirectCase cases[] = {
      {"http://h:81/a/c/f.zip", "/x/new.zip", true, "h", 81, "/x/new.zip", "new.zip"},
      {"http://h/a/c/f.zip", "../b/f.zip", true, "h", 80, "/a/b/f.zip", ""},
      {"http://h/a/c/f.zip", "./g.zip", true, "h", 80, "/a/c/g.zip", ""},
      {"http://h/a/c/f.zip", "..\\..\\z\\g.zip", true, "h", 80, "/z/g.zip", ""},
      {"http://h/a/f.zip", "http://Other:9000/p/q.zip", true, "other", 9000, "/p/q.zip", ""},
      {"http://h/a/f.zip", "http://other", false, "", 0, "", ""},
      {"http://h/a/f.zip", "/ok\nX-Injected: 1", false, "h", 80, "/a/f.zip", ""},
      {"http://h/a/f.zip", "", false, "h", 80, "/a/f.zip", ""},
      // Up to TLS is fine; down from it is refused, and the transfer keeps its address.
      {"http://h/a/f.zip", "https://h/a/f.zip", true, "h", 443, "/a/f.zip", ""},
      {"https://h/a/f.zip", "https://g:8443/b.zip", true, "g", 8443, "/b.zip", ""},
      {"https://h/a/f.zip", "/b/g.zip", true, "h", 443, "/b/g.zip", "g.zip"},
      {"https://h/a/f.zip", "http://h/a/f.zip", false, "h", 443, "/a/f.zip", "", true},
      {"https://h/a/f.zip", "ftp://h/a/f.zip", false, "h", 443, "/a/f.zip", "", true},
  };
  for (const RedirectCase& c : cases) {
    dltest::NotifyRecorder recorder;
    CDownloadHttp http;
    http.SetListener(recorder.Listener());
    ASSERT_TRUE(http.SetURL(c.url));
    // Each case wraps its location in a minimal 302 answer.
    std::string answer = std::string("HTTP/1.1 302 Found\r\nLocation: ") + c.location + "\r\n\r\n";
    bool redirected = false;
    EXPECT_EQ(http.ParseResponse(answer, &redirected), c.ok) << c.location;
    // redirected is set for every 302, even when the location is rejected.
    EXPECT_TRUE(redirected);
    // Only redirects leaving https end as kRefused. A malformed location fails without a refusal,
    // so it may be retried.
    EXPECT_EQ(http.GetEnd() == TransferEnd::kRefused, c.refused) << c.location;
    if (c.refused) {
      EXPECT_NE(http.GetRefusal().find("refused"), std::string::npos);
    }
    // An empty expected host skips the address checks, which is used for the case whose new
    // address could not be parsed.
    if (*c.host != '\0') {
      EXPECT_EQ(http.GetHost(), c.host) << c.location;
      EXPECT_EQ(http.GetPort(), c.port) << c.location;
      EXPECT_EQ(http.GetPath(), c.path) << c.location;
    }
    std::vector<std::string> names = recorder.FileNames();
    // Where a name is expected there is exactly one record, with index -1 and no owner.
    if (*c.notifiedName != '\0') {
      ASSERT_EQ(names.size(), 1u) << c.location;
      EXPECT_EQ(names[0], c.notifiedName);
      ASSERT_EQ(recorder.Records().size(), 1u);
      EXPECT_EQ(recorder.Records()[0].nIndex, -1);
      EXPECT_EQ(recorder.Records()[0].pOwner, nullptr);
    } else {
      EXPECT_TRUE(names.empty()) << c.location;
    }
  }
}

TEST(HttpAnswerTest, SuccessSetsSizeResumeAndTime) {
  CDownloadHttp http;
  ASSERT_TRUE(http.SetURL("http://h/f"));
  // redirected starts true so the test can see ParseResponse clear it for a non-redirect.
  bool redirected = true;
  // The text after the blank line must not be read as a header, so the size is 1234, not 99.
  ASSERT_TRUE(http.ParseResponse(
      "HTTP/1.1 206\r\nContent-Length: 1234\r\nLast-Modified: Wed, 21 Oct 2015 07:28:00 GMT\r\n"
      "ETag: \"abc\"\r\n\r\nbody content-length: 99\r\n",
      &redirected));
  EXPECT_FALSE(redirected);
  EXPECT_EQ(http.GetFileSize(), 1234);
  // A 206 answer marks the file resumable.
  EXPECT_TRUE(http.IsResumable());
  // The reference value uses another form with "Z" as its zone word, which ParseHttpDate also
  // accepts.
  EXPECT_EQ(http.GetLastModified(), CDownloadHttp::ParseHttpDate("x, 21 Oct 2015 07:28:00 Z"));
  EXPECT_EQ(http.GetETag(), "\"abc\"");

  // A 200 to the open range: not resumable; no Last-Modified: the current time.
  time_t before = time(nullptr);
  ASSERT_TRUE(http.ParseResponse("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", &redirected));
  EXPECT_FALSE(http.IsResumable());
  EXPECT_EQ(http.GetFileSize(), 9);
  EXPECT_GE(http.GetLastModified(), before);
  EXPECT_LE(http.GetLastModified(), time(nullptr));

  // Refused answers: a 4xx or 5xx status, a 1xx status, an unparsable status line, and a size
  // beyond 32 bits.
  const char* refused[] = {"HTTP/1.1 404 Not Found\r\n\r\n", "HTTP/1.1 500\r\n\r\n",
                           "HTTP/1.1 101 Switching\r\n\r\n", "garbage\r\n\r\n",
                           // Sizes are 32-bit: a larger file is refused, not wrapped.
                           "HTTP/1.1 206\r\nContent-Length: 3000000000\r\n\r\n"};
  for (const char* answer : refused)
    EXPECT_FALSE(http.ParseResponse(answer, &redirected)) << answer;
}

}  // namespace
