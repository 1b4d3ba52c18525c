// The fatal contract. Everything here runs on a path that is already failing,
// so each step swallows its own errors and the one-time flags are claimed by
// atomic exchange: the first fatal path wins, later ones stay quiet.
#include "runtime/cpu/fatal.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "platform/dialog.h"
#include "platform/signals.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/cpu_hooks.h"
#include "runtime/cpu/cpu_state_dump.h"
#include "runtime/cpu/hex_text.h"
#include "runtime/cpu/process_exit.h"

namespace {
// PopupDetailsCut and ComposeRuntimeFatalPopupText share the limit, which counts bytes, not
// characters: 4096 bytes of details are shown whole, 4097 are cut.
constexpr std::string_view kPopupTitle = "Ferrowick - Fatal Error";
constexpr size_t kPopupDetailsLimit = 4096;

// The popup, abort, memory-image and handler flags are claimed with exchange(true), so one caller
// sees false and does the work. g_fatalErrorReported and g_exitCodeSet are plain stores that other
// paths test. Nothing here ever resets a flag.
std::atomic<bool> g_fatalErrorReported{false};
std::atomic<bool> g_fatalPopupShown{false};
std::atomic<bool> g_exitCodeSet{false};
std::atomic<int> g_lastExitCode{0};
std::atomic<bool> g_abortSignalHandled{false};
std::atomic<bool> g_memoryImageWritten{false};
std::atomic<bool> g_handlersInstalled{false};

// Both pointers stay null until their setters run. Users load one into a local and test that copy,
// so the pointer called is the one that was checked.
std::atomic<GuestMemorySnapshotWriter> g_snapshotWriter{nullptr};
std::atomic<GuestFaultSummaryLogger> g_faultSummaryLogger{nullptr};

// The run-log directory and the entry label change only at start-up.
std::mutex g_namesMutex;
// Empty means no folder has been chosen yet; RunLogDirectory then asks the hook. Read and written
// under g_namesMutex.
std::filesystem::path g_runLogDirectory;
std::string g_entryName;
}  // namespace

// Constant initialisation lets code that runs during another file's start-up fill the table
// without a later initialiser wiping it.
constinit CpuHooks g_cpuHooks{};

