// The routines that edit the game's thread records and queues in guest
// memory exactly as its SDK does: priority-ordered insertion, unlinking from
// the doubly linked lists, the run queues with their bitmap and hint, and
// priority changes passed along chains of mutex owners. Every argument is a
// guest address. They run on the main thread with guest interrupts disabled
// by the calling replacement; a guest-memory fault (Memory::AccessViolation)
// is not caught here but reaches that replacement.
#pragma once

#include <cstdint>

namespace OsHleInternal {

// Links the thread into the queue after every thread of equal or more urgent
// (numerically smaller or equal) priority, so equal priorities keep their
// arrival order; sets the queue's bitmap bit when it is a run queue.
void InsertThreadIntoQueueByPriority(uint32_t queue, uint32_t thread, int32_t priority);
// Unlinks a node from a doubly linked list whose link words sit at the given
// offsets in each node and whose head and tail are the two given words; the
// node's own links become 0.
void UnlinkGuestListNode(uint32_t node, uint32_t nextOffset, uint32_t prevOffset, uint32_t headAddress,
                         uint32_t tailAddress);
// Unlinks the thread from the active-thread list.
void RemoveThreadFromList(uint32_t thread);
// Clears a run queue's bitmap bit once the queue is empty; other queues are left alone.
void UpdatePendingMaskForQueue(uint32_t queue);

// Appends the thread at the tail of run queue `priority` (used unchanged)
// and sets its queue pointer; neither the bitmap nor the hint changes.
void LinkThreadOnRunQueue(uint32_t thread, int32_t priority);
// Sets the bitmap bit of run queue `priority` (mod 32) and asks for a reschedule.
void MarkRunQueuePending(int32_t priority);
// Unlinks `head` from the front of the queue and returns the new head (0 when
// the queue became empty); the popped thread's own links and queue pointer
// are left to the caller.
uint32_t PopThreadQueueHead(uint32_t queue, uint32_t head);
// Unlinks the thread from the queue it is on, if any, clears its queue
// pointer and keeps the run-queue bitmap in step.
void RemoveThreadFromQueue(uint32_t thread);

// The thread's base priority, lowered to the priority of the first waiter of
// every mutex it holds.
int32_t ComputeThreadEffectivePriority(uint32_t thread);
// Changes the effective priority, moving the thread within its queue as its
// state asks; returns the owner of the mutex a waiting thread is blocked on
// (the next link of a priority chain), else 0.
uint32_t SetThreadEffectivePriority(uint32_t thread, int32_t priority);
// Passes priority on along the chain of owners that starts at the mutex's
// owner, stopping at a suspended owner or one whose priority stays.
void PropagateMutexOwnerPriority(uint32_t mutex);

// Reports a sleep that could not park because the scheduler could not switch
// away: once per queue, and once more, as an escalation, when the same queue
// has stayed wedged for 5 s of the host clock. Per host thread.
void ReportUnparkableSleep(uint32_t queue, uint32_t thread);
// Forgets what the calling host thread has reported, as a new run would.
void ResetUnparkableSleepReportsForTesting();

// Whether the address is a movie decoder's thread entry; this game has none.
bool IsThpVideoDecoderEntry(uint32_t address);

}  // namespace OsHleInternal
