// The OS library's thread, SRAM, reset, system-call, time and exit routines
// in translated form, run on synthetic guest memory with stand-ins for the
// routines the runtime replaces.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "generated/runtime_library/runtime_library.h"
#include "generated/samples/os_threads_time/os_threads_time.h"
#include "runtime/cpu/memory_inline.h"
#include "runtime/cpu/ppc_helpers/ppc_timebase.h"
#include "tests/generated/sample_test_support.h"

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
constexpr uint32_t kMemcpy = 0x80005274;
constexpr uint32_t kEXILock = 0x800FAC6C;
constexpr uint32_t kEXISelect = 0x800FA56C;
constexpr uint32_t kEXIUnlock = 0x800FAD60;
constexpr uint32_t kEXIImm = 0x800F9A18;
constexpr uint32_t kEXIImmEx = 0x800F9C74;
constexpr uint32_t kEXIDma = 0x800F9D14;
constexpr uint32_t kEXISync = 0x800F9E00;
constexpr uint32_t kEXIDeselect = 0x800FA698;

// Guest records.
constexpr uint32_t kSram = 0x8026D100;
constexpr uint32_t kSramOffset = 0x8026D140;
constexpr uint32_t kSramLevel = 0x8026D144;
constexpr uint32_t kSramLocked = 0x8026D148;
constexpr uint32_t kSramSync = 0x8026D14C;
using samples::kSmallData;
using samples::kStack;
constexpr uint32_t kRunQueueBits = kSmallData - 0x6F10;
constexpr uint32_t kRescheduleHint = kSmallData - 0x6F0C;
constexpr uint32_t kRescheduleCount = kSmallData - 0x6F08;
constexpr uint32_t kRunQueues = 0x8026D158;
constexpr uint32_t kBusClockWord = 0x800000F8;
constexpr uint32_t kBusClock = 162000000;
constexpr uint32_t kTimerClock = kBusClock / 4;

// Thread record fields.
constexpr uint32_t kState = 0x2C8, kPriority = 0x2D0, kBase = 0x2D4, kQueue = 0x2DC, kNext = 0x2E0, kPrev = 0x2E4,
                   kMutex = 0x2F0, kHeldHead = 0x2F4, kHeldTail = 0x2F8;

