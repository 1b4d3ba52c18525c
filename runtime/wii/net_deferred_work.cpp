/*
 * Turns network requests that would block into work that is finished later, and hands each answer
 * back to the guest. The Start functions prepare a request, give it a route and install it;
 * Network_HLE_ProcessCompletions then settles lookups, polls and connects in that order and
 * delivers what is ready. An asynchronous answer becomes a queued callback, while a synchronous
 * one is stored under its token until Network_HLE_TakeSyncResult removes it. The lists, results
 * and token counter live in one process-wide store, and the pending lists have no lock because
 * only the emulation thread touches them.
 */
#include "runtime/wii/net_deferred_work.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "platform/socket.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/guest_fiber_manager.h"
#include "runtime/os/guest_os_layout.h"
#include "runtime/os/thread_wakeup.h"
#include "runtime/wii/net_deferred_work_testing.h"  // the test clock is defined here
#include "runtime/wii/net_devices.h"
#include "runtime/wii/net_guest_memory.h"
#include "runtime/wii/nand_ios_callbacks.h"

namespace NetworkHle {
namespace {

namespace sockets = platform::sockets;
using NetworkDeferredContract::kAnswered;
using NetworkDeferredContract::kPrepared;
using NetworkDeferredContract::kRunSynchronously;

// Sits just above the 32-bit answer. A failure answer of 0 is legitimate, so "deferrable" needs a
// mark of its own.
constexpr uint64_t kDeferrableBit = uint64_t{1} << 32;
constexpr int32_t kWiiErrorAlreadyConnected = -30;
// The part of a thread record the waiter check reads: state to link words.
constexpr uint32_t kThreadCheckedStart = GuestOs::Thread::kState;
// Spans from the state field through the four bytes of the previous-link word, so one range check
// covers each thread field the waiter check reads.
constexpr uint32_t kThreadCheckedBytes = GuestOs::Thread::kLinkPrev + 4 - GuestOs::Thread::kState;
constexpr uint32_t kWaitFrameBytes = 16;
// The queue head is at offset 0 and the tail at 4; the 8-byte token fills the rest of the 16-byte
// frame.
constexpr uint32_t kWaitFrameToken = 8;

int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Deadlines are set and tested through this one clock, so a test that swaps it moves both sides
// together.
std::atomic<NetworkHleTesting::DeferredNetworkClock> g_clock{&SteadyNow};

int64_t Now() { return g_clock.load(std::memory_order_relaxed)(); }

// `now` plus `nanoseconds`, the largest value when that would overflow.
int64_t DeadlineAfter(int64_t now, int64_t nanoseconds) {
  // The test subtracts on the right because adding first could overflow. With `now` 5 below the
  // maximum and 10 nanoseconds to add, the result is kNoDeadline. It relies on `nanoseconds` not
  // being negative.
  return now > kNoDeadline - nanoseconds ? kNoDeadline : now + nanoseconds;
}

// Leaves `work` empty. InstallPrepared returns such an answer at once, without making a route.
template <typename Work>
NetworkDeferredContract::Preparation<Work> AnswerNow(int32_t result) {
  NetworkDeferredContract::Preparation<Work> preparation;
  preparation.state = kAnswered;
  preparation.result = result;
  return preparation;
}

// Work ready to install; a store that cannot take it answers the request as
// malformed.
template <typename Work>
NetworkDeferredContract::Preparation<Work> Prepared(Work work) {
  NetworkDeferredContract::Preparation<Work> preparation;
  preparation.state = kPrepared;
  preparation.result = kWiiErrorInvalid;
  preparation.work = std::move(work);
  return preparation;
}

bool IsIpDevice(int32_t fd) { return GetDeviceKind(fd) == DeviceKind::kIpTop; }

IosNetworkStart Finished(int32_t result) { return {IosNetworkStart::kFinished, result, 0}; }

// How a start function makes the route of its caller.
struct RouteRequest {
  bool asynchronous = false;
  uint32_t waitFrame = 0;
  uint32_t callback = 0;
  uint32_t userData = 0;
};

// An asynchronous route cannot fail and keeps token and wait frame at 0; a synchronous one depends
// on the guest's wait frame and thread record being valid.
bool MakeRoute(const RouteRequest& request, DeferredNetworkRoute& route) {
  if (!request.asynchronous) return MakeSyncRoute(request.waitFrame, route);
  NoteDeferredNetworkSchedulerThread("submission");
  route = DeferredNetworkRoute{};
  route.asynchronous = 1;
  route.callback = request.callback;
  route.userData = request.userData;
  return true;
}

// Routes a prepared work and installs it; the preparation's failure answer
// when the socket library, the route or the installation refuses.
template <typename Work, typename Install>
IosNetworkStart InstallPrepared(NetworkDeferredContract::Preparation<Work>& preparation, const RouteRequest& request,
                                Install install) {
  if (preparation.state == kAnswered) return Finished(preparation.result);
  DeferredNetworkRoute route;
  // The order matters: the route comes last because making a synchronous one uses up a token and
  // writes it into the guest's wait frame.
  if (!preparation.work || !EnsureSocketRuntime() || !MakeRoute(request, route)) {
    return Finished(preparation.result);
  }
  preparation.work->route = route;
  if (!install(std::move(*preparation.work))) return Finished(preparation.result);
  // The token comes from the local route, since the work has been moved away by now. It is 0 for
  // an asynchronous request.
  return {IosNetworkStart::kDeferred, 0, route.token};
}

// Offers the request to the connect, poll and lookup preparations in turn. Each one declines a
// command that is not its own with kRunSynchronously, and when all decline the empty result sends
// the caller to the synchronous handler.
IosNetworkStart StartIoctl(int32_t fd, uint32_t command, uint32_t input, uint32_t inputLength, uint32_t output,
                           uint32_t outputLength, const RouteRequest& request) {
  // Computed before the `try` so that the handler below has an answer that fits the command.
  const uint64_t failure = ScalarDeferredFailureResult(fd, command);
  if ((failure & kDeferrableBit) == 0) return {};
  try {
    ConnectPreparation connect = PrepareDeferredConnect(fd, command, input, inputLength);
    if (connect.state != kRunSynchronously) return InstallPrepared(connect, request, &InstallDeferredConnect);
    PollPreparation poll = PrepareDeferredPoll(fd, command, input, inputLength, output, outputLength);
    if (poll.state != kRunSynchronously) return InstallPrepared(poll, request, &InstallDeferredPoll);
    DnsPreparation dns = PrepareDeferredScalarDns(fd, command, input, inputLength, output, outputLength);
    if (dns.state != kRunSynchronously) return InstallPrepared(dns, request, &InstallDeferredDns);
    return {};
  } catch (const std::bad_alloc&) {
    return Finished(kWiiErrorNoMemory);
  } catch (const std::exception&) {
    // The low 32 bits are the answer: for a connect, 0x1FFFFFFE4 becomes 0xFFFFFFE4, which is -28.
    return Finished(static_cast<int32_t>(static_cast<uint32_t>(failure)));
  }
}

// The address lookup is the one vector command that can be deferred; others, and other devices,
// fall back to the synchronous handler.
IosNetworkStart StartIoctlv(int32_t fd, uint32_t command, uint32_t inputCount, uint32_t outputCount,
                            uint32_t vectors, const RouteRequest& request) {
  if (command != kIpCommandGetAddrInfo || !IsIpDevice(fd)) return {};
  DnsPreparation dns = PrepareDeferredGetAddrInfo(fd, command, inputCount, outputCount, vectors);
  if (dns.state == kRunSynchronously) return {};
  return InstallPrepared(dns, request, &InstallDeferredDns);
}

// Writes the returned events of a finished poll; the answer to deliver.
int32_t FinishPoll(const DeferredPollWork& work, int32_t answer) {
  // Held in 64 bits so that multiplying by the record size cannot wrap.
  const uint64_t records = work.descriptors.size();
  // The output range is checked again here because passes may have gone by since the request was
  // prepared, and the guest kept running in between.
  if (records == 0 || work.output == 0 || work.outputLength < records * kWiiPollRecordSize ||
      !Memory::Contains(work.output, records * kWiiPollRecordSize)) {
    return kWiiErrorInvalid;
  }
  try {
    // A poll that timed out comes through here as well, with answer 0, so its records are also
    // written back.
    WritePollResults(work.output, work.descriptors);
  } catch (const Memory::AccessViolation& violation) {
    const std::string text = violation.what();
    NetFail("SO_POLL(wait) result write faulted for %llu descriptor(s): %.*s -> wii=%d",
            static_cast<unsigned long long>(records), static_cast<int>(text.size()), text.c_str(), kWiiErrorInvalid);
    return kWiiErrorInvalid;
  }
  return answer;
}

// The highest byte is printed first: 0xC0A80001 gives 192.168.0.1. The longest text needs 15
// characters and a terminator, which fits the buffer.
std::string DottedAddress(uint32_t ip) {
  char text[22];
  const int written = std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
                                    ip & 0xFF);
  return written > 0 ? text : "0.0.0.0";
}

// The answer of a pending connect at `now`; empty while it has not settled.
std::optional<int32_t> SettleConnect(const DeferredConnectWork& work, int64_t now) {
  // An answer fixed at installation or by an abort is returned before the socket is looked at, so
  // it holds even if the socket is gone.
  if (work.done != 0) return work.result;
  // A slot can be closed and used again while the connect is pending; the native socket and
  // generation captured at preparation tell the two apart.
  if (!SocketIdentityIsCurrent(work.slot, work.nativeSocket, work.generation)) return kWiiErrorBadSocket;
  const int settled = sockets::WaitConnectSettled(work.nativeSocket, 0);
  if (settled < 0) return TranslateSocketError(NativeLastError(), false);
  if (settled > 0) return ClassifySettledConnect(work.nativeSocket);
  // The deadline is tested after the socket, so a connect that settles just as its time runs out
  // still counts as settled.
  if (work.noDeadline != 0 || now < work.deadline) return std::nullopt;
  return kWiiErrorTimedOut;
}

// Makes a settled connect's answer the slot's state; the answer to deliver.
int32_t ConfirmConnect(const DeferredConnectWork& work, int32_t answer) {
  if (answer == 0) {
    // Checked again because a connect already marked done skips the check in SettleConnect.
    // Without it, a connect that succeeded at installation could mark a different socket in the
    // same slot as connected.
    if (!SocketIdentityIsCurrent(work.slot, work.nativeSocket, work.generation)) {
      answer = kWiiErrorBadSocket;
    } else {
      WiiSocket& slot = g_sockets[work.slot];
      slot.remoteAddress = work.destination;
      slot.remotePort = work.destination.port;
      slot.connected = 1;
      g_lastSocketError = 0;
    }
  }
  // Not an `else`: the branch above may have just turned a success into kWiiErrorBadSocket, which
  // must be recorded and logged too.
  if (answer != 0) {
    g_lastSocketError = answer;
    NetFail("SO_CONNECT fd=%u -> %s:%u FAILED wii=%d", work.slot, DottedAddress(work.destination.ip).c_str(),
            static_cast<unsigned>(work.destination.port), answer);
  }
  return answer;
}

// Whether the words of the thread record the waiter check reads are guest
// memory.
bool ThreadRecordInMemory(uint32_t thread) {
  // Added in 64 bits, so a thread address near the top of the range fails the test and does not
  // wrap round to a low address.
  return uint64_t{thread} + kThreadCheckedStart <= UINT32_MAX &&
         Memory::Contains(thread + kThreadCheckedStart, kThreadCheckedBytes);
}

// An asynchronous request has no sleeping thread to lose. A synchronous one is dropped by the pump
// once its thread no longer waits for it.
bool StillWanted(const DeferredNetworkRoute& route) {
  return route.asynchronous != 0 || DeferredNetworkWaiterIsValid(route);
}

}  // namespace

