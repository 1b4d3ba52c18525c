// The SDK's message queues over their guest records: a ring of one-word
// messages with a wait queue for senders and one for receivers. Blocking
// calls sleep the calling guest thread (its fiber) until another thread's
// call wakes it. A queue of capacity 0 holds nothing and is always full:
// sending and jamming block or fail, storing nothing; receiving finds it
// empty. Faults on the queue's words reach the caller.
//
// r3 is the queue (0: r3 = 0 at once); results go to r3. Main thread only.
#pragma once

struct CpuContext;

// r4 message array, r5 capacity: both wait queues emptied, no messages held.
void OS__InitMessageQueue_HLE(CpuContext* ctx);
// r4 message, r5 flags (bit 0: block while full): the message is appended,
// a waiting receiver woken; r3 = 1, or 0 when full and not blocking.
void OS__SendMessage_HLE(CpuContext* ctx);
// r4 where to store the message (0: nowhere), r5 flags (bit 0: block while
// empty): the first message is taken, a waiting sender woken; r3 = 1, or 0
// when empty and not blocking (then r4's word is left alone).
void OS__ReceiveMessage_HLE(CpuContext* ctx);
// As sending, but the message goes in front of the others.
void OS__JamMessage_HLE(CpuContext* ctx);