class OsSamplesTest : public samples::SampleTest {
 protected:
  // EXI stand-ins that succeed; EXIImm keeps the command word it was sent,
  // EXIImmEx and EXIDma record their buffers, EXIDma fills its buffer.
  void ExiSucceeds() {
    auto ok = [](CpuContext* c) { c->gpr[3] = 1; };
    Replace<kEXILock>(ok);
    Replace<kEXISelect>(ok);
    Replace<kEXIUnlock>(ok);
    Replace<kEXIImm>([this](CpuContext* c) {
      commands.push_back(Get32(c->gpr[4]));
      c->gpr[3] = 1;
    });
    Replace<kEXIImmEx>(ok);
    Replace<kEXIDma>([](CpuContext* c) {
      for (uint32_t i = 0; i < c->gpr[5]; ++i) Put8(c->gpr[4] + i, 0x40 + i);
      c->gpr[3] = 1;
    });
    Replace<kEXISync>(ok);
    Replace<kEXIDeselect>(ok);
  }
  // OSDisableInterrupts answers 1 (they were enabled); restore is recorded.
  void Interrupts() {
    Replace<kDisableInterrupts>([](CpuContext* c) { c->gpr[3] = 1; });
    Replace<kRestoreInterrupts>();
  }
  void Run(void (*function)(CpuContext*)) { function(&ctx); }
  // Cumulative days before each month.
  static void WriteMonthTables() {
    const uint32_t common[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    for (uint32_t m = 0; m < 12; ++m) {
      Put32(0x801DE0A8 + 4 * m, common[m]);
      Put32(0x801DE0D8 + 4 * m, common[m] + (m >= 2 ? 1u : 0u));
    }
  }

  std::vector<uint32_t> commands;
};

// ---- One row per routine: arrange, run, check ----

struct Row {
  const char* name;
  void (*function)(CpuContext*);
  std::function<void()> arrange;
  std::function<void()> check;
};

TEST_F(OsSamplesTest, EachRoutineHasItsEffect) {
  const uint32_t entryStack = kStack;
  const Row rows[] = {
      {"RealMode", func_80106600,
       [&] {
         ctx.gpr[3] = 0xC0001234;
         ctx.msr = 0x00009032;
       },
       [&] {
         EXPECT_EQ(ctx.srr0, 0x00001234u);
         EXPECT_EQ(ctx.srr1, 0x00009002u);
         EXPECT_EQ(ctx.gpr[3], 0x00009002u);
         EXPECT_EQ(ctx.msr, 0x00009032u);
       }},
      {"__OSUnlockAllMutex", func_80106738,
       [&] {
         // Thread 0x80300000 holds mutexes 0x80310000 then 0x80310020.
         Put32(0x80300000 + kHeldHead, 0x80310000);
         Put32(0x80300000 + kHeldTail, 0x80310020);
         for (uint32_t m : {0x80310000u, 0x80310020u}) {
           Put32(m + 8, 0x80300000);
           Put32(m + 0xC, 3);
         }
         Put32(0x80310000 + 0x10, 0x80310020);
         Put32(0x80310020 + 0x14, 0x80310000);
         ctx.gpr[3] = 0x80300000;
         ctx.gpr[30] = 0xAAAA;
         ctx.gpr[31] = 0xBBBB;
         Replace<kWakeupThread>();
       },
       [&] {
         const auto wakes = CallsTo(kWakeupThread);
         ASSERT_EQ(wakes.size(), 2u);
         EXPECT_EQ(wakes[0].r3, 0x80310000u);
         EXPECT_EQ(wakes[1].r3, 0x80310020u);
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
         EXPECT_EQ(ctx.gpr[9], 0x00110C64u);
         EXPECT_EQ(ctx.gpr[10], 0x00110C6Cu);
         EXPECT_EQ(ctx.hid0, 0x00110C64u);
       }},
      {"__OSInitSystemCall", func_80107A5C,
       [&] {
         for (uint32_t i = 0; i < 0x20; ++i) Put8(0x80107A3C + i, 0xA0 + i);
         Replace<kMemcpy>([](CpuContext* c) {
           for (uint32_t i = 0; i < c->gpr[5]; ++i) Put8(c->gpr[3] + i, Get8(c->gpr[4] + i));
         });
         Replace<kDCFlushRangeNoSync>();
         Replace<kICInvalidateRange>();
       },
       [&] {
         for (uint32_t i = 0; i < 28; ++i) EXPECT_EQ(Get8(0x80000C00 + i), 0xA0 + i) << i;
         EXPECT_EQ(Get8(0x80000C00 + 28), 0u) << "only the 28 bytes of the vector";
         const auto copy = CallsTo(kMemcpy);
         ASSERT_EQ(copy.size(), 1u);
         EXPECT_EQ(copy[0].lr, 0x80000100u) << "memcpy reads no LR";
         for (uint32_t cache : {kDCFlushRangeNoSync, kICInvalidateRange}) {
           const auto calls = CallsTo(cache);
           ASSERT_EQ(calls.size(), 1u);
           EXPECT_EQ(calls[0].r3, 0x80000C00u);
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
         EXPECT_EQ(Get32(kRescheduleCount), 0xFFFFFFFFu);
       }},
      {"__OSGetEffectivePriority", func_80107CEC,
       [&] {
         // Base 20; held mutexes whose first waiters have 25, none, 18.
         const uint32_t t = 0x80300000;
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
         EXPECT_EQ(CallsTo(kSelectThread)[0].r3, 1u);
         EXPECT_EQ(CallsTo(kSelectThread)[0].lr, 0x80108138u);
         EXPECT_EQ(CallsTo(kRestoreInterrupts)[0].r3, 1u);
       }},
      {"OSRegisterResetFunction", func_801069B4,
       [&] {
         // Queue: A(10) then B(30); insert C(10) between them.
         Put32(kSmallData - 0x6F38, 0x80330000);
         Put32(kSmallData - 0x6F34, 0x80330010);
         Put32(0x80330000 + 4, 10);
         Put32(0x80330000 + 8, 0x80330010);
         Put32(0x80330010 + 4, 30);
         Put32(0x80330010 + 0xC, 0x80330000);
         Put32(0x80330020 + 4, 10);
         ctx.gpr[3] = 0x80330020;
       },
       [&] {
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
         ExiSucceeds();
       },
       [&] {
         ASSERT_EQ(commands.size(), 1u);
         EXPECT_EQ(commands[0], 0xA0000100u + (20u << 6));
         const auto data = CallsTo(kEXIImmEx);
         ASSERT_EQ(data.size(), 1u);
         EXPECT_EQ(data[0].r4, kSram + 20);
         EXPECT_EQ(data[0].r5, 44u);
         EXPECT_EQ(Get32(kSramSync), 1u);
         EXPECT_EQ(Get32(kSramOffset), 64u);
         EXPECT_NE(ctx.xer & 0x20000000u, 0u) << "subfic 64 - 20 leaves CA set";
         EXPECT_EQ(ctx.gpr[1], entryStack);
       }},
      {"WriteSram", func_80107184,
       [&] {
         ctx.gpr[3] = kSram + 8;
         ctx.gpr[4] = 8;
         ctx.gpr[5] = 56;
         ctx.gpr[29] = 0x29;
         ctx.gpr[30] = 0x30;
         ctx.gpr[31] = 0x31;
         ExiSucceeds();
       },
       [&] {
         EXPECT_EQ(ctx.gpr[3], 1u);
         EXPECT_EQ(Order(), (std::vector<uint32_t>{kEXILock, kEXISelect, kEXIImm, kEXISync, kEXIImmEx, kEXIDeselect,
                                                   kEXIUnlock}));
         const samples::Call lock = CallsTo(kEXILock)[0];
         EXPECT_EQ(lock.r3, 0u);
         EXPECT_EQ(lock.r4, 1u);
         EXPECT_EQ(lock.r5, 0x80107124u) << "WriteSramCallback is the unlock callback";
         EXPECT_EQ(CallsTo(kEXISelect)[0].r5, 3u);
         EXPECT_EQ(commands[0], 0xA0000100u + (8u << 6));
         EXPECT_EQ(CallsTo(kEXIImmEx)[0].r4, kSram + 8);
         EXPECT_EQ(CallsTo(kEXIImmEx)[0].r5, 56u);
         EXPECT_EQ(ctx.gpr[29], 0x29u);
         EXPECT_EQ(ctx.gpr[30], 0x30u);
         EXPECT_EQ(ctx.gpr[31], 0x31u);
         EXPECT_EQ(ctx.gpr[1], entryStack);
       }},
      {"__OSInitSram", func_8010729C,
       [&] {
         Put32(kSramLocked, 1);
         Put32(kSramLevel, 1);
         ExiSucceeds();
         Replace<kDCInvalidateRange>();
       },
       [&] {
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
         EXPECT_TRUE(CallsTo(kRestoreInterrupts).empty());
       }},
      {"__OSLockSramEx already locked", func_8010742C,
       [&] {
         Put32(kSramLocked, 1);
         Interrupts();
       },
       [&] {
         EXPECT_EQ(ctx.gpr[3], 0u);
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
         EXPECT_EQ(ctx.gpr[3], 1u);
       }},
      {"__OSUnlockSram", func_80107790,
       [&] {
         Put32(kSramLocked, 1);
         Put32(kSramOffset, 64);
         Put16(kSram + 12, 0x0102);
         ctx.gpr[3] = 1;
         Interrupts();
         ExiSucceeds();
       },
       [&] {
         EXPECT_EQ(commands, (std::vector<uint32_t>{0xA0000100u})) << "committed from offset 0";
         EXPECT_EQ(Get16(kSram + 0), 0x0102u);
         EXPECT_EQ(Get16(kSram + 2), (4u * 0xFFFF - 0x0102u) & 0xFFFFu);
         EXPECT_EQ(CallsTo(kEXIImmEx)[0].r5, 64u);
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
         EXPECT_EQ(CallsTo(kEXIImmEx)[0].r4, kSram + 20);
         EXPECT_EQ(CallsTo(kEXIImmEx)[0].lr, 0x80107614u);
         EXPECT_EQ(Get16(kSram + 0), 0u) << "no check sum for the extended part";
       }},
      {"OSGetSoundMode", func_801077E8,
       [&] {
         Put8(kSram + 0x13, 0x04);
         Interrupts();
         ExiSucceeds();
       },
       [&] {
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
         EXPECT_EQ(Get32(0x80300000 + kPriority), 9u);
         EXPECT_EQ(Get32(kRescheduleHint), 1u);
         EXPECT_EQ(ctx.gpr[3], 0u);
       }},
      {"OSGetTick", func_80108910, [] {},
       [&] {
         const uint64_t after = PPC_Mftb();
         EXPECT_LE(static_cast<uint32_t>(after) - ctx.gpr[3], 40500000u) << "the time base's lower word, now";
       }},
      {"GetDates", func_801089D4,
       [&] {
         WriteMonthTables();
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
         ctx.gpr[3] = static_cast<uint32_t>(ticks >> 32);
         ctx.gpr[4] = static_cast<uint32_t>(ticks);
         ctx.gpr[5] = 0x80340000;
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
         Put32(0x8018B868, 0);
         Replace<0x80200000>();
         Replace<0x80200040>();
       },
       [&] {
         EXPECT_EQ(Order(), (std::vector<uint32_t>{0x80200000, 0x80200040}));
         EXPECT_EQ(samples::g_calls[0].lr, 0x80108DC4u);
         EXPECT_EQ(ctx.gpr[1], entryStack);
         EXPECT_EQ(ctx.lr, 0x80000100u);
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
    commands.clear();
    row.arrange();
    Run(row.function);
    row.check();
  }
}

}  // namespace
