// The matrix and OS-core sample translations on synthetic guest memory: one
// table row per function with a checkable effect, then the paths that need a
// fixture of their own (paired-single arithmetic bit for bit, the quantized
// fallbacks, heaps, alarm cancellation, FPU context switching).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "generated/samples/matrix_os/matrix_os.h"
#include "generated/translated.h"
#include "runtime/cpu/memory.h"
#include "tests/generated/sample_test_support.h"
#include "tests/generated/translated_test_support.h"

XLAT_DECLARE_FUNCTION(func_8010533C);  // OSSaveContext

namespace {

using namespace MatrixOs;
using sample_test::Calls;
using sample_test::RegisterStub;
using xlat_test::Filled;
using xlat_test::ReadWord;
using xlat_test::WriteWord;

// Context() loads this into r2 and SetUp places the float constants relative to it, so translated
// code finds them only while both use the same value.
constexpr uint32_t kR2 = 0x80280000u;
constexpr uint32_t kExceptionTable = 0x80004000u;

// Results are compared as bit patterns rather than as floats, so a difference in the last place
// shows, and so does the sign of a zero: 0.0f is 0x00000000 but -0.0f is 0x80000000.
uint32_t FloatBits(float value) { return std::bit_cast<uint32_t>(value); }
float ReadFloat(uint32_t address) { return std::bit_cast<float>(ReadWord(address)); }
void WriteFloat(uint32_t address, float value) { WriteWord(address, FloatBits(value)); }

class MatrixOsSamplesTest : public xlat_test::TranslatedCodeTest {
 protected:
  // Plants the guest data that the sample routines read: four float constants near r2, the {0, 1}
  // pair at kUnit01, the pointer to the exception table and the jump table for unhandled
  // exceptions. A test that initialises memory again has to call this again before running a
  // routine.
  void SetUp() override {
    TranslatedCodeTest::SetUp();
    sample_test::ResetCalls();
    WriteFloat(kR2 + static_cast<uint32_t>(kConstZeroOffset), 0.0f);
    WriteFloat(kR2 + static_cast<uint32_t>(kConstOneOffset), 1.0f);
    WriteFloat(kR2 + static_cast<uint32_t>(kConstTwoOffset), 2.0f);
    WriteFloat(kR2 + static_cast<uint32_t>(kConstMinusOneOffset), -1.0f);
    WriteFloat(kUnit01, 0.0f);
    WriteFloat(kUnit01 + 4, 1.0f);
    WriteWord(kExceptionTablePointer, kExceptionTable);
    // All sixteen entries start at the target that has no report of its own, so a test redirects
    // just the entry of the exception it raises.
    for (uint32_t n = 0; n < 16; ++n) WriteWord(kUnhandledJumpTable + 4 * n, 0x80105B48u);
  }
  // Replaced routines and out-of-sample callees the OS routines reach.
  static void RegisterOsStubs() {
    RegisterStub<0x8001601C>();  // OSReport
    RegisterStub<0x800F8C20>();  // PPCHalt
    RegisterStub<0x800F8C3C>();  // PPCMtpmc3 (HID2 written back)
    RegisterStub<0x80105BD4>();  // OSDisableInterrupts
    RegisterStub<0x80105BFC>();  // OSRestoreInterrupts
    RegisterStub<0x8010549C>();  // OSClearContext
    RegisterStub<0x801052D4>();  // OSSetCurrentContext
    RegisterStub<0x801088F8>();  // OSGetTime
    RegisterStub<0x801053BC>();  // OSLoadContext
    RegisterStub<0x801043F8>();  // DecrementerExceptionCallback
    RegisterStub<0x801060AC>();  // __OSDispatchInterrupt
  }
  // The OSReport calls, in order, as (format, r4, r5).
  static std::vector<std::vector<uint32_t>> Reports() {
    // An entry holds r3 to r7 of one call: index 0 is the format address and indices 1 to 4 are
    // the first four arguments after it.
    std::vector<std::vector<uint32_t>> out;
    for (const auto& call : Calls()) {
      if (call.address == 0x8001601Cu) out.push_back({call.r3, call.r4, call.r5, call.r6, call.r7});
    }
    return out;
  }
  void TearDown() override {
    sample_test::ResetCalls();
    TranslatedCodeTest::TearDown();
  }

