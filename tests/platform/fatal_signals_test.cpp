/*
 * Checks, in child processes, how a fatal-signal handler is called and how the process ends.
 * PrintAndExit writes what it was told to standard error, where the parent matches it;
 * ReturnWithoutEnding returns, so the signal's default action must follow. A second, different
 * handler is refused within one process, so each case installs its own in a fresh child. Exit
 * status 1 comes from PrintAndExit, 2 from a failed install, and 3 means execution went on too
 * far.
 */
#include "platform/fatal_signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/fault.h"

namespace {

// What the handler was told, written out by the child for the parent to match.
[[noreturn]] void PrintAndExit(const platform::FatalSignal& signal) {
  // The register values change from run to run, so only whether they are nonzero is printed.
  std::fprintf(stderr, "%s %d sent=%d access=%d write=%d at=0x%zx registers=%d rip=%d rsp=%d\n", signal.name,
               signal.number, signal.sent, signal.hasAccess, signal.isWrite, signal.accessAddress,
               signal.hasRegisters, signal.instructionPointer != 0, signal.stackPointer != 0);
  // _Exit need not flush streams, so the line is pushed out first.
  std::fflush(stderr);
  std::_Exit(1);
}

void ReturnWithoutEnding(const platform::FatalSignal&) {}

// The address goes through a volatile so the compiler cannot see where the
// access lands (and turn it into a trap of its own).
__attribute__((noinline, no_sanitize("address", "undefined"))) void StoreAt(uintptr_t address) {
  volatile uintptr_t hidden = address;
  *reinterpret_cast<volatile int*>(hidden) = 1;
}

__attribute__((noinline, no_sanitize("address", "undefined"))) void LoadAt(uintptr_t address) {
  volatile uintptr_t hidden = address;
  volatile int value = *reinterpret_cast<volatile int*>(hidden);
  (void)value;
}

TEST(FatalSignalsDeathTest, FaultsAreDescribed) {
  EXPECT_EXIT(
      {
        if (!platform::InstallFatalSignalHandler(&PrintAndExit)) std::_Exit(2);
        StoreAt(0x18);
      },
      testing::ExitedWithCode(1), "^SIGSEGV 11 sent=0 access=1 write=1 at=0x18 registers=1 rip=1 rsp=1\n$");
  EXPECT_EXIT(
      {
        if (!platform::InstallFatalSignalHandler(&PrintAndExit)) std::_Exit(2);
        LoadAt(0x20);
      },
      testing::ExitedWithCode(1), "^SIGSEGV 11 sent=0 access=1 write=0 at=0x20 registers=1 rip=1 rsp=1\n$");
  // On x86 the trap is an illegal instruction, not a memory access; the address varies with the
  // build, so the pattern takes any hex number.
  EXPECT_EXIT(
      {
        if (!platform::InstallFatalSignalHandler(&PrintAndExit)) std::_Exit(2);
        __builtin_trap();
      },
      testing::ExitedWithCode(1), "^SIGILL 4 sent=0 access=0 write=0 at=0x[0-9a-f]+ registers=1 rip=1 rsp=1\n$");
  // A signal sent by a process is no fault: no access to describe.
  EXPECT_EXIT(
      {
        if (!platform::InstallFatalSignalHandler(&PrintAndExit)) std::_Exit(2);
        std::raise(SIGBUS);
      },
      testing::ExitedWithCode(1), "^SIGBUS 7 sent=1 access=0 write=0 at=0x0 registers=1");
}

TEST(FatalSignalsDeathTest, HandlerThatReturnsLeavesTheDefaultAction) {
  EXPECT_EXIT(
      {
        if (!platform::InstallFatalSignalHandler(&ReturnWithoutEnding)) std::_Exit(2);
        StoreAt(0x18);
        std::_Exit(3);
      },
      testing::KilledBySignal(SIGSEGV), "");
  // A faulting store runs again when a handler returns; a raised signal does not, so death by
  // SIGFPE shows the default action being taken for it.
  EXPECT_EXIT(
      {
        if (!platform::InstallFatalSignalHandler(&ReturnWithoutEnding)) std::_Exit(2);
        std::raise(SIGFPE);
        std::_Exit(3);
      },
      testing::KilledBySignal(SIGFPE), "");
}

bool ResolveNothing(uintptr_t, bool) { return false; }

TEST(FatalSignalsDeathTest, OnceAndBeforeTheFaultHandler) {
  // 1101: the first install works, the same handler again is accepted, a different one is refused,
  // and the fault handler installs. The store then still reaches PrintAndExit.
  EXPECT_EXIT(
      {
        const bool first = platform::InstallFatalSignalHandler(&PrintAndExit).ok();
        const bool same = platform::InstallFatalSignalHandler(&PrintAndExit).ok();
        const bool other = platform::InstallFatalSignalHandler(&ReturnWithoutEnding).ok();
        // Installed after it, the fault handler passes its unresolved faults here.
        const bool fault = platform::InstallFaultHandler(&ResolveNothing).ok();
        std::fprintf(stderr, "%d%d%d%d\n", first, same, other, fault);
        StoreAt(0x18);
      },
      testing::ExitedWithCode(1), "^1101\nSIGSEGV 11 sent=0 access=1 write=1 at=0x18");
  // Status 0 means the late install was refused, 3 that it was accepted.
  EXPECT_EXIT(
      {
        if (!platform::InstallFaultHandler(&ResolveNothing)) std::_Exit(2);
        const platform::Status status = platform::InstallFatalSignalHandler(&PrintAndExit);
        std::fprintf(stderr, "%s\n", status.message().c_str());
        std::_Exit(status.ok() ? 3 : 0);
      },
      testing::ExitedWithCode(0), "must be installed before the guest-memory fault handler");
}
}  // namespace
