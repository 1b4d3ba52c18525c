/*
 * Tracks which guest register file is current on each thread and keeps the host's floating-point
 * mode in step with that file's NI bit. Each scope object saves the previous pointer and the
 * MXCSR, installs its own register file, and puts the old state back in its destructor, so scopes
 * on one thread must end in the reverse order of their creation. CurrentCpuContext hands out the
 * installed file and aborts the process when there is none.
 */
#include "runtime/cpu/cpu_context.h"

#include <xmmintrin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/cpu/fatal.h"

namespace {
// The entry thread's register file, and the fallback when none is current.
CpuContext g_persistentCpu{};

// Game-specific small-data base pointers (r2 and r13).
constexpr uint32_t kSmallData2Base = 0x80279780u;
constexpr uint32_t kSmallDataBase = 0x80278280u;

void SetNiState(bool ni) {
  g_kvrzHostNiActive = ni ? 1 : 0;
  // With the mode off the threshold is 0.0; no magnitude is below that, so a "below the threshold"
  // test flushes nothing.
  g_kvrzNiFlushThreshold = ni ? kKvrzNiFlushThreshold : 0.0;
}

// Puts back what a scope found: the previous register file's mode as it is
// now, or, with none, the exact MXCSR saved at entry.
void RestoreCpuContext(CpuContext* previous, uint32_t savedMxcsr) {
  g_currentCpuContext = previous;
  if (previous != nullptr) {
    KvrzApplyHostNiMode(previous->fpscr);
    return;
  }
  _mm_setcsr(savedMxcsr);
  // With no fpscr to ask, the mode is read back from the saved MXCSR; either of the two bits
  // counts as on.
  SetNiState((savedMxcsr & kMxcsrNiBits) != 0);
}

[[noreturn]] void FailCurrentCpuContext(const char* line, const char* reason, const char* details) {
  std::fputs(line, stderr);
  std::fflush(stderr);
  ShowRuntimeFatalPopup(reason, details);
  std::abort();
}
}  // namespace

thread_local CpuContext* g_currentCpuContext = nullptr;
thread_local IndirectRawDispatchMemoEntry g_indirectRawDispatchMemo[kDispatchMemoSlots] = {};
thread_local IndirectResolvedDispatchMemoEntry g_indirectResolvedDispatchMemo[kDispatchMemoSlots] = {};
thread_local uint8_t g_kvrzHostNiActive = 0;
thread_local double g_kvrzNiFlushThreshold = 0.0;

CpuContext* GetPersistentCpuContext() { return &g_persistentCpu; }

void InitializePersistentCpuContext() {
  // Only a zero register is filled, so a value set earlier survives and a second call changes
  // nothing.
  if (g_persistentCpu.gpr[2] == 0) g_persistentCpu.gpr[2] = kSmallData2Base;
  if (g_persistentCpu.gpr[13] == 0) g_persistentCpu.gpr[13] = kSmallDataBase;
}

CpuContext* CurrentCpuContext() {
  CpuContext* ctx = g_currentCpuContext;
  if (ctx == nullptr) {
    FailCurrentCpuContext(
        "[runtime] CRITICAL: CurrentCpuContext is NULL. Did you forget to create a CpuContextScope?\n",
        "Runtime context failure",
        "The game stopped because a translated function tried to run without a CPU context.");
  }
  // A zero-filled register file fails here too, so r1 must be set first;
  // InitializePersistentCpuContext fills only r2 and r13.
  if (ctx->gpr[1] == 0) {
    FailCurrentCpuContext(
        "[runtime] CRITICAL: Guest Stack Pointer (r1) is NULL (0x00000000). The emulated program has crashed.\n",
        "Guest execution failure",
        "The game stopped because the guest stack pointer became null while translated code was running.");
  }
  return ctx;
}

uint32_t ReadHostMxcsr() { return _mm_getcsr(); }

void KvrzApplyHostNiMode(uint32_t fpscr) {
  const bool ni = (fpscr & kFpscrNi) != 0;
  const uint32_t current = _mm_getcsr();
  // Rounding mode, exception masks and sticky flags carry over: 0x1F80 becomes 0x9FC0 with NI set,
  // and 0x1F80 again once it is cleared.
  const uint32_t wanted = ni ? (current | kMxcsrNiBits) : (current & ~kMxcsrNiBits);
  // MXCSR writes are slow and the mode rarely changes.
  if (wanted != current) _mm_setcsr(wanted);
  // Runs even when the MXCSR already matched, because a new thread's flag and threshold start at
  // zero whatever its MXCSR holds.
  SetNiState(ni);
}

CpuContextScope::CpuContextScope(CpuContext* ctx) : previous(g_currentCpuContext), savedMxcsr(_mm_getcsr()) {
  g_currentCpuContext = ctx;
  if (ctx != nullptr) KvrzApplyHostNiMode(ctx->fpscr);
}

CpuContextScope::~CpuContextScope() { RestoreCpuContext(previous, savedMxcsr); }

GuestInterruptCallbackContext::GuestInterruptCallbackContext() : scratch(), previous(g_currentCpuContext), savedMxcsr(0) {
  const CpuContext* source = previous != nullptr ? previous : &g_persistentCpu;
  std::memcpy(&scratch, source, sizeof(CpuContext));
  g_currentCpuContext = &scratch;
  // Must be read before the next line changes the mode, or the destructor could restore the
  // callback's mode instead of the interrupted one.
  savedMxcsr = _mm_getcsr();
  KvrzApplyHostNiMode(scratch.fpscr);
}

GuestInterruptCallbackContext::~GuestInterruptCallbackContext() { RestoreCpuContext(previous, savedMxcsr); }