  // Builds the register state a routine starts from. The values from Filled() stay in the
  // registers a test does not set, which lets it compare them after the call; the registers
  // overridden here are those on which addressing, quantization and rounding depend.
  CpuContext Context() {
    CpuContext ctx = Filled();
    ctx.gpr[2] = kR2;
    ctx.gpr[13] = 0x80278280u;  // small-data base: the alarm queue is at r13 - 28544
    // Zero selects plain floats with no scaling for paired loads and stores through GQR0. Tests of
    // the quantized path overwrite it.
    ctx.gqr[0] = 0;
    ctx.fpscr = 0;
    return ctx;
  }
};

// ---- One row per function ----

struct Row {
  const char* name;
  void (*function)(CpuContext*);
  // May be null when the routine needs no input beyond Context().
  void (*arrange)(CpuContext&);
  // Gets the registers as they were after arrange ran and again after the call, so a row can check
  // both results and preserved registers.
  void (*check)(const CpuContext& before, const CpuContext& after);
};

// The lambdas capture nothing, which is what lets them convert to the plain function pointers in
// Row. A row may write guest memory freely, because the test rebuilds it before the next one.
const Row kRows[] = {
    {"PSMTXIdentity", func_8010344C, [](CpuContext& c) { c.gpr[3] = 0x80300000u; },
     [](const CpuContext&, const CpuContext& c) {
       // The matrix is three rows of four floats, so the diagonal lies at indices 0, 5 and 10, the
       // multiples of 5 below 12.
       for (uint32_t i = 0; i < 12; ++i) {
         EXPECT_EQ(ReadFloat(0x80300000u + 4 * i), (i % 5 == 0) ? 1.0f : 0.0f) << i;
       }
       EXPECT_EQ(c.fpr[0], xlat_test::Bits(0.0)) << "f0 in double form";
       // A paired register is held as two singles in 64 bits, the first lane in the upper half.
       // 0x3F800000 is 1.0f, so the position of that word tells {1, 0} from {0, 1}.
       EXPECT_EQ(c.fpr[1], 0x3F80000000000000ull) << "f1 = {1, 0}";
       EXPECT_EQ(c.fpr[2], 0x000000003F800000ull) << "f2 = {0, 1}";
     }},
    {"unnamed 801035DC", func_801035DC, nullptr,
     [](const CpuContext&, const CpuContext& c) { EXPECT_EQ(c.gpr[3], 0u); }},
    {"InquiryCallback, drive done", func_80103734,
     [](CpuContext& c) {
       c.gpr[4] = 0x80300000u;
       // The routine stores this halfword with the top bit set: 0x0123 becomes 0x8123.
       Memory::Write16(0x8026D042u, 0x0123);
     },
     [](const CpuContext&, const CpuContext& c) {
       EXPECT_EQ(Memory::Read16(0x800030E6u), 0x8123u);
       // CR field 0 is LT, GT, EQ, SO from high to low. The mask 0xE leaves SO out, and the value
       // 2 means the last comparison was equal.
       EXPECT_EQ(Xlat::CrField(c.cr, 0) & 0xEu, 2u);
     }},
    {"InquiryCallback, drive busy", func_80103734,
     [](CpuContext& c) {
       c.gpr[4] = 0x80300000u;
       // A nonzero word at offset 12 of the block takes the busy path, which stores 1 instead of a
       // value built from the halfword at 0x8026D042.
       WriteWord(0x80300000u + 12, 5);
     },
     [](const CpuContext&, const CpuContext&) { EXPECT_EQ(Memory::Read16(0x800030E6u), 1u); }},
    {"__OSDBIntegrator", func_80103DA8,
     [](CpuContext& c) {
       c.lr = 0x80001234u;
       // The debugger's entry is stored as a physical address. The routine maps it to the cached
       // segment, so 0x00005000 comes back in LR as 0x80005000.
       WriteWord(0x80000048u, 0x00005000u);
     },
     [](const CpuContext&, const CpuContext& c) {
       EXPECT_EQ(ReadWord(0x8000004Cu), 0x80001234u) << "return address for the debugger";
       EXPECT_EQ(c.lr, 0x80005000u);
       // 0x20 and 0x10 are the MSR bits for instruction and data address translation; no other bit
       // may be left on.
       EXPECT_EQ(c.msr, 0x30u);
     }},
    {"__OSSetExceptionHandler", func_80103DD0,
     [](CpuContext& c) {
       c.gpr[3] = 0x1207;  // only the low byte counts
       c.gpr[4] = 0x80105768u;
       // The handler table has one word per exception: 0x1207 is cut to 7, and 7 * 4 = 28. The old
       // entry planted here must come back in r3 when the new one replaces it.
       WriteWord(kExceptionTable + 28, 0x80001111u);
     },
     [](const CpuContext&, const CpuContext& c) {
       EXPECT_EQ(c.gpr[3], 0x80001111u);
       EXPECT_EQ(ReadWord(kExceptionTable + 28), 0x80105768u);
     }},
    {"__OSGetExceptionHandler", func_80103DEC,
     [](CpuContext& c) {
       c.gpr[3] = 5;
       // Exception 5 reads the word at 5 * 4 = 20.
       WriteWord(kExceptionTable + 20, 0x80002222u);
     },
     [](const CpuContext&, const CpuContext& c) { EXPECT_EQ(c.gpr[3], 0x80002222u); }},
    {"OSSetErrorHandler", func_80105960,
     [](CpuContext& c) {
       c.gpr[3] = 0x1000F;  // u16
       c.gpr[4] = 0x80003333u;
       // The index is cut to 16 bits, so 0x1000F selects entry 15 at offset 60. Without the cut
       // the access would land 0x40000 bytes further on.
       WriteWord(kErrorHandlerTable + 60, 0x80004444u);
     },
     [](const CpuContext&, const CpuContext& c) {
       EXPECT_EQ(c.gpr[3], 0x80004444u);
       EXPECT_EQ(ReadWord(kErrorHandlerTable + 60), 0x80003333u);
     }},
    {"unnamed 80103F2C (register window reads as zero here)", func_80103F2C, nullptr,
     [](const CpuContext&, const CpuContext& c) {
       EXPECT_EQ(c.gpr[3], 0u);
       EXPECT_EQ(c.gpr[0], 0u);
     }},
    {"unnamed 80103F40", func_80103F40, [](CpuContext& c) { c.gpr[3] = 0x00123456u; },
     [](const CpuContext&, const CpuContext& c) { EXPECT_EQ(c.gpr[3], 0x80123456u); }},
    {"unnamed 80103F48", func_80103F48, [](CpuContext& c) { c.gpr[3] = 0x90000000u; },
     [](const CpuContext&, const CpuContext& c) { EXPECT_EQ(c.gpr[3], 0x10000000u); }},
    {"OSCreateAlarm", func_80103F9C,
     [](CpuContext& c) {
       c.gpr[3] = 0x80300000u;
       // The field starts nonzero so that the zero checked below can only come from the routine's
       // store.
       WriteWord(0x80300000u, 0x80009999u);
     },
     [](const CpuContext&, const CpuContext&) { EXPECT_EQ(ReadWord(0x80300000u), 0u); }},
    {"glx_SetLoadCallback_unsigned", func_8010489C,
     [](CpuContext& c) {
       c.gpr[3] = 2;
       // 0xFFFFFFFF stands for no current heap. The routine returns the previous value, so it
       // appears in r3 while the new index 2 goes to memory.
       WriteWord(kCurrentHeap, 0xFFFFFFFFu);
     },
     [](const CpuContext&, const CpuContext& c) {
       EXPECT_EQ(c.gpr[3], 0xFFFFFFFFu);
       EXPECT_EQ(ReadWord(kCurrentHeap), 2u);
     }},
    {"OSGetArenaHi", func_80104988, [](CpuContext&) { WriteWord(kArenaHi, 0x81700000u); },
     [](const CpuContext&, const CpuContext& c) { EXPECT_EQ(c.gpr[3], 0x81700000u); }},
    {"OSGetArenaLo", func_80104990, [](CpuContext&) { WriteWord(kArenaLo, 0x80400000u); },
     [](const CpuContext&, const CpuContext& c) { EXPECT_EQ(c.gpr[3], 0x80400000u); }},
    {"OSSetArenaHi", func_80104998, [](CpuContext& c) { c.gpr[3] = 0x81600000u; },
     [](const CpuContext&, const CpuContext&) { EXPECT_EQ(ReadWord(kArenaHi), 0x81600000u); }},
    {"OSSetArenaLo", func_801049A0, [](CpuContext& c) { c.gpr[3] = 0x80500000u; },
     [](const CpuContext&, const CpuContext&) { EXPECT_EQ(ReadWord(kArenaLo), 0x80500000u); }},
    {"OSGetCurrentContext", func_80105330, [](CpuContext&) { WriteWord(kCurrentContext, 0x80310000u); },
     [](const CpuContext&, const CpuContext& c) { EXPECT_EQ(c.gpr[3], 0x80310000u); }},
    {"OSSaveContext (shared)", func_8010533C, [](CpuContext& c) { c.gpr[3] = 0x80380000u; },
     [](const CpuContext& b, const CpuContext& c) {
       // This works like setjmp: the direct call returns 0, while the r3 slot of the record holds
       // 1 for whoever resumes from it.
       EXPECT_EQ(c.gpr[3], 0u);
       EXPECT_EQ(ReadWord(0x80380000u + 12), 1u) << "a resumed record returns 1";
       EXPECT_EQ(ReadWord(0x80380000u + 4 * 31), b.gpr[31]);
       EXPECT_EQ(ReadWord(0x80380000u + kCtxLr), b.lr);
     }},
    {"OSGetStackPointer", func_80105494, nullptr,
     [](const CpuContext& b, const CpuContext& c) { EXPECT_EQ(c.gpr[3], b.gpr[1]); }},
    {"__OSGetInterruptHandler", func_80105C3C,
     [](CpuContext& c) {
       c.gpr[3] = 0xFFFF0003u;  // used as a signed halfword: 3
       WriteWord(kInterruptTablePointer, 0x80005000u);
       // Handlers are one word each, so interrupt 3 is found at offset 12 of the table.
       WriteWord(0x80005000u + 12, 0x80006666u);
     },
     [](const CpuContext&, const CpuContext& c) { EXPECT_EQ(c.gpr[3], 0x80006666u); }},
    {"__OSModuleInit", func_80106440,
     [](CpuContext&) {
       // Five words are filled although three get cleared. The first and last act as guards and
       // show that the routine does not write past either end.
       for (uint32_t a = 0x800030C4u; a <= 0x800030D4u; a += 4) WriteWord(a, 0xFFFFFFFFu);
     },
     [](const CpuContext&, const CpuContext&) {
       EXPECT_EQ(ReadWord(0x800030C4u), 0xFFFFFFFFu);
       EXPECT_EQ(ReadWord(0x800030C8u), 0u);
       EXPECT_EQ(ReadWord(0x800030CCu), 0u);
       EXPECT_EQ(ReadWord(0x800030D0u), 0u);
       EXPECT_EQ(ReadWord(0x800030D4u), 0xFFFFFFFFu);
     }},
    {"OnReset, not final", func_80106458, [](CpuContext& c) { c.gpr[3] = 0; },
     [](const CpuContext& b, const CpuContext& c) {
       // A call that is not the final one reports readiness at once.
       // OnResetMasksInterruptsWhenFinal covers the other branch, which does make a call.
       EXPECT_EQ(c.gpr[3], 1u);
       EXPECT_EQ(c.gpr[1], b.gpr[1]);
       EXPECT_EQ(c.lr, b.lr);
       EXPECT_TRUE(Calls().empty());
     }},
    {"unnamed 80106500 (24 MiB layout)", func_80106500, [](CpuContext& c) { c.lr = 0x80003454u; },
     [](const CpuContext&, const CpuContext& c) {
       // SPRs 528 to 535 are the instruction BATs and 536 to 543 the data BATs, upper word first.
       // In an upper word the length field counts 128 KiB blocks minus one: 0x800001FF maps 16 MiB
       // and 0x810000FF maps 8 MiB, 24 MiB together.
       EXPECT_EQ(PPC_ReadSpr(528), 0x800001FFu);
       EXPECT_EQ(PPC_ReadSpr(529), 0x00000002u);
       EXPECT_EQ(PPC_ReadSpr(532), 0x810000FFu);
       EXPECT_EQ(PPC_ReadSpr(536), 0x800001FFu);
       EXPECT_EQ(PPC_ReadSpr(540), 0x810000FFu);
       // The caller's address goes to SRR0 and SRR1 has both translation bits set, so the return
       // from interrupt that ends the routine resumes the caller with the new mappings in use.
       EXPECT_EQ(c.srr0, 0x80003454u);
       EXPECT_EQ(c.srr1 & 0x30u, 0x30u);
     }},
    {"unnamed 80106580 (48 MiB layout)", func_80106580, nullptr,
     [](const CpuContext&, const CpuContext&) {
       // The same encoding with a longer field: 0x800003FF maps 32 MiB and 0x820001FF another 16
       // MiB, 48 MiB together.
       EXPECT_EQ(PPC_ReadSpr(528), 0x800003FFu);
       EXPECT_EQ(PPC_ReadSpr(533), 0x02000002u);
       EXPECT_EQ(PPC_ReadSpr(540), 0x820001FFu);
       EXPECT_EQ(PPC_ReadSpr(541), 0x02000002u);
     }},
    {"L2GlobalInvalidate", func_80104D9C, [](CpuContext&) { PPC_WriteSpr(1017, 0x80000000u); },
     [](const CpuContext& b, const CpuContext& c) {
       EXPECT_EQ(PPC_ReadSpr(1017), 0u) << "L2 off, invalidate bit set and cleared again";
       EXPECT_EQ(c.gpr[1], b.gpr[1]);
       EXPECT_EQ(c.lr, b.lr);
     }},
};

// Runs the table in one test. The steps of an iteration depend on their order: new memory, the
// planted constants, registers, the row's own input, the snapshot, then the call.
TEST_F(MatrixOsSamplesTest, EachRoutineHasItsGuestVisibleEffect) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // Without this a row would see what earlier rows stored. It also wipes what the fixture
    // planted, which is why SetUp runs again straight after it.
    Memory::Init(Memory::Config::WiiDefaults());
    SetUp();
    CpuContext ctx = Context();
    // PPC_ReadSpr and PPC_WriteSpr take no context argument, so the context under test has to be
    // made current before arrange and check use them.
    CpuContextScope scope(&ctx);
    if (row.arrange != nullptr) row.arrange(ctx);
    // Taken after arrange, so a row compares with the registers it set itself, such as a changed
    // LR.
    const CpuContext before = ctx;
    row.function(&ctx);
    row.check(before, ctx);
  }
}

// ---- Matrices ----