DeferredNetworkStore& GetDeferredNetworkStore() {
  // C++ runs the initialiser of a local static once even if two threads arrive together, so a
  // lookup thread and the emulation thread get the same store.
  static DeferredNetworkStore* const store = [] {
    auto* made = new DeferredNetworkStore;
    made->results.max_load_factor(1.0f);
    return made;
  }();
  return *store;
}

uint64_t ScalarDeferredFailureResult(int32_t fd, uint32_t command) {
  int32_t answer = 0;
  switch (command) {
    case kIpCommandConnect:
    case kIpCommandPoll: answer = kWiiErrorInvalid; break;
    case kIpCommandGetHostByName: answer = -1; break;
    case kIpCommandInetAton: answer = 0; break;
    default: return 0;
  }
  if (!IsIpDevice(fd)) return 0;
  // The cast to unsigned stops sign extension from filling the upper half: -1 gives 0x1FFFFFFFF,
  // and an answer of 0 gives 0x100000000, which still differs from "not deferrable".
  return kDeferrableBit | static_cast<uint32_t>(answer);
}

ConnectPreparation PrepareDeferredConnect(int32_t fd, uint32_t command, uint32_t input, uint32_t inputLength) {
  if (command != kIpCommandConnect || !IsIpDevice(fd)) return {};
  // Sixteen bytes cover the slot number at offset 0 and the start of the address at offset 8.
  if (input == 0 || inputLength < 16 || !Memory::Contains(input, inputLength)) {
    return AnswerNow<DeferredConnectWork>(kWiiErrorInvalid);
  }
  const uint32_t index = Memory::Read32(input);
  const WiiSocket* slot = GetWiiSocket(index);
  if (slot == nullptr) return AnswerNow<DeferredConnectWork>(kWiiErrorBadSocket);
  // A socket the guest made non-blocking has nothing to wait for, so the synchronous handler takes
  // its connect.
  if (slot->nonBlocking == 1) return {};
  DeferredConnectWork work;
  work.slot = index;
  // The native socket and generation are kept with the slot number, because the number alone would
  // not show that the slot has been reused.
  work.nativeSocket = slot->nativeSocket;
  work.generation = slot->generation;
  work.destination = ReadWiiSockAddr(input + 8);
  work.deadline = DeadlineAfter(Now(), kDeferredConnectTimeoutNs);
  return Prepared(std::move(work));
}

