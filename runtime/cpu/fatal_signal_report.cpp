// Host crashes (a fault nothing resolved, an illegal instruction, an integer
// division by zero) as crash kind "seh". This runs inside a signal handler on
// the faulting thread, so it is best effort: it writes files and may show a
// box, which can hang on a lock the thread held when it faulted. A fault
// inside the report ends the process at once.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/cpu_state_dump.h"
#include "runtime/cpu/fatal.h"
#include "runtime/cpu/guest_flat.h"

namespace {
std::atomic<bool> s_inCrashHandler{false};

// Guest stores into the GX write-gather page must go through the FIFO
// replacements; a literal store there faults in the window.
bool IsGatherPipePage(uintptr_t hostAddress) {
  const uint64_t base = GuestFlat::kWindowBase;
  if (hostAddress < base || hostAddress - base >= GuestFlat::kGuestSpaceSize) return false;
  return (hostAddress - base) / 4096 == 0xCC008;
}

std::string Hex(uintptr_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIXPTR, value);
  return text;
}
}  // namespace

void ReportFatalSignalAndExit(const platform::FatalSignal& signal) {
  if (s_inCrashHandler.exchange(true)) std::_Exit(1);
  const std::string label = RuntimeEntryName();
  const uintptr_t faultAddress = signal.hasRegisters ? signal.instructionPointer : signal.accessAddress;

  std::fprintf(stderr, "[runtime] Fatal signal %d (%s)%s%s\n", signal.number, signal.name,
               label.empty() ? "" : " while executing ", label.c_str());
  std::fprintf(stderr, "[runtime] Fault address: 0x%s\n", Hex(faultAddress).c_str());
  if (signal.hasAccess) {
    std::fprintf(stderr, "[runtime] Access type: %s at 0x%s\n", signal.isWrite ? "write" : "read",
                 Hex(signal.accessAddress).c_str());
    if (IsGatherPipePage(signal.accessAddress)) {
      std::fputs(
          "[runtime] HINT: guest attempted a direct GX gather pipe write (0xCC00_8xxx).\n"
          "[runtime]       These must go through GX_HLE_FIFO_Write*; check the translated function for\n"
          "[runtime]       literal stores to -0x8000(r4) after lis r4,0xCC01 and route them via HLE.\n",
          stderr);
    }
  }
  std::fprintf(stderr, "[runtime] RIP=0x%s RSP=0x%s\n", Hex(signal.instructionPointer).c_str(),
               Hex(signal.stackPointer).c_str());
  std::fputs("[runtime] ===== DUMPING CPU STATE =====\n", stderr);
  std::fflush(stderr);
  SystemBridge::DumpCpuState(g_currentCpuContext);
  std::fputs("[runtime] Build with debug information or capture a core dump for full stack details.\n", stderr);
  std::fflush(stderr);

  std::string details;
  try {
    details = "A native exception (signal " + std::to_string(signal.number) + ", " + signal.name + ") occurred";
    if (!label.empty()) details += " while executing " + label;
    if (signal.hasAccess) {
      details += std::string(".\n\nThe game attempted a ") + (signal.isWrite ? "write" : "read") +
                 " at host address 0x" + Hex(signal.accessAddress);
    }
    details += ".\n\nThe process transcript and crash log contain the full CPU and stack diagnostics.";
  } catch (...) {
  }
  ShowRuntimeFatalPopup("a native crash occurred", details);
  DumpHostStackTraceForRuntimeHelper();
  // Written even after an earlier fatal report: this crash may be what
  // stopped that path from finishing.
  WriteFatalLog("seh");
  std::fputs("\n[runtime] ===== FLUSHING OUTPUT BEFORE EXIT =====\n", stderr);
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(1);
}

void InstallFatalSignalReporting() {
  const platform::Status status = platform::InstallFatalSignalHandler(&ReportFatalSignalAndExit);
  if (!status) {
    std::fprintf(stderr, "[runtime] could not install the fatal-signal handler; host crashes will leave no crash "
                 "report. %s\n", status.message().c_str());
  }
}
