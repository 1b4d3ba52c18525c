// Linked into every test program of the TSan build only.
//
// The fatal reports run inside signal handlers and knowingly allocate, format
// and write files there: they are the process's last words, best effort by
// design. The death tests that drive them would otherwise end with
// ThreadSanitizer's "signal-unsafe call inside of a signal" report (exit code
// 66 under halt_on_error=1) instead of the report they check. Only stacks
// through these reports are exempt; every other handler is still checked.
extern "C" const char* __tsan_default_suppressions() {
  return "signal:AbortSignalHandler\n"
         "signal:MemoryDiagnostics::ReportFatalGuestFault\n"
         "signal:RecompMod::ReportForbiddenExecutableWrite\n"
         "signal:ReportFatalSignalAndExit\n";
}