// Starts the connect and records the outcome if it is known at once. Whatever happens, the work
// joins the pending list, so success and failure alike reach the guest through the pump.
bool InstallDeferredConnect(DeferredConnectWork work) {
  if (!SocketIdentityIsCurrent(work.slot, work.nativeSocket, work.generation)) {
    work.done = 1;
    work.result = kWiiErrorBadSocket;
  } else if (sockets::Connect(work.nativeSocket, work.destination) == 0) {
    work.done = 1;
    work.result = 0;
  } else {
    // The error is fetched right after the failed call, before another socket call can replace it.
    const int error = NormalizeConnectError(NativeLastError());
    // A would-block error means the attempt is under way: `done` stays 0 and SettleConnect follows
    // it from the pump.
    if (!IsWouldBlockError(error)) {
      const int32_t result = TranslateSocketError(error, false);
      work.done = 1;
      // "Already connected" means the goal has been reached, so it is answered as success.
      work.result = result == kWiiErrorAlreadyConnected ? 0 : result;
    }
  }
  GetDeferredNetworkStore().pendingConnects.push_back(std::move(work));
  return true;
}

PollPreparation PrepareDeferredPoll(int32_t fd, uint32_t command, uint32_t input, uint32_t inputLength,
                                    uint32_t output, uint32_t outputLength) {
  if (command != kIpCommandPoll || !IsIpDevice(fd)) return {};
  uint32_t count = 0;
  if (!ValidatePollRequest(input, inputLength, output, outputLength, count)) {
    return AnswerNow<DeferredPollWork>(kWiiErrorInvalid);
  }
  const auto timeoutMs = static_cast<int64_t>(Memory::Read64(input));
  // A timeout of 0 asks only for the present state, which the synchronous handler can give without
  // waiting.
  if (timeoutMs == 0) return {};
  DeferredPollWork work;
  // The pump polls this copy, so changes the guest makes to its records while waiting do not
  // affect the poll.
  work.descriptors = CopyPollDescriptors(output, count);
  work.output = output;
  work.outputLength = outputLength;
  work.noDeadline = timeoutMs < 0 ? 1 : 0;
  constexpr int64_t kNsPerMs = 1'000'000;
  // The division guards the multiplication: above 9223372036854 ms the product would overflow, so
  // the deadline becomes kNoDeadline. A timeout of 1500 ms adds 1500000000 ns to the current time.
  work.deadline = timeoutMs < 0 || timeoutMs > kNoDeadline / kNsPerMs ? kNoDeadline
                                                                       : DeadlineAfter(Now(), timeoutMs * kNsPerMs);
  return Prepared(std::move(work));
}