TEST_F(MatrixOsSamplesTest, ConcatMatchesFusedSingleLaneArithmeticBitForBit) {
  // A matrix takes 48 bytes, so with 0x100 between them the inputs and the result do not overlap.
  constexpr uint32_t a = 0x80300000u, b = 0x80300100u, ab = 0x80300200u;
  float ma[12], mb[12];
  for (int i = 0; i < 12; ++i) {
    // Most of these values have no exact binary form. The products therefore round, and separate
    // multiply and add steps could give different last bits from the fused ones expected below.
    ma[i] = 0.1f * static_cast<float>(i + 1) - 0.37f;
    mb[i] = 1.0f / static_cast<float>(i + 3) + 0.01f * static_cast<float>(i);
    WriteFloat(a + 4 * i, ma[i]);
    WriteFloat(b + 4 * i, mb[i]);
  }
  CpuContext ctx = Context();
  ctx.gpr[3] = a;
  ctx.gpr[4] = b;
  ctx.gpr[5] = ab;
  // f14, f15 and f31 belong to the caller under the PowerPC calling convention. Distinct markers
  // show that they are intact after the call.
  ctx.fpr[14] = 0x1111ull;
  ctx.fpr[15] = 0x2222ull;
  ctx.fpr[31] = 0x3333ull;
  const uint32_t r1 = ctx.gpr[1];
  func_80103478(&ctx);
  for (int row = 0; row < 3; ++row) {
    const float* x = &ma[4 * row];
    for (int col = 0; col < 4; ++col) {
      // Per lane: b0 * x0, then fused + b1 * x1, + b2 * x2 (+ 1 * x3 in column 3).
      float sum = mb[col] * x[0];
      // fma rounds once, after the addition. The order of the terms matters as well, because each
      // intermediate sum is rounded to single precision before the next one is added.
      sum = std::fma(mb[4 + col], x[1], sum);
      sum = std::fma(mb[8 + col], x[2], sum);
      if (col == 3) sum = std::fma(1.0f, x[3], sum);
      // Columns 2 and 3 are computed together, with x[3] multiplied by the pair {0, 1} from
      // kUnit01. Column 2 therefore also gets a fused addition of 0 * x[3], which can alter
      // nothing but the sign of a zero. Columns 0 and 1 have no fourth term.
      if (col == 2) sum = std::fma(0.0f, x[3], sum);
      EXPECT_EQ(ReadWord(ab + 16 * row + 4 * col), FloatBits(sum)) << row << "," << col;
    }
  }
  EXPECT_EQ(ctx.gpr[6], kUnit01);
  EXPECT_EQ(ctx.gpr[1], r1) << "balanced frame, r1 not written back";
  EXPECT_EQ(ReadWord(r1 - 64), r1) << "the back-chain word is the frame's only store";
  EXPECT_EQ(ReadWord(r1 - 60), 0u);
  EXPECT_EQ(ctx.fpr[14], 0x1111ull);
  EXPECT_EQ(ctx.fpr[15], 0x2222ull);
  EXPECT_EQ(ctx.fpr[31], 0x3333ull);
}

// With GQR0 naming u8 for loads and stores every paired access leaves the
// inline float path: the matrices are read and written as byte pairs.
TEST_F(MatrixOsSamplesTest, ConcatWithQuantizingGqr0LoadsAndStoresThroughTheGenericRoutines) {
  constexpr uint32_t a = 0x80300000u, b = 0x80300100u, ab = 0x80300200u;
  uint8_t ma[12], mb[12];
  for (uint32_t i = 0; i < 12; ++i) {
    // Values stay between 0 and 3, so a result is at most 3 * 9 + 3 = 30 and fits a byte without
    // saturating.
    ma[i] = static_cast<uint8_t>((i * 7) % 4);
    mb[i] = static_cast<uint8_t>((i * 5 + 1) % 4);
    // Each psq_l of two u8 lanes reads the two bytes at its address.
    Memory::Write8(a + 8 * (i / 2) + (i % 2), ma[i]);
    // Pairs keep the 8-byte spacing of the float layout although just two bytes of a slot are
    // used. Element 5 is lane 1 of pair 2 and sits at offset 8 * 2 + 1 = 17.
    Memory::Write8(b + 8 * (i / 2) + (i % 2), mb[i]);
  }
  // The {0, 1} constant is loaded through GQR0 too, so it has to be given here as bytes in place
  // of the floats from SetUp.
  Memory::Write8(kUnit01, 0);
  Memory::Write8(kUnit01 + 1, 1);
  CpuContext ctx = Context();
  // The upper half describes loads and the lower half stores. Type 4 is u8, and the scale fields
  // are zero, so integers pass through unchanged.
  ctx.gqr[0] = 0x00040004u;
  ctx.gpr[3] = a;
  ctx.gpr[4] = b;
  ctx.gpr[5] = ab;
  CpuContextScope scope(&ctx);
  func_80103478(&ctx);
  for (uint32_t row = 0; row < 3; ++row) {
    const uint8_t* x = &ma[4 * row];
    for (uint32_t col = 0; col < 4; ++col) {
      uint32_t sum = mb[col] * x[0] + mb[4 + col] * x[1] + mb[8 + col] * x[2];
      if (col == 3) sum += x[3];
      // A row fills two 8-byte slots. Row 1, column 3 is read from 8 * (2 * 1 + 1) + 1 = 25.
      EXPECT_EQ(Memory::Read8(ab + 8 * (2 * row + col / 2) + col % 2), sum) << row << "," << col;
    }
  }
}

TEST_F(MatrixOsSamplesTest, IdentityStoresThroughTheGenericRoutineWhenGqr0StoreHalfIsSet) {
  CpuContext ctx = Context();
  // The load half stays zero, so this covers the case where the store fields alone force the
  // generic route.
  ctx.gqr[0] = 0x00000004u;  // u8 stores
  ctx.gpr[3] = 0x80300000u;
  CpuContextScope scope(&ctx);
  func_8010344C(&ctx);
  // Six byte pairs at offsets 0, 8, ..., 40: {1,0} {0,0} {0,1} {0,0} {0,0} {1,0}.
  const uint8_t expected[6][2] = {{1, 0}, {0, 0}, {0, 1}, {0, 0}, {0, 0}, {1, 0}};
  for (uint32_t k = 0; k < 6; ++k) {
    EXPECT_EQ(Memory::Read8(0x80300000u + 8 * k), expected[k][0]) << k;
    EXPECT_EQ(Memory::Read8(0x80300000u + 8 * k + 1), expected[k][1]) << k;
    EXPECT_EQ(Memory::Read16(0x80300000u + 8 * k + 2), 0u) << "only two bytes per store";
  }
}

TEST_F(MatrixOsSamplesTest, OrthoFollowsTheSinglePrecisionRule) {
  // The width 640.5 and the depth 999.9 have inexact reciprocals, which exposes the rounding of
  // each step. Top and bottom cancel, so element 7 is -(0) * h = -0.0f, and the comparison of bits
  // requires that negative zero.
  const float t = 240.0f, b = -240.0f, l = -320.0f, r = 320.5f, n = 0.1f, f = 1000.0f;
  CpuContext ctx = Context();
  ctx.gpr[3] = 0x80300000u;
  ctx.fpr[1] = xlat_test::Bits(t);
  ctx.fpr[2] = xlat_test::Bits(b);
  ctx.fpr[3] = xlat_test::Bits(l);
  ctx.fpr[4] = xlat_test::Bits(r);
  ctx.fpr[5] = xlat_test::Bits(n);
  ctx.fpr[6] = xlat_test::Bits(f);
  func_80103544(&ctx);
  // The reciprocal is rounded to single precision first and multiplied afterwards. Writing 2.0f /
  // (r - l) instead could differ in the last bit.
  const float w = 1.0f / (r - l), h = 1.0f / (t - b), d = 1.0f / (f - n);
  const float expected[16] = {2.0f * w, 0, 0, -(r + l) * w, 0, 2.0f * h, 0, -(t + b) * h,
                              0,        0, -1.0f * d, -f * d, 0, 0, 0, 1.0f};
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(ReadWord(0x80300000u + 4 * i), FloatBits(expected[i])) << i;
}

TEST_F(MatrixOsSamplesTest, OrthoIntoTheRegisterWindowGoesWordByWordThroughTheFallback) {
  CpuContext ctx = Context();
  ctx.gpr[3] = 0xCC008000u;  // the gather pipe: sixteen separate words
  ctx.fpr[1] = xlat_test::Bits(1.0);
  ctx.fpr[2] = xlat_test::Bits(-1.0);
  ctx.fpr[3] = xlat_test::Bits(-1.0);
  ctx.fpr[4] = xlat_test::Bits(1.0);
  ctx.fpr[5] = xlat_test::Bits(0.0);
  ctx.fpr[6] = xlat_test::Bits(1.0);
  func_80103544(&ctx);
  const auto writes = pipe.Entries();
  // An exact count shows that no two elements were merged into a wider store. Entries keep the
  // order of the stores, so the index into writes is the index into the 4x4 matrix.
  ASSERT_EQ(writes.size(), 16u);
  // With a unit box from -1 to 1 the first element is 2 / (1 - (-1)) = 1. Element 10 is -1 / (1 -
  // 0) = -1.
  EXPECT_EQ(writes[0].value, FloatBits(1.0f));
  EXPECT_EQ(writes[15].value, FloatBits(1.0f));
  EXPECT_EQ(writes[10].value, FloatBits(-1.0f));
}

// ---- Heaps ----

class HeapTest : public MatrixOsSamplesTest {
 protected:
  static constexpr uint32_t kArena = 0x80500000u;

  // Calls a heap routine with up to three arguments and returns r3, checking on the way that the
  // stack pointer and r31 survive. A call starts from a new context, so heap state carries over
  // from one call to the next through guest memory alone.
  uint32_t Run(void (*fn)(CpuContext*), uint32_t r3, uint32_t r4 = 0, uint32_t r5 = 0) {
    CpuContext ctx = Context();
    ctx.gpr[3] = r3;
    ctx.gpr[4] = r4;
    ctx.gpr[5] = r5;
    const CpuContext before = ctx;
    fn(&ctx);
    EXPECT_EQ(ctx.gpr[1], before.gpr[1]);
    EXPECT_EQ(ctx.gpr[31], before.gpr[31]);
    return ctx.gpr[3];
  }
  // A descriptor is three words: the heap's size, or 0xFFFFFFFF while unused, then the head of the
  // free list, then the head of the allocated list. The array's address is read from guest memory,
  // so this works only after the initialising call.
  uint32_t Descriptor(uint32_t heap) { return ReadWord(kHeapArray) + 12 * heap; }
};

