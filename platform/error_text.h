// Texts for system error codes.
#pragma once

#include <string>

namespace platform {

// The system's message for an errno value followed by "\r\n", so that what a caller appends
// (the advice of a message box) starts on a line of its own; empty when the system has no
// message for the code.
std::string SystemErrorText(int code);

}  // namespace platform