bool InstallDeferredPoll(DeferredPollWork work) {
  GetDeferredNetworkStore().pendingPolls.push_back(std::move(work));
  return true;
}

// Entries are marked and stay in the list, since their callers still need an answer. A connect
// that is already done keeps its own result.
void AbortPendingDeferredConnects(uint32_t slot, int32_t result) {
  for (DeferredConnectWork& work : GetDeferredNetworkStore().pendingConnects) {
    if (work.slot != slot || work.done != 0) continue;
    work.done = 1;
    work.result = result;
  }
}

bool MakeSyncRoute(uint32_t waitFrame, DeferredNetworkRoute& route) {
  if (waitFrame == 0) return false;
  NoteDeferredNetworkSchedulerThread("submission");
  DeferredNetworkStore& store = GetDeferredNetworkStore();
  uint64_t token = store.nextToken.fetch_add(1);
  // Zero marks a route without a token, so it is skipped if the counter ever wraps round.
  if (token == 0) token = store.nextToken.fetch_add(1);
  uint32_t thread = Memory::Contains(kGuestCurrentThreadWord, 4) ? Memory::Read32(kGuestCurrentThreadWord) : 0;
  if (thread == 0) thread = kGuestMainThread;
  // Both ranges are checked before anything is written, so a refusal leaves the guest's frame
  // untouched; only the token number is used up.
  if (!ThreadRecordInMemory(thread) || !Memory::Contains(waitFrame, kWaitFrameBytes)) return false;
  route = DeferredNetworkRoute{};
  route.token = token;
  route.waitFrame = waitFrame;
  route.thread = thread;
  // Ties the frame to this request. If the same guest memory later serves another wait, its token
  // differs and the old route stops being valid.
  Memory::Write64(waitFrame + kWaitFrameToken, token);
  return true;
}

