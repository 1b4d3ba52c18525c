// The fatal contract: one message box per process, a crash report in the run's
// log directory, exit code 1. Lives at the bottom of the runtime because the
// core's own fatal paths use it; the process lifecycle sets the log directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/fatal_signals.h"

struct CpuContext;
namespace Memory {
class AccessViolation;
}

// Only the first call shows anything. With GLOAM_NO_POPUP set, or no display,
// one line goes to standard error instead. Never ends the process, never throws.
void ShowRuntimeFatalPopup(std::string_view reason, std::string_view details);
// The message box's text for a reason and details. Details past 4096 bytes
// are cut, at the start of the UTF-8 character the cut would split.
std::string ComposeRuntimeFatalPopupText(std::string_view reason, std::string_view details);

void MarkFatalErrorReported();
bool IsFatalErrorReported();
void SetRuntimeExitCode(int code);
int RuntimeExitCode();

// Writes the current host call stack to standard error. Never throws. A call
// made while another is still writing returns without output.
void DumpHostStackTraceForRuntimeHelper();
// The current host call stack as text, heading line first. Frames inside a
// translated function also name its guest address (", PPC:0x80001234").
std::string FormatHostStackTrace();

// The report of a guest-memory access violation that escaped the game, on
// standard error: the access, the register file, the mapped regions and the
// one nearest to the address when none holds it. Never throws.
void DumpAccessViolationReport(const Memory::AccessViolation& violation, std::string_view entryLabel);

// Where crash reports and the guest memory snapshot go: the folder set here,
// else the one g_cpuHooks.runLogDirectory gives on first use, else the
// working directory.
void SetRunLogDirectory(const std::filesystem::path& dir);
std::filesystem::path RunLogDirectory();

// The entry name the crash report names ("[runtime] entry: "); empty until set.
void SetRuntimeEntryName(std::string_view name);
std::string RuntimeEntryName();

namespace RuntimeCrash {
// Writes "crash_<kind>.txt" into the run-log directory; any failure is swallowed.
void WriteCrashArtifacts(std::string_view kind, std::string_view details, const uint32_t* guestJumpTarget);
[[noreturn]] void FatalMissingGuestTarget(uint32_t guestAddress, CpuContext* ctx);
}  // namespace RuntimeCrash
// The crash report with no details and no jump target.
void WriteFatalLog(std::string_view kind);

// Installs the abort-signal handler, the exit handler and the terminate
// handler of the fatal contract. Calling it again does nothing. Install them
// after the process transcript starts: exit handlers run in reverse order, so
// the exit handler's lines then reach the transcript before it ends.
void InstallFatalHandlers();
void AbortSignalHandler(int signal);
void AtExitHandler();
// Reports an exception that escaped (or std::terminate called directly) as
// crash kind "terminate" and ends the process with code 1.
[[noreturn]] void TerminateHandler();

// Makes a host crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE that nothing resolved)
// end in the fatal contract as crash kind "seh". Call it before guest memory
// is mapped (see platform/fatal_signals.h). Calling it again does nothing.
void InstallFatalSignalReporting();
// The report behind it; a second entry (a fault inside the report) ends the
// process at once with code 1.
[[noreturn]] void ReportFatalSignalAndExit(const platform::FatalSignal& signal);

// Parts of the crash report that guest memory supplies; it registers them
// when it is set up. Until then they are skipped.
// Writes the guest memory image to mem1Path (and its MEM2 sibling), reporting
// each file on `report`.
using GuestMemorySnapshotWriter = void (*)(std::ostream& report, const std::filesystem::path& mem1Path);
void SetGuestMemorySnapshotWriter(GuestMemorySnapshotWriter writer);
// Logs the summary of guest-memory faults seen so far to standard error.
using GuestFaultSummaryLogger = void (*)();
void SetGuestFaultSummaryLogger(GuestFaultSummaryLogger logger);