TEST_F(HeapTest, InitCreateAllocateAndFreeKeepTheListsConsistent) {
  // Four descriptors of 12 bytes take 48 bytes, and the next multiple of 32 is 64. The end address
  // is rounded the other way, from 0x80600010 down to 0x80600000.
  EXPECT_EQ(Run(func_801048AC, kArena, 0x80600010u, 4), kArena + 64u) << "after 48 descriptor bytes, rounded";
  EXPECT_EQ(ReadWord(kHeapArray), kArena);
  EXPECT_EQ(ReadWord(kNumHeaps), 4u);
  EXPECT_EQ(ReadWord(kCurrentHeap), 0xFFFFFFFFu);
  EXPECT_EQ(ReadWord(kHeapAreaStart), kArena + 64u);
  EXPECT_EQ(ReadWord(kHeapAreaEnd), 0x80600000u);
  for (uint32_t h = 0; h < 4; ++h) EXPECT_EQ(ReadWord(kArena + 12 * h), 0xFFFFFFFFu);

  const uint32_t start = kArena + 64u;
  // Both bounds are deliberately unaligned. start + 1 moves up to start + 32 and start + 0x1005
  // moves down to start + 0x1000, which leaves 0x1000 - 32 bytes. The 0 returned is the index of
  // the first unused descriptor.
  EXPECT_EQ(Run(func_8010491C, start + 1, start + 0x1000 + 5), 0u);
  EXPECT_EQ(ReadWord(Descriptor(0)), 0x1000u - 32u) << "start rounded up, end down";
  const uint32_t block = start + 32;
  EXPECT_EQ(ReadWord(Descriptor(0) + 4), block);
  // Offset 8 of a block header holds the size of the whole block, its 32-byte header included.
  EXPECT_EQ(ReadWord(block + 8), 0x1000u - 32u);

  // The header is added before rounding: 1 + 32 = 33 becomes 64. The caller gets the address just
  // past the header, hence block + 32.
  const uint32_t p1 = Run(func_80104724, 0, 1);
  EXPECT_EQ(p1, block + 32) << "1 byte takes a 64-byte block";
  const uint32_t p2 = Run(func_80104724, 0, 100);
  EXPECT_EQ(p2, block + 64 + 32) << "100 + 32 rounded up to 160";
  EXPECT_EQ(ReadWord(Descriptor(0) + 8), block + 64) << "newest block first in the allocated list";
  EXPECT_EQ(ReadWord(Descriptor(0) + 4), block + 64 + 160);
  // The remainder is what both allocations left: 4064 - 64 - 160 = 3840 bytes.
  EXPECT_EQ(ReadWord(block + 64 + 160 + 8), 0x1000u - 32u - 64u - 160u);

  // After the first call p1's block is separated from the free remainder by p2's block, so nothing
  // can merge yet. Freeing p2 closes the gap on both sides, which exercises merging with the block
  // before and the block after in a single call.
  Run(func_80104820, 0, p1);
  Run(func_80104820, 0, p2);
  EXPECT_EQ(ReadWord(Descriptor(0) + 8), 0u) << "nothing allocated";
  EXPECT_EQ(ReadWord(Descriptor(0) + 4), block);
  EXPECT_EQ(ReadWord(block + 8), 0x1000u - 32u) << "freed neighbours merged back into one block";
  EXPECT_EQ(ReadWord(block + 4), 0u);
}

TEST_F(HeapTest, SplitOnlyWhenAtLeast64BytesAreLeftOver) {
  Run(func_801048AC, kArena, 0x80600000u, 2);
  // Two descriptors need 24 bytes, rounded up to 32, so the first heap can begin at kArena + 32.
  const uint32_t start = kArena + 32;
  // Heap 0: one block exactly 64 bytes larger than a 1-byte request needs.
  EXPECT_EQ(Run(func_8010491C, start, start + 128), 0u);
  // Heap 1: one block only 32 bytes larger.
  EXPECT_EQ(Run(func_8010491C, start + 0x1000, start + 0x1000 + 96), 1u);

  EXPECT_EQ(Run(func_80104724, 0, 1), start + 32);
  EXPECT_EQ(ReadWord(Descriptor(0) + 4), start + 64) << "the rest stays free";
  EXPECT_EQ(ReadWord(start + 64 + 8), 64u);
  EXPECT_EQ(ReadWord(start + 8), 64u);

  EXPECT_EQ(Run(func_80104724, 1, 1), start + 0x1000 + 32);
  EXPECT_EQ(ReadWord(Descriptor(1) + 4), 0u) << "handed out whole";
  EXPECT_EQ(ReadWord(start + 0x1000 + 8), 96u);
  EXPECT_EQ(Run(func_80104724, 1, 1), 0u) << "nothing left";
}

TEST_F(HeapTest, CreateWithEveryDescriptorInUseReturnsMinusOneAndChangesNothing) {
  Run(func_801048AC, kArena, 0x80600000u, 2);
  Run(func_8010491C, kArena + 0x100, kArena + 0x200);
  Run(func_8010491C, kArena + 0x200, kArena + 0x300);
  // 0x400 bytes from the start of the arena cover the descriptors, both heaps and the range the
  // rejected heap would have taken, so a header written too early would show up as well.
  std::vector<uint8_t> snapshot(0x400);
  std::memcpy(snapshot.data(), Memory::GetPointer(kArena, 0x400), 0x400);
  EXPECT_EQ(Run(func_8010491C, kArena + 0x300, kArena + 0x400), 0xFFFFFFFFu);
  EXPECT_EQ(std::memcmp(snapshot.data(), Memory::GetPointer(kArena, 0x400), 0x400), 0);
}

// ---- Alarms ----

TEST_F(MatrixOsSamplesTest, InitAlarmInstallsTheTimerHandlerOnce) {
  // Nonzero ends make the clearing visible. They are not followed, so they need not point at real
  // alarms.
  WriteWord(kAlarmQueueHead, 0x80301000u);
  WriteWord(kAlarmQueueTail, 0x80302000u);
  CpuContext ctx = Context();
  const CpuContext before = ctx;
  func_80103F50(&ctx);
  // Exception 8 is the decrementer, and 8 * 4 = 32 is its slot. The routine recognises its own
  // handler in this slot on the second call and then leaves the queue as it is.
  EXPECT_EQ(ReadWord(kExceptionTable + 32), 0x80104628u);
  EXPECT_EQ(ReadWord(kAlarmQueueHead), 0u);
  EXPECT_EQ(ReadWord(kAlarmQueueTail), 0u);
  EXPECT_EQ(ctx.gpr[1], before.gpr[1]);
  EXPECT_EQ(ctx.lr, before.lr);

  WriteWord(kAlarmQueueHead, 0x80301000u);
  func_80103F50(&ctx);
  EXPECT_EQ(ReadWord(kAlarmQueueHead), 0x80301000u) << "already installed: the queue is left alone";
}

class AlarmCancelTest : public MatrixOsSamplesTest {
 protected:
  static constexpr uint32_t kA = 0x80301000u, kB = 0x80302000u, kC = 0x80303000u;
  static constexpr uint64_t kNow = 0x0000000500000000ull;

  // Builds a queue of three alarms, A, B and C, sorted by fire time. The hook supplies the two
  // answers that the code acts on: the previous interrupt state and the current time. Both
  // recorded calls and hook are needed before Cancel runs.
  void SetUp() override {
    MatrixOsSamplesTest::SetUp();
    RegisterStub<0x80105BD4>();  // OSDisableInterrupts
    RegisterStub<0x80105BFC>();  // OSRestoreInterrupts
    RegisterStub<0x80108918>();  // __OSGetSystemTime
    RegisterStub<0x800F8C10>();  // PPCMtdec
    sample_test::Hook() = [](uint32_t address, CpuContext* ctx) {
      // The disable reports that interrupts were on. Cancel has to pass this 1 to the restore
      // call, which the first test checks.
      if (address == 0x80105BD4u) ctx->gpr[3] = 1;
      if (address == 0x80108918u) {
        ctx->gpr[3] = static_cast<uint32_t>(kNow >> 32);
        ctx->gpr[4] = static_cast<uint32_t>(kNow);
      }
    };
    // A is due in 100 ticks, B in 2^32 and C in 2^33. B's distance is too large for the timer,
    // which is what the clamping test relies on once A is gone.
    Queue(kA, 0, kB, kNow + 100);
    Queue(kB, kA, kC, kNow + 0x100000000ull);
    Queue(kC, kB, 0, kNow + 0x200000000ull);
    WriteWord(kAlarmQueueHead, kA);
    WriteWord(kAlarmQueueTail, kC);
  }
  static void Queue(uint32_t alarm, uint32_t prev, uint32_t next, uint64_t fire) {
    // A nonzero handler marks an alarm as queued; cancelling sets it to zero.
    WriteWord(alarm + kAlarmHandler, 0x80009000u);
    Memory::Write64(alarm + kAlarmFire, fire);
    WriteWord(alarm + kAlarmPrev, prev);
    WriteWord(alarm + kAlarmNext, next);
  }
  // Cancels one alarm and checks that r1, r30, r31 and LR come back unchanged, so the tests below
  // can concentrate on the queue and the timer.
  CpuContext Cancel(uint32_t alarm) {
    CpuContext ctx = Context();
    ctx.gpr[3] = alarm;
    const CpuContext before = ctx;
    func_801042DC(&ctx);
    EXPECT_EQ(ctx.gpr[1], before.gpr[1]);
    EXPECT_EQ(ctx.gpr[30], before.gpr[30]);
    EXPECT_EQ(ctx.gpr[31], before.gpr[31]);
    EXPECT_EQ(ctx.lr, before.lr);
    return ctx;
  }
  // Picks the timer values out of the call log in order. An empty result means the timer was left
  // alone.
  std::vector<uint32_t> Mtdec() {
    std::vector<uint32_t> values;
    for (const auto& call : Calls()) {
      if (call.address == 0x800F8C10u) values.push_back(call.r3);
    }
    return values;
  }
};

TEST_F(AlarmCancelTest, MiddleAlarmIsUnlinkedWithoutTouchingTheTimer) {
  Cancel(kB);
  EXPECT_EQ(ReadWord(kA + kAlarmNext), kC);
  EXPECT_EQ(ReadWord(kC + kAlarmPrev), kA);
  EXPECT_EQ(ReadWord(kB + kAlarmHandler), 0u);
  EXPECT_TRUE(Mtdec().empty());
  // Just the interrupt disable and restore. The head has not changed, so the timer is still right
  // and the time is not read.
  ASSERT_EQ(Calls().size(), 2u);
  EXPECT_EQ(Calls()[1].address, 0x80105BFCu);
  EXPECT_EQ(Calls()[1].r3, 1u) << "interrupts restored to the state the disable returned";
}

