// Shared by the guest thread, context, interrupt and cache tests: real guest
// memory with the default region table, zeroed for every test, guest thread
// records written in the SDK's layout, queue walks, and a recorder of the
// notices the OS services send up through the os hook table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/cpu/memory.h"
#include "runtime/cpu/registry.h"
#include "runtime/os/guest_os_layout.h"
#include "runtime/os/interrupts.h"
#include "runtime/os/os_hooks.h"

namespace guest_os_test {
using namespace GuestOs;

// Thread records for tests, 0x400 apart, above the game's globals.
constexpr uint32_t kThreads = 0x80300000;
constexpr uint32_t ThreadAt(uint32_t n) { return kThreads + 0x400 * n; }
// A queue that is not a run queue.
constexpr uint32_t kWaitQueue = 0x80200000;
// Guest addresses outside every mapped region.
constexpr uint32_t kUnmapped = 0x70000000;

inline void PutThread(uint32_t thread, uint16_t state, int32_t priority, int32_t suspend = 0, uint16_t attributes = 0) {
  Memory::Write16(thread + Thread::kState, state);
  Memory::Write16(thread + Thread::kAttributes, attributes);
  Memory::Write32(thread + Thread::kSuspendCount, static_cast<uint32_t>(suspend));
  Memory::Write32(thread + Thread::kPriority, static_cast<uint32_t>(priority));
  Memory::Write32(thread + Thread::kBasePriority, static_cast<uint32_t>(priority));
}

inline int32_t PriorityOf(uint32_t thread) { return static_cast<int32_t>(Memory::Read32(thread + Thread::kPriority)); }

// The threads of a queue from head to tail; every link is checked both ways.
inline std::vector<uint32_t> QueueOf(uint32_t queue) {
  std::vector<uint32_t> threads;
  uint32_t previous = 0;
  for (uint32_t at = Memory::Read32(queue + kQueueHead); at != 0 && threads.size() < 1000;
       at = Memory::Read32(at + Thread::kLinkNext)) {
    EXPECT_EQ(Memory::Read32(at + Thread::kLinkPrev), previous) << "prev link of 0x" << std::hex << at;
    EXPECT_EQ(Memory::Read32(at + Thread::kQueue), queue) << "queue pointer of 0x" << std::hex << at;
    threads.push_back(at);
    previous = at;
  }
  EXPECT_EQ(Memory::Read32(queue + kQueueTail), previous) << "tail of 0x" << std::hex << queue;
  return threads;
}

// Registers a host function at a guest address, as translated code unless
// another kind is named (a host replacement: kNative).
inline void RegisterEntry(uint32_t address, CpuEntryFn entry,
                          TranslatedFunctionKind kind = TranslatedFunctionKind::kBaseTranslated) {
  TranslatedFunctionInfo info{};
  info.guestAddress = address;
  info.name = "test entry";
  info.hostFunction = reinterpret_cast<const void*>(entry);
  info.cpuEntry = entry;
  info.kind = static_cast<uint8_t>(kind);
  TranslatedFunctionRegistry::Register(info);
}

// Appends a thread at the tail of a queue by hand, as guest code would.
inline void Enqueue(uint32_t queue, uint32_t thread) {
  const uint32_t tail = Memory::Read32(queue + kQueueTail);
  Memory::Write32(thread + Thread::kQueue, queue);
  Memory::Write32(thread + Thread::kLinkPrev, tail);
  Memory::Write32(thread + Thread::kLinkNext, 0);
  Memory::Write32(tail != 0 ? tail + Thread::kLinkNext : queue + kQueueHead, thread);
  Memory::Write32(queue + kQueueTail, thread);
}

// The GX notices and forced retraces the OS services send up, recorded for
// the length of a test.
class UpwardCalls {
 public:
  UpwardCalls()
      : hooks_(g_osHooks, OsHooks{.GxNotifyGuestRamDmaWrite = &Notice, .VI_HLE_ForceRetrace = &ForceRetrace}) {
    Notices().clear();
    Retraces().clear();
  }
  static std::vector<std::pair<uint32_t, uint32_t>>& Notices() {
    static std::vector<std::pair<uint32_t, uint32_t>> notices;
    return notices;
  }
  static std::vector<CpuContext*>& Retraces() {
    static std::vector<CpuContext*> retraces;
    return retraces;
  }

 private:
  static void Notice(uint32_t address, uint32_t length) { Notices().emplace_back(address, length); }
  static void ForceRetrace(CpuContext* ctx) { Retraces().push_back(ctx); }
  runtime_hooks::ScopedHooks<OsHooks> hooks_;
};

class GuestOsTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Memory::Init(Memory::Config::WiiDefaults());
    OsHleInternal::g_interrupts_enabled.store(true);
  }
};

}  // namespace guest_os_test
