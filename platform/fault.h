// Turning hardware memory faults (SIGSEGV/SIGBUS on Unix) into calls of one
// process-wide handler. Only accesses refused by page protection reach it; a
// failure to provide the memory behind an accessible page (SIGBUS) never does.
// The handler runs on the faulting thread, on an alternate signal stack, at any
// point of that thread's execution: it must not allocate nor take a lock the
// thread may hold, and may call only functions marked async-signal-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/status.h"

namespace platform {

// Returns true when the faulting instruction may run again (the handler fixed
// the cause); false passes the fault on to whatever handler was installed
// before (or the system default, which ends the process).
using FaultHandler = bool (*)(uintptr_t faultAddress, bool isWrite);

// Installs the handler for the whole process; once only (a second call with
// the same handler succeeds and does nothing, with another one fails). Also
// gives the calling thread an alternate signal stack.
Status InstallFaultHandler(FaultHandler handler);
// Whether InstallFaultHandler has succeeded in this process.
bool FaultHandlerInstalled();
// Gives the calling thread an alternate signal stack (kept when it has one).
Status EnsureAlternateSignalStack();

// Writes bytes to standard error unbuffered. Async-signal-safe.
void WriteStandardErrorRaw(const char* text, size_t length);

}  // namespace platform
