// Starting processes from a Windows-style command line, and the list of running processes.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

// Splits a command line the way Windows programs receive argv. The first token, the program,
// runs to the next quote when it starts with one and otherwise to the next blank, with no
// backslash or quote processing (a line that starts with a blank has an empty program). After
// it: blanks and tabs separate arguments outside double quotes; 2n backslashes before a quote
// give n backslashes and the quote toggles quoting; 2n+1 give n backslashes and a literal
// quote; other backslashes are literal; "" inside quotes gives a literal quote and ends the
// quoted part. Blanks at the end start no argument.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// The absolute path of the executable regular file a command line's program names, empty when
// there is none. The program is a program path (fs.h). One with a folder in it is taken
// relative to workingDir (empty: the current directory); one without is looked for in the
// folder of the running executable, then in workingDir, then along PATH.
std::string FindProgram(const std::string& program, const std::string& workingDir);

// Starts the command line's program with its arguments in workingDir (empty: the current
// directory; a native path), in a session of its own, with argv[0] the program as written, with the
// parent's environment and no inherited descriptors besides standard input, output and error. The
// child is reaped in the background. False with *error (an errno value) when it could not be
// started, including when the program is missing or not executable. On Windows the program receives
// the command line itself (CreateProcessW), which it splits by the same rules.
bool StartProcess(const std::string& commandLine, const std::string& workingDir, ProcessId* pid,
                  int* error);

ProcessId CurrentProcessId();
// Whether a process with this id runs (also one of another user).
bool ProcessRuns(ProcessId pid);

struct ProcessEntry {
  ProcessId pid = 0;
  std::string exeName;      // base name of the executable, empty when it cannot be read
  std::string processName;  // the kernel's process name: a script's own name when run by #!
};

std::vector<ProcessEntry> ListProcesses();

}  // namespace platform