TEST_F(AlarmCancelTest, CancellingTheHeadReprogramsTheTimerClampedTo0x7FFFFFFF) {
  Cancel(kA);
  EXPECT_EQ(ReadWord(kAlarmQueueHead), kB);
  EXPECT_EQ(ReadWord(kB + kAlarmPrev), 0u);
  EXPECT_EQ(Mtdec(), std::vector<uint32_t>{0x7FFFFFFFu}) << "next alarm 2^32 ticks ahead";
  const auto& calls = Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[1].address, 0x80108918u);
  EXPECT_NE(calls[1].lr, 0u) << "__OSGetSystemTime reads LR: a literal is written";
}

TEST_F(AlarmCancelTest, CancellingTheTailAndAnUnqueuedAlarm) {
  // B becomes the head when A is cancelled. Its time lies 5 ticks in the past, and a negative
  // distance is turned into 0 so that the timer expires at once.
  Memory::Write64(kB + kAlarmFire, kNow - 5);  // overdue: the timer gets 0
  Cancel(kA);
  EXPECT_EQ(Mtdec(), std::vector<uint32_t>{0u});
  // B and C remain at this point. Removing C, the last one, has to move the tail pointer back to B
  // and end B's chain.
  Cancel(kC);
  EXPECT_EQ(ReadWord(kAlarmQueueTail), kB);
  EXPECT_EQ(ReadWord(kB + kAlarmNext), 0u);

  // Handler 0: not queued, nothing changes.
  WriteWord(kC + kAlarmNext, 0x12345678u);
  // Drops the calls of the two earlier cancellations so that the list compared below belongs to
  // the last one alone. C's handler is already zero from the call before.
  sample_test::Calls().clear();
  Cancel(kC);
  EXPECT_EQ(ReadWord(kC + kAlarmNext), 0x12345678u);
  EXPECT_EQ(ReadWord(kAlarmQueueTail), kB);
  EXPECT_EQ(sample_test::CalledAddresses(), (std::vector<uint32_t>{0x80105BD4u, 0x80105BFCu}));
}

// ---- Exception entries ----

TEST_F(MatrixOsSamplesTest, ExceptionVectorSavesIntoThePhysicalRecordAndPicksTheHandler) {
  // The vector code runs with translation off and stores through the physical address. The test
  // reads the same memory through the cached address 0x80320000.
  constexpr uint32_t kRecordPhys = 0x00320000u;
  constexpr uint32_t kRecord = 0x80320000u;
  WriteWord(0x800000C0u, kRecordPhys);
  // A third address, different from both record addresses, so the check on r4 shows which pointer
  // the handler is given.
  WriteWord(kCurrentContext, 0x80330000u);
  WriteWord(0x80003000u, 0x80104628u);  // handler of exception 0
  for (const bool recoverable : {true, false}) {
    SCOPED_TRACE(recoverable);
    CpuContext ctx = Context();
    CpuContextScope scope(&ctx);
    ctx.srr0 = 0x80012340u;
    // Bit 0x2 of SRR1 says whether the interrupted code could be resumed. It is the one difference
    // between the two passes.
    ctx.srr1 = recoverable ? 0x00009032u : 0x00009030u;
    ctx.msr = 0x00002000u;
    const CpuContext before = ctx;
    func_80103E00(&ctx);
    EXPECT_EQ(ReadWord(kRecord + 12), before.gpr[3]);
    EXPECT_EQ(ReadWord(kRecord + 16), before.gpr[4]);
    EXPECT_EQ(ReadWord(kRecord + 20), before.gpr[5]);
    EXPECT_EQ(ReadWord(kRecord + kCtxCr), before.cr);
    EXPECT_EQ(ReadWord(kRecord + kCtxLr), before.lr);
    EXPECT_EQ(ReadWord(kRecord + kCtxCtr), before.ctr);
    EXPECT_EQ(ReadWord(kRecord + kCtxXer), before.xer);
    EXPECT_EQ(ReadWord(kRecord + kCtxSrr0), 0x80012340u);
    EXPECT_EQ(ReadWord(kRecord + kCtxSrr1), before.srr1);
    EXPECT_EQ(Memory::Read16(kRecord + kCtxState) & 0x2u, 0x2u);
    EXPECT_EQ(PPC_ReadSpr(272), before.gpr[4]) << "SPRG0 keeps r4";
    // SRR1 is built from the current MSR with both translation bits added: 0x2000 | 0x30 = 0x2030.
    // The handler therefore starts with address translation on.
    EXPECT_EQ(ctx.srr1, 0x2030u);
    EXPECT_EQ(ctx.gpr[3], 0u);
    EXPECT_EQ(ctx.gpr[4], 0x80330000u);
    // A recoverable exception goes to the table's handler. Otherwise the code picks
    // OSDefaultExceptionHandler at 0x80103E9C, whatever the table holds.
    EXPECT_EQ(ctx.srr0, recoverable ? 0x80104628u : 0x80103E9Cu);
  }
}

struct HandlerEntry {
  const char* name;
  void (*function)(CpuContext*);
  // The routine the entry must hand over to, exactly once.
  uint32_t continuation;
  // Set for the entries that pass DSISR and DAR on as r5 and r6.
  bool readsFaultRegisters;
};

TEST_F(MatrixOsSamplesTest, HandlerEntriesSaveTheInterruptedRegistersAndContinue) {
  RegisterOsStubs();
  RegisterStub<0x80300000>();  // error handler of exception 3
  const HandlerEntry entries[] = {
      {"unnamed 80103E98", func_80103E98, 0x80300000u, true},
      {"OSDefaultExceptionHandler", func_80103E9C, 0x80300000u, true},
      // An empty alarm queue: the callback goes straight back through OSLoadContext.
      {"DecrementerExceptionHandler", func_80104628, 0x801053BCu, false},
      {"ExternalInterruptHandler", func_801063F0, 0x801060ACu, false},
  };
  constexpr uint32_t kRecord = 0x80320000u;
  for (const HandlerEntry& entry : entries) {
    SCOPED_TRACE(entry.name);
    sample_test::Calls().clear();
    WriteWord(kRecord + kCtxSrr1, 0x2u);  // recoverable: the registered error handler runs
    WriteWord(kErrorHandlerTable + 4 * 3, 0x80300000u);
    CpuContext ctx = Context();
    CpuContextScope scope(&ctx);
    // The values differ and none is zero. GQR0 holds 0x100, so a zero in its slot proves that it
    // was skipped and not merely saved as zero.
    for (uint32_t n = 0; n < 8; ++n) ctx.gqr[n] = 0x100u * (n + 1);
    ctx.gpr[3] = 0x1203;  // exception 3 in the low byte
    ctx.gpr[4] = kRecord;
    // SPR 18 is DSISR and SPR 19 is DAR, the cause and address of a data fault.
    PPC_WriteSpr(18, 0x0A000000u);
    PPC_WriteSpr(19, 0x80ABCDEFu);
    const CpuContext before = ctx;
    entry.function(&ctx);
    for (uint32_t n = 0; n < 32; ++n) {
      // r3 to r5 were put into the record earlier by the exception vector, as the previous test
      // shows. At this point they hold the handler's arguments, so these entries leave the slots
      // alone.
      if (n >= 3 && n <= 5) continue;
      EXPECT_EQ(ReadWord(kRecord + 4 * n), before.gpr[n]) << "r" << n;
    }
    for (uint32_t n = 1; n < 8; ++n) {
      EXPECT_EQ(ReadWord(kRecord + kCtxGqr + 4 * n), before.gqr[n]);
    }
    EXPECT_EQ(ReadWord(kRecord + kCtxGqr), 0u) << "GQR0 is not saved";
    std::vector<sample_test::Call> continued;
    for (const auto& call : Calls()) {
      if (call.address == entry.continuation) continued.push_back(call);
    }
    ASSERT_EQ(continued.size(), 1u);
    // These entries hand over and do not return to a caller, so their frame is still in place
    // afterwards.
    EXPECT_EQ(ctx.gpr[1], before.gpr[1] - 8) << "an 8-byte frame";
    EXPECT_EQ(ReadWord(before.gpr[1] - 8), before.gpr[1]);
    if (entry.readsFaultRegisters) {
      EXPECT_EQ(continued[0].r3, 3u);
      EXPECT_EQ(continued[0].r4, kRecord);
      EXPECT_EQ(continued[0].r5, 0x0A000000u);
      EXPECT_EQ(continued[0].r6, 0x80ABCDEFu);
    }
  }
}

TEST_F(MatrixOsSamplesTest, DebuggerJumpCallsAddress0x60ThenSetsTheHandler) {
  RegisterStub<0x60>();
  CpuContext ctx = Context();
  ctx.gpr[3] = 4;
  ctx.gpr[4] = 0x80105555u;
  func_80103DCC(&ctx);
  ASSERT_EQ(Calls().size(), 1u);
  // The return address is the start of __OSSetExceptionHandler: the jump sits directly in front of
  // that routine and falls into it. r3 and r4 must survive the debugger call for the store below,
  // at 4 * 4 = 16, to be right.
  EXPECT_EQ(Calls()[0].lr, 0x80103DD0u);
  EXPECT_EQ(ReadWord(kExceptionTable + 16), 0x80105555u);
}

