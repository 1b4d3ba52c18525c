// The body of the process: prepares the console and the process, starts the
// transcript and the fatal handlers, brings every subsystem up in a fixed
// order, calls the game's entry point on the main thread, and when that call
// returns takes the subsystems down again. The game's own main loop runs
// inside the entry call; there is no host frame loop.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/cpu/hooks.h"
#include "runtime/netplay/netplay_session.h"

// The guest function the start-up calls, and the stack pointer it gets.
constexpr uint32_t kGuestEntryAddress = 0x80016A00;
constexpr uint32_t kGuestEntryStackPointer = 0x81700000;

// 0 after a normal end or when the user declines to set up a game folder; 1
// after a caught fatal exception. Every other way out of the process ends
// elsewhere (the fatal contract, a window close, a guest exit or reset).
int RuntimeMain(int argc, char** argv);

// What every way out stops once the game may run, in this order: the
// pending window placement written, the renderer shut down (its threads in
// its own order, the pipeline-cache rows committed), rich presence ended.
// The normal end and the exception handlers reach it after the guest fibers;
// every ending that leaves through exit() reaches it as the cpu library's
// stop hook (ProcessExit), which runs it once per start.
void StopBeforeProcessExit();

// The console and the process before anything else: closed output streams
// reopened, host crashes reported, the priority raised (a refusal is logged).
void PrepareProcess();

// Switches deterministic timing on when "HALVQ_DETERMINISTIC" is exactly "1".
void EnableDeterministicTimingFromEnvironment();

// Starts the pending LAN session, from the restart hand-over file or else the
// environment, and registers the LAN menu's stall handler in every case.
void StartPendingLanSession();

// The calls the start-up makes of the process's other parts, in one table so
// that a test can watch their order while they still run (each member wraps
// the real call). Null members make the real call. Main thread only; tests
// replace the table with runtime_hooks::ScopedHooks.
struct RuntimeMainCalls {
  void (*initializeTranscript)(int argc, char** argv) = nullptr;
  void (*logLoadedConfig)() = nullptr;
  bool (*ensureGameFolder)() = nullptr;
  void (*discordInitialize)(std::string_view clientId, std::string_view details) = nullptr;
  void (*systemBridgeInitialize)() = nullptr;
  void (*finalizeRegistry)() = nullptr;
  void (*configureWiiRemoteHints)(bool enabled) = nullptr;
  void (*initializeGuestFibers)() = nullptr;
  void (*shutdownGuestFibers)() = nullptr;
  void (*flushWindowPlacement)(bool force) = nullptr;
  void (*discordShutdown)() = nullptr;
  void (*shutdownTranscript)() = nullptr;
  bool (*takePendingSession)(NetplaySession::Config& config, int& file) = nullptr;
  bool (*loadNetplayConfig)(NetplaySession::Config& config) = nullptr;
  bool (*startNetplaySession)(const NetplaySession::Config& config) = nullptr;
  void (*setNetplayStallHandler)(NetplaySession::StallHandler handler) = nullptr;
  void (*latchFrameInput)(uint32_t frame) = nullptr;
};

extern constinit RuntimeMainCalls g_runtimeMainCalls;
