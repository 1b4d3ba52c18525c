// The program's entry. Start-up grows here as the runtime's subsystems land.
#include <cstdio>

#include "runtime/app/process_transcript.h"
#include "runtime/app/runtime_hooks.h"
#include "runtime/cpu/fatal.h"

int main(int argc, char** argv) {
  InstallRuntimeHooks();
  // Before guest memory is mapped: its fault handler passes on what it does
  // not resolve to the handler it finds in place.
  InstallFatalSignalReporting();
  InitializeProcessTranscript(argc, argv);
  // After the transcript, so the exit handler's lines still reach it.
  InstallFatalHandlers();
  if (argc > 1) {
    std::fprintf(stderr, "[runtime] Ferrowick takes no command-line arguments.\n");
    ShutdownProcessTranscript();
    return 1;
  }
  std::fprintf(stderr, "[runtime] Ferrowick started; the game is not wired in yet.\n");
  ShutdownProcessTranscript();
  return 0;
}
