// Header and reply-line framing with the input split at every byte position: however the
// bytes are cut between receives, the same header end and the same lines come out.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/framing.h"

namespace {

constexpr size_t kNone = std::string::npos;

struct HeaderCase {
  const char* name;
  std::string bytes;
  size_t end;  // position of the blank line, kNone when there is none
};

// Receives text in the pieces given, the way SendRequest does, and returns where the header
// ends (kNone when it never does).
size_t HeaderEndOver(const std::vector<std::string>& pieces) {
  std::string received;
  for (const std::string& piece : pieces) {
    size_t before = received.size();
    received += piece;
    size_t end = FindHeaderEnd(received, before);
    if (end != kNone) return end;
  }
  return kNone;
}

TEST(FramingTest, HeaderEndIsFoundWhereverTheBytesAreSplit) {
  const HeaderCase cases[] = {
      {"header and body", "HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody", 21},
      {"header alone", "HTTP/1.1 206\r\n\r\n", 12},
      {"the first blank line counts", "HTTP/1.1 200\r\n\r\nx\r\n\r\n", 12},
      {"CR LF CR LF inside the body of nothing", "\r\n\r\n", 0},
      {"a CR too few", "HTTP/1.1 200\r\nA: b\r\n\r", kNone},
      {"LF alone is no blank line", "HTTP/1.1 200\nA: b\n\nbody", kNone},
      {"CR CR LF LF is no blank line", "HTTP/1.1 200\r\r\n\nbody", kNone},
      {"empty", "", kNone},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HeaderEndOver({c.bytes}), c.end);
    for (size_t at = 0; at <= c.bytes.size(); ++at) {
      EXPECT_EQ(HeaderEndOver({c.bytes.substr(0, at), c.bytes.substr(at)}), c.end)
          << "split " << at;
    }
    std::vector<std::string> bytes;
    for (char ch : c.bytes) bytes.emplace_back(1, ch);
    EXPECT_EQ(HeaderEndOver(bytes), c.end) << "byte by byte";
  }
}

struct LineCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;  // every complete line, in order
  std::string rest;                // what stays pending
};

constexpr size_t kMaxPending = 64;

// Feeds the pieces the way ReadReply does: after each receive, takes lines until none is
// complete. A line of kMaxPending bytes or more is reported as "<too long>".
std::vector<std::string> LinesOver(const std::vector<std::string>& pieces, std::string* pending) {
  std::vector<std::string> lines;
  pending->clear();
  for (const std::string& piece : pieces) {
    std::string_view received = piece;
    for (;;) {
      std::string line;
      ReplyLineStatus status = TakeReplyLine(*pending, received, kMaxPending, &line);
      received = {};
      if (status == ReplyLineStatus::kIncomplete) break;
      if (status == ReplyLineStatus::kTooLong) {
        lines.push_back("<too long>");
        return lines;
      }
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(FramingTest, ReplyLinesComeOutTheSameWhereverTheBytesAreSplit) {
  const LineCase cases[] = {
      {"one line", "220 OK\r\n", {"220 OK"}, ""},
      {"a multi-line greeting", "220-Welcome\r\n220 Ready\r\n", {"220-Welcome", "220 Ready"}, ""},
      {"a partial line stays pending",
       "227 Entering (1,2\r\n230 In",
       {"227 Entering (1,2"},
       "230 In"},
      {"an empty line is a line", "\r\n230 In\r\n", {"", "230 In"}, ""},
      {"CR alone and LF alone end nothing", "150 a\rb\nc\r\n", {"150 a\rb\nc"}, ""},
      {"a CR at the end waits for its LF", "226 Done\r", {}, "226 Done\r"},
      {"the longest line",
       std::string(kMaxPending - 1, 'x') + "\r\n",
       {std::string(kMaxPending - 1, 'x')},
       ""},
      {"a byte longer is too long", std::string(kMaxPending, 'x') + "\r\n", {"<too long>"}, ""},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool tooLong = !c.lines.empty() && c.lines.back() == "<too long>";
    for (size_t at = 0; at <= c.bytes.size(); ++at) {
      std::string pending;
      EXPECT_EQ(LinesOver({c.bytes.substr(0, at), c.bytes.substr(at)}, &pending), c.lines)
          << "split " << at;
      if (!tooLong) {
        EXPECT_EQ(pending, c.rest) << "split " << at;
      }
    }
    std::vector<std::string> bytes;
    for (char ch : c.bytes) bytes.emplace_back(1, ch);
    std::string pending;
    EXPECT_EQ(LinesOver(bytes, &pending), c.lines) << "byte by byte";
  }
}

}  // namespace
