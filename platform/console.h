// The terminal side of a command-line program: interrupt requests, its arguments as UTF-8,
// and output the console shows as UTF-8.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

// Takes interrupt requests (Ctrl-C and SIGTERM on POSIX; Ctrl-C, Ctrl-Break and closing the
// console on Windows) for the rest of the process's life and hands them to a thread of their
// own. Make it before any other thread starts (on POSIX the signals are blocked in every
// thread made later). At most one per process.
class InterruptWatcher {
 public:
  // onNoHandler: what an interrupt does while no handler is set (end the process, say).
  explicit InterruptWatcher(std::function<void()> onNoHandler);
  // Interrupts keep being taken: what the watching thread uses stays for the process's life.
  ~InterruptWatcher() = default;
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;
  // What an interrupt does from now on; nullptr: onNoHandler again.
  void SetHandler(std::function<void()> onInterrupt);

  struct State;

 private:
  State* m_state;
};

// The program's arguments as UTF-8. On POSIX they are argv as given; on Windows they are read
// from the wide command line, whatever the ANSI code page is.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Makes the console show UTF-8 output as such (Windows); nothing to do on POSIX.
void PrepareConsoleOutput();

}  // namespace platform
