// Fatal signals on Unix: one SA_SIGINFO handler for the four signals a
// faulting instruction raises, on the alternate signal stack (a stack
// overflow is one of the faults it must report). SA_NODEFER plus the explicit
// unblocking below make a fault inside the report reach the handler again,
// also when the guest-memory fault handler called it with the signal blocked.
#include "platform/fatal_signals.h"

#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/fault.h"
#include "platform/unix/unix.h"

namespace platform {
namespace {

using unix_detail::ErrnoStatus;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

std::atomic<FatalSignalHandler> g_handler{nullptr};
std::mutex g_installMutex;

const char* SignalName(int number) {
  switch (number) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    default:
      return "signal";
  }
}

void OnFatalSignal(int number, siginfo_t* info, void* context) {
  sigset_t fatal;
  sigemptyset(&fatal);
  for (int signal : kFatalSignals) sigaddset(&fatal, signal);
  pthread_sigmask(SIG_UNBLOCK, &fatal, nullptr);

  FatalSignal report;
  report.number = number;
  report.name = SignalName(number);
  // si_code <= 0: sent by a process (kill, raise, sigqueue), not a fault.
  report.sent = info == nullptr || info->si_code <= 0;
  if (info != nullptr && !report.sent) {
    report.accessAddress = reinterpret_cast<uintptr_t>(info->si_addr);
    report.hasAccess = number == SIGSEGV || number == SIGBUS;
  }
  if (context != nullptr) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    report.hasRegisters = true;
    report.instructionPointer = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    report.stackPointer = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
    // Bit 1 of the x86 page-fault error code: the access was a write.
    report.isWrite = report.hasAccess && (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
  }
  if (const FatalSignalHandler handler = g_handler.load(std::memory_order_acquire)) handler(report);

  // The handler came back: let the system end the process the usual way. A
  // fault runs its instruction again and meets the default action; a sent
  // signal is raised again.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(number, &fallback, nullptr);
  if (report.sent) raise(number);
}

}  // namespace

Status InstallFatalSignalHandler(FatalSignalHandler handler) {
  std::lock_guard<std::mutex> lock(g_installMutex);
  const FatalSignalHandler installed = g_handler.load(std::memory_order_acquire);
  if (installed != nullptr) {
    if (installed == handler) return EnsureAlternateSignalStack();
    return Status::Error(EBUSY, "A different fatal-signal handler is already installed in this process.");
  }
  if (FaultHandlerInstalled()) {
    return Status::Error(EBUSY,
                         "The fatal-signal handler must be installed before the guest-memory fault handler, which "
                         "would otherwise lose the faults it resolves.");
  }
  if (Status status = EnsureAlternateSignalStack(); !status) return status;
  g_handler.store(handler, std::memory_order_release);
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int signal : kFatalSignals) {
    if (sigaction(signal, &action, nullptr) != 0) return ErrnoStatus("sigaction of a fatal signal", errno);
  }
  return Status::Ok();
}

}  // namespace platform
