/*
 * Turns each way the guest can stop into an end of the host process. The error endings share one
 * order: log to standard error, write the crash report, show the message box, mark the error as
 * reported, then leave through GuestEndings::ExitProcess, which maps the guest status to an exit
 * code. The exit code is also recorded with SetRuntimeExitCode before leaving. A status of 0 and a
 * reset skip the report and the box. The func_ slots at the end only unpack arguments and forward.
 */
#include "runtime/os/guest_endings.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/cpu_state_dump.h"
#include "runtime/cpu/fatal.h"
#include "runtime/cpu/host_clock.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/process_exit.h"
#include "runtime/os/console_output.h"
#include "runtime/os/os_hooks.h"

namespace {
constexpr char kGameTitle[] = "Brindlecap! Gloamhollow";
// Lets a crash reporter attached to the process catch up before it goes.
constexpr auto kPanicGrace = std::chrono::milliseconds(200);

void Rule() { std::fputs("========================================\n", stderr); }

// The tail of OSFatal_HLE. The detail text goes to both the report and the box, while the reason
// goes to the box alone.
[[noreturn]] void EndWithFatalReport(const char* kind, const std::string& detail, const char* reason) {
  RuntimeCrash::WriteCrashArtifacts(kind, detail, nullptr);
  SetRuntimeExitCode(1);
  ShowRuntimeFatalPopup(reason, detail);
  MarkFatalErrorReported();
  GuestEndings::ExitProcess(1);
}
}  // namespace

namespace GuestEndings {
// A status of 256 or -256 has a low byte of 0 and would look like success to the parent, so it
// becomes 1. 3 stays 3, and -1 passes unchanged because its low byte is 0xFF.
int HostExitCode(int32_t status) {
  if (status != 0 && (static_cast<uint32_t>(status) & 0xFFu) == 0) return 1;
  return status;
}

void ExitProcess(int32_t status) { ProcessExit::Exit(HostExitCode(status)); }
}  // namespace GuestEndings

void OSFatal_HLE(CpuContext* ctx) {
  // Without a register file the arguments count as 0 and the ending still runs to its exit.
  const uint32_t foreground = ctx != nullptr ? ctx->gpr[3] : 0;
  const uint32_t background = ctx != nullptr ? ctx->gpr[4] : 0;
  const uint32_t messageAddress = ctx != nullptr ? ctx->gpr[5] : 0;
  std::fprintf(stderr, "[os] OS::Fatal called fg=0x%" PRIx32 " bg=0x%" PRIx32 " message=0x%" PRIx32 " '%s'\n",
               foreground, background, messageAddress, ReadGuestCStringLimited(messageAddress).c_str());
  std::fflush(stderr);
  if (ctx != nullptr) SystemBridge::DumpCpuState(ctx);
  std::string detail = ReadGuestCStringLimited(messageAddress);
  // Keeps the report and the box from being empty when the guest gave no text.
  if (detail.empty()) detail = "OS::Fatal was called without a message.";
  EndWithFatalReport("osfatal", detail, "the guest operating system reported a fatal error");
}

void PPCHalt() {
  std::fputs("[os] PPCHalt called, exiting process\n", stderr);
  std::fflush(stderr);
  // Needs no register file: the halt carries no arguments, so the detail text is fixed.
  RuntimeCrash::WriteCrashArtifacts("halt", "The guest executed PPCHalt.", nullptr);
  SetRuntimeExitCode(1);
  ShowRuntimeFatalPopup("the guest operating system halted the console",
                        std::string(kGameTitle) +
                            " executed PPCHalt, which the console only reaches after an unrecoverable error.");
  MarkFatalErrorReported();
  GuestEndings::ExitProcess(1);
}

