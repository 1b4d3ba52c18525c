// Sampling the call stack of one thread from another, for the guest profiler.
//
// On Linux the sampled thread is interrupted with a signal aimed at it alone;
// its handler walks the stack from the interrupted registers into a fixed
// buffer, without allocating and without taking any lock, so the thread may be
// stopped anywhere (inside malloc, holding a stream lock) without harm. The
// walk follows frame pointers: our own code keeps them (the build passes
// -fno-omit-frame-pointer). A function that has no frame of its own (a leaf
// that uses no stack, library code) is bridged to its caller through the
// return address on top of its stack when that address points just behind a
// call in the executable. Every stack read is checked, so a wrong frame
// pointer ends the walk instead of faulting.
//
// The sampled thread sees the interruption only as a short delay; a system
// call it was blocked in is restarted where the kernel allows it (some, like
// nanosleep and poll, return EINTR as with any signal).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/status.h"

namespace platform {

constexpr size_t kMaxStackSampleFrames = 24;

// Code addresses of one stack, innermost first: the interrupted instruction,
// then return addresses.
struct StackSample {
  uint64_t frames[kMaxStackSampleFrames];
  size_t frameCount = 0;
};

// Where the running executable's image lies: [base, base + size). Offsets from
// base are the addresses addr2line takes for the executable.
struct ExecutableImage {
  uint64_t base = 0;
  uint64_t size = 0;
};
ExecutableImage MainExecutableImage();

// One sampler may be attached at a time in the process.
class ThreadSampler {
 public:
  ThreadSampler() = default;
  ~ThreadSampler();
  ThreadSampler(const ThreadSampler&) = delete;
  ThreadSampler& operator=(const ThreadSampler&) = delete;

  // Aims the sampler at the calling thread. Installs the process's handler the
  // first time (it then stays, so a late signal never meets the default
  // action) and unblocks its signal in the calling thread.
  Status AttachToCurrentThread();

  // Interrupts the thread and waits for its stack. False when the sampler is
  // not attached, the thread did not answer within `timeoutNanoseconds`, or it
  // was stopped at address 0: that sample is lost, the next may succeed.
  // Call from one thread at a time, never from the sampled thread itself.
  bool Sample(StackSample& sample, int64_t timeoutNanoseconds = 50'000'000);

 private:
  bool attached_ = false;
};

}  // namespace platform
