// Hardware faults on Unix: one SA_SIGINFO handler for SIGSEGV and SIGBUS on an
// alternate signal stack (a fault may come from a thread whose own stack is
// the problem). The handler is async-signal-safe itself; what the installed
// FaultHandler does is its own contract (see fault.h). Faults the handler does
// not fix go to the action that was installed before ours, so sanitizers and
// crash reporters installed earlier still see them.
//
// Only SIGSEGV (an access the page protections refuse) is offered to the
// FaultHandler. SIGBUS means the memory behind an accessible page could not
// be provided (a shared-memory section out of space); running the access
// again would fault again forever, so it always goes on to the previous action.
#include "platform/fault.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/unix/unix.h"

namespace platform {
namespace {

using unix_detail::ErrnoStatus;

// Room for the fatal-report path, which formats text and may run a sanitizer
// runtime's own handler after ours.
constexpr size_t kAlternateStackSize = 256 * 1024;

std::atomic<FaultHandler> g_handler{nullptr};
struct sigaction g_previousSegv;
struct sigaction g_previousBus;
std::mutex g_installMutex;
thread_local bool t_hasAlternateStack = false;

// Async-signal-safe.
void PassOn(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = signal == SIGBUS ? g_previousBus : g_previousSegv;
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    if (previous.sa_sigaction != nullptr) {
      previous.sa_sigaction(signal, info, context);
      return;
    }
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
    previous.sa_handler(signal);
    return;
  }
  // Default action: put it back and return; the faulting instruction runs
  // again and the system ends the process the usual way (core, signal status).
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
}

// Async-signal-safe up to the call of the installed handler.
void OnFault(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const FaultHandler handler = g_handler.load(std::memory_order_acquire);
  // si_code <= 0 means the signal was sent (kill, raise), not a fault.
  if (signal == SIGSEGV && handler != nullptr && info != nullptr && info->si_code > 0 && context != nullptr) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    // Bit 1 of the x86 page-fault error code: the access was a write.
    const bool isWrite = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
    if (handler(reinterpret_cast<uintptr_t>(info->si_addr), isWrite)) {
      errno = savedErrno;
      return;
    }
  }
  PassOn(signal, info, context);
  errno = savedErrno;
}

}  // namespace

Status EnsureAlternateSignalStack() {
  if (t_hasAlternateStack) return Status::Ok();
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0) return ErrnoStatus("sigaltstack query", errno);
  if ((current.ss_flags & SS_DISABLE) == 0 && current.ss_size >= kAlternateStackSize) {
    t_hasAlternateStack = true;  // someone (a sanitizer runtime) already gave this thread one
    return Status::Ok();
  }
  // Lives as long as the thread may run; a thread's stack is not reclaimed
  // when it exits (threads running guest code live until the process ends).
  void* memory = mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return ErrnoStatus("mmap of the alternate signal stack", errno);
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAlternateStackSize;
  stack.ss_flags = 0;
  if (sigaltstack(&stack, nullptr) != 0) {
    const int error = errno;
    munmap(memory, kAlternateStackSize);
    return ErrnoStatus("sigaltstack", error);
  }
  t_hasAlternateStack = true;
  return Status::Ok();
}

Status InstallFaultHandler(FaultHandler handler) {
  std::lock_guard<std::mutex> lock(g_installMutex);
  const FaultHandler installed = g_handler.load(std::memory_order_acquire);
  if (installed != nullptr) {
    if (installed == handler) return EnsureAlternateSignalStack();
    return Status::Error(EBUSY, "A different fault handler is already installed in this process.");
  }
  if (Status status = EnsureAlternateSignalStack(); !status) return status;
  g_handler.store(handler, std::memory_order_release);
  struct sigaction action{};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGSEGV, &action, &g_previousSegv) != 0) {
    const int error = errno;
    g_handler.store(nullptr, std::memory_order_release);
    return ErrnoStatus("sigaction(SIGSEGV)", error);
  }
  if (sigaction(SIGBUS, &action, &g_previousBus) != 0) {
    const int error = errno;
    sigaction(SIGSEGV, &g_previousSegv, nullptr);
    g_handler.store(nullptr, std::memory_order_release);
    return ErrnoStatus("sigaction(SIGBUS)", error);
  }
  return Status::Ok();
}

bool FaultHandlerInstalled() { return g_handler.load(std::memory_order_acquire) != nullptr; }

void WriteStandardErrorRaw(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t written = write(STDERR_FILENO, text, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += written;
    length -= static_cast<size_t>(written);
  }
}

}  // namespace platform
