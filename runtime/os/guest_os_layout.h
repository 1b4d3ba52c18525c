// Where the game's OS library keeps its thread and scheduler state: the SDK's
// record layouts (big-endian) and this game's addresses of its globals. The
// runtime keeps no shadow of any of it; the replacements edit these words in
// place, as the game's own translated code does.
#pragma once

#include <cstdint>

namespace GuestOs {

// Low-memory words of the SDK.
constexpr uint32_t kCurrentContextPhysical = 0x800000C0;  // current context with the top two bits cleared
constexpr uint32_t kCurrentContext = 0x800000D4;
constexpr uint32_t kFpuContext = 0x800000D8;  // the context that owns the floating-point unit
constexpr uint32_t kActiveThreadHead = 0x800000DC;
constexpr uint32_t kActiveThreadTail = 0x800000E0;
constexpr uint32_t kCurrentThread = 0x800000E4;
constexpr uint32_t kPreviousInterruptMask = 0x800000C4;
constexpr uint32_t kCurrentInterruptMask = 0x800000C8;
constexpr uint32_t kSystemTimeBias = 0x800030D8;  // u64, added to the time base to form system time
constexpr uint32_t kInterruptHandlerTable = 0x80003040;  // 32 handler addresses
constexpr uint32_t kInterruptCount = 32;
constexpr uint32_t kPhysicalMem2Size = 0x80003118;

// The game's small-data base (r13), from which its globals are addressed.
constexpr uint32_t kSmallDataBase = 0x80278280;

// The alarm queue {head, tail}: r13 - 0x6F80 and r13 - 0x6F7C.
constexpr uint32_t kAlarmQueueHeadOffset = 0x6F80;
constexpr uint32_t kAlarmQueueTailOffset = 0x6F7C;
constexpr uint32_t kAlarmQueueHead = kSmallDataBase - kAlarmQueueHeadOffset;
constexpr uint32_t kAlarmQueueTail = kSmallDataBase - kAlarmQueueTailOffset;
constexpr uint32_t kInterruptHandlerTablePointer = 0x80271320;

// The scheduler's globals of this game.
constexpr uint32_t kRunQueues = 0x8026D158;  // 32 queues {head, tail}, priority 0 first
constexpr uint32_t kRunQueueCount = 32;
constexpr uint32_t kRunQueueBitmap = 0x80271370;  // bit 0x80000000 >> p: run queue p is not empty
constexpr uint32_t kRunQueueHint = 0x80271374;    // 1: a reschedule is wanted
constexpr uint32_t kSchedulerDisableCount = 0x80271378;
constexpr uint32_t kRetraceWaitQueue = 0x802713A0;
constexpr uint32_t kDefaultThread = 0x8026D568;
constexpr uint32_t kIdleContext = 0x8026D878;

constexpr uint32_t RunQueue(uint32_t priority) { return kRunQueues + 8 * priority; }
// Whether the queue is one of the 32 run queues.
constexpr bool IsRunQueue(uint32_t queue) { return queue - kRunQueues < 8 * kRunQueueCount && queue % 8 == 0; }
constexpr uint32_t RunQueueBit(uint32_t priority) { return 0x80000000u >> (priority % kRunQueueCount); }

// A thread queue: two words.
constexpr uint32_t kQueueHead = 0x0;
constexpr uint32_t kQueueTail = 0x4;

// OSThread fields (offsets from the thread's address).
namespace Thread {
constexpr uint32_t kContext = 0x000;  // its OSContext
constexpr uint32_t kState = 0x2C8;    // u16
constexpr uint32_t kAttributes = 0x2CA;  // u16; kDetached
constexpr uint32_t kSuspendCount = 0x2CC;
constexpr uint32_t kPriority = 0x2D0;  // effective
constexpr uint32_t kBasePriority = 0x2D4;
constexpr uint32_t kExitValue = 0x2D8;
constexpr uint32_t kQueue = 0x2DC;
constexpr uint32_t kLinkNext = 0x2E0;
constexpr uint32_t kLinkPrev = 0x2E4;
constexpr uint32_t kJoinQueue = 0x2E8;  // {head, tail}
constexpr uint32_t kMutex = 0x2F0;      // the mutex it is blocked on
constexpr uint32_t kMutexQueue = 0x2F4;  // {head, tail} of the mutexes it owns
constexpr uint32_t kActiveNext = 0x2FC;
constexpr uint32_t kActivePrev = 0x300;
constexpr uint32_t kStackBase = 0x304;
constexpr uint32_t kStackEnd = 0x308;
constexpr uint32_t kError = 0x30C;
constexpr uint32_t kSpecific = 0x310;  // two words
constexpr uint32_t kSize = 0x318;

constexpr uint16_t kDetached = 0x0001;

// Values of the state half-word.
constexpr uint16_t kStateNone = 0;
constexpr uint16_t kStateReady = 1;
constexpr uint16_t kStateRunning = 2;
constexpr uint16_t kStateWaiting = 4;
constexpr uint16_t kStateMoribund = 8;
}  // namespace Thread

// A mutex: its queue of blocked threads, then its owner; owned mutexes chain
// through their link words.
namespace Mutex {
constexpr uint32_t kQueue = 0x00;
constexpr uint32_t kOwner = 0x08;
constexpr uint32_t kCount = 0x0C;
constexpr uint32_t kLinkNext = 0x10;
constexpr uint32_t kLinkPrev = 0x14;
}  // namespace Mutex

// OSAlarm fields (40 bytes). Times are u64 system-time ticks, high word first.
namespace Alarm {
constexpr uint32_t kHandler = 0x00;  // 0 while not armed
constexpr uint32_t kTag = 0x04;
constexpr uint32_t kFire = 0x08;
constexpr uint32_t kPrev = 0x10;
constexpr uint32_t kNext = 0x14;
constexpr uint32_t kPeriod = 0x18;  // 0: one-shot
constexpr uint32_t kStart = 0x20;
constexpr uint32_t kSize = 0x28;
}  // namespace Alarm

// OSMessageQueue fields; each message is one word.
namespace MessageQueue {
constexpr uint32_t kSendQueue = 0x00;     // threads waiting to send {head, tail}
constexpr uint32_t kReceiveQueue = 0x08;  // threads waiting to receive {head, tail}
constexpr uint32_t kArray = 0x10;
constexpr uint32_t kCapacity = 0x14;
constexpr uint32_t kFirst = 0x18;
constexpr uint32_t kCount = 0x1C;
constexpr uint32_t kSize = 0x20;
}  // namespace MessageQueue

// OSContext fields.
namespace Context {
constexpr uint32_t kGpr = 0x000;  // r0..r31
constexpr uint32_t kCr = 0x080;
constexpr uint32_t kLr = 0x084;
constexpr uint32_t kCtr = 0x088;
constexpr uint32_t kXer = 0x08C;
constexpr uint32_t kSrr0 = 0x198;
constexpr uint32_t kSrr1 = 0x19C;
constexpr uint32_t kMode = 0x1A0;   // u16
constexpr uint32_t kState = 0x1A2;  // u16
constexpr uint32_t kGqr = 0x1A4;    // GQR0..GQR7
constexpr uint32_t kSize = 0x2C8;

constexpr uint32_t kSrr1FloatingPointAvailable = 0x2000;
// In the state half-word: mirrors the guest's interrupt-enable state.
constexpr uint16_t kStateInterruptsEnabled = 0x0002;
}  // namespace Context

}  // namespace GuestOs
