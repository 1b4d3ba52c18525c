// The EXI and GX functions run on synthetic guest memory, hardware registers
// and a recording pipe: one row per function with its effect, then the
// interrupt paths and the pipe bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "generated/samples/exi_gx/exi_gx_functions.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/guest_flat.h"
#include "runtime/cpu/gx_pipe.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/statefree_gate.h"
#include "tests/generated/generated_test_support.h"
#include "tests/generated/sample_stand_ins.h"

namespace {

// The tests lay out EXI channel blocks, the GX state record and small-data words in guest memory,
// call a function and compare what it left behind. Hardware registers have two faces: plain loads
// see the window page, which SetWindowWord and SetWindowHalf fill, while stores land in the
// register file that R16 and R32 read. Two recorders watch the surroundings: stand_ins::Stand()
// logs replaced calls with their arguments and return address, and gentest::Stand() counts
// interrupt switching and context changes. Words sent to the GX pipe are collected by a recording
// sink. Tests with several cases call SetUp again in between to start from a fresh state.
constexpr uint32_t kStack = 0x80F00000u;
// Base of the small-data area. The functions find their globals at fixed distances below it, so
// tests address them as kR13 minus an offset.
constexpr uint32_t kR13 = 0x80278280u;
constexpr uint32_t kGx = 0x80A00000u;  // the GX state record
// One block of 64 bytes per channel. Callbacks sit at +0, +4 and +8, the state flags at +12, a
// pending transfer's length and address at +16 and +20, the lock holder at +24, the cached ID and
// its stamp at +28 and +32, and the count of waiting devices at +36 with device and callback pairs
// from +40. In the flags 0x8 is attached, 0x10 locked and the low two bits a transfer under way.
constexpr uint32_t kBlocks = 0x8026C4E0u;

// For a hardware address these helpers reach the register file, so they show what a function
// stored and not what SetWindowWord supplied.
uint32_t R32(uint32_t a) { return Memory::Read32(a); }
uint32_t R16(uint32_t a) { return Memory::Read16(a); }
uint32_t R8(uint32_t a) { return Memory::Read8(a); }
void W32(uint32_t a, uint32_t v) { Memory::Write32(a, v); }

// What a plain translated load of a hardware register sees: the window page.
void SetWindowWord(uint32_t a, uint32_t v) {
  // The guest is big-endian, so the bytes are placed by hand with the highest first: 0x1000
  // becomes 00 00 10 00.
  auto* p = reinterpret_cast<volatile uint8_t*>(static_cast<uintptr_t>(GuestFlat::kWindowBase + a));
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
// The form for 16-bit registers; bits of v above the low 16 are dropped.
void SetWindowHalf(uint32_t a, uint32_t v) {
  auto* p = reinterpret_cast<volatile uint8_t*>(static_cast<uintptr_t>(GuestFlat::kWindowBase + a));
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// The replaced EXI transfer routines answer ok (r3); a 4-byte read delivers id.
void AnswerExi(uint32_t ok, uint32_t id) {
  // Selection and synchronisation share one answer, so ok = 0 makes an ID read fail at its first
  // step.
  for (uint32_t address : {exi_gx::kEXISelect, exi_gx::kEXISync}) {
    stand_ins::Stand().behaviour[address] = [ok](CpuContext* c) { c->gpr[3] = ok; };
  }
  stand_ins::Stand().behaviour[exi_gx::kEXIImm] = [ok, id](CpuContext* c) {
    // r6 is the direction, 0 for a read, and r5 the length. The 2-byte command that precedes an ID
    // read does not match and leaves memory alone.
    if (c->gpr[6] == 0 && c->gpr[5] == 4) Memory::Write32(c->gpr[4], id);
    c->gpr[3] = ok;
  };
}

// SetUp doubles as the reset between cases inside a test. It replaces ctx too, so arguments must
// be set after it.
class ExiGxSamplesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Memory::Init(Memory::Config::WiiDefaults());
    // From here on pipe writes end up in the fixture's own sink.
    GxPipe::SetSink(&pipe);
    pipe.Clear();
    stand_ins::Stand().Reset();
    gentest::Stand().Reset();
    if (!stand_ins::FreezeRegistry()) GTEST_SKIP() << "the registry was reset by another test in this process";
    // Earlier cases may have left values in the window page, so the registers used for status are
    // put back to 0 here.
    for (uint32_t a : {0xCC006800u, 0xCC006814u, 0xCC006810u, 0xCC000000u, 0xCC00100Au}) SetWindowWord(a, 0);
    ctx = CpuContext{};
    ctx.gpr[1] = kStack;
    ctx.gpr[13] = kR13;
    // The functions follow these three pointers to the GX record, the CP registers and the PE
    // registers.
    W32(kR13 - exi_gx::kGxStatePointer, kGx);
    W32(kR13 - exi_gx::kCpBase, 0xCC000000);
    W32(kR13 - exi_gx::kPeBase, 0xCC001000);
  }
  // The sink is a member of the fixture, so the pipe must let go of it before the fixture is
  // destroyed.
  void TearDown() override { GxPipe::SetSink(nullptr); }

  std::vector<uint8_t> PipeBytes() const { return pipe.Bytes(); }

  GxPipe::RecordingSink pipe;
  CpuContext ctx{};
};

// arrange runs after SetUp and works on the fresh context. check receives the same context after
// the call.
struct Row {
  const char* name;
  std::function<void(CpuContext&)> arrange;
  void (*function)(CpuContext*);
  std::function<void(const CpuContext&)> check;
};

TEST_F(ExiGxSamplesTest, EachFunctionLeavesItsEffect) {
  const std::vector<Row> rows = {
      {"EXIClearInterrupts keeps the mask bits, sets the asked acknowledges, answers the old status",
       [](CpuContext& c) {
         // All status bits read as set, so the stored value shows which of them the function
         // keeps.
         SetWindowWord(0xCC006814, 0xFFFFFFFF);
         c.gpr[3] = 1;
         c.gpr[4] = 1;
         c.gpr[5] = 0;
         c.gpr[6] = 1;
       },
       func_800FA038,
       [](const CpuContext& c) {
         EXPECT_EQ(c.gpr[3], 0xFFFFFFFFu);
         // The mask 0x7F5 leaves out the acknowledge bits 0x2, 0x8 and 0x800. r4 and r6 ask for
         // 0x2 and 0x800; r5 is 0, so 0x8 stays out.
         EXPECT_EQ(R32(0xCC006814), 0x7F5u | 0x2u | 0x800u);
       }},
      {"EXISetExiCallback swaps the callback with interrupts off and updates the mask",
       [](CpuContext& c) {
         // Channel 1's block starts 64 bytes in, and its first word is the callback being
         // replaced.
         W32(kBlocks + 64, 0x80001111);
         c.gpr[3] = 1;
         c.gpr[4] = 0x80002222;
       },
       func_800FA080,
       [](const CpuContext& c) {
         EXPECT_EQ(c.gpr[3], 0x80001111u);
         EXPECT_EQ(R32(kBlocks + 64), 0x80002222u);
         ASSERT_EQ(stand_ins::Stand().Addresses(), (std::vector<uint32_t>{exi_gx::kSetExiInterruptMask}));
         EXPECT_EQ(stand_ins::Stand().calls[0].r3, 1u);
         EXPECT_EQ(stand_ins::Stand().calls[0].r4, kBlocks + 64);
         EXPECT_EQ(gentest::Stand().disableCalls, 1);
         EXPECT_EQ(gentest::Stand().restoreCalls, 1);
         // The counts show one matched pair, and this shows that interrupts are really on again.
         EXPECT_EQ(gentest::Stand().interruptsEnabled, 1u);
         EXPECT_EQ(c.gpr[1], kStack);
       }},
      {"EXIDetach refuses while device 0 holds the lock",
       [](CpuContext& c) {
         // Attached and locked. The holder's word at +24 is still 0, which names device 0.
         W32(kBlocks + 12, 0x8 | 0x10);
         c.gpr[3] = 0;
       },
       func_800FA4B0,
       [](const CpuContext& c) {
         EXPECT_EQ(c.gpr[3], 0u);
         EXPECT_EQ(R32(kBlocks + 12), 0x18u);
         EXPECT_TRUE(stand_ins::Stand().calls.empty());
       }},
      {"EXIDetach clears the attached flag and masks the channel",
       [](CpuContext& c) {
         W32(kBlocks + 128 + 12, 0x8 | 0x10);
         // The same flags with device 1 as the holder, and now detaching is allowed although the
         // lock stays.
         W32(kBlocks + 128 + 24, 1);
         c.gpr[3] = 2;
       },
       func_800FA4B0,
       [](const CpuContext& c) {
         EXPECT_EQ(c.gpr[3], 1u);
         EXPECT_EQ(R32(kBlocks + 128 + 12), 0x10u);
         ASSERT_EQ(stand_ins::Stand().Addresses(), (std::vector<uint32_t>{exi_gx::kOSMaskInterrupts}));
         // The interrupt mask moves right by 3 bits per channel, so channel 2 shifts by 6:
         // 0x14000.
         EXPECT_EQ(stand_ins::Stand().calls[0].r3, 0x500000u >> 6);
       }},
      {"EXILock locks a free channel for the device",
       [](CpuContext& c) {
         c.gpr[3] = 0;
         c.gpr[4] = 2;
         c.gpr[5] = 0x80003333;
       },
       func_800FAC6C,
       [](const CpuContext& c) {
         EXPECT_EQ(c.gpr[3], 1u);
         EXPECT_EQ(R32(kBlocks + 12), 0x10u);
         EXPECT_EQ(R32(kBlocks + 24), 2u);
         // The lock was free, so the callback in r5 is not put into the waiting list.
         EXPECT_EQ(R32(kBlocks + 36), 0u);
       }},
      {"EXIGetState", [](CpuContext& c) {
         W32(kBlocks + 64 + 12, 0x18);
         c.gpr[3] = 1;
       },
       func_800FAE3C, [](const CpuContext& c) { EXPECT_EQ(c.gpr[3], 0x18u); }},
      {"UnlockedHandler reads the ID into its frame through EXIGetID with the LR literal",
       [](CpuContext& c) {
         AnswerExi(1, 0x0A0B0C0D);
         c.gpr[3] = 2;
       },
       func_800FAE54,
       [](const CpuContext& c) {
         // The handler's frame is 16 bytes, and its word at +8 is the buffer the ID was read into.
         EXPECT_EQ(R32(kStack - 16 + 8), 0x0A0B0C0Du);
         EXPECT_EQ(R32(kStack - 16 + 4), 0x800FAE6Cu);  // EXIGetID saved the literal in the caller's frame
         EXPECT_EQ(c.gpr[1], kStack);
       }},
      {"InitializeUART answers 0 at once when the UART word is set",
       [](CpuContext&) { W32(kR13 - 28676, 0xA5FF005A); }, func_800FB1F8,
       [](const CpuContext& c) {
         EXPECT_EQ(c.gpr[3], 0u);
         EXPECT_TRUE(stand_ins::Stand().calls.empty());
       }},
      {"InitializeUART on a development console records channel 0, device 1",
       [](CpuContext&) {
         // The console type has 0x10000000 set here, unlike the retail value 3 further down.
         stand_ins::Stand().behaviour[exi_gx::kOSGetConsoleType] = [](CpuContext* x) { x->gpr[3] = 0x10000006; };
       },
       func_800FB1F8,
       [](const CpuContext& c) {
         EXPECT_EQ(c.gpr[3], 0u);
         EXPECT_EQ(R32(kR13 - 28680), 0xA5FF005Au);
         EXPECT_EQ(R32(kR13 - 28688), 0u);
         EXPECT_EQ(R32(kR13 - 28684), 1u);
       }},
      {"InitializeUART on a retail console answers 2",
       [](CpuContext&) {
         // Starts non-zero, so the 0 expected below proves that the function cleared it.
         W32(kR13 - 28680, 0x1234);
         stand_ins::Stand().behaviour[exi_gx::kOSGetConsoleType] = [](CpuContext* x) { x->gpr[3] = 0x00000003; };
       },
       func_800FB1F8,
       [](const CpuContext& c) {
         EXPECT_EQ(c.gpr[3], 2u);
         EXPECT_EQ(R32(kR13 - 28680), 0u);
       }},
      {"texture region callback: colour-indexed formats use the 4 TLUT-side regions",
       [](CpuContext& c) {
         W32(0x80B00000 + 20, 9);
         W32(kGx + 716, 5);
         c.gpr[3] = 0x80B00000;
       },
       func_800FB468,
       [](const CpuContext& c) {
         // The counter picks the region by its low two bits: 5 & 3 = 1, so one step of 16 bytes
         // past 648. It then counts on.
         EXPECT_EQ(c.gpr[3], kGx + 648 + 16);
         EXPECT_EQ(R32(kGx + 716), 6u);
       }},
      {"texture region callback: other formats cycle through 8 regions",
       [](CpuContext& c) {
         W32(0x80B00000 + 20, 4);
         W32(kGx + 712, 15);
         c.gpr[3] = 0x80B00000;
       },
       func_800FB468,
       [](const CpuContext& c) {
         // Here three bits count: 15 & 7 = 7. The counter itself runs on to 16 and does not wrap.
         EXPECT_EQ(c.gpr[3], kGx + 520 + 16 * 7);
         EXPECT_EQ(R32(kGx + 712), 16u);
       }},
      {"TLUT region of index 19", [](CpuContext& c) { c.gpr[3] = 19; }, func_800FB4E4,
       [](const CpuContext& c) {
         EXPECT_EQ(c.gpr[3], kGx + 720 + 16 * 19);
         // The top four bits of CR hold the comparison of the index with 20: 8 is "less" for 19,
         // and 2 is "equal" for 20 in the next row.
         EXPECT_EQ(c.cr >> 28, 8u);
       }},
      {"TLUT region of index 20 is none", [](CpuContext& c) { c.gpr[3] = 20; }, func_800FB4E4,
       [](const CpuContext& c) {
         EXPECT_EQ(c.gpr[3], 0u);
         EXPECT_EQ(c.cr >> 28, 2u);
       }},
      {"GXInitFifoPtrs adds the size when the write pointer is behind",
       [](CpuContext& c) {
         W32(0x80B10000 + 8, 0x10000);
         c.gpr[3] = 0x80B10000;
         c.gpr[4] = 0x00C08000;
         c.gpr[5] = 0x00C02000;
       },
       func_800FC700,
       [](const CpuContext&) {
         EXPECT_EQ(R32(0x80B10000 + 20), 0x00C08000u);
         EXPECT_EQ(R32(0x80B10000 + 24), 0x00C02000u);
         // Write minus read is 0xC02000 - 0xC08000 = -0x6000. Adding the size 0x10000 gives the
         // 0xA000 bytes in the FIFO.
         EXPECT_EQ(R32(0x80B10000 + 28), 0xA000u);
         EXPECT_EQ(gentest::Stand().disableCalls, 1);
         EXPECT_EQ(gentest::Stand().restoreCalls, 1);
       }},
      {"two words into the object",
       [](CpuContext& c) {
         c.gpr[3] = 0x80B20000;
         c.gpr[4] = 4;
         c.gpr[5] = 5;
       },
       func_800FC770,
       [](const CpuContext&) {
         EXPECT_EQ(R32(0x80B2000C), 4u);
         EXPECT_EQ(R32(0x80B20010), 5u);
       }},
      {"one-call wrapper with LR literal 0x800FCA14", [](CpuContext& c) { c.lr = 0x80004444; }, func_800FCA04,
       [](const CpuContext& c) {
         ASSERT_EQ(stand_ins::Stand().Addresses(), (std::vector<uint32_t>{0x800FCA24}));
         // The callee must see the wrapper's own return address, while the caller's one is back in
         // LR afterwards.
         EXPECT_EQ(stand_ins::Stand().calls[0].lr, 0x800FCA14u);
         EXPECT_EQ(c.lr, 0x80004444u);
       }},
      {"GXSetBreakPtCallback swaps the callback",
       [](CpuContext& c) {
         W32(kR13 - exi_gx::kBreakPtCallback, 0x80005555);
         c.gpr[3] = 0x80006666;
       },
       func_800FCB98,
       [](const CpuContext& c) {
         EXPECT_EQ(c.gpr[3], 0x80005555u);
         EXPECT_EQ(R32(kR13 - exi_gx::kBreakPtCallback), 0x80006666u);
       }},
      {"GXDisableBreakPt clears 0x22 in the control word and register",
       [](CpuContext&) {
         W32(kGx + 8, 0x3F);
         W32(kR13 - exi_gx::kBreakPtWord, 7);
       },
       func_800FCC74,
       [](const CpuContext&) {
         // 0x3F without 0x22 is 0x1D. The control word in memory is a shadow of the register at
         // 0xCC000002, so both must agree.
         EXPECT_EQ(R32(kGx + 8), 0x1Du);
         EXPECT_EQ(R16(0xCC000002), 0x1Du);
         EXPECT_EQ(R32(kR13 - exi_gx::kBreakPtWord), 0u);
       }},
      {"__GXFifoInit installs the CP handler and records the current thread",
       [](CpuContext&) {
         stand_ins::Stand().behaviour[exi_gx::kOSGetCurrentThread] = [](CpuContext* x) { x->gpr[3] = 0x80C00000; };
         // A leftover value, which the function has to clear.
         W32(kR13 - exi_gx::kBreakPtCallback, 1);
       },
       func_800FCCD8,
       [](const CpuContext&) {
         const auto& calls = stand_ins::Stand().calls;
         ASSERT_EQ(stand_ins::Stand().Addresses(),
                   (std::vector<uint32_t>{exi_gx::kOSSetInterruptHandler, exi_gx::kOSUnmaskInterrupts,
                                          exi_gx::kOSGetCurrentThread}));
         EXPECT_EQ(calls[0].r3, 0x11u);
         EXPECT_EQ(calls[0].r4, 0x800FC558u);
         // The unmask word is 0x80000000 shifted right by the interrupt number: 0x11 is 17, which
         // gives 0x4000.
         EXPECT_EQ(calls[1].r3, 0x4000u);
         EXPECT_EQ(R32(kR13 - exi_gx::kFifoThread), 0x80C00000u);
         EXPECT_EQ(R32(kR13 - exi_gx::kBreakPtCallback), 0u);
       }},
      {"__GXFifoReadEnable", [](CpuContext&) { W32(kGx + 8, 0x30); }, func_800FCD24,
       [](const CpuContext&) {
         EXPECT_EQ(R32(kGx + 8), 0x31u);
         EXPECT_EQ(R16(0xCC000002), 0x31u);
       }},
      {"__GXFifoReadDisable", [](CpuContext&) { W32(kGx + 8, 0x31); }, func_800FCD4C,
       [](const CpuContext&) {
         EXPECT_EQ(R32(kGx + 8), 0x30u);
         EXPECT_EQ(R16(0xCC000002), 0x30u);
       }},
      {"__GXFifoLink on", [](CpuContext& c) { c.gpr[3] = 5; }, func_800FCD70,
       [](const CpuContext& c) {
         // The value 5 does not go into the word as it is; bit 0x10 alone is set.
         EXPECT_EQ(R32(kGx + 8), 0x10u);
         EXPECT_EQ(R16(0xCC000002), 0x10u);
         EXPECT_EQ(c.cr >> 28, 4u);  // GT
       }},
      {"__GXWriteFifoIntEnable", [](CpuContext& c) {
         W32(kGx + 8, 0xFFFF0001);
         c.gpr[3] = 1;
         c.gpr[4] = 0;
       },
       func_800FCDB4,
       [](const CpuContext&) {
         // r3 switches 0x4 on, and r4 = 0 leaves 0x8 off. The upper half survives in the shadow
         // word, but the 16-bit register receives only the low half.
         EXPECT_EQ(R32(kGx + 8), 0xFFFF0005u);
         EXPECT_EQ(R16(0xCC000002), 0x0005u);
       }},
      {"__GXWriteFifoIntReset", [](CpuContext& c) {
         W32(kGx + 16, 0x1);
         c.gpr[3] = 0;
         c.gpr[4] = 1;
       },
       func_800FCE00,
       [](const CpuContext&) {
         // The shadow at +16 loses 0x1 for r3 = 0 and gains 0x2 for r4 = 1, and the register at
         // 0xCC000004 follows it.
         EXPECT_EQ(R32(kGx + 16), 0x2u);
         EXPECT_EQ(R16(0xCC000004), 0x2u);
       }},
      {"FIFO thread swapped for the current one",
       [](CpuContext&) {
         W32(kR13 - exi_gx::kFifoThread, 0x80C10000);
         stand_ins::Stand().behaviour[exi_gx::kOSGetCurrentThread] = [](CpuContext* x) { x->gpr[3] = 0x80C20000; };
       },
       func_800FCE4C,
       [](const CpuContext& c) {
         // The answer is the thread recorded before; the current one takes its place.
         EXPECT_EQ(c.gpr[3], 0x80C10000u);
         EXPECT_EQ(R32(kR13 - exi_gx::kFifoThread), 0x80C20000u);
         EXPECT_EQ(gentest::Stand().restoreCalls, 1);
       }},
      {"state field 1 with a non-zero value", [](CpuContext& c) {
         c.gpr[3] = 1;
         c.gpr[4] = 0x1234;
       },
       func_800FDCC8,
       [](const CpuContext&) {
         EXPECT_EQ(R16(kGx + 4), 0x1234u);
         EXPECT_EQ(R8(kGx + 0), 0u);
         EXPECT_EQ(R16(kGx + 2), 1u);
         // This call marks 0x8 in the word at kGx + 1268. Functions that change the word at kGx +
         // 516 mark 0x4 there.
         EXPECT_EQ(R32(kGx + 1268), 0x8u);
       }},
      {"state field 2", [](CpuContext& c) {
         c.gpr[3] = 2;
         c.gpr[4] = 9;
       },
       func_800FDCC8, [](const CpuContext&) { EXPECT_EQ(R8(kGx + 1265), 1u); }},
      {"__GXPEInit installs both PE handlers and sets the low four bits",
       [](CpuContext&) { SetWindowHalf(0xCC00100A, 0x0100); }, func_800FE184,
       [](const CpuContext&) {
         EXPECT_EQ(stand_ins::Stand().Addresses(),
                   (std::vector<uint32_t>{exi_gx::kOSSetInterruptHandler, exi_gx::kOSSetInterruptHandler,
                                          exi_gx::kOSUnmaskInterrupts, exi_gx::kOSUnmaskInterrupts}));
         EXPECT_EQ(stand_ins::Stand().calls[1].r4, 0x800FE100u);
         // The same rule as for the CP: 0x80000000 >> 19 is 0x1000.
         EXPECT_EQ(stand_ins::Stand().calls[3].r3, 0x1000u);
         EXPECT_EQ(R16(0xCC00100A), 0x010Fu);
       }},
      {"exchange of 1 and 2 into bits 14-15", [](CpuContext& c) {
         W32(kGx + 516, 0xFFFFFFFF);
         c.gpr[3] = 1;
       },
       func_800FE52C,
       [](const CpuContext&) {
         // Argument 1 is stored as 2, so bit 15 stays set and bit 14 goes: 0xFFFFFFFF becomes
         // 0xFFFFBFFF.
         EXPECT_EQ(R32(kGx + 516), 0xFFFFBFFFu);
         EXPECT_EQ(R32(kGx + 1268), 0x4u);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // No TearDown is needed in between: SetUp points the pipe at the same sink again and resets
    // both recorders and the context.
    SetUp();
    row.arrange(ctx);
    row.function(&ctx);
    row.check(ctx);
  }
}

TEST_F(ExiGxSamplesTest, ClearInterruptsReadsTheWindowAndStoresThroughTheSlowPath) {
  // Of these bits 0x1000 lies outside the kept mask, so the store is 0x234 while the answer is the
  // full 0x1234. No acknowledge is asked for, as r4 to r6 are 0.
  SetWindowWord(0xCC006814, 0x00001234);
  ctx.gpr[3] = 1;
  func_800FA038(&ctx);
  EXPECT_EQ(ctx.gpr[3], 0x00001234u);
  // The store went to the register file, not to the window page.
  EXPECT_EQ(R32(0xCC006814), 0x1234u & 0x7F5u);
}

TEST_F(ExiGxSamplesTest, ExiLockQueuesEachWaitingDeviceOnce) {
  // Channel 0 is locked by device 0, so the requests below have to wait.
  W32(kBlocks + 12, 0x10);
  W32(kBlocks + 24, 0);
  // The second request from device 1 must not add an entry.
  for (uint32_t device : {1u, 2u, 1u}) {
    ctx.gpr[3] = 0;
    ctx.gpr[4] = device;
    ctx.gpr[5] = 0x80000100 + device;
    func_800FAC6C(&ctx);
    EXPECT_EQ(ctx.gpr[3], 0u);
  }
  EXPECT_EQ(R32(kBlocks + 36), 2u);
  // Entries are pairs of device and callback, in the order of arrival.
  EXPECT_EQ(R32(kBlocks + 40), 1u);
  EXPECT_EQ(R32(kBlocks + 44), 0x80000101u);
  EXPECT_EQ(R32(kBlocks + 48), 2u);
  EXPECT_EQ(R32(kBlocks + 52), 0x80000102u);
  EXPECT_EQ(gentest::Stand().interruptsEnabled, 1u);
}

TEST_F(ExiGxSamplesTest, InterruptHandlersCallTheCallbackOnATemporaryContext) {
  // The interrupt numbers come in threes per channel, starting at 9, 10 and 11, so adding 3
  // selects channel 1. slot is the callback's place in the block, and an acknowledge of 0 skips
  // the register check.
  struct Case {
    void (*handler)(CpuContext*);
    uint32_t interrupt, slot, acknowledge, returnAddress;
  } cases[] = {{func_800FA7A8, 9 + 3, 0, 0x2, 0x800FA844},
               {func_800FA870, 10 + 3, 4, 0x8, 0x800FAA54},
               {func_800FAA88, 11 + 3, 8, 0, 0x800FAB28}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.returnAddress);
    SetUp();
    SetWindowWord(0xCC006814, 0xFFFFFFFF);
    W32(kBlocks + 64 + c.slot, stand_ins::kCallback);
    // Attached with both transfer flags set, so that the transfer-complete handler has something
    // to finish.
    W32(kBlocks + 64 + 12, 0x8 | 0x3);
    ctx.gpr[3] = c.interrupt;  // channel 1
    ctx.gpr[4] = 0x80D00000;   // the interrupted context
    // The callback is an indirect call, which goes through CTR in PowerPC code; the handler must
    // hand the interrupted value back.
    ctx.ctr = 0x77;
    c.handler(&ctx);
    const std::vector<stand_ins::StandInCall>& calls = stand_ins::Stand().calls;
    ASSERT_FALSE(calls.empty());
    // Handlers may call other replaced routines first, such as masking an interrupt, so the
    // callback is looked for at the end.
    const stand_ins::StandInCall& callback = calls.back();
    EXPECT_EQ(callback.address, stand_ins::kCallback);
    EXPECT_EQ(callback.r3, 1u);
    EXPECT_EQ(callback.r4, 0x80D00000u);
    EXPECT_EQ(callback.lr, c.returnAddress);
    // The context record begins 16 bytes into the handler's 760-byte frame. It is cleared before
    // and after the callback, and the interrupted context becomes current again at the end.
    const uint32_t temporary = kStack - 760 + 16;
    EXPECT_EQ(gentest::Stand().clearedContexts, (std::vector<uint32_t>{temporary, temporary}));
    EXPECT_EQ(gentest::Stand().currentContexts, (std::vector<uint32_t>{temporary, 0x80D00000u}));
    EXPECT_EQ(ctx.gpr[1], kStack);
    EXPECT_EQ(ctx.ctr, 0x77u);
    if (c.acknowledge != 0) {
      EXPECT_EQ(R32(0xCC006814), 0x7F5u | c.acknowledge);
    }
    // The callback at +0 stays installed, unlike those at +4 and +8.
    if (c.slot != 0) {
      EXPECT_EQ(R32(kBlocks + 64 + c.slot), 0u);  // one-shot callbacks are cleared
    }
  }
}

TEST_F(ExiGxSamplesTest, TransferCompleteCopiesThePendingImmediateRead) {
  // Channel registers are 20 bytes apart, so this is channel 1's immediate data word.
  SetWindowWord(0xCC006810 + 20, 0xA1B2C3D4);
  W32(kBlocks + 64 + 4, stand_ins::kCallback);
  W32(kBlocks + 64 + 12, 0x8 | 0x2);
  // Three bytes are due. They come from the top of the register word, and the target's fourth byte
  // keeps its 0xFF.
  W32(kBlocks + 64 + 16, 3);
  W32(kBlocks + 64 + 20, 0x80B30000);
  W32(0x80B30000, 0xFFFFFFFF);
  ctx.gpr[3] = 13;
  func_800FA870(&ctx);
  EXPECT_EQ(R32(0x80B30000), 0xA1B2C3FFu);
  // The pending flag 0x2 is gone and the attached flag remains.
  EXPECT_EQ(R32(kBlocks + 64 + 12), 0x8u);
  EXPECT_EQ(stand_ins::Stand().calls.front().r3, 0x200000u >> 3);  // the transfer interrupt masked
}

TEST_F(ExiGxSamplesTest, ExternalInterruptDetachesAndMasksEvenWithoutACallback) {
  // Attached and locked: only the attached flag may disappear.
  W32(kBlocks + 12, 0x8 | 0x10);
  // 11 is the external interrupt of channel 0, so the mask below is not shifted.
  ctx.gpr[3] = 11;
  func_800FAA88(&ctx);
  EXPECT_EQ(R32(kBlocks + 12), 0x10u);
  ASSERT_EQ(stand_ins::Stand().Addresses(), (std::vector<uint32_t>{exi_gx::kOSMaskInterrupts}));
  EXPECT_EQ(stand_ins::Stand().calls[0].r3, 0x700000u);
  // With no callback installed there is no reason to build a temporary context.
  EXPECT_TRUE(gentest::Stand().clearedContexts.empty());
}

TEST_F(ExiGxSamplesTest, CpInterruptHandlerActsOnEnabledConditionsOnly) {
  W32(kR13 - exi_gx::kFifoThread, 0x80C00000);
  // Underflow pending and enabled; overflow pending but not enabled.
  SetWindowHalf(0xCC000000, 0x3);
  W32(kGx + 8, 0x8);
  ctx.gpr[4] = 0x80D00000;
  func_800FC558(&ctx);
  // The status is kept in the GX record as it was read, including the condition that is not
  // enabled.
  EXPECT_EQ(R16(kGx + 12), 0x3u);
  ASSERT_EQ(stand_ins::Stand().Addresses(), (std::vector<uint32_t>{exi_gx::kOSResumeThread}));
  EXPECT_EQ(stand_ins::Stand().calls[0].r3, 0x80C00000u);
  // Underflow (0x8) and overflow (0x4) are armed in turn: handling one disarms it and arms the
  // other.
  EXPECT_EQ(R32(kGx + 8), 0x4u);  // overflow armed, underflow disarmed
  EXPECT_EQ(R32(kR13 - exi_gx::kOverflowCount), 0u);

  // Overflow enabled and pending: counted, disarmed, the thread suspended.
  SetUp();
  // SetUp has wiped the thread word, so it is needed again for the suspend call.
  W32(kR13 - exi_gx::kFifoThread, 0x80C00000);
  SetWindowHalf(0xCC000000, 0x1);
  W32(kGx + 8, 0x4);
  func_800FC558(&ctx);
  EXPECT_EQ(stand_ins::Stand().Addresses(), (std::vector<uint32_t>{exi_gx::kOSSuspendThread}));
  EXPECT_EQ(R32(kR13 - exi_gx::kOverflowCount), 1u);
  EXPECT_EQ(R32(kGx + 8), 0x8u);

  // Breakpoint: disabled, then the callback runs on a temporary context.
  SetUp();
  SetWindowHalf(0xCC000000, 0x10);
  // 0x22 is the pair of bits that GXDisableBreakPt clears, so the whole word ends as 0.
  W32(kGx + 8, 0x22);
  W32(kR13 - exi_gx::kBreakPtCallback, stand_ins::kCallback);
  ctx.gpr[4] = 0x80D00000;
  func_800FC558(&ctx);
  EXPECT_EQ(R32(kGx + 8), 0u);
  ASSERT_EQ(stand_ins::Stand().Addresses(), (std::vector<uint32_t>{stand_ins::kCallback}));
  EXPECT_EQ(gentest::Stand().currentContexts.back(), 0x80D00000u);
  EXPECT_EQ(ctx.gpr[1], kStack);
}

TEST_F(ExiGxSamplesTest, PipeWritesCarryTheRegisterWordsInOrder) {
  // The function keeps one word per index from kGx + 184, so index 2 lies 8 bytes further on. The
  // top byte 0x12 is the register number and must survive the change.
  W32(kGx + 184 + 8, 0x12000000);
  ctx.gpr[3] = 2;
  ctx.gpr[4] = 1;
  ctx.gpr[5] = 1;
  func_800FE4C8(&ctx);
  EXPECT_EQ(R32(kGx + 184 + 8), 0x120C0000u);
  // The command byte 0x61 and then the updated word, highest byte first.
  EXPECT_EQ(PipeBytes(), (std::vector<uint8_t>{0x61, 0x12, 0x0C, 0x00, 0x00}));

  pipe.Clear();
  W32(kGx + 516, 0);
  ctx.gpr[3] = 1;
  func_800FE57C(&ctx);
  // Two register loads. The first, to register 0xFE, is a write mask that limits the next load to
  // bit 0x80000; the second carries that bit.
  EXPECT_EQ(PipeBytes(), (std::vector<uint8_t>{0x61, 0xFE, 0x08, 0x00, 0x00, 0x61, 0x00, 0x08, 0x00, 0x00}));
  EXPECT_EQ(pipe.Entries().size(), 4u);  // single writes, no burst

  pipe.Clear();
  W32(kGx + 516, 0xFFFFFFFF);
  ctx.gpr[3] = 2;
  func_800FF744(&ctx);
  // The value goes in at bit 4. A 2 there is 0x20, so 0x40 and 0x10 are cleared from the run of
  // ones: 0xFF becomes 0xAF.
  EXPECT_EQ(R32(kGx + 516), 0xFFFFFFAFu);
  EXPECT_EQ(R32(kGx + 1268), 0x4u);
  EXPECT_EQ(ctx.gpr[0], 0x4u);
  // Command 0x10 loads an XF register: the word 0x00001009 gives the address, and the value 2
  // follows.
  EXPECT_EQ(PipeBytes(), (std::vector<uint8_t>{0x10, 0x00, 0x00, 0x10, 0x09, 0x00, 0x00, 0x00, 0x02}));
}

TEST_F(ExiGxSamplesTest, StatefreeVariantsLeaveTheSameMemoryAndPipeAsThePlainForms) {
  // Both forms start from the same seeded words, so equal result vectors mean equal effects. The
  // non-zero seeds would reveal a variant that overwrites bits it should keep.
  const auto run = [&](const std::function<void()>& call) {
    SetUp();
    W32(kGx + 8, 0x40);
    W32(kGx + 184, 0x5);
    W32(kGx + 516, 0x100);
    call();
    return std::vector<uint32_t>{R32(kGx + 8), R32(kGx + 184), R32(kGx + 516), R32(kGx + 1268), R16(0xCC000002)};
  };
  // Uses run for its set-up and its call and ignores the returned words; the pipe still holds the
  // bytes of that one call.
  const auto pipeAfter = [&](const std::function<void()>& call) {
    run(call);
    return PipeBytes();
  };
  const auto with = [&](uint32_t r3, uint32_t r4, uint32_t r5, void (*function)(CpuContext*)) {
    // The arguments are captured by value because the returned lambda runs after this call has
    // ended, when references to its parameters would dangle.
    return [&, r3, r4, r5, function] {
      ctx.gpr[3] = r3;
      ctx.gpr[4] = r4;
      ctx.gpr[5] = r5;
      function(&ctx);
    };
  };
  EXPECT_EQ(run(with(0, 0, 0, func_800FCD24)), run([] { func_800FCD24_statefree(kR13); }));
  EXPECT_EQ(pipeAfter(with(0, 1, 0, func_800FE4C8)), pipeAfter([] { func_800FE4C8_statefree(0, 1, 0, kR13); }));
  EXPECT_EQ(run(with(0, 1, 0, func_800FE4C8)), run([] { func_800FE4C8_statefree(0, 1, 0, kR13); }));
  EXPECT_EQ(pipeAfter(with(1, 0, 0, func_800FE57C)), pipeAfter([] { func_800FE57C_statefree(1, kR13); }));
  EXPECT_EQ(pipeAfter(with(3, 0, 0, func_800FF744)), pipeAfter([] { func_800FF744_statefree(3, kR13); }));
  EXPECT_EQ(run(with(3, 0, 0, func_800FF744)), run([] { func_800FF744_statefree_v0(3, kR13); }));
  // The return value is what the plain form leaves in r0, as the pipe test above checks.
  EXPECT_EQ(func_800FF744_statefree(3, kR13), 0x4u);
  EXPECT_TRUE(IsBaseTranslatedCpuTargetActive<0x800FF744>());
  EXPECT_TRUE(IsBaseTranslatedCpuTargetActive<0x800FE4C8>());
}

}  // namespace

namespace {

constexpr uint32_t kOSGetTime = 0x801088F8u;
constexpr uint32_t kBusClock = 162000000u;
// The time base runs at a quarter of the bus clock, 40,500,000 ticks a second. A unit is a tenth
// of a second, 4,050,000 ticks.
constexpr uint64_t kTicksPerUnit = (kBusClock / 4) / 10;

// A 64-bit result comes back in two registers, the high half in r3 and the low half in r4.
void AnswerTime(uint64_t ticks) {
  stand_ins::Stand().behaviour[kOSGetTime] = [ticks](CpuContext* c) {
    c->gpr[3] = static_cast<uint32_t>(ticks >> 32);
    c->gpr[4] = static_cast<uint32_t>(ticks);
  };
}

TEST_F(ExiGxSamplesTest, ProbeCountsADeviceAsPresentAfterThreeUnits) {
  ctx.gpr[3] = 2;
  func_800FA0FC(&ctx);
  EXPECT_EQ(ctx.gpr[3], 1u);  // channel 2 always answers
  EXPECT_TRUE(stand_ins::Stand().calls.empty());

  // The function reads the bus clock from low memory to turn ticks into units.
  W32(0x800000F8, kBusClock);
  // 0x1000 is the status bit for a device in the slot.
  SetWindowWord(0xCC006800, 0x1000);
  AnswerTime(kTicksPerUnit * 5);  // unit 6
  ctx.gpr[3] = 0;
  func_800FA0FC(&ctx);
  EXPECT_EQ(ctx.gpr[3], 0u);
  // The unit is the quotient plus one, so 5 full units give 6. One word per channel follows from
  // this address.
  EXPECT_EQ(R32(0x800030C0), 6u);  // the attach time
  AnswerTime(kTicksPerUnit * 7);   // unit 8: 2 units later
  ctx.gpr[3] = 0;
  func_800FA0FC(&ctx);
  EXPECT_EQ(ctx.gpr[3], 0u);
  // 8 units and 5 ticks round down to 8, plus one is 9. That is 3 after the attach time, the first
  // moment that counts as present.
  AnswerTime(kTicksPerUnit * 8 + 5);  // unit 9
  ctx.gpr[3] = 0;
  func_800FA0FC(&ctx);
  EXPECT_EQ(ctx.gpr[3], 1u);
  EXPECT_EQ(ctx.gpr[1], kStack);

  // A pending external interrupt is acknowledged and forgets the device.
  W32(kBlocks + 32, 0x1234);
  // Only the interrupt bit 0x800 is set. Without 0x1000 the slot is empty, so the recorded attach
  // time and the stamp at +32 both have to go.
  SetWindowWord(0xCC006800, 0x800);
  ctx.gpr[3] = 0;
  func_800FA0FC(&ctx);
  EXPECT_EQ(ctx.gpr[3], 0u);
  EXPECT_EQ(R32(0xCC006800), 0x800u);
  EXPECT_EQ(R32(kBlocks + 32), 0u);
  EXPECT_EQ(R32(0x800030C0), 0u);
}

TEST_F(ExiGxSamplesTest, ProbeExTellsAbsentAttachedAndIdentifiedApart) {
  W32(0x800000F8, kBusClock);
  // No device gives -1, a device whose ID cannot be read gives 0, and a read ID gives 1.
  struct Case {
    uint32_t status, idRead, answer;
  } cases[] = {{0x0000, 1, 0xFFFFFFFF}, {0x1000, 0, 0}, {0x1000, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Memory is kept from case to case; only the log and the answers start anew. The last case is
    // the one that reads an ID, and the checks after the loop rely on it.
    stand_ins::Stand().Reset();
    W32(kBlocks + 64 + 12, 0x8);  // channel 1 attached: presence from the status alone
    SetWindowWord(0xCC006814, c.status);
    AnswerExi(c.idRead, 0x0A0B0C0D);
    ctx.gpr[3] = 1;
    ctx.lr = 0x80001000;
    func_800FA2F0(&ctx);
    EXPECT_EQ(ctx.gpr[3], c.answer);
    EXPECT_EQ(ctx.gpr[1], kStack);
    EXPECT_EQ(ctx.lr, 0x80001000u);
  }
  // The last read went into EXIProbe's frame word and into the channel's cache.
  EXPECT_EQ(R32(kStack - 16 - 24 + 8), 0x0A0B0C0Du);
  EXPECT_EQ(R32(kBlocks + 64 + 28), 0x0A0B0C0Du);
  EXPECT_EQ(R32(kStack - 16 - 24 + 4), 0x800FA2C4u);  // EXIProbe's literal, saved by EXIGetID
}

TEST_F(ExiGxSamplesTest, GetIdAnswersFromTheCacheWhileItsStampMatchesTheAttachTime) {
  W32(kBlocks + 12, 0x8);  // channel 0 attached
  SetWindowWord(0xCC006800, 0x1000);
  W32(kBlocks + 28, 0x11223344);
  // The cache is valid because this stamp equals the attach time stored in the next line.
  W32(kBlocks + 32, 5);
  W32(0x800030C0, 5);
  // A different ID from the cached one, so the answer tells where it came from.
  AnswerExi(1, 0x55667788);
  ctx.gpr[3] = 0;
  ctx.gpr[4] = 0;
  ctx.gpr[5] = 0x80B40000;
  func_800FAE7C(&ctx);
  EXPECT_EQ(ctx.gpr[3], 1u);
  EXPECT_EQ(R32(0x80B40000), 0x11223344u);
  EXPECT_TRUE(stand_ins::Stand().calls.empty());  // no transfer

  // A newer attachment: the ID is read again and the cache refreshed.
  W32(0x800030C0, 6);
  ctx.gpr[3] = 0;
  ctx.gpr[4] = 0;
  ctx.gpr[5] = 0x80B40000;
  func_800FAE7C(&ctx);
  EXPECT_EQ(ctx.gpr[3], 1u);
  EXPECT_EQ(R32(0x80B40000), 0x55667788u);
  EXPECT_EQ(R32(kBlocks + 28), 0x55667788u);
  EXPECT_EQ(R32(kBlocks + 32), 6u);
  // The command is written and synchronised before the ID is read. Deselecting comes before the
  // unlock, while the channel is still held.
  EXPECT_EQ(stand_ins::Stand().Addresses(),
            (std::vector<uint32_t>{exi_gx::kEXISelect, exi_gx::kEXIImm, exi_gx::kEXISync, exi_gx::kEXIImm,
                                   exi_gx::kEXISync, exi_gx::kEXIDeselect, exi_gx::kEXIUnlock}));
  EXPECT_EQ(stand_ins::Stand().calls[1].r5, 2u);  // the 2-byte command
  EXPECT_EQ(stand_ins::Stand().calls[3].r5, 4u);  // the 4-byte ID
  EXPECT_EQ(ctx.gpr[1], kStack);

  // A device that does not answer the selection: unlocked again, nothing cached.
  SetUp();
  // Selection fails, so the sequence stops there. Deselect is not called, but the lock must still
  // be given back.
  AnswerExi(0, 0);
  ctx.gpr[3] = 2;
  ctx.gpr[4] = 1;
  ctx.gpr[5] = 0x80B40000;
  func_800FAE7C(&ctx);
  EXPECT_EQ(ctx.gpr[3], 0u);
  EXPECT_EQ(stand_ins::Stand().Addresses(), (std::vector<uint32_t>{exi_gx::kEXISelect, exi_gx::kEXIUnlock}));
  EXPECT_EQ(R32(kBlocks + 128 + 12), 0x10u);  // locked by EXILock; the unlock is the replaced routine's
}

TEST_F(ExiGxSamplesTest, AttachArmsTheExternalInterruptOnce) {
  W32(kBlocks + 64 + 32, 0x55);  // identified already: no ID read
  SetWindowWord(0xCC006814, 0x1000);
  W32(0x800000F8, kBusClock);
  // Unit 21, so 20 units have passed since the attach time of 1 below, well over the three that
  // are needed.
  AnswerTime(kTicksPerUnit * 20);
  W32(0x800030C4, 1);  // plugged in long ago
  ctx.gpr[3] = 1;
  ctx.gpr[4] = stand_ins::kCallback;
  func_800FA3A4(&ctx);
  EXPECT_EQ(ctx.gpr[3], 1u);
  EXPECT_EQ(R32(kBlocks + 64 + 8), stand_ins::kCallback);
  EXPECT_EQ(R32(kBlocks + 64 + 12), 0x8u);
  // Only the acknowledge bit is stored: 0x1000 lies outside the kept mask 0x7F5.
  EXPECT_EQ(R32(0xCC006814), 0x800u);
  std::vector<uint32_t> unmasked;
  // Clock reads and other replaced routines are logged as well, so the unmask calls are picked out
  // first.
  for (const stand_ins::StandInCall& call : stand_ins::Stand().calls) {
    if (call.address == exi_gx::kOSUnmaskInterrupts) unmasked.push_back(call.r3);
  }
  EXPECT_EQ(unmasked, (std::vector<uint32_t>{0x100000u >> 3}));
  EXPECT_EQ(gentest::Stand().interruptsEnabled, 1u);

  // The attached flag from the first call is still set, and that is what turns this one down.
  ctx.gpr[3] = 1;
  func_800FA3A4(&ctx);
  EXPECT_EQ(ctx.gpr[3], 0u);  // already attached
}

}  // namespace