TEST_F(MatrixOsSamplesTest, MemoryFaultGoesToTheErrorHandlerOrTheUnhandledPath) {
  RegisterOsStubs();
  RegisterStub<0x80300000>();
  for (const uint32_t handler : {0x80300000u, 0u}) {
    SCOPED_TRACE(handler);
    sample_test::Calls().clear();
    // Offset 60 is entry 15. The second pass stores zero, which means no handler is registered and
    // leads to the report and the halt.
    WriteWord(kErrorHandlerTable + 60, handler);
    CpuContext ctx = Context();
    ctx.gpr[4] = 0x80320000u;
    const CpuContext before = ctx;
    func_80106494(&ctx);
    if (handler != 0) {
      ASSERT_EQ(Calls().size(), 1u);
      EXPECT_EQ(Calls()[0].address, handler);
      EXPECT_EQ(Calls()[0].r3, 15u);
      EXPECT_EQ(Calls()[0].r4, 0x80320000u) << "the record passes through";
    } else {
      const auto reports = Reports();
      ASSERT_FALSE(reports.empty());
      EXPECT_EQ(reports[0][0], Message::kUnhandled);
      EXPECT_EQ(reports[0][1], 15u);
      EXPECT_EQ(Calls().back().address, 0x800F8C20u) << "ends in PPCHalt";
    }
    // The PPCHalt stub returns, unlike the real halt, so execution reaches the epilogue and the
    // frame can be checked on both paths.
    EXPECT_EQ(ctx.gpr[1], before.gpr[1]);
    EXPECT_EQ(ctx.lr, before.lr);
  }
}

TEST_F(MatrixOsSamplesTest, OnResetMasksInterruptsWhenFinal) {
  RegisterStub<0x80105F9C>();
  CpuContext ctx = Context();
  ctx.gpr[3] = 1;
  func_80106458(&ctx);
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].r3, 0xF0000000u);
  EXPECT_EQ(ctx.gpr[3], 1u);
}

// ---- Floating-point context ----

class FpuContextTest : public MatrixOsSamplesTest {
 protected:
  static constexpr uint32_t kRecordA = 0x80340000u;
  static constexpr uint32_t kRecordB = 0x80350000u;
};

TEST_F(FpuContextTest, SaveThenLoadRoundTripsEveryRegisterAndTheFpscr) {
  CpuContext ctx = Context();
  CpuContextScope scope(&ctx);
  // A single low bit, easy to find again in the stored 64-bit image and in the reloaded FPSCR.
  ctx.fpscr = 0x00000004u;
  ctx.hid2 = 0xA0000000u;  // paired singles on: images stored too
  ctx.fpr[3] = xlat_test::Bits(1.5);
  ctx.gpr[5] = kRecordA;
  const CpuContext saved = ctx;
  func_801051AC(&ctx);
  // Bit 0 of the state halfword marks the floating-point slots as valid. Loading depends on it, as
  // the next test shows.
  EXPECT_EQ(Memory::Read16(kRecordA + kCtxState) & 1u, 1u);
  for (uint32_t n = 0; n < 32; ++n) EXPECT_EQ(Memory::Read64(kRecordA + kCtxFpr + 8 * n), saved.fpr[n]) << n;
  EXPECT_EQ(Memory::Read64(kRecordA + kCtxFpscr), 0x4u) << "mffs: the FPSCR in the low word";
  EXPECT_EQ(ReadWord(kRecordA + kCtxPairs + 24), FloatBits(1.5f)) << "f3 as the pair {s, s}";
  EXPECT_EQ(ReadWord(kRecordA + kCtxPairs + 28), FloatBits(1.5f));
  EXPECT_EQ(ctx.fpr[0], saved.fpr[0]) << "f0 reloaded after the FPSCR went through it";

  CpuContext other = Context();
  // Makes the second context current for the load. Its registers differ from the saved ones where
  // Filled() and the test's own writes differ.
  CpuContextScope otherScope(&other);
  other.gpr[4] = kRecordA;
  func_80105088(&other);
  for (uint32_t n = 0; n < 32; ++n) EXPECT_EQ(other.fpr[n], saved.fpr[n]) << n;
  EXPECT_EQ(other.fpscr & 0x4u, 0x4u);
}

TEST_F(FpuContextTest, LoadOfARecordWithoutSavedRegistersKeepsEverySlot) {
  CpuContext ctx = Context();
  CpuContextScope scope(&ctx);
  // The slots get recognisable contents while the state halfword is left without its valid bit. If
  // the routine ignored that bit, these values would turn up in the registers.
  for (uint32_t n = 0; n < 32; ++n) Memory::Write64(kRecordA + kCtxFpr + 8 * n, 0xDEADull + n);
  ctx.gpr[4] = kRecordA;
  const CpuContext before = ctx;
  func_80105088(&ctx);
  EXPECT_EQ(std::memcmp(ctx.fpr, before.fpr, sizeof ctx.fpr), 0);
}

TEST_F(FpuContextTest, SwitchSavesTheOldOwnerLoadsTheNewOneAndResumes) {
  CpuContext ctx = Context();
  CpuContextScope scope(&ctx);
  // Record A is the present owner of the floating-point registers, so the switch has to save them
  // there before loading from record B.
  WriteWord(kFpuContext, kRecordA);
  // Bit 0 says that the floating-point slots are valid and bit 1 that the record was saved by an
  // exception. The switch uses up the second, so 3 becomes 1.
  Memory::Write16(kRecordB + kCtxState, 0x3);
  for (uint32_t n = 0; n < 32; ++n) Memory::Write64(kRecordB + kCtxFpr + 8 * n, xlat_test::Bits(100.0 + n));
  WriteWord(kRecordB + kCtxCr, 0x44000000u);
  WriteWord(kRecordB + kCtxLr, 0x80010000u);
  WriteWord(kRecordB + kCtxCtr, 7);
  WriteWord(kRecordB + kCtxXer, 0x20000000u);
  WriteWord(kRecordB + kCtxSrr0, 0x80020000u);
  WriteWord(kRecordB + kCtxSrr1, 0x00009030u);
  WriteWord(kRecordB + 12, 0x33);
  WriteWord(kRecordB + 16, 0x44);
  WriteWord(kRecordB + 20, 0x55);
  ctx.gpr[4] = kRecordB;
  const CpuContext before = ctx;
  func_80105768(&ctx);

  EXPECT_EQ(ReadWord(kFpuContext), kRecordB);
  EXPECT_EQ(Memory::Read64(kRecordA + kCtxFpr + 8), before.fpr[1]) << "old owner's registers saved";
  // All 32 registers come from the new owner's record, f14..f31 included.
  for (uint32_t n = 0; n < 32; ++n) EXPECT_EQ(ctx.fpr[n], xlat_test::Bits(100.0 + n)) << n;
  EXPECT_EQ(ctx.cr, 0x44000000u);
  EXPECT_EQ(ctx.lr, 0x80010000u);
  EXPECT_EQ(ctx.ctr, 7u);
  EXPECT_EQ(ctx.xer, 0x20000000u);
  EXPECT_EQ(ctx.srr0, 0x80020000u);
  // The floating-point enable bit is added to the saved value: 0x9030 | 0x2000 = 0xB030. Without
  // it the resumed code would trap again on its next floating-point instruction.
  EXPECT_EQ(ctx.srr1, 0x0000B030u);
  EXPECT_EQ(ctx.msr & 0x2000u, 0x2000u);
  // r3 to r5 come last from the record, because the switch itself works with them.
  EXPECT_EQ(ctx.gpr[3], 0x33u);
  EXPECT_EQ(ctx.gpr[4], 0x44u);
  EXPECT_EQ(ctx.gpr[5], 0x55u);
  EXPECT_EQ(Memory::Read16(kRecordB + kCtxState), 0x1u) << "the exception bit is cleared";
}

}  // namespace

namespace {

// ---- Reports ----

class ReportTest : public MatrixOsSamplesTest {
 protected:
  static constexpr uint32_t kRecord = 0x80360000u;
  void SetUp() override {
    MatrixOsSamplesTest::SetUp();
    RegisterOsStubs();
    // __cvt_fp2unsigned's constants: 0.0, 2^32 and 2^31.
    Memory::Write64(0x801A4E38u, xlat_test::Bits(0.0));
    Memory::Write64(0x801A4E40u, xlat_test::Bits(4294967296.0));
    Memory::Write64(0x801A4E48u, xlat_test::Bits(2147483648.0));
  }
};

TEST_F(ReportTest, DumpContextReportsRegistersFloatsAndStackFrames) {
  for (uint32_t n = 0; n < 32; ++n) WriteWord(kRecord + 4 * n, 0x100u + n);
  WriteWord(kRecord + kCtxLr, 0x80001000u);
  WriteWord(kRecord + kCtxCr, 0x22000000u);
  WriteWord(kRecord + kCtxSrr0, 0x80002000u);
  WriteWord(kRecord + kCtxSrr1, 0x9032u);
  for (uint32_t n = 0; n < 8; ++n) WriteWord(kRecord + kCtxGqr + 4 * n, 0x10000u * n);
  Memory::Write16(kRecord + kCtxState, 0x1);
  for (uint32_t n = 0; n < 32; ++n) {
    // The multiples of 10.5 have a fraction for odd n, which shows how the conversion rounds: 10.5
    // * 3 = 31.5 is reported as 31.
    xlat_test::WriteDouble(kRecord + kCtxFpr + 8 * n, 10.5 * n);
    xlat_test::WriteDouble(kRecord + kCtxPairs + 8 * n, 3.0 * n);
  }
  // Two stack frames: r1 -> A -> B -> 0.
  WriteWord(kRecord + 4, 0x80370000u);
  WriteWord(0x80370000u, 0x80370100u);
  WriteWord(0x80370004u, 0x80005555u);
  WriteWord(0x80370100u, 0);
  WriteWord(0x80370104u, 0x80006666u);

  CpuContext ctx = Context();
  ctx.gpr[3] = kRecord;
  const CpuContext before = ctx;
  func_801054C0(&ctx);
  const auto reports = Reports();
  // The terms follow the output: header, 16 register pairs, LR with CR and SRR0 with SRR1, then a
  // heading before each of GQRs, floats, paired singles and frames. The sum is 61, and the indices
  // below are positions in this sequence.
  ASSERT_EQ(reports.size(), 1u + 16 + 2 + 1 + 4 + 1 + 16 + 1 + 16 + 1 + 2);
  EXPECT_EQ(reports[0], (std::vector<uint32_t>{Message::kContextHeader, kRecord, 0, 0, 0}));
  // A row shows register n beside register n + 16, so row 5 ends with 21. The values appear twice
  // because they are printed in two formats.
  EXPECT_EQ(reports[1 + 5], (std::vector<uint32_t>{Message::kGprPair, 5, 0x105, 0x105, 21}));
  EXPECT_EQ(reports[17], (std::vector<uint32_t>{Message::kLrCr, 0x80001000u, 0x22000000u, 0, 0}));
  EXPECT_EQ(reports[18], (std::vector<uint32_t>{Message::kSrr, 0x80002000u, 0x9032u, 0, 0}));
  // GQRs are paired n with n + 4, so row 3 shows 3 and 7. Floating-point registers are paired with
  // their neighbour instead, so row 1 there is f2 and f3.
  EXPECT_EQ(reports[20 + 3], (std::vector<uint32_t>{Message::kGqrPair, 3, 0x30000u, 7, 0x70000u}));
  EXPECT_EQ(reports[25 + 1], (std::vector<uint32_t>{Message::kFprPair, 2, 21, 3, 31})) << "10.5 * n truncated";
  EXPECT_EQ(reports[42 + 15], (std::vector<uint32_t>{Message::kPsfPair, 30, 90, 31, 93}));
  EXPECT_EQ(reports[59], (std::vector<uint32_t>{Message::kFrame, 0x80370000u, 0x80370100u, 0x80005555u, 0}));
  EXPECT_EQ(reports[60], (std::vector<uint32_t>{Message::kFrame, 0x80370100u, 0, 0x80006666u, 0}));
  for (const auto& call : Calls()) {
    if (call.address == 0x8001601Cu) {
      // CR bit 6 tells a variadic callee whether arguments were passed in floating-point
      // registers. These reports pass integers alone, so it must be clear at the call.
      EXPECT_EQ(call.cr & 0x02000000u, 0u) << "crclr 6 before OSReport";
    }
  }
  // The floats were dumped on a cleared record of its own, then the current
  // record came back, with interrupts off around it.
  std::vector<uint32_t> order;
  for (const auto& call : Calls()) {
    if (call.address != 0x8001601Cu) order.push_back(call.address);
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{0x80105BD4u, 0x8010549Cu, 0x801052D4u, 0x8010549Cu, 0x801052D4u,
                                          0x80105BFCu}));
  for (uint32_t n = 27; n < 32; ++n) EXPECT_EQ(ctx.gpr[n], before.gpr[n]);
  EXPECT_EQ(ctx.gpr[1], before.gpr[1]);
  EXPECT_EQ(ctx.lr, before.lr);
}

