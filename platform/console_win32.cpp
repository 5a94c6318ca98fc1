#include "platform/console.h"

#include <windows.h>

#include <shellapi.h>

#include <mutex>

#include "platform/win32_text.h"

namespace platform {

struct InterruptWatcher::State {
  std::mutex mutex;
  std::function<void()> onNoHandler;
  std::function<void()> onInterrupt;
};

namespace {

InterruptWatcher::State* s_state = nullptr;

// The system runs this on a thread of its own for each console event.
BOOL WINAPI OnConsoleEvent(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  InterruptWatcher::State* state = s_state;
  if (state == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(state->mutex);
  if (state->onInterrupt) {
    state->onInterrupt();
  } else if (state->onNoHandler) {
    state->onNoHandler();
  }
  return TRUE;
}

}  // namespace

InterruptWatcher::InterruptWatcher(std::function<void()> onNoHandler) : m_state(new State) {
  m_state->onNoHandler = std::move(onNoHandler);
  s_state = m_state;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void InterruptWatcher::SetHandler(std::function<void()> onInterrupt) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->onInterrupt = std::move(onInterrupt);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(Utf8FromWide(wide[i]));
  LocalFree(wide);
  return args;
}

void PrepareConsoleOutput() {
  // The program writes UTF-8; a console left at the OEM code page would show it garbled.
  SetConsoleOutputCP(CP_UTF8);
}

}  // namespace platform
