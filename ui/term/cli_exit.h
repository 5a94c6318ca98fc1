// The exit codes of quillon-cli.
#pragma once

inline constexpr int kCliOk = 0;                 // up to date (or launched and waited)
inline constexpr int kCliUsage = 2;              // bad command line
inline constexpr int kCliHaltedWithMessage = 3;  // the run stopped after a message
inline constexpr int kCliHaltedSilently = 4;     // the run stopped without a message
inline constexpr int kCliAnotherUpdater = 5;     // another updater is running
inline constexpr int kCliGameClientRunning = 6;  // an update is needed but the game runs
inline constexpr int kCliHandedOver = 7;         // a new updater was started to finish
inline constexpr int kCliLaunchFailed = 8;       // --launch: the game client could not start
inline constexpr int kCliDamaged = 9;            // --verify: damaged or missing files found
inline constexpr int kCliInterrupted = 130;      // Ctrl-C or SIGTERM

inline constexpr char kCliExitCodeHelp[] =
    "Exit codes: 0 up to date (with --launch: the game client was started and the wait ended),\n"
    "2 usage, 3 stopped after a message, 4 stopped without a message, 5 another updater is\n"
    "running, 6 the game client is running, 7 handed over to the new updater (self-update),\n"
    "8 the game client could not be started, 9 --verify found damaged files, 130 interrupted.";