TEST_F(ReportTest, DumpContextStopsAfterSixteenFrames) {
  WriteWord(kRecord + 4, 0x80370000u);
  // The chain does not reach zero, so nothing but the frame limit ends the walk.
  WriteWord(0x80370000u, 0x80370000u);  // a back chain pointing at itself
  CpuContext ctx = Context();
  ctx.gpr[3] = kRecord;
  func_801054C0(&ctx);
  uint32_t frames = 0;
  for (const auto& report : Reports()) frames += report[0] == Message::kFrame ? 1 : 0;
  EXPECT_EQ(frames, 16u);
}

TEST_F(ReportTest, UnhandledExceptionDispatchesOnTheJumpTableAndHalts) {
  struct Case {
    uint32_t exception;
    uint32_t target;
    uint32_t format;  // the case body's report, 0 for none
  };
  const Case cases[] = {
      {2, 0x80105AA0u, Message::kCase[0]}, {3, 0x80105AB8u, Message::kCase[1]}, {5, 0x80105ACCu, Message::kCase[2]},
      {6, 0x80105AE4u, Message::kCase[3]}, {15, 0x80105AFCu, Message::kCase[4]}, {9, 0x80105B48u, 0},
      {200, 0x80105AA0u, 0},  // past the table: straight to the halt
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exception);
    sample_test::Calls().clear();
    // The table has 16 entries. For 200 nothing is written, as the address would lie past its end,
    // and the target in that case's row goes unused.
    if (c.exception <= 15) WriteWord(kUnhandledJumpTable + 4 * c.exception, c.target);
    WriteWord(kRecord + kCtxSrr0, 0x80012344u);
    CpuContext ctx = Context();
    ctx.gpr[3] = c.exception;
    ctx.gpr[4] = kRecord;
    // r5 and r6 carry the fault status and address, which the body for exception 15 prints. The
    // bodies for 2, 3, 5 and 6 print SRR0 from the record first.
    ctx.gpr[5] = 0x42000000u;
    ctx.gpr[6] = 0x81234567u;
    const CpuContext before = ctx;
    func_8010597C(&ctx);
    const auto reports = Reports();
    ASSERT_GE(reports.size(), 4u);
    EXPECT_EQ(reports[0][0], Message::kUnhandled);
    EXPECT_EQ(reports[0][1], c.exception);
    EXPECT_EQ(reports[1][0], Message::kContextHeader) << "OSDumpContext ran";
    const std::vector<uint32_t>& last = reports.back();
    if (c.format != 0) {
      EXPECT_EQ(last[0], c.format);
      if (c.exception == 15) {
        EXPECT_EQ(last[1], 0x42000000u);
        EXPECT_EQ(last[2], 0x81234567u);
      } else {
        EXPECT_EQ(last[1], 0x80012344u) << "the faulting SRR0";
      }
    } else {
      // Without a body of its own the exception adds nothing after the common reports, so the time
      // base line is still the last one.
      EXPECT_EQ(last[0], Message::kTimeBase);
    }
    EXPECT_EQ(Calls().back().address, 0x800F8C20u) << "PPCHalt";
    // The halt stub returns, so the epilogue runs and must restore the registers this routine
    // saved.
    for (uint32_t n = 27; n < 32; ++n) EXPECT_EQ(ctx.gpr[n], before.gpr[n]) << "epilogue r" << n;
    EXPECT_EQ(ctx.gpr[1], before.gpr[1]);
    EXPECT_EQ(ctx.lr, before.lr);
  }
}

TEST_F(ReportTest, DmaErrorHandlerReportsTheHid2BitsAndHaltsOnOtherMachineChecks) {
  struct Case {
    uint32_t hid2;
    uint32_t srr1;
    bool halts;
    std::vector<uint32_t> bits;
  };
  // The cause bits run from 0x00800000 for entry 0 down to 0x00100000 for entry 3, so 0x10A00000
  // reports entries 0 and 2. The handler carries on only when SRR1 has 0x00200000 and at least one
  // cause bit is set. The last two rows break one of these conditions at a time.
  const Case cases[] = {
      {0x10A00000u, 0x00200000u, false, {Message::kDmaBit[0], Message::kDmaBit[2]}},
      {0x10100000u, 0x00200000u, false, {Message::kDmaBit[3]}},
      {0x10000000u, 0x00200000u, true, {}},
      {0x10F00000u, 0x00000000u, true, {Message::kDmaBit[0], Message::kDmaBit[1], Message::kDmaBit[2], Message::kDmaBit[3]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hid2);
    sample_test::Calls().clear();
    WriteWord(kRecord + kCtxSrr1, c.srr1);
    CpuContext ctx = Context();
    CpuContextScope scope(&ctx);
    ctx.hid2 = c.hid2;
    ctx.gpr[3] = 35;
    ctx.gpr[4] = kRecord;
    ctx.cr = 0x02000000u;  // floating-point arguments passed
    const CpuContext before = ctx;
    func_80104E34(&ctx);
    const auto reports = Reports();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[1], (std::vector<uint32_t>{Message::kHid2Srr1, c.hid2, c.srr1, 0, 0}));
    bool halted = false;
    // The whole log is searched, because the halt stub returns and the write of HID2 follows it as
    // the last call.
    for (const auto& call : Calls()) halted = halted || call.address == 0x800F8C20u;
    EXPECT_EQ(halted, c.halts);
    std::vector<uint32_t> bits;
    for (const auto& report : reports) {
      for (uint32_t format : Message::kDmaBit) {
        if (report[0] == format) bits.push_back(format);
      }
    }
    EXPECT_EQ(bits, c.bits);
    ASSERT_EQ(Calls().back().address, 0x800F8C3Cu);
    EXPECT_EQ(Calls().back().r3, c.hid2) << "HID2 handed on";
    // The save area starts with r3 to r10 at offset 8. Eight words take 32 bytes, so f1 follows at
    // offset 40. The frame is already released here, but its contents remain in guest memory.
    const uint32_t frame = before.gpr[1] - 120;
    EXPECT_EQ(ReadWord(frame + 8), 35u) << "r3 in the variadic save area";
    EXPECT_EQ(Memory::Read64(frame + 40), before.fpr[1]) << "f1 saved raw";
    EXPECT_EQ(ctx.gpr[1], before.gpr[1]);
    EXPECT_EQ(ctx.gpr[31], before.gpr[31]);
    EXPECT_EQ(ctx.lr, before.lr);
  }
}

TEST_F(ReportTest, ContextInitInstallsTheFpuHandlerAndClearsTheOwner) {
  WriteWord(kFpuContext, 0x80360000u);
  CpuContext ctx = Context();
  const CpuContext before = ctx;
  func_801057EC(&ctx);
  // Slot 7 * 4 = 28 belongs to the floating-point unavailable exception. The address is that of
  // the switch routine tested above. With the owner cleared, its first use has no old registers to
  // save.
  EXPECT_EQ(ReadWord(kExceptionTable + 28), 0x80105768u);
  EXPECT_EQ(ReadWord(kFpuContext), 0u);
  EXPECT_EQ(ctx.gpr[1], before.gpr[1]);
  EXPECT_EQ(ctx.lr, before.lr);
}

}  // namespace