namespace {

bool EnvironmentSet(const char* name) { return std::getenv(name) != nullptr; }

void LogFaultSummary() {
  if (GuestFaultSummaryLogger logger = g_faultSummaryLogger.load()) logger();
}

std::string EntryLabel() {
  const std::string name = RuntimeEntryName();
  return name.empty() ? std::string("<unknown>") : name;
}

// The end of the details a message box shows: at most the limit, backed off
// to the start of a UTF-8 character the cut would split (at most three
// continuation bytes, so bytes that are not UTF-8 still get cut at the limit).
size_t PopupDetailsCut(std::string_view details) {
  // The caller must pass more than kPopupDetailsLimit bytes, because details[4096] is read. If a
  // three-byte character starts at 4095, byte 4096 is a continuation byte, so the cut steps back
  // to 4095 and the whole character is dropped.
  size_t cut = kPopupDetailsLimit;
  const auto isContinuation = [&](size_t at) { return (static_cast<unsigned char>(details[at]) & 0xC0) == 0x80; };
  for (int step = 0; step < 3 && cut > 0 && isContinuation(cut); ++step) --cut;
  return isContinuation(cut) ? kPopupDetailsLimit : cut;
}

// The register file a report describes: the thread's current one, else the
// persistent one. Never CurrentCpuContext(), which would abort here.
const CpuContext* ReportContext() {
  return g_currentCpuContext != nullptr ? g_currentCpuContext : GetPersistentCpuContext();
}

// Writes the crash report; may throw, callers swallow.
void WriteCrashReport(std::string_view kind, std::string_view details, const uint32_t* guestJumpTarget) {
  const std::filesystem::path dir = RunLogDirectory();
  std::error_code ignored;
  // The error_code overload keeps a failed creation from throwing; the open below then fails and
  // the report is skipped.
  if (!dir.empty()) std::filesystem::create_directories(dir, ignored);
  const std::filesystem::path file = dir / ("crash_" + std::string(kind) + ".txt");
  // Truncation means a second report of the same kind replaces the first, while different kinds
  // keep separate files.
  std::ofstream out(file, std::ios::out | std::ios::trunc);
  if (!out) return;

  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  out << "[runtime] fatal log\n";
  out << "[runtime] reason: " << kind << '\n';
  out << "[runtime] timestamp(seconds): " << seconds << '\n';
  out << "[runtime] entry: " << EntryLabel() << '\n';
  if (!details.empty()) out << "[runtime] details: " << details << '\n';
  // The target comes as a pointer so that address 0 can still be reported; null means no jump was
  // involved.
  if (guestJumpTarget != nullptr) out << "[runtime] guest jump target: 0x" << LowerHex(*guestJumpTarget) << '\n';
  const CpuContext* ctx = ReportContext();
  SystemBridge::DumpCrashHeuristics(out, ctx, guestJumpTarget);
  SystemBridge::DumpCpuState(out, ctx);
  // The memory image is large; only the first report of a process gets one.
  if (GuestMemorySnapshotWriter writer = g_snapshotWriter.load()) {
    // The flag is claimed only once a writer is known, so a report made before guest memory
    // registers one does not use up the single image.
    if (!g_memoryImageWritten.exchange(true)) writer(out, dir / "mem1.bin");
  }
  out.flush();
  std::fprintf(stderr, "[runtime] crash artifacts written to %s\n", file.string().c_str());
}
}  // namespace

// The reason has to read as the rest of a sentence that starts "The game stopped because". An
// empty reason or empty details gets a stock phrase, so the box has no blank part.
std::string ComposeRuntimeFatalPopupText(std::string_view reason, std::string_view details) {
  std::string text = "The game stopped because ";
  text += reason.empty() ? std::string_view("a fatal error occurred") : reason;
  text += ".\n\n";
  if (details.empty()) {
    text += "No additional details were available.";
  } else if (details.size() > kPopupDetailsLimit) {
    // A character cut in half would show as garbage at the end of the box.
    text += details.substr(0, PopupDetailsCut(details));
    text += "\n\n[Additional details were written to the crash log.]";
  } else {
    text += details;
  }
  text += "\n\nSee the Ferrowick Logs folder for the full diagnostic.";
  return text;
}

void ShowRuntimeFatalPopup(std::string_view reason, std::string_view details) {
  // Claimed before the checks below, so a call that only prints the fallback line also uses up the
  // process's one message.
  if (g_fatalPopupShown.exchange(true)) return;
  try {
    // Presence alone counts: GLOAM_NO_POPUP=0 turns the box off as well.
    const bool popupsOff = EnvironmentSet("QLN_MAP_SWEEP_FILE") || EnvironmentSet("GLOAM_NO_POPUP");
    if (!popupsOff && platform::HasDisplay() &&
        platform::ShowErrorMessageBox(kPopupTitle, ComposeRuntimeFatalPopupText(reason, details))) {
      return;
    }
    // Reached when popups are off, there is no display or the box could not be shown. The views
    // need not end in a null byte, so their lengths go in as precisions.
    std::fprintf(stderr, "[runtime] [qlnsweep] fatal %.*s: %.*s\n", static_cast<int>(reason.size()), reason.data(),
                 static_cast<int>(details.size()), details.data());
  } catch (...) {
  }
}

void MarkFatalErrorReported() { g_fatalErrorReported.store(true); }
bool IsFatalErrorReported() { return g_fatalErrorReported.load(); }

void SetRuntimeExitCode(int code) {
  // The code goes in before the flag, so AtExitHandler, which tests the flag first, cannot pair a
  // set flag with the initial 0.
  g_lastExitCode.store(code);
  g_exitCodeSet.store(true);
}
int RuntimeExitCode() { return g_lastExitCode.load(); }

