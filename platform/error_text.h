// Texts for system error codes.
#pragma once

#include <string>

namespace platform {

// The system's message for an errno value followed by a line end, as message texts of the
// original platform end; empty when the system has no message for the code.
std::string SystemErrorText(int code);

}  // namespace platform
