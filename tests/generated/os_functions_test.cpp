// The translated OS routines that the runtime calls by their host symbols,
// run on synthetic guest memory with stand-ins for the replaced routines.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/dispatch.h"
#include "runtime/cpu/memory.h"
#include "tests/generated/generated_test_support.h"

extern "C" void func_80103FA8(CpuContext* ctx);  // InsertAlarm
extern "C" void func_8010533C(CpuContext* ctx);  // OSSaveContext
extern "C" void func_8010897C(CpuContext* ctx);  // __OSTimeToSystemTime

namespace {

using gentest::Stand;

constexpr uint32_t kStack = 0x80F00000;
constexpr uint32_t kSmallData = 0x80278280;  // r13
constexpr uint32_t kCallerLr = 0x80012344;
constexpr uint32_t kAlarmHead = 0x80271300;
constexpr uint32_t kAlarmTail = 0x80271304;
constexpr uint32_t kBiasHigh = 0x800030D8;
constexpr uint32_t kBiasLow = 0x800030DC;

uint64_t Read64(uint32_t address) { return (uint64_t{Memory::Read32(address)} << 32) | Memory::Read32(address + 4); }
void Write64(uint32_t address, uint64_t value) {
  Memory::Write32(address, static_cast<uint32_t>(value >> 32));
  Memory::Write32(address + 4, static_cast<uint32_t>(value));
}

class OsFunctionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GENTEST_REQUIRE_PROGRAM_REGISTRY();
    Memory::Init(Memory::Config::WiiDefaults());
    Stand().Reset();
    for (uint32_t n = 0; n < 32; ++n) ctx.gpr[n] = 0x1000 + n;
    ctx.gpr[1] = kStack;
    ctx.gpr[13] = kSmallData;
    ctx.lr = kCallerLr;
    ctx.cr = 0x24000000;
    ctx.xer = 0;
    ctx.ctr = 0x77;
    scope.emplace(&ctx);
  }
  void TearDown() override { scope.reset(); }

  // Registers a function must hand back as it found them.
  void ExpectPreserved(const CpuContext& before, std::initializer_list<int> gprs) {
    for (int n : gprs) EXPECT_EQ(ctx.gpr[n], before.gpr[n]) << "r" << n;
    EXPECT_EQ(ctx.gpr[1], before.gpr[1]);
    EXPECT_EQ(ctx.lr, before.lr);
  }

  CpuContext ctx{};
  std::optional<CpuContextScope> scope;
};

// ---- __OSTimeToSystemTime ----

TEST_F(OsFunctionTest, TimeToSystemTimeAddsTheBiasWithCarries) {
  const struct {
    uint64_t time;
    uint64_t bias;
    uint64_t expected;
    bool carryOut;  // out of the high word
  } kCases[] = {
      {0x0000000100000000ull, 0x0000000000000005ull, 0x0000000100000005ull, false},
      {0x00000000FFFFFFFFull, 0x0000000000000001ull, 0x0000000100000000ull, false},  // low-word carry
      {0x00000001FFFFFFF0ull, 0x00000002000000F0ull, 0x00000004000000E0ull, false},
      {0x0000000000000010ull, 0xFFFFFFFFFFFFFFF0ull, 0x0000000000000000ull, true},   // negative bias
      {0x7FFFFFFFFFFFFFFFull, 0x0000000000000000ull, 0x7FFFFFFFFFFFFFFFull, false},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.time);
    Stand().Reset();
    Write64(kBiasHigh, row.bias);
    ctx.gpr[3] = static_cast<uint32_t>(row.time >> 32);
    ctx.gpr[4] = static_cast<uint32_t>(row.time);
    ctx.xer = 0x80000000;  // SO survives, CA follows the addition
    const CpuContext before = ctx;

    func_8010897C(&ctx);

    EXPECT_EQ((uint64_t{ctx.gpr[3]} << 32) | ctx.gpr[4], row.expected);
    ExpectPreserved(before, {30, 31, 2, 6, 7, 13});
    EXPECT_EQ(ctx.gpr[0], kCallerLr);  // the LR word reloaded from the frame
    EXPECT_EQ(ctx.gpr[5], static_cast<uint32_t>(row.bias >> 32));
    EXPECT_EQ(ctx.xer, 0x80000000u | (row.carryOut ? 0x20000000u : 0u));
    EXPECT_EQ(ctx.cr, before.cr);
    EXPECT_EQ(ctx.ctr, before.ctr);
    // The frame: LR saved in the caller's frame, back chain at the new r1.
    EXPECT_EQ(Memory::Read32(kStack + 4), kCallerLr);
    EXPECT_EQ(Memory::Read32(kStack - 24), kStack);
    // Interrupts were off around the read and are back on.
    EXPECT_EQ(Stand().disableCalls, 1);
    EXPECT_EQ(Stand().restoreCalls, 1);
    EXPECT_EQ(Stand().interruptsEnabled, 1u);
  }
}