bool DeferredNetworkWaiterIsValid(const DeferredNetworkRoute& route) {
  namespace Thread = GuestOs::Thread;
  const uint32_t frame = route.waitFrame;
  const uint32_t thread = route.thread;
  if (frame == 0 || thread == 0) return false;
  if (!Memory::Contains(frame, kWaitFrameBytes) || !ThreadRecordInMemory(thread)) return false;
  // Tested before the record is read, since a terminated thread can leave memory that still looks
  // like a waiting one.
  if (Fiber::GuestFiberManager::IsTerminated(thread)) return false;
  // The thread must be waiting on this very frame and be its only waiter: head and tail both name
  // it and both of its links are 0. The token then rules out a later request that reuses the
  // frame.
  return Memory::Read16(thread + Thread::kState) == Thread::kStateWaiting &&
         Memory::Read32(thread + Thread::kQueue) == frame && Memory::Read32(frame + GuestOs::kQueueHead) == thread &&
         Memory::Read32(frame + GuestOs::kQueueTail) == thread &&
         Memory::Read64(frame + kWaitFrameToken) == route.token && Memory::Read32(thread + Thread::kLinkNext) == 0 &&
         Memory::Read32(thread + Thread::kLinkPrev) == 0;
}

void DeliverDeferredNetworkResult(CpuContext* ctx, DeferredNetworkStore& store, const DeferredNetworkRoute& route,
                                  int32_t result) {
  if (route.asynchronous != 0) {
    NandQueueIosCallback(route.callback, result, route.userData);
    return;
  }
  {
    // The answer is stored before the wake-up so that the thread finds it when it runs. The lock
    // ends with this block because Network_HLE_TakeSyncResult needs the same mutex.
    std::lock_guard lock(store.resultMutex);
    const auto [entry, inserted] = store.results.try_emplace(route.token, result);
    if (!inserted) {
      std::fprintf(stderr, "[net] duplicate deferred network token %llu\n",
                   static_cast<unsigned long long>(route.token));
      // On a repeated token the later answer replaces the earlier one.
      entry->second = result;
    }
  }
  // The pump runs inside the alarm pass, which must not see a guest fault:
  // the answer stays stored and the thread's own wake-up finds it.
  try {
    OS_HLE_WakeupThreadNoReschedule(ctx, route.waitFrame);
  } catch (const Memory::AccessViolation& violation) {
    NetFail("deferred network wake-up of queue 0x%08X faulted: %s", route.waitFrame, violation.what());
  }
}