namespace {

// The scheduler's disable count (r13 - 0x6F08) as the alarm's handler saw it.
uint32_t g_countInHandler = 0;

class DecrementerTest : public MatrixOsSamplesTest {
 protected:
  static constexpr uint32_t kA = 0x80301000u, kB = 0x80302000u, kRecord = 0x80320000u;
  // Uses the same small-data base that Context() puts into r13; if one changes, the other has to
  // follow.
  static constexpr uint32_t kRescheduleCount = 0x80278280u - 0x6F08u;
  static constexpr uint64_t kNow = 0x0000000700000000ull;
  void SetUp() override {
    MatrixOsSamplesTest::SetUp();
    // A value the count does not take here, so the check for 1 fails if the handler was not
    // called.
    g_countInHandler = 0xFFFFFFFFu;
    RegisterOsStubs();
    RegisterStub<0x80108918>();  // __OSGetSystemTime
    RegisterStub<0x800F8C10>();  // PPCMtdec
    RegisterStub<0x80300000>();  // the alarm's handler
    sample_test::Hook() = [](uint32_t address, CpuContext* ctx) {
      if (address == 0x80108918u) {
        ctx->gpr[3] = static_cast<uint32_t>(kNow >> 32);
        ctx->gpr[4] = static_cast<uint32_t>(kNow);
      }
      // Samples the count while the handler is running. After the call it is back to 0, so this is
      // the moment to see it.
      if (address == 0x80300000u) g_countInHandler = ReadWord(kRescheduleCount);
    };
    WriteWord(kA + kAlarmHandler, 0x80300000u);
    WriteWord(kA + kAlarmNext, kB);
    WriteWord(kB + kAlarmHandler, 0x80300000u);
    WriteWord(kB + kAlarmPrev, kA);
    // B is due in 1000 ticks. A's own time is left to the tests, which decide by it whether the
    // callback finds a due alarm.
    Memory::Write64(kB + kAlarmFire, kNow + 1000);
    WriteWord(kAlarmQueueHead, kA);
    WriteWord(kAlarmQueueTail, kB);
  }
  // Calls the decrementer callback as its exception entry would, with exception 8 and the
  // interrupted record, and checks the preserved registers.
  CpuContext Fire() {
    CpuContext ctx = Context();
    ctx.gpr[3] = 8;
    ctx.gpr[4] = kRecord;
    const CpuContext before = ctx;
    func_801043F8(&ctx);
    EXPECT_EQ(ctx.gpr[1], before.gpr[1]);
    EXPECT_EQ(ctx.gpr[30], before.gpr[30]);
    EXPECT_EQ(ctx.gpr[31], before.gpr[31]);
    EXPECT_EQ(ctx.lr, before.lr);
    return ctx;
  }
};

TEST_F(DecrementerTest, AnAlarmNotYetDueOnlyReprogramsTheTimer) {
  Memory::Write64(kA + kAlarmFire, kNow + 50);
  Fire();
  // The time is read once to see whether the head is due and once more to work out the timer
  // value. Then the interrupted context is resumed, with no handler call and no change to the
  // queue.
  EXPECT_EQ(sample_test::CalledAddresses(), (std::vector<uint32_t>{0x80108918u, 0x80108918u, 0x800F8C10u, 0x801053BCu}));
  EXPECT_EQ(Calls()[2].r3, 50u);
  EXPECT_EQ(Calls()[3].r3, kRecord);
  EXPECT_EQ(ReadWord(kAlarmQueueHead), kA);
}

TEST_F(DecrementerTest, ADueAlarmIsUnlinkedRequeuedWhenPeriodicAndItsHandlerRun) {
  for (const uint64_t period : {uint64_t{0}, uint64_t{5000}}) {
    SCOPED_TRACE(period);
    // Links A and B again, because the previous pass took A off the queue.
    SetUp();
    sample_test::Calls().clear();
    Memory::Write64(kA + kAlarmFire, kNow - 1);
    Memory::Write64(kA + 24, period);
    // 12000 ticks contain two full periods of 5000, so the next multiple is the third: start +
    // 15000, which is 3000 ticks from now. B fires in 1000, so A is queued behind it.
    Memory::Write64(kA + 32, kNow - 12000);  // start: 2.4 periods ago
    Fire();
    EXPECT_EQ(ReadWord(kAlarmQueueHead), kB);
    EXPECT_EQ(ReadWord(kB + kAlarmPrev), 0u);
    std::vector<uint32_t> expected{0x80108918u};
    if (period != 0) {
      // InsertAlarm puts it back behind B, three periods after its start.
      expected.push_back(0x80108918u);
      EXPECT_EQ(Memory::Read64(kA + kAlarmFire), kNow - 12000 + 3 * period);
      EXPECT_EQ(ReadWord(kA + kAlarmHandler), 0x80300000u);
      EXPECT_EQ(ReadWord(kB + kAlarmNext), kA);
      EXPECT_EQ(ReadWord(kA + kAlarmPrev), kB);
      EXPECT_EQ(ReadWord(kAlarmQueueTail), kA);
    } else {
      // An alarm without a period is finished, and its zero handler marks it as not queued.
      EXPECT_EQ(ReadWord(kA + kAlarmHandler), 0u);
      EXPECT_EQ(ReadWord(kB + kAlarmNext), 0u);
    }
    // OSDisableScheduler and OSEnableScheduler each change the count with
    // interrupts off; __OSReschedule, without a reschedule hint, calls nothing.
    for (uint32_t a : {0x80108918u, 0x800F8C10u, 0x80105BD4u, 0x80105BFCu, 0x8010549Cu, 0x801052D4u, 0x80300000u,
                       0x8010549Cu, 0x801052D4u, 0x80105BD4u, 0x80105BFCu, 0x801053BCu}) {
      expected.push_back(a);
    }
    EXPECT_EQ(sample_test::CalledAddresses(), expected);
    EXPECT_EQ(g_countInHandler, 1u) << "the handler runs with the scheduler disabled";
    EXPECT_EQ(ReadWord(kRescheduleCount), 0u) << "and it is enabled again afterwards";
    for (const auto& call : Calls()) {
      if (call.address == 0x80300000u) {
        EXPECT_EQ(call.r3, kA);
        EXPECT_EQ(call.r4, kRecord);
      }
      if (call.address == 0x800F8C10u) {
        // B heads the queue in both passes, so the timer gets the same value whether or not A was
        // put back.
        EXPECT_EQ(call.r3, 1000u) << "timer for the new head";
      }
    }
  }
}

}  // namespace

namespace {

// The answer of the OSGetResetCode stub. The hook is installed once and reads this when called, so
// a case changes it by assignment.
uint32_t g_resetCode = 0;

TEST_F(MatrixOsSamplesTest, ClearArenaSparesTheRegionAHotResetKeeps) {
  RegisterStub<0x80106D68>();  // OSGetResetCode
  sample_test::Hook() = [](uint32_t address, CpuContext* ctx) {
    if (address == 0x80106D68u) ctx->gpr[3] = g_resetCode;
  };
  struct Case {
    const char* name;
    uint32_t code, start, end;
    // Ranges that must be zeroed. An empty list means that the arena stays untouched.
    std::vector<std::pair<uint32_t, uint32_t>> clears;  // (address, length)
  };
  constexpr uint32_t lo = 0x80400000u, hi = 0x81000000u;
  // The kept region is honoured only when the reset code is nonzero and the region's start is
  // nonzero. The last row keeps the whole arena, although the region ends at 0x80500000 inside it:
  // a start below the arena stops any clearing.
  const Case cases[] = {
      {"cold start", 0, 0x80500000u, 0x80600000u, {{lo, hi - lo}}},
      {"hot reset, nothing kept", 0x80000000u, 0, 0, {{lo, hi - lo}}},
      {"region inside the arena", 0x80000000u, 0x80500000u, 0x80600000u,
       {{lo, 0x80500000u - lo}, {0x80600000u, hi - 0x80600000u}}},
      {"region up to the top", 0x80000000u, 0x80500000u, hi, {{lo, 0x80500000u - lo}}},
      {"region above the arena", 0x80000000u, 0x81200000u, 0x81300000u, {{lo, hi - lo}}},
      {"region below the arena start", 0x80000000u, 0x80300000u, 0x80500000u, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sample_test::Calls().clear();
    g_resetCode = c.code;
    WriteWord(kArenaLo, lo);
    WriteWord(kArenaHi, hi);
    WriteWord(0x812FDFF0u, c.start);
    WriteWord(0x812FDFECu, c.end);
    // A value that is in none of the cases, so the check after the call proves that the start was
    // written, even when it is 0.
    WriteWord(kSavedRegionStart, 0xFFFFFFFFu);
    // Marked bytes at the edges of the arena, of the kept region and of each
    // expected clear: memset zeroes exactly those inside a clear.
    std::vector<uint32_t> probes{lo - 1, lo, lo + 1, hi - 1, hi};
    for (uint32_t at : {c.start - 1, c.start, c.end - 1, c.end}) {
      // Drops addresses outside the arena. With a start of 0, start - 1 wraps to 0xFFFFFFFF and is
      // dropped here too.
      if (at >= lo && at < hi) probes.push_back(at);
    }
    for (const auto& [start, length] : c.clears) {
      // First, middle and last byte of a clear. For a cold start the middle is 0x80400000 +
      // 0x600000 = 0x80A00000.
      probes.insert(probes.end(), {start, start + length / 2, start + length - 1});
    }
    // Marks are written after all probes are collected, so an address that occurs twice does no
    // harm.
    for (uint32_t at : probes) Memory::Write8(at, 0xA5);
    CpuContext ctx = Context();
    ctx.gpr[1] = 0x80380000u;  // a stack below the arena being cleared
    const CpuContext before = ctx;
    func_8010360C(&ctx);
    for (uint32_t at : probes) {
      bool cleared = false;
      // A clear includes its first byte and excludes start + length. The test on the start comes
      // first because the unsigned subtraction would wrap for lower addresses.
      for (const auto& [start, length] : c.clears) cleared = cleared || (at >= start && at - start < length);
      EXPECT_EQ(Memory::Read8(at), cleared ? 0u : 0xA5u) << std::hex << at;
    }
    // A cold start records an empty region, even though the two words in high memory hold bounds.
    EXPECT_EQ(ReadWord(kSavedRegionStart), c.code == 0 ? 0u : c.start);
    EXPECT_EQ(ReadWord(kSavedRegionEnd), c.code == 0 ? 0u : c.end);
    EXPECT_EQ(ctx.gpr[1], before.gpr[1]);
    EXPECT_EQ(ctx.gpr[30], before.gpr[30]);
    EXPECT_EQ(ctx.gpr[31], before.gpr[31]);
    EXPECT_EQ(ctx.lr, before.lr);
  }
}

}  // namespace
