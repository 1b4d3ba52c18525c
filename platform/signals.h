// Process signal handlers of the fatal contract.
#pragma once

namespace platform {
using AbortHandler = void (*)(int signal);

// Makes `handler` run when the process aborts (abort(), a failed assertion).
// The handler is expected not to return; an abort raised inside it enters it
// again. Returns false when the handler could not be installed.
[[nodiscard]] bool InstallAbortHandler(AbortHandler handler);
}  // namespace platform
