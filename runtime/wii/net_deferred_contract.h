// What a request that waits on the network carries while it is deferred:
// where its answer goes, and what preparing it yields.
#pragma once

#include <cstdint>
#include <optional>

namespace NetworkHle {

// Where a deferred result goes: an asynchronous caller's callback, or the
// wait frame of a synchronous caller's sleeping guest thread.
struct DeferredNetworkRoute {
  uint32_t asynchronous = 0;
  uint64_t token = 0;  // key of a synchronous result; never 0 then, 0 otherwise
  uint32_t waitFrame = 0;
  uint32_t thread = 0;  // the waiting thread's OSThread record
  uint32_t callback = 0;
  uint32_t userData = 0;
};

}  // namespace NetworkHle

namespace NetworkDeferredContract {

enum : uint8_t {
  kRunSynchronously = 0,  // not deferrable: the synchronous handler answers
  kPrepared = 1,          // `work` is ready to install
  kAnswered = 2,          // `result` is the answer, now
};

template <typename Work>
struct Preparation {
  uint8_t state = kRunSynchronously;
  // kAnswered: the answer; kPrepared: the answer when the work cannot be
  // installed.
  int32_t result = 0;
  std::optional<Work> work;
};

}  // namespace NetworkDeferredContract
