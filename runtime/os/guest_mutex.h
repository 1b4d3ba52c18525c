// Guest mutexes with priority inheritance: the framework's replacements of
// the SDK's OSLockMutex and OSUnlockMutex, over the SDK's mutex record (wait
// queue, owner, lock count, and the link by which an owner's mutexes chain).
// A thread blocked on a mutex lends its priority to the owner, and along the
// chain of owners the owner itself waits on; the last unlock takes it back.
//
// Each takes the caller's register file (null: the persistent one) and the
// mutex in r3; a zero mutex returns at once. Guest-memory faults are not
// caught here: they reach the caller.
#pragma once

struct CpuContext;

// Locks recursively: the owner only counts up. Without a current thread
// nothing is locked.
void OSLockMutex_HLE(CpuContext* ctx);
// Counts down; at 0 the mutex is released, the owner's lent priority
// returned and the waiters woken. A caller that is not the owner changes nothing.
void OSUnlockMutex_HLE(CpuContext* ctx);