// Only reports; the caller carries on whichever thread it is on. The outcome is kept in a local so
// that the message is printed after the lock is released.
void NoteDeferredNetworkSchedulerThread(const char* activity) {
  DeferredNetworkStore& store = GetDeferredNetworkStore();
  const std::thread::id self = std::this_thread::get_id();
  bool offThread = false;
  {
    std::lock_guard lock(store.threadCheckMutex);
    if (!store.emulationThreadKnown) {
      store.emulationThread = self;
      store.emulationThreadKnown = true;
    } else {
      offThread = store.emulationThread != self;
    }
  }
  if (offThread) std::fprintf(stderr, "[net] deferred network %s ran off the emulation thread\n", activity);
}

}  // namespace NetworkHle

using NetworkHle::RouteRequest;

IosNetworkStart Network_HLE_StartIoctlSync(int32_t fd, uint32_t command, uint32_t input, uint32_t inputLength,
                                           uint32_t output, uint32_t outputLength, uint32_t waitFrame) {
  return NetworkHle::StartIoctl(fd, command, input, inputLength, output, outputLength,
                                RouteRequest{.asynchronous = false, .waitFrame = waitFrame});
}

IosNetworkStart Network_HLE_StartIoctlvSync(int32_t fd, uint32_t command, uint32_t inputCount, uint32_t outputCount,
                                            uint32_t vectors, uint32_t waitFrame) {
  return NetworkHle::StartIoctlv(fd, command, inputCount, outputCount, vectors,
                                 RouteRequest{.asynchronous = false, .waitFrame = waitFrame});
}

IosNetworkStart Network_HLE_StartIoctlAsync(int32_t fd, uint32_t command, uint32_t input, uint32_t inputLength,
                                            uint32_t output, uint32_t outputLength, uint32_t callback,
                                            uint32_t userData) {
  return NetworkHle::StartIoctl(fd, command, input, inputLength, output, outputLength,
                                RouteRequest{.asynchronous = true, .callback = callback, .userData = userData});
}

IosNetworkStart Network_HLE_StartIoctlvAsync(int32_t fd, uint32_t command, uint32_t inputCount, uint32_t outputCount,
                                             uint32_t vectors, uint32_t callback, uint32_t userData) {
  return NetworkHle::StartIoctlv(fd, command, inputCount, outputCount, vectors,
                                 RouteRequest{.asynchronous = true, .callback = callback, .userData = userData});
}

// An answer can be taken once, as the entry is erased with it. When the function returns false,
// `*result` has not been written.
bool Network_HLE_TakeSyncResult(uint64_t token, int32_t* result) {
  if (token == 0 || result == nullptr) return false;
  NetworkHle::NoteDeferredNetworkSchedulerThread("result retrieval");
  NetworkHle::DeferredNetworkStore& store = NetworkHle::GetDeferredNetworkStore();
  std::lock_guard lock(store.resultMutex);
  const auto found = store.results.find(token);
  if (found == store.results.end()) return false;
  *result = found->second;
  store.results.erase(found);
  return true;
}

