/*
 * Watches for SIGINT and SIGTERM on POSIX. The constructor blocks them in the calling thread, so
 * threads made later inherit the mask. A detached thread collects them with sigtimedwait and calls
 * the handler given to SetHandler, or onNoHandler while none is set.
 */
#include "platform/console.h"

#include <pthread.h>
#include <signal.h>

#include <ctime>
#include <mutex>
#include <thread>

namespace platform {

struct InterruptWatcher::State {
  sigset_t set;
  std::mutex mutex;
  std::function<void()> onNoHandler;
  std::function<void()> onInterrupt;
};

InterruptWatcher::InterruptWatcher(std::function<void()> onNoHandler) : m_state(new State) {
  State* state = m_state;
  state->onNoHandler = std::move(onNoHandler);
  sigemptyset(&state->set);
  sigaddset(&state->set, SIGINT);
  sigaddset(&state->set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &state->set, nullptr);  // before any other thread starts
  std::thread([state] {
    for (;;) {
      timespec wait{0, 200 * 1000 * 1000};
      // A time-out after 200 ms, or a failed wait, just waits again.
      if (sigtimedwait(&state->set, nullptr, &wait) <= 0) continue;
      // The handler runs with the mutex held, so a SetHandler call waits until it has returned.
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->onInterrupt) {
        state->onInterrupt();
      } else if (state->onNoHandler) {
        state->onNoHandler();
      }
    }
  }).detach();  // it lives as long as the process
}

void InterruptWatcher::SetHandler(std::function<void()> onInterrupt) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->onInterrupt = std::move(onInterrupt);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void PrepareConsoleOutput() {}

}  // namespace platform
