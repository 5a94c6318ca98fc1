#include "download/framing.h"

namespace {
constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";
}  // namespace

size_t FindHeaderEnd(const std::string& received, size_t previousSize) {
  size_t from = previousSize >= kBlankLine.size() - 1 ? previousSize - (kBlankLine.size() - 1) : 0;
  return received.find(kBlankLine, from);
}

ReplyLineStatus TakeReplyLine(std::string& pending, std::string_view received, size_t maxPending,
                              std::string* line) {
  // Searched from the start: a CR received last time may end a line with this receive's first
  // byte, and lines left from an earlier receive come first.
  pending.append(received);
  size_t end = pending.find(kLineEnd);
  if (end == std::string::npos) {
    // The length the line has at least, whatever comes next (a last CR may begin its end).
    size_t least = pending.size() - (!pending.empty() && pending.back() == '\r' ? 1 : 0);
    return least >= maxPending ? ReplyLineStatus::kTooLong : ReplyLineStatus::kIncomplete;
  }
  if (end >= maxPending) return ReplyLineStatus::kTooLong;
  line->assign(pending, 0, end);
  pending.erase(0, end + kLineEnd.size());
  return ReplyLineStatus::kLine;
}