TEST_F(OsFunctionTest, TimeToSystemTimeReadsTheBiasWithInterruptsOff) {
  Write64(kBiasHigh, 1);
  // A bias that changes while interrupts are being switched off is the one used.
  Stand().onDisableInterrupts = [] { Write64(kBiasHigh, 0x0000000200000000ull); };
  ctx.gpr[3] = 0;
  ctx.gpr[4] = 7;
  func_8010897C(&ctx);
  EXPECT_EQ(ctx.gpr[3], 2u);
  EXPECT_EQ(ctx.gpr[4], 7u);
}

// ---- OSSaveContext ----

TEST_F(OsFunctionTest, SaveContextFillsTheRecordAndReturnsZero) {
  constexpr uint32_t kRecord = 0x80400000;
  constexpr uint32_t kFill = 0xA5A5A5A5;
  for (uint32_t offset = 0; offset < 720; offset += 4) Memory::Write32(kRecord + offset, kFill);
  for (uint32_t n = 0; n < 8; ++n) ctx.gqr[n] = 0x00070000 + n;
  ctx.gpr[3] = kRecord;
  ctx.msr = 0x00009032;
  ctx.ctr = 0x0000CAFE;
  ctx.xer = 0xA0000005;
  ctx.cr = 0x12345678;
  const CpuContext before = ctx;

  func_8010533C(&ctx);

  EXPECT_EQ(ctx.gpr[3], 0u);
  EXPECT_EQ(ctx.gpr[0], 1u);
  for (int n = 0; n < 32; ++n) {
    if (n != 0 && n != 3) {
      EXPECT_EQ(ctx.gpr[n], before.gpr[n]) << "r" << n;
    }
  }
  EXPECT_EQ(ctx.lr, before.lr);
  EXPECT_EQ(ctx.cr, before.cr);

  std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {4, kStack}, {8, before.gpr[2]}, {12, 1},   {128, 0x12345678}, {132, kCallerLr},
      {136, 0xCAFE}, {140, 0xA0000005},          {408, kCallerLr},  {412, 0x00009032},
  };
  for (uint32_t n = 13; n < 32; ++n) expected.push_back({52 + 4 * (n - 13), before.gpr[n]});
  for (uint32_t n = 1; n < 8; ++n) expected.push_back({424 + 4 * (n - 1), 0x00070000 + n});
  EXPECT_EQ(expected.size(), 35u);
  std::vector<bool> written(720 / 4, false);
  for (const auto& [offset, value] : expected) {
    EXPECT_EQ(Memory::Read32(kRecord + offset), value) << "offset " << offset;
    written[offset / 4] = true;
  }
  // Nothing else of the record (r0, r3 to r12, FPRs, GQR0, paired images) is touched.
  for (uint32_t offset = 0; offset < 720; offset += 4) {
    if (!written[offset / 4]) {
      EXPECT_EQ(Memory::Read32(kRecord + offset), kFill) << "offset " << offset;
    }
  }
}

// ---- __OSThreadInit ----

