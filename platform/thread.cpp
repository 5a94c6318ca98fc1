#include "platform/thread.h"

#include <system_error>
#include <utility>

namespace platform {

// Shared by the Thread object and the running body, so whichever lets go last frees it.
struct Thread::State {
  Event end{true, false};
  std::thread thread;  // only the owner's thread touches this
};

Thread::Thread(std::shared_ptr<State> state) : m_state(std::move(state)) {}

std::unique_ptr<Thread> Thread::Start(std::function<void()> body) {
  if (!body) return nullptr;
  auto state = std::make_shared<State>();
  if (!state->end.IsValid()) return nullptr;
  try {
    state->thread = std::thread([state, body = std::move(body)]() mutable {
      body();
      // Release what the body captured before announcing the end, so a successful Wait()
      // means nothing of the body is left holding the owner's objects.
      body = nullptr;
      state->end.Set();
    });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return std::unique_ptr<Thread>(new Thread(std::move(state)));
}

Thread::~Thread() {
  std::thread& t = m_state->thread;
  if (!t.joinable()) return;
  // Joining an ended thread takes no time: only the end event's Set() and the release of the
  // state remain. A running thread is left to end on its own; so is the thread that is
  // destroying its own Thread object, which could never join itself.
  if (HasEnded() && t.get_id() != std::this_thread::get_id()) {
    t.join();
  } else {
    t.detach();
  }
}

bool Thread::Wait(uint32_t ms) { return m_state->end.Wait(ms); }

bool Thread::HasEnded() const { return m_state->end.IsSet(); }

Event& Thread::EndEvent() { return m_state->end; }

void Thread::Abandon() {
  if (m_state->thread.joinable()) m_state->thread.detach();
}

}  // namespace platform