void SetRunLogDirectory(const std::filesystem::path& dir) {
  std::lock_guard lock(g_namesMutex);
  g_runLogDirectory = dir;
}

std::filesystem::path RunLogDirectory() {
  std::lock_guard lock(g_namesMutex);
  // Asked on first use, so that reports written before the process has named
  // its run folder still land in it.
  if (g_runLogDirectory.empty() && g_cpuHooks.runLogDirectory != nullptr) {
    // The hook runs with g_namesMutex held, so it must not call back into the directory or
    // entry-name functions, which would deadlock. If it throws or gives an empty path nothing is
    // cached, and the next call asks again; the "." fallback is never stored.
    try {
      g_runLogDirectory = g_cpuHooks.runLogDirectory();
    } catch (...) {
    }
  }
  return g_runLogDirectory.empty() ? std::filesystem::path(".") : g_runLogDirectory;
}

void SetRuntimeEntryName(std::string_view name) {
  std::lock_guard lock(g_namesMutex);
  g_entryName = name;
}

std::string RuntimeEntryName() {
  std::lock_guard lock(g_namesMutex);
  return g_entryName;
}

void SetGuestMemorySnapshotWriter(GuestMemorySnapshotWriter writer) { g_snapshotWriter.store(writer); }
void SetGuestFaultSummaryLogger(GuestFaultSummaryLogger logger) { g_faultSummaryLogger.store(logger); }

namespace RuntimeCrash {
// Leaves g_fatalErrorReported alone: a caller that wants later paths to stay quiet must call
// MarkFatalErrorReported itself.
void WriteCrashArtifacts(std::string_view kind, std::string_view details, const uint32_t* guestJumpTarget) {
  try {
    WriteCrashReport(kind, details, guestJumpTarget);
  } catch (...) {
  }
}

// Console output comes first, so the registers are already on standard error if the file or the
// message box stalls. A null ctx is accepted here and reported as LR 0.
void FatalMissingGuestTarget(uint32_t guestAddress, CpuContext* ctx) {
  const uint32_t lr = ctx != nullptr ? ctx->lr : 0;
  std::fprintf(stderr, "[runtime] InvokeIndirectCpu: target 0x%x not translated (missing function)\n", guestAddress);
  std::fprintf(stderr, "[runtime] Caller LR = 0x%x\n", lr);
  SystemBridge::DumpCrashHeuristics(std::cerr, ctx, &guestAddress);
  SystemBridge::DumpCpuState(std::cerr, ctx);
  std::fflush(stderr);

  std::string details;
  // Building the text may run out of memory; the report then goes on with whatever details holds.
  try {
    details = "The game stopped because it tried to execute guest address 0x" + LowerHex(guestAddress) +
              ", but that function was not translated or registered.\n\nCaller LR: 0x" + LowerHex(lr);
    if (guestAddress == 0) {
      details +=
          "\n\nA jump to address 0 usually means a virtual call through a bad object pointer; the crash log "
          "heuristics have details.";
    }
  } catch (...) {
  }
  WriteCrashArtifacts("missing_target", details, &guestAddress);
  ShowRuntimeFatalPopup("Missing translated function", details);
  // Has to come before the exit, so that AtExitHandler, if it runs, returns early instead of
  // adding an "exitcode" report.
  MarkFatalErrorReported();
  ProcessExit::Exit(1);
}
}  // namespace RuntimeCrash

void WriteFatalLog(std::string_view kind) { RuntimeCrash::WriteCrashArtifacts(kind, "", nullptr); }