TEST_F(OsFunctionTest, ThreadInitSetsUpTheDefaultThreadAndEmptyQueues) {
  constexpr uint32_t kThread = 0x8026D568;
  constexpr uint32_t kRunQueues = 0x8026D158;
  constexpr uint32_t kIdle = 0x8026D878;
  // Leftovers everywhere the routine must set.
  for (uint32_t offset = 0; offset < 0x310; offset += 4) Memory::Write32(kThread + offset, 0xEEEEEEEE);
  for (uint32_t offset = 0; offset < 256; offset += 4) Memory::Write32(kRunQueues + offset, 0xEEEEEEEE);
  for (uint32_t address : {0x80271370u, 0x80271374u, 0x80271378u}) Memory::Write32(address, 0xEEEEEEEE);
  const CpuContext before = ctx;

  func_80107AC0(&ctx);

  const struct {
    uint32_t offset;
    uint32_t width;
    uint32_t value;
    const char* field;
  } kFields[] = {
      {0x2C8, 2, 2, "state running"},     {0x2CA, 2, 1, "attributes detached"},
      {0x2CC, 4, 0, "suspend count"},     {0x2D0, 4, 16, "priority"},
      {0x2D4, 4, 16, "base priority"},    {0x2D8, 4, 0xFFFFFFFF, "value"},
      {0x2DC, 4, 0, "queue"},             {0x2E8, 4, 0, "join queue head"},
      {0x2EC, 4, 0, "join queue tail"},   {0x2F0, 4, 0, "mutex"},
      {0x2F4, 4, 0, "held mutexes head"}, {0x2F8, 4, 0, "held mutexes tail"},
      {0x2FC, 4, 0, "active link next"},  {0x300, 4, 0, "active link previous"},
      {0x304, 4, 0x8027CBB8, "stack base"}, {0x308, 4, 0x80274BB4, "stack end"},
  };
  for (const auto& row : kFields) {
    const uint32_t value = row.width == 2 ? Memory::Read16(kThread + row.offset) : Memory::Read32(kThread + row.offset);
    EXPECT_EQ(value, row.value) << row.field;
  }
  EXPECT_EQ(Memory::Read32(0x80274BB4), 0xDEADBABEu);  // stack-end marker
  EXPECT_EQ(Memory::Read32(0x800000D8), kThread);      // owns the FPU
  EXPECT_EQ(Memory::Read32(0x800000E4), kThread);      // current thread
  EXPECT_EQ(Memory::Read32(0x800000DC), kThread);      // active queue holds it alone
  EXPECT_EQ(Memory::Read32(0x800000E0), kThread);
  for (uint32_t offset = 0; offset < 256; offset += 4) EXPECT_EQ(Memory::Read32(kRunQueues + offset), 0u);
  EXPECT_EQ(Memory::Read32(0x80271370), 0u);  // run-queue bits
  EXPECT_EQ(Memory::Read32(0x80271374), 0u);  // reschedule hint
  EXPECT_EQ(Memory::Read32(0x80271378), 0u);  // reschedule count

  EXPECT_EQ(Stand().clearedContexts, (std::vector<uint32_t>{kThread, kIdle}));
  EXPECT_EQ(Stand().currentContexts, (std::vector<uint32_t>{kThread}));
  EXPECT_EQ(ctx.gpr[3], kIdle);
  EXPECT_EQ(ctx.gpr[4], 0x800000E0u);
  EXPECT_EQ(ctx.ctr, 0u);
  ExpectPreserved(before, {26, 27, 28, 29, 30, 31, 2, 13});
}

TEST_F(OsFunctionTest, AnIndirectCallOfThreadInitRunsTheRuntimesRegistration) {
  // The native registration wins the address and forwards to the translation.
  ctx.gpr[14] = 0x14141414;
  InvokeIndirectCpu(0x80107AC0, &ctx);
  EXPECT_EQ(Memory::Read32(0x800000E4), 0x8026D568u);
  EXPECT_EQ(ctx.gpr[3], 0x8026D878u);
  EXPECT_EQ(ctx.gpr[14], 0x14141414u);
}

// ---- InsertAlarm ----

constexpr uint32_t kHandler = 0x80123450;

class InsertAlarmTest : public OsFunctionTest {
 protected:
  // A one-shot alarm (period 0) at fire time `fire`.
  void Insert(uint32_t alarm, uint64_t fire, uint32_t handler = kHandler) {
    ctx.gpr[3] = alarm;
    ctx.gpr[5] = static_cast<uint32_t>(fire >> 32);
    ctx.gpr[6] = static_cast<uint32_t>(fire);
    ctx.gpr[7] = handler;
    func_80103FA8(&ctx);
  }
  void Periodic(uint32_t alarm, uint64_t start, uint64_t period) {
    Write64(alarm + 24, period);
    Write64(alarm + 32, start);
    Insert(alarm, 0x1234);  // the fire time passed is not used
  }
  // The queue from head to tail, checking every link on the way.
  std::vector<uint32_t> Queue() {
    std::vector<uint32_t> order;
    uint32_t previous = 0;
    for (uint32_t alarm = Memory::Read32(kAlarmHead); alarm != 0 && order.size() < 16;
         alarm = Memory::Read32(alarm + 20)) {
      EXPECT_EQ(Memory::Read32(alarm + 16), previous) << "previous link of " << std::hex << alarm;
      order.push_back(alarm);
      previous = alarm;
    }
    EXPECT_EQ(Memory::Read32(kAlarmTail), previous);
    return order;
  }
};

