// The fatal contract: one message box per process, a crash report in the run's
// log directory, exit code 1. Lives at the bottom of the runtime because the
// core's own fatal paths use it; the process lifecycle sets the log directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

struct CpuContext;

// Only the first call shows anything. With GLOAM_NO_POPUP set, or no display,
// one line goes to standard error instead. Never ends the process, never throws.
void ShowRuntimeFatalPopup(std::string_view reason, std::string_view details);
// The message box's text for a reason and details.
std::string ComposeRuntimeFatalPopupText(std::string_view reason, std::string_view details);

void MarkFatalErrorReported();
bool IsFatalErrorReported();
void SetRuntimeExitCode(int code);
int RuntimeExitCode();

// Writes the current host call stack to standard error. Never throws. A call
// made while another is still writing returns without output.
void DumpHostStackTraceForRuntimeHelper();
// The current host call stack as text, heading line first.
std::string FormatHostStackTrace();

// Where crash reports and the guest memory snapshot go: the folder set here,
// else the one g_cpuHooks.runLogDirectory gives on first use, else the
// working directory.
void SetRunLogDirectory(const std::filesystem::path& dir);
std::filesystem::path RunLogDirectory();

// The entry name the crash report names ("[runtime] entry: ").
void SetRuntimeEntryName(std::string_view name);

namespace RuntimeCrash {
// Writes "crash_<kind>.txt" into the run-log directory; any failure is swallowed.
void WriteCrashArtifacts(std::string_view kind, std::string_view details, const uint32_t* guestJumpTarget);
[[noreturn]] void FatalMissingGuestTarget(uint32_t guestAddress, CpuContext* ctx);
}  // namespace RuntimeCrash

// Installs the abort-signal handler and the exit handler of the fatal contract.
// Calling it again does nothing.
void InstallFatalHandlers();
void AbortSignalHandler(int signal);
void AtExitHandler();

// Parts of the crash report that guest memory supplies; it registers them
// when it is set up. Until then they are skipped.
// Writes the guest memory image to mem1Path (and its MEM2 sibling), reporting
// each file on `report`.
using GuestMemorySnapshotWriter = void (*)(std::ostream& report, const std::filesystem::path& mem1Path);
void SetGuestMemorySnapshotWriter(GuestMemorySnapshotWriter writer);
// Logs the summary of guest-memory faults seen so far to standard error.
using GuestFaultSummaryLogger = void (*)();
void SetGuestFaultSummaryLogger(GuestFaultSummaryLogger logger);
