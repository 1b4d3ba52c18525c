// The OS library's thread, SRAM, reset, system-call, time and exit routines
// in translated form, run on synthetic guest memory with stand-ins for the
// routines the runtime replaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "generated/runtime_library/runtime_library.h"
#include "generated/samples/exi_gx/exi_gx_functions.h"
#include "generated/samples/os_threads_time/os_threads_time.h"
#include "generated/translated/calls.h"
#include "runtime/cpu/memory_inline.h"
#include "runtime/cpu/ppc_helpers/ppc_timebase.h"
#include "tests/generated/os_engine_sample_support.h"

// The OS library's thread initialisation and time conversion, translated
// with the routines the runtime calls by name.
XLAT_DECLARE_FUNCTION(func_80107AC0);  // __OSThreadInit
XLAT_DECLARE_FUNCTION(func_8010897C);  // __OSTimeToSystemTime

namespace {

using samples::Get16;
using samples::Get32;
using samples::Get8;
using samples::Put16;
using samples::Put32;
using samples::Put8;

// Replaced routines.
constexpr uint32_t kDisableInterrupts = 0x80105BD4;
constexpr uint32_t kRestoreInterrupts = 0x80105BFC;
constexpr uint32_t kMaskInterrupts = 0x80105F9C;
constexpr uint32_t kICFlashInvalidate = 0x80104D50;
constexpr uint32_t kICInvalidateRange = 0x80104D18;
constexpr uint32_t kDCInvalidateRange = 0x80104C50;
constexpr uint32_t kDCFlushRangeNoSync = 0x80104CE8;
constexpr uint32_t kWakeupThread = 0x801087F4;
constexpr uint32_t kSelectThread = 0x80107EE8;
constexpr uint32_t kGetSystemTime = 0x80108918;
constexpr uint32_t kPPCHalt = 0x800F8C20;
constexpr uint32_t kEXISelect = 0x800FA56C;
constexpr uint32_t kEXIUnlock = 0x800FAD60;
constexpr uint32_t kEXIImm = 0x800F9A18;
constexpr uint32_t kEXIDma = 0x800F9D14;
constexpr uint32_t kEXISync = 0x800F9E00;
constexpr uint32_t kEXIDeselect = 0x800FA698;
constexpr uint32_t kClearContext = 0x8010549C;
constexpr uint32_t kSetCurrentContext = 0x801052D4;

// Guest records.
constexpr uint32_t kSram = 0x8026D100;
// Offset of the first image byte still to be written. 64, the size of the image, means nothing is
// pending.
constexpr uint32_t kSramOffset = 0x8026D140;
// Interrupt state returned when the lock was taken; the unlock hands it to the restore routine.
constexpr uint32_t kSramLevel = 0x8026D144;
// Non-zero while the image is locked. A second lock attempt then gets 0 instead of a pointer.
constexpr uint32_t kSramLocked = 0x8026D148;
// Outcome of the last write: 1 once the pending part has gone out, 0 if the channel could not be
// taken.
constexpr uint32_t kSramSync = 0x8026D14C;
using samples::kSmallData;
using samples::kStack;
using exi_gx::kExiControlBlocks;
using exi_gx::kExiLocked;
// One bit per run queue, with priority p at bit 31 - p, so priority 16 is 1 << 15 = 0x8000. A bit
// is set while its queue holds a thread.
constexpr uint32_t kRunQueueBits = kSmallData - 0x6F10;
// Non-zero asks __OSReschedule to call the thread selection; with 0 it returns at once.
constexpr uint32_t kRescheduleHint = kSmallData - 0x6F0C;
// Nesting count: OSDisableScheduler adds one, OSEnableScheduler subtracts one, and both return the
// value from before the change.
constexpr uint32_t kRescheduleCount = kSmallData - 0x6F08;
// An array of {head, tail} pairs of 8 bytes each, indexed by priority. Queue 16 is therefore at
// 0x8026D158 + 0x80 = 0x8026D1D8.
constexpr uint32_t kRunQueues = 0x8026D158;
constexpr uint32_t kBusClockWord = 0x800000F8;
constexpr uint32_t kBusClock = 162000000;
// Ticks per second of the time base: 162000000 / 4 = 40500000. A millisecond is then 40500 ticks
// and 8 microseconds are 324.
constexpr uint32_t kTimerClock = kBusClock / 4;

// Thread record fields.
constexpr uint32_t kState = 0x2C8, kPriority = 0x2D0, kBase = 0x2D4, kQueue = 0x2DC, kNext = 0x2E0, kPrev = 0x2E4,
                   kMutex = 0x2F0, kHeldHead = 0x2F4, kHeldTail = 0x2F8;

class OsSamplesTest : public samples::SampleTest {
 protected:
  // EXI stand-ins that succeed around the translated EXILock and EXIImmEx:
  // EXIUnlock frees the channel EXILock took, EXIImm keeps the command word
  // it was sent and records the pieces of the SRAM image EXIImmEx hands it,
  // EXIDma fills its buffer. EXILock needs the Interrupts() stand-ins too.
  void ExiSucceeds() {
    // Guest routines return their result in r3, and 1 stands for success here.
    auto ok = [](CpuContext* c) { c->gpr[3] = 1; };
    Replace<kEXISelect>(ok);
    Replace<kEXIUnlock>([](CpuContext* c) {
      // Control blocks are 64 bytes apart, r3 is the channel, and the state word is at offset 12.
      // Only the locked flag is dropped. If it stayed set, the next translated EXILock on that
      // channel would find it busy.
      const uint32_t state = kExiControlBlocks + 64 * c->gpr[3] + 12;
      Put32(state, Get32(state) & ~kExiLocked);
      c->gpr[3] = 1;
    });
    // The lambda keeps a pointer to the fixture inside the global g_behaviour. That holds because
    // TearDown() empties the map before the fixture goes away.
    Replace<kEXIImm>([this](CpuContext* c) {
      // The source address tells the two kinds of transfer apart: anything within the 64-byte
      // image is data, anything outside is the command word. r4 is the address, r5 the length and
      // r6 the mode.
      if (c->gpr[4] >= kSram && c->gpr[4] < kSram + 64) {
        pieces.push_back({c->gpr[4], c->gpr[5], c->gpr[6]});
      } else {
        commands.push_back(Get32(c->gpr[4]));
      }
      c->gpr[3] = 1;
    });
    Replace<kEXIDma>([](CpuContext* c) {
      // Byte i becomes 0x40 + i, so a 64-byte read leaves 0x40 to 0x7F and each offset can be
      // recognised by its value.
      for (uint32_t i = 0; i < c->gpr[5]; ++i) Put8(c->gpr[4] + i, 0x40 + i);
      c->gpr[3] = 1;
    });
    Replace<kEXISync>(ok);
    Replace<kEXIDeselect>(ok);
  }
  // OSDisableInterrupts answers 1 (they were enabled); restore is recorded.
  void Interrupts() {
    Replace<kDisableInterrupts>([](CpuContext* c) { c->gpr[3] = 1; });
    // No behaviour is attached, so r3 passes through unchanged, but the call is still recorded and
    // tests can check the level being restored.
    Replace<kRestoreInterrupts>();
  }
  void Run(void (*function)(CpuContext*)) { function(&ctx); }
  // Cumulative days before each month.
  static void WriteMonthTables() {
    // The translated date code reads these tables from guest memory, which starts out zeroed, so a
    // test of dates has to write them before its first call.
    const uint32_t common[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    for (uint32_t m = 0; m < 12; ++m) {
      Put32(0x801DE0A8 + 4 * m, common[m]);
      // The second table is for leap years: from March on (m >= 2) the extra day is included, so
      // March starts at day 60 instead of 59.
      Put32(0x801DE0D8 + 4 * m, common[m] + (m >= 2 ? 1u : 0u));
    }
  }

  // The SRAM bytes from `start` to the image's end went out as written
  // pieces of at most four bytes.
  void ExpectImageWrittenFrom(uint32_t start) const {
    std::vector<Piece> expected;
    for (uint32_t at = kSram + start; at < kSram + 64; at += 4) {
      // The last piece is shortened if the rest is not a multiple of four. From 20, the 44
      // remaining bytes make eleven pieces of four.
      expected.push_back({at, std::min(4u, kSram + 64 - at), 1});
    }
    EXPECT_EQ(pieces, expected);
  }

  struct Piece {
    uint32_t address, length, mode;
    bool operator==(const Piece&) const = default;
  };
  // These two logs belong to the fixture, not to the shared globals, and SetUp() does not empty
  // them. A test that runs several cases in one body has to clear them itself.
  std::vector<uint32_t> commands;
  std::vector<Piece> pieces;
};

// ---- One row per routine: arrange, run, check ----

struct Row {
  const char* name;
  void (*function)(CpuContext*);
  // Both closures refer to the fixture's ctx. SetUp() assigns to that object in place, so the
  // references stay valid from row to row. A failed ASSERT inside a closure leaves only that
  // closure, and the following rows still run.
  std::function<void()> arrange;
  std::function<void()> check;
};

// All rows share one test body, and the loop at the end gives each a fresh registry, guest memory
// and register file. An arrange step can therefore rely on zeroed memory and states only what its
// routine needs.
TEST_F(OsSamplesTest, EachRoutineHasItsEffect) {
  const uint32_t entryStack = kStack;
  const Row rows[] = {
      {"RealMode", func_80106600,
       [&] {
         ctx.gpr[3] = 0xC0001234;
         ctx.msr = 0x00009032;
       },
       [&] {
         // The jump target goes to SRR0 as a physical address, with the top bits of 0xC0001234
         // removed.
         EXPECT_EQ(ctx.srr0, 0x00001234u);
         // SRR1 is the old MSR without the two address-translation bits: 0x9032 & ~0x30 = 0x9002.
         // The MSR itself stays as it was, because the new value only takes effect at the return
         // from interrupt.
         EXPECT_EQ(ctx.srr1, 0x00009002u);
         EXPECT_EQ(ctx.gpr[3], 0x00009002u);
         EXPECT_EQ(ctx.msr, 0x00009032u);
       }},
      {"__OSUnlockAllMutex", func_80106738,
       [&] {
         // Thread 0x80300000 holds mutexes 0x80310000 then 0x80310020.
         Put32(0x80300000 + kHeldHead, 0x80310000);
         // Links of a mutex as used here: owner at +8, lock count at +0xC, next held mutex at
         // +0x10 and previous one at +0x14.
         Put32(0x80300000 + kHeldTail, 0x80310020);
         for (uint32_t m : {0x80310000u, 0x80310020u}) {
           Put32(m + 8, 0x80300000);
           Put32(m + 0xC, 3);
         }
         Put32(0x80310000 + 0x10, 0x80310020);
         Put32(0x80310020 + 0x14, 0x80310000);
         ctx.gpr[3] = 0x80300000;
         // r30 and r31 are callee-saved, so these markers must come back even though the routine
         // uses the registers for its loop.
         ctx.gpr[30] = 0xAAAA;
         ctx.gpr[31] = 0xBBBB;
         Replace<kWakeupThread>();
       },
       [&] {
         const auto wakes = CallsTo(kWakeupThread);
         ASSERT_EQ(wakes.size(), 2u);
         // The wait queue starts at the mutex address itself, which is why the wake-up receives
         // the mutex pointer. The order follows the held list from its head.
         EXPECT_EQ(wakes[0].r3, 0x80310000u);
         EXPECT_EQ(wakes[1].r3, 0x80310020u);
         // A translated call must leave the guest return address in LR, because replaced routines
         // can look at it.
         EXPECT_EQ(wakes[0].lr, 0x80106784u);
         EXPECT_EQ(Get32(0x80300000 + kHeldHead), 0u);
         EXPECT_EQ(Get32(0x80300000 + kHeldTail), 0u);
         for (uint32_t m : {0x80310000u, 0x80310020u}) {
           EXPECT_EQ(Get32(m + 8), 0u);
           EXPECT_EQ(Get32(m + 0xC), 0u);
         }
         EXPECT_EQ(Get32(0x80310020 + 0x14), 0u);
         EXPECT_EQ(ctx.gpr[1], entryStack);
         EXPECT_EQ(ctx.gpr[30], 0xAAAAu);
         EXPECT_EQ(ctx.gpr[31], 0xBBBBu);
         EXPECT_EQ(ctx.lr, 0x80000100u);
       }},
      {"return through r3", func_801067A8,
       [&] {
         ctx.gpr[3] = 0x81300000;
         Interrupts();
         Replace<kICFlashInvalidate>();
       },
       [&] {
         EXPECT_EQ(Order(), (std::vector<uint32_t>{kDisableInterrupts, kICFlashInvalidate}));
         EXPECT_EQ(ctx.lr, 0x81300000u);
         EXPECT_EQ(ctx.gpr[1], entryStack - 24) << "the frame is never popped";
         EXPECT_EQ(Get32(entryStack + 4), 0x80000100u);
         EXPECT_EQ(Get32(entryStack - 24), entryStack);
       }},
      {"Callback", func_801067E8, [] {}, [&] { EXPECT_EQ(Get32(kSmallData - 0x6F40), 1u); }},
      {"__OSSyncSram", func_801077D8, [] { Put32(kSramSync, 0x5A); }, [&] { EXPECT_EQ(ctx.gpr[3], 0x5Au); }},
      {"SystemCallVector", func_80107A3C, [&] { ctx.hid0 = 0x00110C64; },
       [&] {
         // r9 keeps the original HID0 and r10 gets it with bit 0x8 set: 0x64 | 0x08 = 0x6C in the
         // low byte. The last check shows that the original value is written back.
         EXPECT_EQ(ctx.gpr[9], 0x00110C64u);
         EXPECT_EQ(ctx.gpr[10], 0x00110C6Cu);
         EXPECT_EQ(ctx.hid0, 0x00110C64u);
       }},
      {"__OSInitSystemCall", func_80107A5C,
       [&] {
         // 32 source bytes are filled although the vector has 28. A copy that ran on would put
         // 0xBC at offset 28, where the check expects the zero of fresh memory.
         for (uint32_t i = 0; i < 0x20; ++i) Put8(0x80107A3C + i, 0xA0 + i);
         Replace<kDCFlushRangeNoSync>();
         Replace<kICInvalidateRange>();
       },
       [&] {
         for (uint32_t i = 0; i < 28; ++i) EXPECT_EQ(Get8(0x80000C00 + i), 0xA0 + i) << i;
         EXPECT_EQ(Get8(0x80000C00 + 28), 0u) << "only the 28 bytes of the vector";
         for (uint32_t cache : {kDCFlushRangeNoSync, kICInvalidateRange}) {
           const auto calls = CallsTo(cache);
           ASSERT_EQ(calls.size(), 1u);
           EXPECT_EQ(calls[0].r3, 0x80000C00u);
           // The cache range is 0x100 bytes, larger than the 28 bytes copied.
           EXPECT_EQ(calls[0].r4, 0x100u);
         }
         EXPECT_EQ(ctx.gpr[1], entryStack);
       }},
      {"empty queue", func_80107BE8,
       [&] {
         Put32(0x80320000, 0x11);
         Put32(0x80320004, 0x22);
         ctx.gpr[3] = 0x80320000;
         ctx.gpr[0] = 9;
       },
       [&] {
         EXPECT_EQ(Get32(0x80320000), 0u);
         EXPECT_EQ(Get32(0x80320004), 0u);
         EXPECT_EQ(ctx.gpr[0], 0u);
       }},
      {"OSDisableScheduler", func_80107C04,
       [&] {
         Put32(kRescheduleCount, 5);
         Interrupts();
       },
       [&] {
         // The count from before the increment is returned, 5, while 6 is stored.
         EXPECT_EQ(ctx.gpr[3], 5u);
         EXPECT_EQ(Get32(kRescheduleCount), 6u);
         EXPECT_EQ(Order(), (std::vector<uint32_t>{kDisableInterrupts, kRestoreInterrupts}));
         EXPECT_EQ(CallsTo(kRestoreInterrupts)[0].r3, 1u);
       }},
      {"OSEnableScheduler", func_80107C44,
       [&] {
         Put32(kRescheduleCount, 0);
         Interrupts();
       },
       [&] {
         EXPECT_EQ(ctx.gpr[3], 0u);
         // Decrementing from 0 wraps the stored word to 0xFFFFFFFF, which is -1 as a signed count;
         // there is no clamp at 0.
         EXPECT_EQ(Get32(kRescheduleCount), 0xFFFFFFFFu);
       }},
      {"__OSGetEffectivePriority", func_80107CEC,
       [&] {
         // Base 20; held mutexes whose first waiters have 25, none, 18.
         const uint32_t t = 0x80300000;
         // A smaller number is the higher priority, so the result is the minimum of the base and
         // the first waiters: min(20, 25, 18) = 18. The middle mutex has a zero queue head and
         // must be passed over, not end the walk, or the result would be 20.
         Put32(t + kBase, 20);
         Put32(t + kHeldHead, 0x80310000);
         Put32(0x80310000 + 0x10, 0x80310020);
         Put32(0x80310020 + 0x10, 0x80310040);
         Put32(0x80310000, 0x80301000);
         Put32(0x80301000 + kPriority, 25);
         Put32(0x80310040, 0x80302000);
         Put32(0x80302000 + kPriority, 18);
         ctx.gpr[3] = t;
       },
       [&] { EXPECT_EQ(ctx.gpr[3], 18u); }},
      {"__OSReschedule without hint", func_801080E8, [&] { Replace<kSelectThread>(); },
       [&] {
         // Memory starts zeroed, so the hint is 0 and the selection must not be reached.
         EXPECT_TRUE(samples::g_calls.empty());
         EXPECT_EQ(ctx.gpr[1], entryStack);
       }},
      {"__OSReschedule with hint", func_801080E8,
       [&] {
         Put32(kRescheduleHint, 1);
         ctx.gpr[3] = 7;
         Replace<kSelectThread>();
       },
       [&] {
         const auto calls = CallsTo(kSelectThread);
         ASSERT_EQ(calls.size(), 1u);
         // r3 was 7 on entry, so the 0 seen here is an argument the routine sets itself, not a
         // leftover.
         EXPECT_EQ(calls[0].r3, 0u);
         EXPECT_EQ(calls[0].lr, 0x80108108u);
         EXPECT_EQ(ctx.lr, 0x80000100u);
         EXPECT_EQ(ctx.gpr[1], entryStack);
       }},
      {"OSYieldThread", func_80108118,
       [&] {
         Interrupts();
         Replace<kSelectThread>();
       },
       [&] {
         EXPECT_EQ(Order(), (std::vector<uint32_t>{kDisableInterrupts, kSelectThread, kRestoreInterrupts}));
         // A yield passes 1 to the selection, where __OSReschedule passes 0.
         EXPECT_EQ(CallsTo(kSelectThread)[0].r3, 1u);
         EXPECT_EQ(CallsTo(kSelectThread)[0].lr, 0x80108138u);
         EXPECT_EQ(CallsTo(kRestoreInterrupts)[0].r3, 1u);
       }},
      {"OSRegisterResetFunction", func_801069B4,
       [&] {
         // Queue: A(10) then B(30); insert C(10) between them.
         Put32(kSmallData - 0x6F38, 0x80330000);
         // Records here hold the priority at +4, the next link at +8 and the previous link at
         // +0xC. The two small-data words are the head and the tail of the queue.
         Put32(kSmallData - 0x6F34, 0x80330010);
         Put32(0x80330000 + 4, 10);
         Put32(0x80330000 + 8, 0x80330010);
         Put32(0x80330010 + 4, 30);
         Put32(0x80330010 + 0xC, 0x80330000);
         Put32(0x80330020 + 4, 10);
         ctx.gpr[3] = 0x80330020;
       },
       [&] {
         // C has the same priority as A and lands behind it, so equal priorities keep their order
         // of registration. Head and tail stay as they were because the insertion is in the
         // middle.
         EXPECT_EQ(Get32(0x80330000 + 8), 0x80330020u);
         EXPECT_EQ(Get32(0x80330020 + 0xC), 0x80330000u);
         EXPECT_EQ(Get32(0x80330020 + 8), 0x80330010u);
         EXPECT_EQ(Get32(0x80330010 + 0xC), 0x80330020u);
         EXPECT_EQ(Get32(kSmallData - 0x6F38), 0x80330000u);
         EXPECT_EQ(Get32(kSmallData - 0x6F34), 0x80330010u);
       }},
      {"WriteSramCallback", func_80107124,
       [&] {
         Put32(kSramOffset, 20);
         Interrupts();
         ExiSucceeds();
       },
       [&] {
         ASSERT_EQ(commands.size(), 1u);
         // The write command carries the image offset shifted left by 6: 20 << 6 = 0x500, giving
         // 0xA0000600.
         EXPECT_EQ(commands[0], 0xA0000100u + (20u << 6));
         ExpectImageWrittenFrom(20);
         EXPECT_EQ(Get32(kSramSync), 1u);
         EXPECT_EQ(Get32(kSramOffset), 64u);
         EXPECT_NE(ctx.xer & 0x20000000u, 0u) << "subfic 64 - 20 leaves CA set";
         EXPECT_EQ(ctx.gpr[1], entryStack);
       }},
      {"WriteSram", func_80107184,
       [&] {
         // Source pointer, image offset and length. They agree with each other: 8 + 56 = 64, so
         // the write ends exactly at the end of the image.
         ctx.gpr[3] = kSram + 8;
         ctx.gpr[4] = 8;
         ctx.gpr[5] = 56;
         ctx.gpr[29] = 0x29;
         ctx.gpr[30] = 0x30;
         ctx.gpr[31] = 0x31;
         Interrupts();
         ExiSucceeds();
       },
       [&] {
         EXPECT_EQ(ctx.gpr[3], 1u);
         // The disable and restore pair comes from the translated EXILock, which runs for real
         // here. The first EXIImm is the command word.
         std::vector<uint32_t> order{kDisableInterrupts, kRestoreInterrupts, kEXISelect, kEXIImm, kEXISync};
         // 56 bytes in words make 14 transfers, and each is followed by its own sync before the
         // next one starts.
         for (uint32_t n = 0; n < 14; ++n) order.insert(order.end(), {kEXIImm, kEXISync});
         order.insert(order.end(), {kEXIDeselect, kEXIUnlock});
         EXPECT_EQ(Order(), order) << "channel 0 locked with interrupts off, then the 56 bytes in words";
         EXPECT_EQ(CallsTo(kEXIUnlock)[0].r3, 0u) << "the channel EXILock took";
         EXPECT_EQ(Get32(kExiControlBlocks + 24), 1u) << "locked for device 1";
         EXPECT_EQ(CallsTo(kEXISelect)[0].r5, 3u);
         EXPECT_EQ(commands, (std::vector<uint32_t>{0xA0000100u + (8u << 6)}));
         ExpectImageWrittenFrom(8);
         EXPECT_EQ(ctx.gpr[29], 0x29u);
         EXPECT_EQ(ctx.gpr[30], 0x30u);
         EXPECT_EQ(ctx.gpr[31], 0x31u);
         EXPECT_EQ(ctx.gpr[1], entryStack);
       }},
      {"__OSInitSram", func_8010729C,
       [&] {
         // Leftover lock state, so that the zeros checked below prove the routine resets it.
         Put32(kSramLocked, 1);
         Put32(kSramLevel, 1);
         Interrupts();
         ExiSucceeds();
         Replace<kDCInvalidateRange>();
       },
       [&] {
         // The read command differs from the write command in its top bits, and its offset part is
         // 0 because the whole image is read.
         EXPECT_EQ(commands, (std::vector<uint32_t>{0x20000100u}));
         const auto dma = CallsTo(kEXIDma);
         ASSERT_EQ(dma.size(), 1u);
         EXPECT_EQ(dma[0].r4, kSram);
         EXPECT_EQ(dma[0].r5, 64u);
         EXPECT_EQ(dma[0].r6, 0u) << "a read";
         EXPECT_EQ(Get8(kSram + 0x13), 0x40u + 0x13);
         EXPECT_EQ(Get32(kSramLocked), 0u);
         EXPECT_EQ(Get32(kSramLevel), 0u);
         EXPECT_EQ(Get32(kSramSync), 1u);
         EXPECT_EQ(Get32(kSramOffset), 64u);
       }},
      {"__OSLockSram", func_801073D0, [&] { Interrupts(); },
       [&] {
         EXPECT_EQ(ctx.gpr[3], kSram);
         EXPECT_EQ(Get32(kSramLocked), 1u);
         EXPECT_EQ(Get32(kSramLevel), 1u);
         // Success leaves interrupts off. They stay off for as long as the lock is held, until the
         // unlock restores the saved level.
         EXPECT_TRUE(CallsTo(kRestoreInterrupts).empty());
       }},
      {"__OSLockSramEx already locked", func_8010742C,
       [&] {
         Put32(kSramLocked, 1);
         Interrupts();
       },
       [&] {
         EXPECT_EQ(ctx.gpr[3], 0u);
         // A failed attempt must undo its own disabling of interrupts, as the caller holds no lock
         // and will not call the unlock.
         EXPECT_EQ(CallsTo(kRestoreInterrupts).size(), 1u);
       }},
      {"__OSLockSramEx", func_8010742C, [&] { Interrupts(); }, [&] { EXPECT_EQ(ctx.gpr[3], kSram + 0x14); }},
      {"UnlockSram without commit", func_80107488,
       [&] {
         Put32(kSramLocked, 1);
         Put32(kSramLevel, 1);
         Put32(kSramSync, 1);
         ctx.gpr[3] = 0;
         Interrupts();
         ExiSucceeds();
       },
       [&] {
         EXPECT_TRUE(commands.empty());
         EXPECT_EQ(Get32(kSramLocked), 0u);
         EXPECT_EQ(CallsTo(kRestoreInterrupts)[0].r3, 1u);
         // The unlock returns the sync word, 1 from the earlier state, since nothing was written.
         EXPECT_EQ(ctx.gpr[3], 1u);
       }},
      {"__OSUnlockSram", func_80107790,
       [&] {
         Put32(kSramLocked, 1);
         Put32(kSramOffset, 64);
         // The only non-zero halfword in the summed range, offsets 12 to 19.
         Put16(kSram + 12, 0x0102);
         ctx.gpr[3] = 1;
         Interrupts();
         ExiSucceeds();
       },
       [&] {
         EXPECT_EQ(commands, (std::vector<uint32_t>{0xA0000100u})) << "committed from offset 0";
         EXPECT_EQ(Get16(kSram + 0), 0x0102u);
         // The second check sum adds the complements of the four halfwords: 4 * 0xFFFF - 0x0102 =
         // 0x3FEFA, of which the low 16 bits, 0xFEFA, are stored.
         EXPECT_EQ(Get16(kSram + 2), (4u * 0xFFFF - 0x0102u) & 0xFFFFu);
         ExpectImageWrittenFrom(0);
         EXPECT_EQ(Get32(kSramOffset), 64u);
       }},
      {"__OSUnlockSramEx", func_801077B4,
       [&] {
         Put32(kSramLocked, 1);
         Put32(kSramOffset, 64);
         ctx.gpr[3] = 1;
         Interrupts();
         ExiSucceeds();
       },
       [&] {
         EXPECT_EQ(commands, (std::vector<uint32_t>{0xA0000100u + (20u << 6)}));
         ExpectImageWrittenFrom(20);
         const auto imm = CallsTo(kEXIImm);
         ASSERT_EQ(imm.size(), 1u + 11u) << "the command, then 44 bytes in words";
         EXPECT_EQ(imm[1].r4, kSram + 20);
         EXPECT_EQ(imm[1].lr, 0x80107614u) << "EXIImmEx entered with its return address, which it passes on";
         EXPECT_EQ(Get16(kSram + 0), 0u) << "no check sum for the extended part";
       }},
      {"OSGetSoundMode", func_801077E8,
       [&] {
         Put8(kSram + 0x13, 0x04);
         Interrupts();
         ExiSucceeds();
       },
       [&] {
         // Bit 0x04 of byte 0x13 is reported as 1 or 0, not as the masked value 4.
         EXPECT_EQ(ctx.gpr[3], 1u);
         EXPECT_TRUE(commands.empty());
         EXPECT_EQ(Get32(kSramLocked), 0u);
       }},
      {"OSSetSoundMode", func_80107868,
       [&] {
         Put32(kSramOffset, 64);
         ctx.gpr[3] = 1;
         Interrupts();
         ExiSucceeds();
       },
       [&] {
         EXPECT_EQ(Get8(kSram + 0x13), 0x04u);
         EXPECT_EQ(commands, (std::vector<uint32_t>{0xA0000100u}));
         EXPECT_EQ(Get32(kSramLocked), 0u);
       }},
      {"OSGetWirelessID", func_8010790C,
       [&] {
         // The IDs are halfwords at 0x1C of the extended part, which starts at 0x14. Index 3 is
         // therefore at image offset 0x36.
         Put16(kSram + 0x14 + 0x1C + 2 * 3, 0xBEEF);
         ctx.gpr[3] = 3;
         Interrupts();
         ExiSucceeds();
       },
       [&] {
         EXPECT_EQ(ctx.gpr[3], 0xBEEFu);
         EXPECT_TRUE(commands.empty());
       }},
      {"OSSetWirelessID", func_80107990,
       [&] {
         Put32(kSramOffset, 64);
         ctx.gpr[3] = 2;
         ctx.gpr[4] = 0x1234;
         Interrupts();
         ExiSucceeds();
       },
       [&] {
         EXPECT_EQ(Get16(kSram + 0x14 + 0x1C + 2 * 2), 0x1234u);
         // The ID belongs to the extended part, so the commit starts at offset 20 and leaves the
         // first 20 bytes alone.
         EXPECT_EQ(commands, (std::vector<uint32_t>{0xA0000100u + (20u << 6)}));
       }},
      {"UnsetRun", func_80107C84,
       [&] {
         // The only thread of run queue 16.
         const uint32_t t = 0x80300000;
         const uint32_t q = kRunQueues + 16 * 8;
         Put32(q, t);
         Put32(q + 4, t);
         Put32(t + kQueue, q);
         Put32(t + kPriority, 16);
         // Bits of priorities 15 (0x10000) and 16 (0x8000). Removing the last thread of queue 16
         // must clear only 0x8000.
         Put32(kRunQueueBits, 0x00018000);
         ctx.gpr[3] = t;
       },
       [&] {
         EXPECT_EQ(Get32(kRunQueues + 16 * 8), 0u);
         EXPECT_EQ(Get32(kRunQueues + 16 * 8 + 4), 0u);
         EXPECT_EQ(Get32(0x80300000 + kQueue), 0u);
         EXPECT_EQ(Get32(kRunQueueBits), 0x00010000u);
       }},
      {"SetEffectivePriority on a running thread", func_80107D28,
       [&] {
         Put16(0x80300000 + kState, 2);
         Put32(0x80300000 + kPriority, 16);
         ctx.gpr[3] = 0x80300000;
         ctx.gpr[4] = 9;
       },
       [&] {
         // A running thread is in no run queue, so only its priority changes and the hint is
         // raised. The result 0 says there is no mutex owner to carry the change on to.
         EXPECT_EQ(Get32(0x80300000 + kPriority), 9u);
         EXPECT_EQ(Get32(kRescheduleHint), 1u);
         EXPECT_EQ(ctx.gpr[3], 0u);
       }},
      {"OSGetTick", func_80108910, [] {},
       [&] {
         const uint64_t after = PPC_Mftb();
         // The unsigned difference stays right even if the lower word wraps between the two reads.
         // The tolerance of 40500000 ticks equals kTimerClock.
         EXPECT_LE(static_cast<uint32_t>(after) - ctx.gpr[3], 40500000u) << "the time base's lower word, now";
       }},
      {"GetDates", func_801089D4,
       [&] {
         WriteMonthTables();
         // 1 January 2000 is day 730485: 2000 years of 365 days plus the 485 leap days of years 0
         // to 1999 (500 - 20 + 5). Another 59 days, 31 of January and 28 of February, lead to the
         // 29th.
         ctx.gpr[3] = 730485 + 59;  // 29 February 2000
         ctx.gpr[4] = 0x80340000;
       },
       [&] {
         EXPECT_EQ(Get32(0x80340000 + 20), 2000u);
         EXPECT_EQ(Get32(0x80340000 + 16), 1u);
         EXPECT_EQ(Get32(0x80340000 + 12), 29u);
         EXPECT_EQ(Get32(0x80340000 + 28), 59u);
         EXPECT_EQ(Get32(0x80340000 + 24), 2u);  // a Tuesday
         EXPECT_EQ(ctx.gpr[10], 0x51EB851Fu);
       }},
      {"OSTicksToCalendarTime", func_80108B70,
       [&] {
         WriteMonthTables();
         Put32(kBusClockWord, kBusClock);
         // 1 January 2000, 01:02:03.004005
         const uint64_t ticks = uint64_t{kTimerClock} * 3723 + kTimerClock / 1000 * 4 + 203;
         // 3723 seconds are 1 h 2 min 3 s, and 40500 * 4 ticks are the 4 ms. The last 203 ticks
         // give 203 * 8 / 324 = 5 microseconds after truncation; 202 would give only 4.
         ctx.gpr[3] = static_cast<uint32_t>(ticks >> 32);
         ctx.gpr[4] = static_cast<uint32_t>(ticks);
         ctx.gpr[5] = 0x80340000;
         // A different marker for each callee-saved register from r25 to r31, so that a swapped
         // restore is noticed as well as a missing one.
         for (int n = 25; n < 32; ++n) ctx.gpr[n] = 0x2500u + n;
       },
       [&] {
         const uint32_t td = 0x80340000;
         EXPECT_EQ(Get32(td + 20), 2000u);
         EXPECT_EQ(Get32(td + 16), 0u);
         EXPECT_EQ(Get32(td + 12), 1u);
         EXPECT_EQ(Get32(td + 24), 6u);  // a Saturday
         EXPECT_EQ(Get32(td + 8), 1u);
         EXPECT_EQ(Get32(td + 4), 2u);
         EXPECT_EQ(Get32(td + 0), 3u);
         EXPECT_EQ(Get32(td + 32), 4u);
         EXPECT_EQ(Get32(td + 36), 5u);
         for (int n = 25; n < 32; ++n) EXPECT_EQ(ctx.gpr[n], 0x2500u + n) << "r" << n;
         EXPECT_EQ(ctx.gpr[1], entryStack);
         EXPECT_EQ(ctx.lr, 0x80000100u);
       }},
      {"__init_user", func_80108D74,
       [&] {
         Put32(0x8018B860, 0x80200000);
         Put32(0x8018B864, 0x80200040);
         // A zero word ends the list of functions. They are called in list order.
         Put32(0x8018B868, 0);
         Replace<0x80200000>();
         Replace<0x80200040>();
       },
       [&] {
         EXPECT_EQ(Order(), (std::vector<uint32_t>{0x80200000, 0x80200040}));
         // The calls go through a pointer read from the list, and LR still has to show the address
         // after the call site.
         EXPECT_EQ(samples::g_calls[0].lr, 0x80108DC4u);
         EXPECT_EQ(ctx.gpr[1], entryStack);
         EXPECT_EQ(ctx.lr, 0x80000100u);
       }},
      {"__OSThreadInit", func_80107AC0,
       [&] {
         Interrupts();
         Replace<kClearContext>();
         Replace<kSetCurrentContext>();
         Put32(kRunQueues + 8 * 3, 0x80300000);  // left over: emptied
         Put32(kRescheduleCount, 4);
       },
       [&] {
         const uint32_t t = 0x8026D568;
         EXPECT_EQ(Get16(t + kState), 2u);
         EXPECT_EQ(Get32(t + kPriority), 16u);
         EXPECT_EQ(Get32(t + kBase), 16u);
         EXPECT_EQ(Get32(0x800000E4), t);
         EXPECT_EQ(Get32(0x800000DC), t);
         EXPECT_EQ(Get32(0x80274BB4), 0xDEADBABEu);
         EXPECT_EQ(Get32(kRunQueues + 8 * 3), 0u);
         EXPECT_EQ(Get32(kRescheduleCount), 0u);
         EXPECT_EQ(ctx.gpr[3], 0x8026D878u);
         EXPECT_EQ(ctx.gpr[1], entryStack);
       }},
      {"__OSTimeToSystemTime, carrying into the high word", func_8010897C,
       [&] {
         Interrupts();
         Put32(0x800030D8, 0x00000001);
         // The low words give 0xFFFFFFF0 + 0x20 = 0x10 with a carry, and the high words then 2 + 1
         // + 1 = 4.
         Put32(0x800030DC, 0xFFFFFFF0);
         ctx.gpr[3] = 0x00000002;
         ctx.gpr[4] = 0x00000020;
       },
       [&] {
         EXPECT_EQ(ctx.gpr[3], 0x00000004u);
         EXPECT_EQ(ctx.gpr[4], 0x00000010u);
         EXPECT_EQ(Order(), (std::vector<uint32_t>{kDisableInterrupts, kRestoreInterrupts}));
         EXPECT_EQ(ctx.gpr[1], entryStack);
       }},
      {"_ExitProcess", func_80108DE8, [&] { Replace<kPPCHalt>(); },
       [&] {
         ASSERT_EQ(CallsTo(kPPCHalt).size(), 1u);
         EXPECT_EQ(CallsTo(kPPCHalt)[0].lr, 0x80000100u) << "PPCHalt reads no LR";
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    // A skip raised inside SetUp() returns from SetUp() only. Without this test the rows would go
    // on and run with no context set up.
    if (IsSkipped()) return;
    commands.clear();
    pieces.clear();
    // This must follow SetUp(), which resets ctx and the registry and would wipe out what the row
    // arranges.
    row.arrange();
    Run(row.function);
    row.check();
  }
}

// ---- Time ----

struct CalendarRecord {
  // The members follow the order of the guest record, ten consecutive words. ReadCalendar()
  // depends on that order; mon counts from 0, and wday from 0 for Sunday.
  uint32_t sec, min, hour, mday, mon, year, wday, yday, msec, usec;
};
CalendarRecord ReadCalendar(uint32_t at) {
  CalendarRecord r{};
  // The position in this array is the word index in guest memory, so year, the sixth entry, comes
  // from offset 20.
  uint32_t* fields[] = {&r.sec, &r.min, &r.hour, &r.mday, &r.mon, &r.year, &r.wday, &r.yday, &r.msec, &r.usec};
  for (uint32_t i = 0; i < 10; ++i) *fields[i] = Get32(at + 4 * i);
  return r;
}

// Compares a guest date with the host's calendar library, which serves as an independent
// implementation of the Gregorian rules.
void ExpectDate(const CalendarRecord& r, std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd{day};
  EXPECT_EQ(static_cast<int32_t>(r.year), static_cast<int>(ymd.year()));
  EXPECT_EQ(r.mon + 1, static_cast<unsigned>(ymd.month()));
  EXPECT_EQ(r.mday, static_cast<unsigned>(ymd.day()));
  EXPECT_EQ(r.wday, std::chrono::weekday{day}.c_encoding());
  const auto newYear = std::chrono::sys_days{ymd.year() / 1 / 1};
  // The day of the year counts from 0, so 1 January gives 0 and 29 February gives 59.
  EXPECT_EQ(r.yday, static_cast<uint32_t>((day - newYear).count()));
}

TEST_F(OsSamplesTest, GetDatesFollowsTheGregorianRulesAroundLeapDays) {
  // Day numbers count from 1 January of year 0.
  WriteMonthTables();
  const auto origin = std::chrono::sys_days{std::chrono::year{0} / 1 / 1};
  // Around 29 February of 2000 (divisible by 400), 2100 (by 100 only) and
  // 2024, and around the turns of 1999/2000 and 2099/2100.
  for (const std::chrono::year_month_day around :
       {std::chrono::year{2000} / 2 / 28, std::chrono::year{2100} / 2 / 28, std::chrono::year{2024} / 2 / 28,
        std::chrono::year{1999} / 12 / 30, std::chrono::year{2099} / 12 / 30, std::chrono::year{1900} / 2 / 27}) {
    // Six consecutive days around each date. From 28 February 2000 they run from the 26th to 2
    // March through the leap day, and from 30 December 1999 from the 28th to 2 January.
    for (int offset = -2; offset <= 3; ++offset) {
      const std::chrono::sys_days day = std::chrono::sys_days{around} + std::chrono::days{offset};
      SCOPED_TRACE(static_cast<int>((day - origin).count()));
      ctx.gpr[3] = static_cast<uint32_t>((day - origin).count());
      ctx.gpr[4] = 0x80340000;
      func_801089D4(&ctx);
      ExpectDate(ReadCalendar(0x80340000), day);
    }
  }
  // 2100 has no 29 February: the day after 28 February is 1 March.
  ctx.gpr[3] = static_cast<uint32_t>((std::chrono::sys_days{std::chrono::year{2100} / 2 / 28} - origin).count() + 1);
  func_801089D4(&ctx);
  EXPECT_EQ(Get32(0x80340000 + 16), 2u);
  EXPECT_EQ(Get32(0x80340000 + 12), 1u);
}

TEST_F(OsSamplesTest, TicksToCalendarTimeSplitsAcrossWordsAndBeforeTheOrigin) {
  WriteMonthTables();
  Put32(kBusClockWord, kBusClock);
  const auto epoch = std::chrono::sys_days{std::chrono::year{2000} / 1 / 1};
  // 64-bit arithmetic is needed: a day is 40500000 * 86400 = 3499200000000 ticks, far beyond 32
  // bits.
  const int64_t second = kTimerClock;
  const int64_t day = second * 86400;
  // Chosen so that the low word of ticks - (ticks mod one second) borrows
  // from the high word, and so that negative counts land on earlier days.
  const int64_t cases[] = {
      0,
      1,
      second - 1,
      0x100000005ll,                        // low word 5: the subtraction borrows
      0x1FFFFFFFFll,                        // low word all ones
      day * 9131 + second * 45296 + 12345,  // 2025-01-01 12:34:56 and a bit
      -1,
      -second,
      -day - 1,
      -0x100000005ll,
      day * 36524 + second * 86400 - 1,  // the last tick of 31 December 2099
  };
  for (const int64_t ticks : cases) {
    SCOPED_TRACE(ticks);
    // The count is split into two registers, high word in r3 and low word in r4. The cast to
    // unsigned comes first so that a negative count is shifted as its bit pattern.
    ctx.gpr[3] = static_cast<uint32_t>(static_cast<uint64_t>(ticks) >> 32);
    ctx.gpr[4] = static_cast<uint32_t>(ticks);
    ctx.gpr[5] = 0x80340000;
    func_80108B70(&ctx);
    const CalendarRecord r = ReadCalendar(0x80340000);
    // Floor division: a negative count belongs to the second (and day) before.
    const int64_t seconds = ticks >= 0 ? ticks / second : -((-ticks + second - 1) / second);
    // With floor division the remainder is never negative. For ticks = -1 the second is -1 and
    // 40499999 ticks remain. The day is then -1 and the second of the day 86399, so the expected
    // time is 23:59:59.999999 on 31 December 1999.
    const int64_t within = ticks - seconds * second;
    const int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    const int64_t ofDay = seconds - days * 86400;
    ExpectDate(r, epoch + std::chrono::days{days});
    EXPECT_EQ(r.hour, static_cast<uint32_t>(ofDay / 3600));
    EXPECT_EQ(r.min, static_cast<uint32_t>(ofDay / 60 % 60));
    EXPECT_EQ(r.sec, static_cast<uint32_t>(ofDay % 60));
    EXPECT_EQ(r.msec, static_cast<uint32_t>(within / (kTimerClock / 1000) % 1000));
    // A microsecond is 40.5 ticks, not a whole number. Multiplying by 8 first lets the division
    // use 324 ticks per 8 microseconds exactly.
    EXPECT_EQ(r.usec, static_cast<uint32_t>(within * 8 / (kTimerClock / 125000) % 1000));
    EXPECT_LT(r.hour, 24u);
    EXPECT_EQ(ctx.gpr[1], kStack);
  }
}

// Drives the reset-switch interrupt routine with a clock that moves only when it is read. The
// number of reads therefore shows exactly when the routine stopped waiting.
TEST_F(OsSamplesTest, ResetSwitchHoldTimeCarriesAcrossTheTimeWords) {
  Put32(kBusClockWord, kBusClock);  // hold time: 4050 ticks
  const uint32_t callback = 0x80200080;
  struct Case {
    const char* name;
    uint64_t start;
    uint32_t step;
    bool released;
    // The first read fixes the start and the following ones measure the time held. With a step of
    // 1000 the fifth read shows 4000 ticks, below 4050, and the sixth 5000, which ends the wait.
    // In the first case the sixth value is also the first to reach a new high word. If the switch
    // is still held, the second read is the last.
    size_t timeReads;  // calls of __OSGetSystemTime
    bool pressed;
  };
  const Case cases[] = {
      {"released, low word turns over", 0x1FFFFF000ull, 1000, true, 6, true},
      {"released, no carry", 0x200000000ull, 1000, true, 6, true},
      {"released, one long step", 0x2FFFFFFFFull, 5000, true, 2, true},
      {"still held", 0x1FFFFFF00ull, 1000, false, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (IsSkipped()) return;
    // Written again for each case, as the memory set-up in SetUp() discards the earlier value.
    Put32(kBusClockWord, kBusClock);
    Put32(kSmallData - 0x6F30, callback);
    // The processor-interface register as the window shows it.
    memtest::Window(0xCC003000)[1] = c.released ? 0x00 : 0x01;
    uint64_t now = c.start;
    // The first call answers with the start itself and only then advances. The captured locals
    // belong to this iteration, which is enough because the routine runs within it and the next
    // TearDown() drops the lambda.
    Replace<kGetSystemTime>([&now, &c](CpuContext* x) {
      x->gpr[3] = static_cast<uint32_t>(now >> 32);
      x->gpr[4] = static_cast<uint32_t>(now);
      now += c.step;
    });
    Replace<kMaskInterrupts>();
    Replace<0x80200080>();
    func_80106D98(&ctx);
    const auto reads = CallsTo(kGetSystemTime);
    EXPECT_EQ(reads.size(), c.timeReads);
    // The start time is kept in two words, high word first.
    EXPECT_EQ(Get32(kSmallData - 0x6F18), static_cast<uint32_t>(c.start >> 32));
    EXPECT_EQ(Get32(kSmallData - 0x6F14), static_cast<uint32_t>(c.start));
    // Both state words follow the outcome: set once the hold time has passed with the switch
    // released, and zero when the switch was still held.
    EXPECT_EQ(Get32(kSmallData - 0x6F2C), c.pressed ? 1u : 0u);
    EXPECT_EQ(Get32(kSmallData - 0x6F28), c.pressed ? 1u : 0u);
    const auto calls = CallsTo(callback);
    ASSERT_EQ(calls.size(), c.pressed ? 1u : 0u);
    if (c.pressed) {
      EXPECT_EQ(calls[0].lr, 0x80106E64u);
      // Clearing first means that a callback which registers itself again is not wiped out
      // afterwards.
      EXPECT_EQ(Get32(kSmallData - 0x6F30), 0u) << "the callback is cleared before it runs";
      ASSERT_EQ(CallsTo(kMaskInterrupts).size(), 1u);
      EXPECT_EQ(CallsTo(kMaskInterrupts)[0].r3, 0x200u);
    }
    EXPECT_EQ(MemoryInline::Read32Slow(0xCC003000), 2u) << "the interrupt is acknowledged";
    EXPECT_EQ(ctx.gpr[1], kStack);
    EXPECT_EQ(ctx.lr, 0x80000100u);
  }
}

// ---- SRAM ----

TEST_F(OsSamplesTest, UnlockSramClearsBothLowFlagBitsBeforeTheCheckSum) {
  Interrupts();
  ExiSucceeds();
  struct Case {
    uint32_t flags, expected;
  };
  // The flags change only if both low bits are set: 0x83 becomes 0x80, while 0x02 and 0x01 alone
  // stay as they are.
  for (const Case c : {Case{0x03, 0x00}, Case{0x83, 0x80}, Case{0x02, 0x02}, Case{0x01, 0x01}}) {
    SCOPED_TRACE(c.flags);
    Put32(kSramLocked, 1);
    Put32(kSramOffset, 64);
    Put32(kSram + 12, 0x12345678);
    Put16(kSram + 16, 0x9ABC);
    Put8(kSram + 18, 0x01);
    Put8(kSram + 19, c.flags);
    ctx.gpr[3] = 1;
    ctx.gpr[4] = 0;
    // A value the loop cannot leave behind by chance, so the 0 checked below is known to come from
    // the routine.
    ctx.ctr = 77;
    func_80107488(&ctx);
    EXPECT_EQ(Get8(kSram + 19), c.expected);
    // The expected sums are formed from memory after the call, with the flags already corrected.
    // Sums taken before the correction would not match. For flags 0x03 the halfwords 0x1234,
    // 0x5678, 0x9ABC and 0x0100 add up to 0x10468, stored as 0x0468, with the inverse 0xFB94.
    uint32_t sum = 0, inverse = 0;
    for (uint32_t at = 12; at < 20; at += 2) {
      sum += Get16(kSram + at);
      inverse += 0xFFFF - Get16(kSram + at);
    }
    EXPECT_EQ(Get16(kSram + 0), sum & 0xFFFF);
    EXPECT_EQ(Get16(kSram + 2), inverse & 0xFFFF);
    EXPECT_EQ(ctx.ctr, 0u) << "the unrolled loop leaves CTR 0";
    EXPECT_EQ(ctx.gpr[3], 1u);
  }
}

TEST_F(OsSamplesTest, UnlockSramLowersTheOffsetAndKeepsItWhenTheWriteFails) {
  Interrupts();
  ExiSucceeds();
  Put32(kExiControlBlocks + 12, kExiLocked);  // channel 0 is busy
  Put32(kSramLocked, 1);
  Put32(kSramOffset, 64);
  // Starts at 1 so that the 0 expected afterwards can only come from the failed write.
  Put32(kSramSync, 1);
  ctx.gpr[3] = 1;
  // The offset passed is lower than the 64 stored, so it becomes the new start of the pending
  // part.
  ctx.gpr[4] = 20;
  func_80107488(&ctx);
  EXPECT_EQ(ctx.gpr[3], 0u);
  EXPECT_EQ(Get32(kSramSync), 0u);
  EXPECT_EQ(Get32(kSramOffset), 20u) << "the unwritten part stays pending";
  // The image lock is released even though the write failed; the channel's own queue now looks
  // after the pending write.
  EXPECT_EQ(Get32(kSramLocked), 0u);
  EXPECT_TRUE(CallsTo(kEXISelect).empty());
  EXPECT_EQ(Get32(kExiControlBlocks + 36), 1u) << "the write waits in the channel's queue";
  EXPECT_EQ(Get32(kExiControlBlocks + 40), 1u) << "for device 1";
  EXPECT_EQ(Get32(kExiControlBlocks + 44), 0x80107124u) << "WriteSramCallback is the unlock callback";
  // The channel's callback later writes the pending part.
  Put32(kExiControlBlocks + 12, 0);
  samples::g_calls.clear();
  func_80107124(&ctx);
  EXPECT_EQ(commands, (std::vector<uint32_t>{0xA0000100u + (20u << 6)}));
  EXPECT_EQ(Get32(kSramSync), 1u);
  EXPECT_EQ(Get32(kSramOffset), 64u);
}

TEST_F(OsSamplesTest, SoundModeWithTheSramAlreadyLockedReadsAddress0x13) {
  Interrupts();
  ExiSucceeds();
  Put32(kSramLocked, 1);
  Put8(kSram + 0x13, 0x00);
  // The lock returns 0 when it is already held, and the flag offset 0x13 is added to that. The
  // image byte is 0 and this one is 0x04, so a result of 1 shows which of the two was read.
  Put8(0x13, 0x04);  // the physical alias of MEM1
  func_801077E8(&ctx);
  EXPECT_EQ(ctx.gpr[3], 1u);
  EXPECT_TRUE(commands.empty()) << "unlocked without commit";
  EXPECT_EQ(Get32(kSramLocked), 0u);
}

TEST_F(OsSamplesTest, SettersCommitOnlyAChange) {
  Interrupts();
  ExiSucceeds();
  // Nothing may be pending at the start; a lower offset left here would widen the first commit.
  Put32(kSramOffset, 64);
  // Sound mode already stereo: no write, unlock reached from the other site.
  Put8(kSram + 0x13, 0x04);
  ctx.gpr[3] = 1;
  func_80107868(&ctx);
  EXPECT_TRUE(commands.empty());
  EXPECT_EQ(Get8(kSram + 0x13), 0x04u);
  // Mode 2 has bit 0 clear: mono, a change.
  ctx.gpr[3] = 2;
  func_80107868(&ctx);
  // Bit 0 of the mode is stored as bit 0x04 of the flags, so mode 1 gives 0x04 and mode 2 gives
  // 0x00.
  EXPECT_EQ(Get8(kSram + 0x13), 0x00u);
  EXPECT_EQ(commands.size(), 1u);
  // Wireless ID: the same value commits nothing, a new one from offset 20.
  commands.clear();
  Put16(kSram + 0x14 + 0x1C, 0x4444);
  ctx.gpr[3] = 0;
  ctx.gpr[4] = 0x4444;
  func_80107990(&ctx);
  EXPECT_TRUE(commands.empty());
  ctx.gpr[3] = 0;
  ctx.gpr[4] = 0x5555;
  func_80107990(&ctx);
  EXPECT_EQ(Get16(kSram + 0x14 + 0x1C), 0x5555u);
  // The offset is 20 and not 0 because the successful sound-mode commit before it put the stored
  // offset back to 64.
  EXPECT_EQ(commands, (std::vector<uint32_t>{0xA0000100u + (20u << 6)}));
  EXPECT_EQ(Get32(kSramLocked), 0u);
  EXPECT_EQ(ctx.gpr[1], kStack);
}

// ---- Scheduler ----

class SchedulerTest : public OsSamplesTest {
 protected:
  static constexpr uint32_t kA = 0x80300000, kB = 0x80301000, kC = 0x80302000;
  // Sets only state and priority; the links and the mutex pointer keep whatever an earlier step of
  // the test left in them.
  void Thread(uint32_t t, uint32_t state, uint32_t priority) {
    Put16(t + kState, state);
    Put32(t + kPriority, priority);
  }
  // Links threads into a {head, tail} queue by their run-queue links.
  void Link(uint32_t queue, std::vector<uint32_t> threads) {
    Put32(queue, threads.empty() ? 0 : threads.front());
    Put32(queue + 4, threads.empty() ? 0 : threads.back());
    for (size_t i = 0; i < threads.size(); ++i) {
      // Each thread also names the queue it is in, which is how the routines find the queue to
      // unlink it from.
      Put32(threads[i] + kQueue, queue);
      Put32(threads[i] + kPrev, i == 0 ? 0 : threads[i - 1]);
      Put32(threads[i] + kNext, i + 1 == threads.size() ? 0 : threads[i + 1]);
    }
  }
  // Follows the next links from the head and checks the previous links and the tail on the way, so
  // a queue that is right in one direction only still fails.
  std::vector<uint32_t> Walk(uint32_t queue) {
    std::vector<uint32_t> order;
    uint32_t previous = 0;
    for (uint32_t t = Get32(queue); t != 0; t = Get32(t + kNext)) {
      EXPECT_EQ(Get32(t + kPrev), previous);
      previous = t;
      order.push_back(t);
      // Keeps a damaged, circular list from hanging the test; the queues used here hold at most
      // three threads.
      if (order.size() > 8) break;
    }
    EXPECT_EQ(Get32(queue + 4), previous);
    return order;
  }
};

TEST_F(SchedulerTest, SetEffectivePriorityByState) {
  // Ready: moved from run queue 16 to the tail of run queue 8.
  Thread(kA, 1, 16);
  Thread(kB, 1, 16);
  Thread(kC, 1, 8);
  Link(kRunQueues + 16 * 8, {kA, kB});
  Link(kRunQueues + 8 * 8, {kC});
  // Bit 15 belongs to priority 16 and bit 23 to priority 8. Both must still be set after the move,
  // since kB remains in the first queue.
  Put32(kRunQueueBits, (1u << 15) | (1u << 23));
  ctx.gpr[3] = kA;
  ctx.gpr[4] = 8;
  func_80107D28(&ctx);
  EXPECT_EQ(ctx.gpr[3], 0u);
  EXPECT_EQ(Walk(kRunQueues + 16 * 8), (std::vector<uint32_t>{kB}));
  EXPECT_EQ(Walk(kRunQueues + 8 * 8), (std::vector<uint32_t>{kC, kA}));
  EXPECT_EQ(Get32(kA + kQueue), kRunQueues + 8 * 8);
  EXPECT_EQ(Get32(kA + kPriority), 8u);
  EXPECT_EQ(Get32(kRunQueueBits), (1u << 15) | (1u << 23));
  EXPECT_EQ(Get32(kRescheduleHint), 1u);
  EXPECT_EQ(ctx.gpr[1], kStack);

  // Waiting: re-sorted within its wait queue; the owner of the mutex it
  // waits on is returned.
  const uint32_t wait = 0x80320000, mutex = 0x80310000;
  Thread(kA, 4, 10);
  Thread(kB, 4, 20);
  Thread(kC, 4, 30);
  Link(wait, {kA, kB, kC});
  Put32(kA + kMutex, mutex);
  // The word at +8 of a mutex is its owner. Returning it lets the caller carry the priority change
  // on to the thread that kA waits for.
  Put32(mutex + 8, 0x80305000);
  ctx.gpr[3] = kA;
  ctx.gpr[4] = 25;
  func_80107D28(&ctx);
  EXPECT_EQ(ctx.gpr[3], 0x80305000u);
  // Wait queues are sorted by ascending number, so 25 puts kA between 20 and 30.
  EXPECT_EQ(Walk(wait), (std::vector<uint32_t>{kB, kA, kC}));
  ctx.gpr[3] = kA;
  ctx.gpr[4] = 40;
  // Without a mutex there is no owner to return, though the wait queue is still re-sorted; 40
  // moves kA to the end.
  Put32(kA + kMutex, 0);
  func_80107D28(&ctx);
  EXPECT_EQ(ctx.gpr[3], 0u);
  EXPECT_EQ(Walk(wait), (std::vector<uint32_t>{kB, kC, kA}));

  // Any other state: nothing changes.
  for (uint32_t state : {0u, 3u, 8u}) {
    SCOPED_TRACE(state);
    Thread(kB, state, 20);
    // Cleared for each state because the earlier part of the test raised it.
    Put32(kRescheduleHint, 0);
    ctx.gpr[3] = kB;
    ctx.gpr[4] = 5;
    func_80107D28(&ctx);
    EXPECT_EQ(ctx.gpr[3], 0u);
    EXPECT_EQ(Get32(kB + kPriority), 20u);
    EXPECT_EQ(Get32(kRescheduleHint), 0u);
  }
}

TEST_F(SchedulerTest, UnsetRunKeepsTheBitWhileTheQueueHoldsOthers) {
  Thread(kA, 1, 5);
  Thread(kB, 1, 5);
  Link(kRunQueues + 5 * 8, {kA, kB});
  // Priority 5 is bit 31 - 5 = 26.
  Put32(kRunQueueBits, 1u << 26);
  ctx.gpr[3] = kB;
  // The carry flag is set beforehand and the subtraction would be the step that changes it, so it
  // serves as a trace of whether the bit was being cleared.
  ctx.xer = 0x20000000u;
  func_80107C84(&ctx);
  EXPECT_EQ(Walk(kRunQueues + 5 * 8), (std::vector<uint32_t>{kA}));
  EXPECT_EQ(Get32(kRunQueueBits), 1u << 26);
  EXPECT_NE(ctx.xer & 0x20000000u, 0u) << "no subfic happened, CA untouched";
  ctx.gpr[3] = kA;
  // Cleared this time, so the carry checked below must come from the subtraction 31 - 5.
  ctx.xer = 0;
  func_80107C84(&ctx);
  EXPECT_EQ(Get32(kRunQueueBits), 0u);
  EXPECT_NE(ctx.xer & 0x20000000u, 0u) << "subfic 31 - 5 carries";
  // A priority past 31 shifts by 32 to 63: the mask is 0 and the bits stay.
  Thread(kC, 1, 40);
  // The thread is linked into queue 0 although its priority is 40: the unlinking goes by the queue
  // pointer, and the priority matters only for the bit. Here the shift count is 31 - 40 = -9,
  // whose low six bits are 55, and a shift of 32 or more gives 0.
  Link(kRunQueues, {kC});
  Put32(kRunQueueBits, 0xFFFFFFFF);
  ctx.gpr[3] = kC;
  func_80107C84(&ctx);
  EXPECT_EQ(Get32(kRunQueueBits), 0xFFFFFFFFu);
  EXPECT_EQ(ctx.xer & 0x20000000u, 0u) << "31 - 40 borrows";
}

// ---- Start-up ----

TEST_F(OsSamplesTest, InitCppWithAnEmptyListCallsNothing) {
  // The terminator is the first word, so the loop must test before its first call.
  Put32(0x8018B860, 0);
  func_80108D94(&ctx);
  EXPECT_TRUE(samples::g_calls.empty());
  EXPECT_EQ(ctx.gpr[1], kStack);
  EXPECT_EQ(ctx.lr, 0x80000100u);
}

}  // namespace
