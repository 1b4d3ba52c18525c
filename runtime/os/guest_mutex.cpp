/*
 * Edits the guest's mutex and thread records in place, between DisableInterrupts and
 * RestoreInterrupts. Locking loops: while another thread owns the mutex, the caller lends its
 * priority and sleeps on the mutex's queue; once the owner is 0, it claims the mutex and appends
 * it to its held list. The last unlock takes the mutex off that list, clears the owner, settles
 * the priority and only then wakes the queue, so woken threads find the mutex free to claim.
 */
#include "runtime/os/guest_mutex.h"

#include <cstdint>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/guest_os_layout.h"
#include "runtime/os/interrupts.h"
#include "runtime/os/replacement_support.h"
#include "runtime/os/thread_queue.h"
#include "runtime/os/thread_wakeup.h"

namespace {
using namespace GuestOs;
using namespace OsHleInternal;

// Raises the owner, and each owner it waits on in turn, to the waiter's
// priority; a suspended owner, or one as urgent already, ends the chain.
void LendPriority(uint32_t owner, int32_t priority) {
  for (uint32_t thread = owner; thread != 0;) {
    // Smaller numbers are more urgent: a waiter at 8 raises an owner at 16 to 8, while an owner at
    // 8 or 5 ends the walk.
    if (ReadS32(thread + Thread::kSuspendCount) > 0 || ReadS32(thread + Thread::kPriority) <= priority) return;
    thread = SetThreadEffectivePriority(thread, priority);
  }
}

// The owner's held-mutex list: {head, tail} in its thread record.
uint32_t HeldHead(uint32_t thread) { return thread + Thread::kMutexQueue + kQueueHead; }
uint32_t HeldTail(uint32_t thread) { return thread + Thread::kMutexQueue + kQueueTail; }
}  // namespace

void OSLockMutex_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  const uint32_t mutex = ctx->gpr[3];
  if (mutex == 0) return;
  const uint32_t level = DisableInterrupts();
  const uint32_t thread = Memory::Read32(kCurrentThread);
  if (thread == 0) {
    RestoreInterrupts(level);
    return;
  }
  // A wake-up is no grant: another thread may have taken the mutex first, so the owner is read
  // again after each sleep.
  for (;;) {
    const uint32_t owner = Memory::Read32(mutex + Mutex::kOwner);
    if (owner == 0) break;
    if (owner == thread) {
      Memory::Write32(mutex + Mutex::kCount, static_cast<uint32_t>(ReadS32(mutex + Mutex::kCount) + 1));
      RestoreInterrupts(level);
      return;
    }
    Memory::Write32(thread + Thread::kMutex, mutex);
    LendPriority(owner, ReadS32(thread + Thread::kPriority));
    ctx->gpr[3] = mutex + Mutex::kQueue;
    OSSleepThread_HLE(ctx);
    Memory::Write32(thread + Thread::kMutex, 0);
  }
  Memory::Write32(mutex + Mutex::kOwner, thread);
  // The last unlock left the count at 0, so a first lock makes it 1.
  Memory::Write32(mutex + Mutex::kCount, static_cast<uint32_t>(ReadS32(mutex + Mutex::kCount) + 1));
  const uint32_t tail = Memory::Read32(HeldTail(thread));
  // With an empty list the tail is 0 and the mutex becomes the head; otherwise the old tail links
  // forward to it.
  Memory::Write32(tail != 0 ? tail + Mutex::kLinkNext : HeldHead(thread), mutex);
  Memory::Write32(mutex + Mutex::kLinkPrev, tail);
  Memory::Write32(mutex + Mutex::kLinkNext, 0);
  Memory::Write32(HeldTail(thread), mutex);
  RestoreInterrupts(level);
}

void OSUnlockMutex_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  const uint32_t mutex = ctx->gpr[3];
  if (mutex == 0) return;
  const uint32_t level = DisableInterrupts();
  const uint32_t thread = Memory::Read32(kCurrentThread);
  if (thread != 0 && Memory::Read32(mutex + Mutex::kOwner) == thread) {
    const int32_t count = ReadS32(mutex + Mutex::kCount) - 1;
    Memory::Write32(mutex + Mutex::kCount, static_cast<uint32_t>(count));
    if (count == 0) {
      // Must come before the priority is recomputed, or the mutex being released would still count
      // as held.
      UnlinkGuestListNode(mutex, Mutex::kLinkNext, Mutex::kLinkPrev, HeldHead(thread), HeldTail(thread));
      Memory::Write32(mutex + Mutex::kOwner, 0);
      // Raised by a waiter: back to what the mutexes it still holds lend it.
      if (ReadS32(thread + Thread::kPriority) < ReadS32(thread + Thread::kBasePriority)) {
        Memory::Write32(thread + Thread::kPriority, static_cast<uint32_t>(ComputeThreadEffectivePriority(thread)));
      }
      ctx->gpr[3] = mutex + Mutex::kQueue;
      WakeupThreadQueue(ctx, true);
    }
  }
  RestoreInterrupts(level);
}
