#include "runtime/os/host_context.h"

#include <boost/context/detail/fcontext.hpp>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/fiber_stack.h"
#include "runtime/os/host_context_testing.h"

#if FERROWICK_ASAN_FIBERS
#include <sanitizer/common_interface_defs.h>
#endif
#if FERROWICK_TSAN_FIBERS
#include <sanitizer/tsan_interface.h>
#endif

// Boost.Context's fcontext layer is the whole switch: jump_fcontext stores
// the callee-saved registers (MXCSR and the x87 control word among them) on
// the outgoing stack and hands its context to the target. Its fiber class is
// not used because destroying a suspended one unwinds that fiber's frames,
// running guest code, where a dropped guest thread must run nothing.
namespace fc = boost::context::detail;

namespace HostContext {

namespace detail {
constinit thread_local Fiber* t_running = nullptr;
}  // namespace detail

namespace {
using detail::t_running;
// Whether InitializeScheduler made this thread's fiber (and so must free it).
thread_local bool g_convertedScheduler = false;
std::atomic<uint64_t> g_liveCreated{0};

// The sanitizers must hear of every change of stack: ASan before and after
// (it keeps the current stack's bounds), TSan right before.
inline void BeforeSwitch([[maybe_unused]] Fiber* target, [[maybe_unused]] void** fakeStack) {
#if FERROWICK_ASAN_FIBERS
  __sanitizer_start_switch_fiber(fakeStack, target->asanBottom, target->asanSize);
#endif
#if FERROWICK_TSAN_FIBERS
  __tsan_switch_to_fiber(target->tsanFiber, 0);
#endif
}

// `from` is the fiber that switched to this one.
inline void AfterSwitch([[maybe_unused]] void* fakeStack, Fiber* from, fc::fcontext_t fromContext) {
#if FERROWICK_ASAN_FIBERS
  __sanitizer_finish_switch_fiber(fakeStack, &from->asanBottom, &from->asanSize);
#endif
  from->context = fromContext;
}

[[noreturn]] void FailOnFiber(const char* line) {
  std::fputs(line, stderr);
  std::fflush(stderr);
  std::abort();
}

// The first code on a created fiber's stack.
void Entry(fc::transfer_t from) {
  AfterSwitch(nullptr, static_cast<Fiber*>(from.data), from.fctx);
  Fiber* self = t_running;
  try {
    self->procedure(self->parameter);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "[fiber] unhandled exception on a fiber: %s\n", error.what());
    FailOnFiber("[fiber] a fiber cannot pass an exception on; ending the process\n");
  } catch (...) {
    FailOnFiber("[fiber] unhandled exception on a fiber; ending the process\n");
  }
  // Nothing lies below the entry on this stack to return to.
  FailOnFiber("[fiber] a fiber procedure returned; ending the process\n");
}
}  // namespace

bool InitializeScheduler(Handle& out) {
  if (t_running != nullptr) {
    g_convertedScheduler = false;
    out = t_running;
    return true;
  }
  auto* fiber = new Fiber();
#if FERROWICK_TSAN_FIBERS
  fiber->tsanFiber = __tsan_get_current_fiber();
#endif
  t_running = fiber;
  g_convertedScheduler = true;
  out = fiber;
  return true;
}

void ShutdownScheduler(Handle scheduler) {
  if (scheduler != nullptr && g_convertedScheduler) {
    if (scheduler == t_running) {
      delete scheduler;
      t_running = nullptr;
    } else {
      std::fputs("[fiber] the scheduler fiber can only be ended while it runs\n", stderr);
      std::fflush(stderr);
    }
  }
  g_convertedScheduler = false;
}

Handle Create(uint64_t stackSize, Procedure procedure, void* parameter) {
  auto* fiber = new Fiber();
  const platform::Status mapped = platform::AllocateFiberStack(stackSize, fiber->stack);
  if (!mapped.ok()) {
    std::fprintf(stderr, "[fiber] %s\n", mapped.message().c_str());
    std::fflush(stderr);
    delete fiber;
    return nullptr;
  }
  fiber->procedure = procedure;
  fiber->parameter = parameter;
  fiber->context = fc::make_fcontext(fiber->stack.top(), fiber->stack.size, &Entry);
  fiber->asanBottom = fiber->stack.base;
  fiber->asanSize = fiber->stack.size;
#if FERROWICK_TSAN_FIBERS
  fiber->tsanFiber = __tsan_create_fiber(0);
  fiber->ownsTsanFiber = true;
#endif
  g_liveCreated.fetch_add(1, std::memory_order_relaxed);
  return fiber;
}

void Destroy(Handle fiber) {
  if (fiber == nullptr) return;
  if (fiber == t_running) {
    std::fputs("[fiber] refused to destroy the running fiber\n", stderr);
    std::fflush(stderr);
    return;
  }
#if FERROWICK_TSAN_FIBERS
  if (fiber->ownsTsanFiber) __tsan_destroy_fiber(fiber->tsanFiber);
#endif
  if (fiber->stack.mapping != nullptr) {
    platform::FreeFiberStack(fiber->stack);
    g_liveCreated.fetch_sub(1, std::memory_order_relaxed);
  }
  delete fiber;
}

bool IsCurrent(Handle fiber) { return fiber != nullptr && fiber == t_running; }

namespace detail {
void ReportSwitchFromNonFiber() {
  std::fputs("[fiber] HostContext::Switch from a thread that is not a fiber\n", stderr);
  std::fflush(stderr);
}

void SwitchAnnotated(Handle target) {
  Fiber* self = t_running;
  if (target == nullptr || target == self || target->context == nullptr) return;
  if (self == nullptr) {
    ReportSwitchFromNonFiber();
    return;
  }
  fc::fcontext_t resume = target->context;
  target->context = nullptr;
  t_running = target;
  void* fakeStack = nullptr;
  BeforeSwitch(target, &fakeStack);
  const fc::transfer_t from = fc::jump_fcontext(resume, self);
  AfterSwitch(fakeStack, static_cast<Fiber*>(from.data), from.fctx);
}
}  // namespace detail

uint64_t LiveCreatedFibersForTesting() { return g_liveCreated.load(std::memory_order_relaxed); }

}  // namespace HostContext