void OS__Panic_Cpu(CpuContext* ctx) {
  // Reads a register, or 0 when there is no register file, so the code below can fetch arguments
  // without checking for null each time.
  const auto reg = [ctx](int n) { return ctx != nullptr ? ctx->gpr[n] : 0u; };
  const std::string file = ReadGuestStringSafe(reg(3));
  const auto line = static_cast<int32_t>(reg(4));
  const std::string message = ReadGuestStringSafe(reg(5));

  std::fputs("\n\n", stderr);
  Rule();
  std::fputs("[os] OS::Panic called!\n", stderr);
  Rule();
  // An empty file name is shown as <null> too, since the string alone cannot tell the two apart.
  std::fprintf(stderr, "[os] Location: %s:%d\n", file.empty() ? "<null>" : file.c_str(), line);
  if (!message.empty()) {
    // Guest text is passed as an argument, never as the format, so a percent sign in it is printed
    // as it is.
    std::fprintf(stderr, "[os] Message: %s\n", message.c_str());
    if (ctx != nullptr) {
      std::fprintf(stderr, "[os] Args: r6=\"%s\" r7=\"%s\"\n", ReadGuestStringSafe(reg(6)).c_str(),
                   ReadGuestStringSafe(reg(7)).c_str());
    }
  }
  Rule();
  // Flushed in stages, so what is printed so far is out even if a later step of the dump fails.
  std::fflush(stderr);
  std::fputs("[os] Dumping CPU state...\n", stderr);
  std::fflush(stderr);
  std::fputs("[os] CPU registers:\n", stderr);
  if (ctx != nullptr) {
    std::fprintf(stderr, "  PC: 0x%08" PRIX32 "  LR: 0x%08" PRIX32 "  CTR: 0x%08" PRIX32 "\n", ctx->pc, ctx->lr,
                 ctx->ctr);
    std::fprintf(stderr, "  r1: 0x%08" PRIX32 "  r2: 0x%08" PRIX32 "  r13: 0x%08" PRIX32 "\n", reg(1), reg(2),
                 reg(13));
    std::fprintf(stderr, "  r3: 0x%08" PRIX32 "  r4: 0x%08" PRIX32 "  r5: 0x%08" PRIX32 "\n", reg(3), reg(4),
                 reg(5));
  } else {
    std::fputs("  (CPU context is NULL)\n", stderr);
  }
  Rule();
  std::fputs("[os] Flushing output and exiting...\n", stderr);
  std::fflush(stderr);
  std::fflush(stdout);

  std::string detail = std::string(kGameTitle) + " reported an OS panic";
  if (!file.empty()) detail += " at " + file + ":" + std::to_string(line);
  if (!message.empty()) detail += "\n\n" + message;
  RuntimeCrash::WriteCrashArtifacts("panic", detail, nullptr);
  SetRuntimeExitCode(1);
  ShowRuntimeFatalPopup("the guest operating system reported a panic", detail);
  MarkFatalErrorReported();
  HostClock::SleepUntil(HostClock::Now() + kPanicGrace);
  GuestEndings::ExitProcess(1);
}

void Exit(int32_t status) {
  std::fprintf(stderr, "[os] exit(status=%d) called via 0x800E60DC\n", status);
  std::fflush(stderr);
  // A normal end: ExitProcess does not return, so the error path below is for other statuses only.
  if (status == 0) {
    SetRuntimeExitCode(0);
    GuestEndings::ExitProcess(0);
  }
  const std::string detail = std::string(kGameTitle) + " called exit(" + std::to_string(status) + ").";
  RuntimeCrash::WriteCrashArtifacts("exit", detail, nullptr);
  ShowRuntimeFatalPopup("the game exited with an error status", detail);
  MarkFatalErrorReported();
  // The recorded code is mapped here, and ExitProcess maps the raw status the same way, so both
  // agree: a status of 256 gives 1 in both places.
  SetRuntimeExitCode(GuestEndings::HostExitCode(status));
  GuestEndings::ExitProcess(status);
}

void OSResetSystem() {
  std::fputs("[os] OSResetSystem: simulating console reset\n", stderr);
  std::fflush(stderr);
  // The renderer's threads read guest memory too: they stop before it goes.
  // The exit is this ending's from here, so an auto-exit that comes while
  // they stop waits for it.
  ProcessExit::ClaimOrWait();
  ProcessExit::StopBeforeExit();
  // Must come before Memory::Reset, so that the worker is stopped when guest memory is released.
  OsHleInternal::ShutdownAudioMixWorker();
  Memory::Reset();
  SetRuntimeExitCode(0);
  GuestEndings::ExitProcess(0);
}

extern "C" void func_800F8C20(CpuContext* /*ctx*/) { PPCHalt(); }
extern "C" void func_80105834(CpuContext* ctx) { OS__Panic_Cpu(ctx); }
// Needs a register file, as r3 is read directly. The value is taken as signed: 0xFFFFFFFF becomes
// status -1.
extern "C" void func_800E60DC(CpuContext* ctx) { Exit(static_cast<int32_t>(ctx->gpr[3])); }
extern "C" void func_80106AF0(CpuContext* /*ctx*/) { OSResetSystem(); }
