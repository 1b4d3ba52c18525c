// The last stop of a host crash: one process-wide handler for the signals a
// faulting instruction raises (SIGSEGV, SIGBUS, SIGILL, SIGFPE), run on the
// faulting thread on an alternate signal stack.
//
// Install it before the guest-memory fault handler (platform/fault.h): that
// one records the action it finds and passes on every fault it does not
// resolve, and every SIGBUS, so this handler sees exactly the faults nobody
// fixed. Installed after it, it would take those faults away; the call is
// refused then.
//
// The handler is meant to report and end the process. Unlike a fault handler
// it need not be async-signal-safe, at its own risk: it may write files and
// show a message box, which can deadlock on a lock the faulting thread held.
// A fault while it runs enters it again (the four signals are unblocked
// first), so it can notice the re-entry and end the process at once.
#pragma once

#include <cstdint>

#include "platform/status.h"

namespace platform {

struct FatalSignal {
  int number = 0;
  const char* name = "";           // "SIGSEGV", "SIGBUS", "SIGILL" or "SIGFPE"
  bool sent = false;               // raised by kill() or raise(), not by an instruction
  bool hasAccess = false;          // a memory access failed (SIGSEGV, SIGBUS)
  uintptr_t accessAddress = 0;     // the address the access or the instruction named
  bool isWrite = false;            // the failed access was a write
  bool hasRegisters = false;
  uintptr_t instructionPointer = 0;
  uintptr_t stackPointer = 0;
};

using FatalSignalHandler = void (*)(const FatalSignal& signal);

// Installs the handler for the whole process and gives the calling thread an
// alternate signal stack. A second call with the same handler does nothing;
// with another one, or after the guest-memory fault handler, it fails.
Status InstallFatalSignalHandler(FatalSignalHandler handler);

}  // namespace platform
