// The five ways the guest ends for good: OSFatal, PPCHalt, OSPanic, the C
// library's exit and OSResetSystem. Each becomes an orderly end of the host
// process, the error endings through the fatal contract (a crash report, the
// one message box, exit code 1), a clean exit and a reset as a plain exit.
// None returns to the guest.
#pragma once

#include <cstdint>

struct CpuContext;

namespace GuestEndings {
// The process exit code for a guest status. Only the low 8 bits reach the
// parent, so a non-zero status whose low byte is 0 ends with 1, never 0.
int HostExitCode(int32_t status);
// Leaves through ProcessExit::Exit (runtime/cpu/process_exit.h): what the
// process stops before it ends stops, both standard streams are flushed and
// the exit handlers it installed run. The one way these endings (and the
// stand-ins of missing replacements) end the process.
[[noreturn]] void ExitProcess(int32_t status);
}  // namespace GuestEndings

// OSFatal: r3 foreground, r4 background, r5 message address; crash kind "osfatal".
[[noreturn]] void OSFatal_HLE(CpuContext* ctx);
// PPCHalt: crash kind "halt".
[[noreturn]] void PPCHalt();
// OSPanic: r3 file name, r4 line, r5 message, r6 and r7 its first two
// arguments (shown as strings, the message is not expanded); crash kind "panic".
[[noreturn]] void OS__Panic_Cpu(CpuContext* ctx);
// exit(status): status 0 ends quietly with 0; any other status reports crash
// kind "exit" and ends with the status.
[[noreturn]] void Exit(int32_t status);
// OSResetSystem: what the process stops before it ends stops first (the
// renderer's threads read guest memory), then the audio mix worker, guest
// memory is released and the process ends with 0; the reset itself is not
// simulated.
[[noreturn]] void OSResetSystem();

// Host slots named like the translated functions at the replaced addresses.
extern "C" [[noreturn]] void func_800F8C20(CpuContext* ctx);  // PPCHalt
extern "C" [[noreturn]] void func_80105834(CpuContext* ctx);  // OSPanic
extern "C" [[noreturn]] void func_800E60DC(CpuContext* ctx);  // exit
extern "C" [[noreturn]] void func_80106AF0(CpuContext* ctx);  // OSResetSystem
