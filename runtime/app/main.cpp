// The program's entry. Start-up grows here as the runtime's subsystems land.
#include <cstdio>

#include "runtime/app/runtime_hooks.h"
#include "runtime/cpu/fatal.h"

int main(int argc, char** argv) {
  (void)argv;
  InstallRuntimeHooks();
  InstallFatalHandlers();
  if (argc > 1) {
    std::fprintf(stderr, "[runtime] Ferrowick takes no command-line arguments.\n");
    return 1;
  }
  std::fprintf(stderr, "[runtime] Ferrowick started; the game is not wired in yet.\n");
  return 0;
}
