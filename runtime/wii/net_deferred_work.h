// Deferred network work: requests of the IP device that wait on the network
// (a connect on a socket the guest keeps blocking, a poll with a timeout, the
// name lookups) are prepared at once and finished later by the completion
// pump, so the emulation thread never waits on the network. A synchronous
// caller's guest thread sleeps on the wait queue of its request meanwhile and
// is woken when its result is stored under its token; an asynchronous
// caller's completion callback is queued instead.
//
// The pump (Network_HLE_ProcessCompletions) runs on every alarm-queue pass;
// connects and polls advance with zero-timeout host checks, name lookups run
// on threads of their own and queue their completions. Everything here runs
// on the emulation thread except QueueDeferredDnsCompletion (the lookup
// threads). Each mutex of the store guards one thing, and no two are held
// together.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/udp_socket.h"
#include "runtime/wii/ios_hooks.h"
#include "runtime/wii/net_deferred_contract.h"
#include "runtime/wii/net_name_resolution.h"
#include "runtime/wii/wii_socket.h"
#include "runtime/wii/wii_socket_records.h"

struct CpuContext;

namespace NetworkHle {

constexpr uint32_t kIpCommandConnect = 4;
constexpr uint32_t kIpCommandPoll = 11;
// How long a deferred connect may take to settle.
constexpr int64_t kDeferredConnectTimeoutNs = 10'000'000'000;
constexpr int64_t kNoDeadline = INT64_MAX;
// The thread the guest's low memory names as current, and the game's main
// thread when it names none.
constexpr uint32_t kGuestCurrentThreadWord = 0x800000E4;
constexpr uint32_t kGuestMainThread = 0x8026D568;

struct DeferredConnectWork {
  DeferredNetworkRoute route;
  uint8_t noDeadline = 0;
  int64_t deadline = 0;  // steady-clock nanoseconds
  uint32_t slot = 0;
  NativeSocket nativeSocket = kInvalidNativeSocket;
  uint64_t generation = 0;
  platform::Ipv4Endpoint destination;
  int32_t result = 0;
  uint8_t done = 0;  // `result` is final
};

struct DeferredPollWork {
  DeferredNetworkRoute route;
  uint8_t noDeadline = 0;  // the guest's timeout was negative
  int64_t deadline = 0;    // steady-clock nanoseconds
  uint32_t output = 0;
  uint32_t outputLength = 0;
  std::vector<NetworkPollContract::CopiedDescriptor> descriptors;
};

using ConnectPreparation = NetworkDeferredContract::Preparation<DeferredConnectWork>;
using PollPreparation = NetworkDeferredContract::Preparation<DeferredPollWork>;

struct DeferredNetworkStore {
  std::mutex completionMutex;
  // Finished name lookups, filled by their threads (QueueDeferredDnsCompletion).
  std::deque<DeferredDnsCompletion> completionQueue;
  std::list<DeferredPollWork> pendingPolls;
  std::list<DeferredConnectWork> pendingConnects;
  std::mutex resultMutex;
  // Answers of synchronous requests, by token, until their thread takes them.
  std::unordered_map<uint64_t, int32_t> results;
  std::mutex threadCheckMutex;
  std::thread::id emulationThread;
  bool emulationThreadKnown = false;
  std::atomic<uint64_t> nextToken{1};
};

// Made on first use, never destroyed (lookup threads may outlive main).
DeferredNetworkStore& GetDeferredNetworkStore();

// Bit 32: the IP-device command may be deferred; low 32 bits: the answer when
// preparing it fails unexpectedly. 0 for every other request.
uint64_t ScalarDeferredFailureResult(int32_t fd, uint32_t command);

// Connect (ioctl 4) on a socket the guest keeps blocking; anything else is
// not deferrable. A malformed request is answered -28, a bad socket -8.
ConnectPreparation PrepareDeferredConnect(int32_t fd, uint32_t command, uint32_t input, uint32_t inputLength);
// Issues the host connect and keeps the work until the pump answers it
// (even a connect that settled at once is answered there). Always true.
bool InstallDeferredConnect(DeferredConnectWork work);
// Poll (ioctl 11) with a timeout other than 0; a malformed request is
// answered -28.
PollPreparation PrepareDeferredPoll(int32_t fd, uint32_t command, uint32_t input, uint32_t inputLength,
                                    uint32_t output, uint32_t outputLength);
bool InstallDeferredPoll(DeferredPollWork work);

// Marks every pending connect of `slot` that has not finished as finished
// with `result`, to be answered at the next completion pass.
void AbortPendingDeferredConnects(uint32_t slot, int32_t result);

// The route of a synchronous request parked on the wait queue `waitFrame`
// (head, tail, then an 8-byte token this writes); false, with nothing
// written, for a frame of 0 or a frame or current thread record outside
// guest memory.
bool MakeSyncRoute(uint32_t waitFrame, DeferredNetworkRoute& route);
// Whether the route's guest thread still waits for exactly this request.
bool DeferredNetworkWaiterIsValid(const DeferredNetworkRoute& route);
// Queues the asynchronous callback, or stores the synchronous answer under
// its token and wakes the wait queue.
void DeliverDeferredNetworkResult(CpuContext* ctx, DeferredNetworkStore& store, const DeferredNetworkRoute& route,
                                  int32_t result);
// The first call of the process names the emulation thread; a call from any
// other thread later says so on standard error.
void NoteDeferredNetworkSchedulerThread(const char* activity);

}  // namespace NetworkHle

// Offers a request a blocking guest call made: kRunNow (not deferrable),
// kFinished with the answer, or kDeferred with the token its answer will be
// stored under. `waitFrame` is the wait queue the caller sleeps on.
IosNetworkStart Network_HLE_StartIoctlSync(int32_t fd, uint32_t command, uint32_t input, uint32_t inputLength,
                                           uint32_t output, uint32_t outputLength, uint32_t waitFrame);
IosNetworkStart Network_HLE_StartIoctlvSync(int32_t fd, uint32_t command, uint32_t inputCount, uint32_t outputCount,
                                            uint32_t vectors, uint32_t waitFrame);
// The same for an asynchronous guest call: a deferred answer becomes the
// queued callback (callback, answer, user data).
IosNetworkStart Network_HLE_StartIoctlAsync(int32_t fd, uint32_t command, uint32_t input, uint32_t inputLength,
                                            uint32_t output, uint32_t outputLength, uint32_t callback,
                                            uint32_t userData);
IosNetworkStart Network_HLE_StartIoctlvAsync(int32_t fd, uint32_t command, uint32_t inputCount, uint32_t outputCount,
                                             uint32_t vectors, uint32_t callback, uint32_t userData);
// Takes (once) the stored answer of a synchronous request.
bool Network_HLE_TakeSyncResult(uint64_t token, int32_t* result);
// One pass: delivers finished lookups, then advances pending polls and
// connects without blocking. True when it delivered any answer; false at once
// for a null register file.
bool Network_HLE_ProcessCompletions(CpuContext* ctx);