void AbortSignalHandler(int /*signal*/) {
  // A second abort, for instance one raised by a step below, ends the process here instead of
  // starting the report over.
  if (g_abortSignalHandled.exchange(true)) std::_Exit(1);
  LogFaultSummary();
  try {
    std::fprintf(stderr, "[runtime] abort() host stack:\n%s\n", FormatHostStackTrace().c_str());
  } catch (...) {
  }
  ShowRuntimeFatalPopup("a fatal internal error occurred",
                        "The process called abort while running the game or Easel renderer.\n\n"
                        "This usually means an unimplemented function, failed renderer assertion, or another "
                        "unrecoverable runtime condition was reached.");
  // A fatal path that already marked its report keeps it as the only one; otherwise
  // crash_sigabrt.txt is written.
  if (!IsFatalErrorReported()) RuntimeCrash::WriteCrashArtifacts("sigabrt", "", nullptr);
  std::fflush(stderr);
  std::fflush(stdout);
  // Returning would let abort() finish and end the process by signal instead of with code 1. _Exit
  // also skips AtExitHandler, and the streams are flushed by hand because it may not do so.
  std::_Exit(1);
}

void AtExitHandler() {
  LogFaultSummary();
  if (IsFatalErrorReported()) return;
  // An exit handler cannot see the status passed to exit(), so only a code recorded through
  // SetRuntimeExitCode counts. A recorded 0 is a normal end.
  if (g_exitCodeSet.load() && g_lastExitCode.load() != 0) {
    ShowRuntimeFatalPopup("the runtime exited with an error",
                          "The game stopped after reporting a fatal error. Check the process transcript and crash "
                          "log for details.");
    RuntimeCrash::WriteCrashArtifacts("exitcode", "", nullptr);
  }
  std::fflush(stderr);
  std::fflush(stdout);
}

void TerminateHandler() {
  if (IsFatalErrorReported()) {
    std::fflush(stderr);
    std::_Exit(1);
  }
  std::string message;
  try {
    const std::exception_ptr current = std::current_exception();
    if (current == nullptr) {
      message = "std::terminate() without current exception.";
    } else {
      try {
        // Rethrowing into the inner try is how the exception's type, and with it what(), is
        // recovered from the pointer.
        std::rethrow_exception(current);
      } catch (const std::exception& error) {
        message = std::string("Unhandled C++ exception: ") + error.what();
      } catch (...) {
        message = "Unhandled non-std C++ exception.";
      }
      std::fprintf(stderr, "[runtime] %s\n", message.c_str());
    }
  } catch (...) {
  }
  ShowRuntimeFatalPopup("an unhandled C++ exception occurred", message);
  try {
    const std::string trace = FormatHostStackTrace();
    // Added after the popup, so the stack trace reaches the report file but not the message box.
    if (!trace.empty()) message += "\n" + trace;
  } catch (...) {
  }
  RuntimeCrash::WriteCrashArtifacts("terminate", message, nullptr);
  std::fputs("[runtime] std::terminate() called - program exiting\n", stderr);
  std::fflush(stderr);
  DumpHostStackTraceForRuntimeHelper();
  // Uses the live context alone, without the persistent fallback that the report file has.
  if (g_currentCpuContext != nullptr) {
    std::fputs("[runtime] CPU state at terminate:\n", stderr);
    SystemBridge::DumpCpuState(g_currentCpuContext);
  }
  std::fflush(stderr);
  // A terminate handler must not return. Leaving through _Exit rather than abort() also keeps
  // AbortSignalHandler from reporting the same failure again.
  std::_Exit(1);
}

void InstallFatalHandlers() {
  // Claimed before installing, so a handler that fails to install is not tried again by a later
  // call.
  if (g_handlersInstalled.exchange(true)) return;
  if (!platform::InstallAbortHandler(&AbortSignalHandler)) {
    std::fprintf(stderr, "[runtime] could not install the abort handler; aborts will leave no crash report.\n");
  }
  if (std::atexit(&AtExitHandler) != 0) {
    std::fprintf(stderr, "[runtime] could not install the exit handler.\n");
  }
  std::set_terminate(&TerminateHandler);
}