bool Network_HLE_ProcessCompletions(CpuContext* ctx) {
  using namespace NetworkHle;
  if (ctx == nullptr) return false;
  NoteDeferredNetworkSchedulerThread("completion pump");
  DeferredNetworkStore& store = GetDeferredNetworkStore();
  bool delivered = false;
  // Lookups that finish after the swap wait for the next pass. An empty
  // queue is left as it is: the common pass makes no allocation.
  std::optional<std::deque<DeferredDnsCompletion>> taken;
  {
    std::lock_guard lock(store.completionMutex);
    // Swapping the whole queue out keeps the lock short, so lookup threads can add completions
    // while this pass writes results into guest memory.
    if (!store.completionQueue.empty()) taken.emplace().swap(store.completionQueue);
  }
  if (taken) {
    for (const DeferredDnsCompletion& completion : *taken) {
      // Checked before the results are written, so that an abandoned request's output memory,
      // which the guest may be using for something else, is left alone.
      if (!StillWanted(completion.work.route)) continue;
      // The lookup's results are written while the arguments are evaluated, so they are in guest
      // memory before the thread wakes or the callback is queued.
      DeliverDeferredNetworkResult(ctx, store, completion.work.route, WriteDeferredDnsResults(completion));
      delivered = true;
    }
  }
  // Read once, so that all polls and connects of this pass are measured against the same moment.
  const int64_t now = Now();
  for (auto it = store.pendingPolls.begin(); it != store.pendingPolls.end();) {
    DeferredPollWork& work = *it;
    if (!StillWanted(work.route)) {
      it = store.pendingPolls.erase(it);
      continue;
    }
    int32_t answer = PollCopiedDescriptorsOnce(work.descriptors);
    // Zero means nothing is ready yet. The poll stays listed until its deadline; after that it
    // falls through with answer 0, the timeout result. Any other answer is delivered at once.
    if (answer == 0) {
      if (work.noDeadline != 0 || now < work.deadline) {
        ++it;
        continue;
      }
    }
    answer = FinishPoll(work, answer);
    // `work` refers into the list node that is erased next, so the route has to be copied first.
    const DeferredNetworkRoute route = work.route;
    it = store.pendingPolls.erase(it);
    DeliverDeferredNetworkResult(ctx, store, route, answer);
    delivered = true;
  }
  for (auto it = store.pendingConnects.begin(); it != store.pendingConnects.end();) {
    DeferredConnectWork& work = *it;
    if (!StillWanted(work.route)) {
      it = store.pendingConnects.erase(it);
      continue;
    }
    const std::optional<int32_t> settled = SettleConnect(work, now);
    if (!settled) {
      ++it;
      continue;
    }
    const int32_t answer = ConfirmConnect(work, *settled);
    const DeferredNetworkRoute route = work.route;
    // Erased before delivery, so the request is no longer listed when its answer goes out.
    it = store.pendingConnects.erase(it);
    DeliverDeferredNetworkResult(ctx, store, route, answer);
    delivered = true;
  }
  return delivered;
}

namespace NetworkHleTesting {

// The exchange hands back the clock it replaces, so nested scopes restore theirs in reverse order.
ScopedDeferredNetworkClock::ScopedDeferredNetworkClock(DeferredNetworkClock clock)
    : previous_(NetworkHle::g_clock.exchange(clock)) {}

ScopedDeferredNetworkClock::~ScopedDeferredNetworkClock() { NetworkHle::g_clock.exchange(previous_); }

// Forgets the emulation thread too, so the next caller names it anew. The token counter carries
// on, which keeps tokens from before the reset distinct from later ones.
void ResetDeferredNetworkStoreForTesting() {
  NetworkHle::DeferredNetworkStore& store = NetworkHle::GetDeferredNetworkStore();
  {
    std::lock_guard lock(store.completionMutex);
    store.completionQueue.clear();
  }
  store.pendingPolls.clear();
  store.pendingConnects.clear();
  {
    std::lock_guard lock(store.resultMutex);
    store.results.clear();
  }
  std::lock_guard lock(store.threadCheckMutex);
  store.emulationThreadKnown = false;
}

}  // namespace NetworkHleTesting
