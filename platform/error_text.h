// Texts for system error codes.
#pragma once

#include <string>

namespace platform {

// The system's message for an errno value followed by "\r\n", so that what a caller appends
// (the advice of a message box) starts on a line of its own; empty when the system has no
// message for the code.
std::string SystemErrorText(int code);

// The same for a message the player reads, as GBK: on Windows the system's own message in the
// system's language (the C runtime's texts are English), elsewhere the C library's text in the
// locale's language. Empty when there is none.
std::string SystemErrorTextGbk(int code);

}  // namespace platform
