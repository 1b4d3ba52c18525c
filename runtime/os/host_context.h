// Host fibers under the guest threads: symmetric switches between execution
// contexts on one host thread. The thread that starts the scheduler becomes a
// fiber without a stack of its own (its context is captured the first time
// it switches away); created fibers run on a stack of their own with a guard
// page below it.
//
// Every switch hands the processor over directly: the outgoing context is
// stored in its own handle and the target's is resumed. The target's saved
// MXCSR comes back with it, so code that resumes guest work sets the host
// floating-point mode itself (see KvrzApplyHostNiMode).
#pragma once

#include <boost/context/detail/fcontext.hpp>

#include <cstddef>
#include <cstdint>

#include "platform/fiber_stack.h"

// Sanitizers that must hear of every change of stack.
#if defined(__SANITIZE_ADDRESS__)
#define FERROWICK_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FERROWICK_ASAN_FIBERS 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define FERROWICK_TSAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FERROWICK_TSAN_FIBERS 1
#endif
#endif

namespace HostContext {

using Procedure = void (*)(void* parameter);

// One fiber. Its members are the implementation's; callers hold handles.
struct Fiber {
  // Where the fiber resumes; null while it runs (and for a thread's fiber
  // until it first switches away).
  boost::context::detail::fcontext_t context = nullptr;
  platform::FiberStack stack;  // empty for a thread's own fiber
  Procedure procedure = nullptr;
  void* parameter = nullptr;
  // The stack's bounds as ASan knows them; a thread's are learned when it
  // first switches away.
  const void* asanBottom = nullptr;
  size_t asanSize = 0;
  void* tsanFiber = nullptr;
  bool ownsTsanFiber = false;
};
// Null: none.
using Handle = Fiber*;

// Makes the calling thread a fiber; out receives its handle. A thread that
// is a fiber already gets its current handle, and remains so after
// ShutdownScheduler. False only when no handle could be made.
bool InitializeScheduler(Handle& out);
// Ends what InitializeScheduler began on this thread; call it on that fiber.
void ShutdownScheduler(Handle scheduler);

// A fiber that will run procedure(parameter) on a stack of stackSize bytes
// the first time something switches to it. Null when no stack could be
// mapped. The procedure must never return: it ends by switching away for good.
Handle Create(uint64_t stackSize, Procedure procedure, void* parameter);
// Frees a fiber that is not running, and its stack, without running anything
// on it: frames still on a suspended fiber's stack are dropped, not unwound.
// Null does nothing; the running fiber is refused with a line.
void Destroy(Handle fiber);
// Whether the handle is the fiber running on this thread (false for null).
bool IsCurrent(Handle fiber);
namespace detail {
// The fiber running on this thread; null before InitializeScheduler.
extern constinit thread_local Fiber* t_running;
// The switch with the sanitizers told of the change of stack.
void SwitchAnnotated(Handle target);
void ReportSwitchFromNonFiber();
}  // namespace detail

// Suspends the running fiber into its handle and resumes the target; returns
// when something switches back. A switch to the running fiber, to null, or to
// a fiber that is not suspended returns at once. Inline: an out-of-line call
// around the jump costs as much again as the jump itself.
inline void Switch(Handle target) {
#if FERROWICK_ASAN_FIBERS || FERROWICK_TSAN_FIBERS
  detail::SwitchAnnotated(target);
#else
  Fiber* const self = detail::t_running;
  if (target == nullptr || target == self || target->context == nullptr) return;
  if (self == nullptr) [[unlikely]] {
    detail::ReportSwitchFromNonFiber();
    return;
  }
  const boost::context::detail::fcontext_t resume = target->context;
  target->context = nullptr;
  detail::t_running = target;
  const boost::context::detail::transfer_t from = boost::context::detail::jump_fcontext(resume, self);
  // Back here: whoever switched over passed its own handle along.
  static_cast<Fiber*>(from.data)->context = from.fctx;
#endif
}

}  // namespace HostContext
