// The game launch: the start button starts the game client with the day number and the daily
// token; the window becomes the Loading splash and ends when the client signals "StopEvent"
// or after kLaunchWaitMs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "launcher/controller_timer.h"
#include "launcher/launch_settings.h"
#include "launcher/run_context.h"
#include "platform/named.h"

inline constexpr uint32_t kLaunchWaitMs = 24000;

class CGameLaunch {
 public:
  // Reads the launch settings from the configuration store and creates "StopEvent".
  explicit CGameLaunch(const PhaseEnv& env);

  // The start button; restartRequired: this run replaced the updater, which must be started
  // again instead of the game.
  void OnStartGame(bool restartRequired);
  // Starts the game client; returns the command line used.
  std::string LaunchGame(const std::string& exeName);

 private:
  void OnLaunchWaitTick();

  const PhaseEnv& m_env;
  CLaunchSettings m_launchSettings;
  std::unique_ptr<platform::NamedEvent> m_stopEvent;
  CTimer m_launchWaitTimer;
  uint32_t m_launchTick = 0;  // when the game client was started
};
