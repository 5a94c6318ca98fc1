// Framing of what servers send: where an HTTP header ends and where FTP reply lines end. Pure
// functions over bytes, so that every way the bytes can be split between receives can be
// tested; the socket code only feeds them what it received.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Position of the blank line (CR LF CR LF) that ends an HTTP header in received, npos while
// there is none. previousSize: how many leading bytes of received an earlier call already
// searched in vain; the search starts 3 bytes before them, so a blank line split between two
// receives is found, and each byte is looked at a bounded number of times.
size_t FindHeaderEnd(const std::string& received, size_t previousSize);

enum class ReplyLineStatus {
  kLine,        // a complete line was taken out of pending
  kIncomplete,  // no CR LF yet: pending keeps the partial line for the next bytes
  kTooLong,     // a line of maxPending bytes or more: no reply line this client can use
};

// Appends received to pending, then takes the first CR LF-terminated line out of pending
// (into line, without its CR LF). Later lines stay in pending for the next call, which may
// pass no new bytes. A CR at the end of one receive and its LF at the start of the next still
// end the line.
ReplyLineStatus TakeReplyLine(std::string& pending, std::string_view received, size_t maxPending,
                              std::string* line);