TEST_F(InsertAlarmTest, KeepsTheQueueInFireTimeOrderAndProgramsTheTimerForANewHead) {
  constexpr uint32_t a = 0x80500000, b = 0x80500040, c = 0x80500080, d = 0x805000C0, e = 0x80500100;
  Stand().systemTime = 1000;
  Insert(a, 5000);                 // empty queue: head
  Insert(b, 9000);                 // tail
  Insert(c, 7000);                 // middle
  Insert(d, 5000);                 // equal to the head: after it
  Insert(e, 0xFFFFFFFFFFFFFF00);   // negative: fires first, new head (overdue)
  EXPECT_EQ(Queue(), (std::vector<uint32_t>{e, a, d, c, b}));
  // Only a new head reprograms the timer: 5000 - 1000, then overdue.
  EXPECT_EQ(Stand().decrementer, (std::vector<uint32_t>{4000, 0}));
  EXPECT_EQ(Read64(c + 8), 7000u);
  EXPECT_EQ(Memory::Read32(c + 0), kHandler);
}

TEST_F(InsertAlarmTest, TimerValueIsTheDelayClampedToTheDecrementer) {
  const struct {
    uint64_t now;
    uint64_t fire;
    uint32_t decrementer;
  } kCases[] = {
      {0x100, 0x1100, 0x1000},
      {0x00000001FFFFFFF0ull, 0x0000000200000010ull, 0x20},   // borrow across the words
      {0, 0x7FFFFFFF, 0x7FFFFFFF},
      {0, 0x80000000, 0x7FFFFFFF},                             // more than the decrementer holds
      {0, 0x0000000500000000ull, 0x7FFFFFFF},
      {500, 500, 0},
      {500, 499, 0},                                           // already overdue
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.fire);
    Memory::Write32(kAlarmHead, 0);
    Memory::Write32(kAlarmTail, 0);
    Stand().Reset();
    Stand().systemTime = row.now;
    Insert(0x80500000, row.fire);
    ASSERT_EQ(Stand().decrementer.size(), 1u);
    EXPECT_EQ(Stand().decrementer[0], row.decrementer);
  }
}

TEST_F(InsertAlarmTest, PeriodicAlarmFiresAtTheNextStartPlusWholePeriods) {
  const struct {
    uint64_t now;
    uint64_t start;
    uint64_t period;
    uint64_t fire;
    const char* what;
  } kCases[] = {
      {1000, 5000, 300, 5000, "start in the future"},
      {1000, 1000, 300, 1000, "start now"},
      {1750, 1000, 300, 1900, "2.5 periods past: 3 periods after the start"},
      {1600, 1000, 300, 1900, "exactly 2 periods past: the third"},
      // Across the 32-bit word boundary: the sums and products carry.
      {0x0000000100000010ull, 0x00000000FFFFFF00ull, 0x100, 0x0000000100000100ull, "carry into the high word"},
      {0x0000002000000000ull, 0x10, 0x0000000300000000ull, 0x0000002100000010ull, "period above 32 bits"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.what);
    Memory::Write32(kAlarmHead, 0);
    Memory::Write32(kAlarmTail, 0);
    Stand().Reset();
    Stand().systemTime = row.now;
    constexpr uint32_t alarm = 0x80500000;
    const CpuContext before = ctx;
    Periodic(alarm, row.start, row.period);
    EXPECT_EQ(Read64(alarm + 8), row.fire);
    EXPECT_EQ(Memory::Read32(alarm + 0), kHandler);
    EXPECT_EQ(Queue(), (std::vector<uint32_t>{alarm}));
    // Its own frame is gone and the saved registers are back.
    ExpectPreserved(before, {25, 26, 27, 28, 29, 30, 31, 2, 13});
  }
}

TEST_F(InsertAlarmTest, PeriodicAlarmsInterleaveWithOneShotsByFireTime) {
  constexpr uint32_t oneShot = 0x80500000, periodic = 0x80500040;
  Stand().systemTime = 10000;
  Insert(oneShot, 10500);
  Periodic(periodic, 9000, 400);  // next after 10000: 10200, before the one-shot
  EXPECT_EQ(Queue(), (std::vector<uint32_t>{periodic, oneShot}));
  EXPECT_EQ(Read64(periodic + 8), 10200u);
  EXPECT_EQ(Stand().decrementer, (std::vector<uint32_t>{500, 200}));
}

}  // namespace
