// CQuillonApp: the process's start-up. Only one updater runs at a time; a process started as
// (or with) "KestaOL.exe" finishes a self-update; otherwise the window runs.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/named.h"

inline constexpr char kInstanceName[] = "ZizaDodeva";
// The argument a new updater that could not take the old one's place starts the old one with:
// the old one keeps the new one for its next start instead of removing it.
inline constexpr char kHandOverPendingArgument[] = "hand-over-pending";

enum class AppResult {
  WindowClosed,     // the window ran and closed
  AnotherInstance,  // another updater held the name after every attempt
  SelfReplaced,     // "KestaOL.exe" was copied over "Kesta.exe", which was started (or, when
                    // the copy failed, the old "Kesta.exe" was started and told so); or a
                    // "KestaOL.exe" left waiting by such a failure was started to try again
};

class CQuillonApp {
 public:
  struct Host {
    // A message box before any window exists (GBK text, the application's name as caption).
    std::function<void(const std::string& text)> showMessage;
    // Constructs the window with its controller and runs it until it closes.
    std::function<void()> runWindow;
  };

  // The start-up sequence. commandLine is the process's whole command line.
  AppResult InitInstance(const std::string& commandLine, const Host& host);
  // True when another updater holds the name after 8 attempts, 1000 ms apart.
  bool IsAnotherInstanceRunning();
  // A message through host when the folder of the named objects cannot be used.
  void ReportUnusableRuntimeDir(const Host& host);
  // Lets another updater start: called once the window has closed and nothing of the run is
  // left to finish (an installation included), before the slow teardown of the window and the
  // process, which a player starting the updater again must not wait for.
  void ReleaseInstance();

  // Attempts and pause of the single-instance test; tests shorten the pause.
  int m_instanceAttempts = 8;
  unsigned m_instancePauseMs = 1000;

 private:
  // With a "KestaOL.exe" in the folder at start: true when this process goes on (the
  // hand-over was done and the copy removed, or the new updater waits for a later start);
  // false when the waiting new updater was started to take this one's place.
  bool FinishPendingHandOver(const std::string& commandLine);

  std::unique_ptr<platform::NamedInstance> m_hInstanceMutex;  // held until ReleaseInstance
};

// The command line of this process as one text: the arguments joined by blanks.
std::string ProcessCommandLine(int argc, char** argv);
