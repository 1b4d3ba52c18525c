// The start-up, runtime-library and first game functions run on synthetic
// guest memory: one row per function with the effect the game relies on,
// then the paths that need more than one row.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "generated/samples/startup/startup_functions.h"
#include "generated/samples/statefree_results.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/gx_pipe.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/registry.h"
#include "runtime/cpu/registry_testing.h"
#include "runtime/cpu/statefree_gate.h"
#include "tests/generated/sample_stand_ins.h"

namespace {

// Initial r1. Frames grow down from here, so a 16-byte frame has its back chain at kStack - 16,
// while the saved LR goes to kStack + 4, in the caller's frame.
constexpr uint32_t kStack = 0x80F00000u;
// r13 and r2 get the same values that the register set-up function loads, so the tests can name
// small-data variables as negative offsets from them.
constexpr uint32_t kR13 = 0x80278280u;
constexpr uint32_t kR2 = 0x80279780u;
// The carry bit of XER.
constexpr uint32_t kCA = 0x20000000u;

// The narrow reads widen to 32 bits, so results compare with unsigned literals and print as
// numbers instead of characters.
uint32_t R32(uint32_t a) { return Memory::Read32(a); }
uint32_t R16(uint32_t a) { return Memory::Read16(a); }
uint32_t R8(uint32_t a) { return Memory::Read8(a); }
void W32(uint32_t a, uint32_t v) { Memory::Write32(a, v); }
void W16(uint32_t a, uint32_t v) { Memory::Write16(a, static_cast<uint16_t>(v)); }
void W8(uint32_t a, uint32_t v) { Memory::Write8(a, static_cast<uint8_t>(v)); }
// Goes byte by byte, so the address needs no alignment and the byte order of the host plays no
// part.
void WriteBytes(uint32_t a, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) W8(a + static_cast<uint32_t>(i), bytes[i]);
}
std::vector<uint8_t> ReadBytes(uint32_t a, uint32_t n) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(R8(a + i)));
  return out;
}

class StartupSamplesTest : public ::testing::Test {
 protected:
  // Also called by hand inside tests that need a second clean start. It renews guest memory, the
  // call record with its behaviours, and the registers together, so anything a test arranged
  // earlier has to be arranged again after it.
  void SetUp() override {
    // The tests count on untouched guest memory reading zero afterwards: the memset row expects 0
    // at 0x80020002, where the row before it stored a 2.
    Memory::Init(Memory::Config::WiiDefaults());
    stand_ins::Stand().Reset();
    if (!stand_ins::FreezeRegistry()) GTEST_SKIP() << "the registry was reset by another test in this process";
    ctx = CpuContext{};
    ctx.gpr[1] = kStack;
    ctx.gpr[2] = kR2;
    ctx.gpr[13] = kR13;
  }
  CpuContext ctx{};
};

// One function under test. arrange fills registers and memory on a fresh fixture, and check gets
// the context as it was just before the call and as it is after, so a row can also assert what
// must not change.
struct Row {
  const char* name;
  std::function<void(CpuContext&)> arrange;
  void (*function)(CpuContext*);
  std::function<void(const CpuContext&, const CpuContext&)> check;  // (before, after)
};

TEST_F(StartupSamplesTest, EachFunctionLeavesItsEffect) {
  const std::vector<Row> rows = {
      {"TRK_memcpy copies bytes forwards; a count of 0 ends with r5 0, EQ and CA, r0 untouched",
       [](CpuContext& c) {
         // Real bytes at the source make a wrongly copied first byte visible, since the
         // destination is expected to stay 0.
         WriteBytes(0x80010000, {1, 2, 3, 4, 5});
         c.gpr[0] = 0x1234;
         c.gpr[3] = 0x80020000;
         c.gpr[4] = 0x80010000;
         c.gpr[5] = 0;
       },
       func_80003130,
       [](const CpuContext&, const CpuContext& c) {
         EXPECT_EQ(R8(0x80020000), 0u);
         EXPECT_EQ(c.gpr[5], 0u);
         EXPECT_EQ(c.gpr[0], 0x1234u);
         // The top four bits of CR are CR0: 8 is LT, 4 is GT, 2 is EQ and 1 is SO. The same shift
         // is used in the other checks.
         EXPECT_EQ(c.cr >> 28, 2u);
         EXPECT_NE(c.xer & kCA, 0u);
       }},
      {"TRK_memcpy with 5 bytes",
       [](CpuContext& c) {
         WriteBytes(0x80010000, {1, 2, 3, 4, 5});
         // One byte past the start of the checked window, so the seven bytes read back show a 0 on
         // either side of the five copied ones.
         c.gpr[3] = 0x80020001;
         c.gpr[4] = 0x80010000;
         c.gpr[5] = 5;
       },
       func_80003130,
       [](const CpuContext&, const CpuContext& c) {
         EXPECT_EQ(ReadBytes(0x80020000, 7), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 0}));
         EXPECT_EQ(c.gpr[0], 5u);
         EXPECT_EQ(c.cr >> 28, 2u);
       }},
      {"memset fills through __fill_mem and returns the destination with a balanced frame",
       [](CpuContext& c) {
         c.gpr[3] = 0x80020003;
         // Wider than a byte on purpose: only the low byte 0xAB may reach memory.
         c.gpr[4] = 0x1AB;
         // At least 32, so the fill takes the long path, and from an unaligned start.
         c.gpr[5] = 40;
         c.gpr[31] = 0x31313131;
         c.lr = 0x80001234;
       },
       func_8000518C,
       [](const CpuContext& b, const CpuContext& c) {
         EXPECT_EQ(R8(0x80020002), 0u);
         for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(R8(0x80020003 + i), 0xABu) << i;
         EXPECT_EQ(R8(0x80020003 + 40), 0u);
         EXPECT_EQ(c.gpr[3], 0x80020003u);
         // A balanced frame: r1 is back at its entry value, and r31 and LR below hold what the
         // caller had in them.
         EXPECT_EQ(c.gpr[1], b.gpr[1]);
         EXPECT_EQ(c.gpr[31], 0x31313131u);
         EXPECT_EQ(c.lr, 0x80001234u);
         EXPECT_EQ(c.gpr[0], 0x80001234u);
         EXPECT_EQ(R32(kStack - 16), kStack);  // back chain
         EXPECT_EQ(R32(kStack + 4), 0x80001234u);
       }},
      {"__fill_mem below 32 bytes leaves r0 as it came",
       [](CpuContext& c) {
         c.gpr[0] = 0xDEAD;
         c.gpr[3] = 0x80020001;
         c.gpr[4] = 0x77;
         // The largest count that stays on the short path. The fill ends at 0x8002001F, so
         // 0x80020020 must still be 0.
         c.gpr[5] = 31;
       },
       func_800051BC,
       [](const CpuContext&, const CpuContext& c) {
         EXPECT_EQ(c.gpr[0], 0xDEADu);
         EXPECT_EQ(R8(0x80020000), 0u);
         for (uint32_t i = 0; i < 31; ++i) EXPECT_EQ(R8(0x80020001 + i), 0x77u);
         EXPECT_EQ(R8(0x80020020), 0u);
       }},
      {"memcpy with the source above the destination copies forwards",
       [](CpuContext& c) {
         // Source and destination overlap by four bytes. Copying from the end here would overwrite
         // source bytes before they are read and leave 5, 6, 5, 6, 5, 6.
         WriteBytes(0x80010004, {1, 2, 3, 4, 5, 6});
         c.gpr[3] = 0x80010002;
         c.gpr[4] = 0x80010004;
         c.gpr[5] = 6;
       },
       func_80005274,
       [](const CpuContext&, const CpuContext& c) {
         EXPECT_EQ(ReadBytes(0x80010002, 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
         EXPECT_EQ(c.gpr[3], 0x80010002u);
       }},
      {"memcpy with the source below an overlapping destination copies from the last byte down",
       [](CpuContext& c) {
         // The mirror case: a forward copy would read back its own output, and the eight bytes
         // would end as 1, 2, 1, 2, 1, 2, 1, 2.
         WriteBytes(0x80010000, {1, 2, 3, 4, 5, 6});
         c.gpr[3] = 0x80010002;
         c.gpr[4] = 0x80010000;
         c.gpr[5] = 6;
       },
       func_80005274,
       [](const CpuContext&, const CpuContext& c) {
         EXPECT_EQ(ReadBytes(0x80010000, 8), (std::vector<uint8_t>{1, 2, 1, 2, 3, 4, 5, 6}));
         EXPECT_EQ(c.gpr[3], 0x80010002u);
         EXPECT_EQ(c.gpr[5], 0u);
       }},
      {"__flush_cache leaves only its register results",
       [](CpuContext& c) {
         c.gpr[3] = 0x80001006;  // bits of 0xE: 6
         c.gpr[4] = 20;
       },
       func_80005538,
       [](const CpuContext&, const CpuContext& c) {
         // start 0x80001000, length 26: steps at 0, 8, 16, 24 -> 26 - 32 = -6
         EXPECT_EQ(c.gpr[3], 6u);
         EXPECT_EQ(c.gpr[4], static_cast<uint32_t>(-6));
         // Four steps of 8 from 0x80001000 leave the address one step past the last one touched,
         // at 0x80001018.
         EXPECT_EQ(c.gpr[5], 0x80001020u);
         EXPECT_EQ(c.cr >> 28, 8u);  // LT
         EXPECT_EQ(c.xer & kCA, 0u);  // 2 - 8 borrows
       }},
      {"register set-up",
       [](CpuContext&) {}, func_8000543C,
       [](const CpuContext&, const CpuContext& c) {
         EXPECT_EQ(c.gpr[1], 0x8027CBB8u);
         EXPECT_EQ(c.gpr[2], 0x80279780u);
         EXPECT_EQ(c.gpr[13], 0x80278280u);
       }},
      {"hardware set-up sets MSR[FP] in place and returns through the LR kept in r31",
       [](CpuContext& c) {
         c.msr = 0x30;
         c.lr = 0x8000530C;
       },
       func_80005518,
       [](const CpuContext&, const CpuContext& c) {
         // 0x2000 is MSR[FP]. It is added to the 0x30 already there, so the other bits survive.
         EXPECT_EQ(c.msr, 0x2030u);
         EXPECT_EQ(c.gpr[0], 0x2030u);
         EXPECT_EQ(c.gpr[31], 0x8000530Cu);
         EXPECT_EQ(c.lr, 0x8000530Cu);
         // The order is part of the check: __OSPSInit is called first, then __OSCacheInit.
         EXPECT_EQ(stand_ins::Stand().Addresses(), (std::vector<uint32_t>{0x80103EF4, 0x80104F94}));
         EXPECT_EQ(stand_ins::Stand().calls[0].lr, 0x8000530Cu);  // no literal written
       }},
      {"message 10 copies the linked record's half-word with 0x0400 set; every message answers 1",
       [](CpuContext& c) {
         // The record at 0x80030000 holds a pointer at +0x10, and the half-word sits at +6 in both
         // records: 0x1201 with 0x0400 set gives 0x1601.
         W32(0x80030010, 0x80031000);
         W16(0x80031006, 0x1201);
         c.gpr[3] = 0x80030000;
         c.gpr[4] = 10;
       },
       func_80005600,
       [](const CpuContext&, const CpuContext& c) {
         EXPECT_EQ(R16(0x80030006), 0x1601u);
         EXPECT_EQ(c.gpr[3], 1u);
       }},
      {"volume-table entry address", [](CpuContext& c) {
         W32(kR13 - 0x7B80, 0x80040000);
         // Only the low half-word counts as the index. Entries are 20 bytes, so index 3 gives
         // offset 60, which is also what r0 is left with.
         c.gpr[3] = 0xFFFF0003;
       },
       func_80005B08,
       [](const CpuContext&, const CpuContext& c) {
         EXPECT_EQ(c.gpr[3], 0x80040000u + 60);
         EXPECT_EQ(c.gpr[0], 60u);
       }},
      {"world matrix address: writes r3 only",
       [](CpuContext& c) {
         W32(0x80030010, 0x80050000);
         c.gpr[3] = 0x80030000;
       },
       func_80005B1C,
       [](const CpuContext& b, const CpuContext& c) {
         // Comparing the whole context with a copy that differs only in r3 catches a write to any
         // other register.
         CpuContext expected = b;
         expected.gpr[3] = 0x8005000C;
         EXPECT_EQ(std::memcmp(&expected, &c, sizeof c), 0);
       }},
      {"volume objects' three words set to all ones",
       [](CpuContext&) {
         W32(kR13 - 0x7B80, 0x80040000);
         // Two table entries of 20 bytes, with the object pointer at +16 of each.
         W16(kR13 - 0x7B7C, 2);
         W32(0x80040000 + 16, 0x80050000);
         W32(0x80040000 + 20 + 16, 0x80051000);
       },
       func_80005B28,
       [](const CpuContext&, const CpuContext& c) {
         for (uint32_t object : {0x80050000u, 0x80051000u}) {
           EXPECT_EQ(R32(object + 0x38), 0xFFFFFFFFu);
           EXPECT_EQ(R32(object + 0x3C), 0xFFFFFFFFu);
           EXPECT_EQ(R32(object + 0x40), 0xFFFFFFFFu);
           // The word just below the three is checked to show that the store does not begin too
           // early.
           EXPECT_EQ(R32(object + 0x34), 0u);
         }
         EXPECT_EQ(c.cr >> 28, 2u);  // EQ: 2 of 2
       }},
      {"one-call wrapper: LR literal for the callee, r1 read back after it",
       [](CpuContext& c) { c.lr = 0x80007777; },
       func_80005C54,
       [](const CpuContext& b, const CpuContext& c) {
         ASSERT_EQ(stand_ins::Stand().calls.size(), 1u);
         // The return address of the call inside the wrapper, 0x10 past the wrapper's own start.
         // The caller's LR must come back afterwards.
         EXPECT_EQ(stand_ins::Stand().calls[0].lr, 0x80005C64u);
         // The callee runs with the wrapper's 16-byte frame still open.
         EXPECT_EQ(stand_ins::Stand().calls[0].r1, kStack - 16);
         EXPECT_EQ(c.lr, 0x80007777u);
         EXPECT_EQ(c.gpr[0], 0x80007777u);
         EXPECT_EQ(c.gpr[1], b.gpr[1]);
       }},
      {"TRK_memset hands its arguments to TRK_fill_mem with r1 lowered and returns r3",
       [](CpuContext& c) {
         c.gpr[3] = 0x80020000;
         c.gpr[4] = 0x5A;
         c.gpr[5] = 12;
         c.lr = 0x80002000;
         // Spoils r3 on purpose, so the row passes only if the function returns its own saved copy
         // of the destination.
         stand_ins::Stand().behaviour[0x800E2D34] = [](CpuContext* x) { x->gpr[3] = 0xBAD; };
       },
       func_80003100,
       [](const CpuContext&, const CpuContext& c) {
         ASSERT_EQ(stand_ins::Stand().calls.size(), 1u);
         const stand_ins::StandInCall& call = stand_ins::Stand().calls[0];
         EXPECT_EQ(call.r1, kStack - 16);
         EXPECT_EQ(call.r3, 0x80020000u);
         EXPECT_EQ(call.r4, 0x5Au);
         EXPECT_EQ(call.r5, 12u);
         EXPECT_EQ(c.gpr[3], 0x80020000u);  // kept through r31, not the callee's r3
         EXPECT_EQ(c.lr, 0x80002000u);
         EXPECT_EQ(c.gpr[1], kStack);
       }},
      {"second one-call wrapper carries 0x80005C84",
       [](CpuContext& c) { c.lr = 0x80007777; }, func_80005C74,
       [](const CpuContext&, const CpuContext& c) {
         ASSERT_EQ(stand_ins::Stand().Addresses(), (std::vector<uint32_t>{0x8001C240}));
         EXPECT_EQ(stand_ins::Stand().calls[0].lr, 0x80005C84u);
         EXPECT_EQ(c.lr, 0x80007777u);
       }},
      {"third one-call wrapper carries 0x8002192C",
       [](CpuContext& c) { c.lr = 0x80007777; }, func_8002191C,
       [](const CpuContext&, const CpuContext& c) {
         ASSERT_EQ(stand_ins::Stand().Addresses(), (std::vector<uint32_t>{0x80009684}));
         EXPECT_EQ(stand_ins::Stand().calls[0].lr, 0x8002192Cu);
         EXPECT_EQ(c.gpr[1], kStack);
       }},
      {"empty frame without a variant", [](CpuContext& c) { c.lr = 0x80009994; }, func_80021FB8,
       [](const CpuContext&, const CpuContext& c) {
         EXPECT_EQ(c.gpr[0], 0x80009994u);
         EXPECT_EQ(R32(kStack + 4), 0x80009994u);
       }},
      {"empty frame: r0 = LR, r1 and LR unchanged",
       [](CpuContext& c) { c.lr = 0x80009990; }, func_80021658,
       [](const CpuContext& b, const CpuContext& c) {
         EXPECT_EQ(c.gpr[0], 0x80009990u);
         EXPECT_EQ(c.gpr[1], b.gpr[1]);
         EXPECT_EQ(R32(kStack - 16), kStack);
         EXPECT_EQ(R32(kStack + 4), 0x80009990u);
       }},
      {"bare return changes nothing", [](CpuContext&) {}, func_80021C54,
       [](const CpuContext& b, const CpuContext& c) { EXPECT_EQ(std::memcmp(&b, &c, sizeof c), 0); }},
      {"r3 = 1", [](CpuContext&) {}, func_80021C4C,
       [](const CpuContext&, const CpuContext& c) { EXPECT_EQ(c.gpr[3], 1u); }},
      {"named-value tables reset in 46 CTR rounds",
       [](CpuContext&) {
         // Both tables start out non-zero, so a slot the loop misses shows up.
         for (uint32_t i = 0; i < 46; ++i) {
           W32(0x8020ECE8 + 4 * i, 0x55);
           W32(0x8020EDA0 + 4 * i, 0x66);
         }
       },
       func_80021C60,
       [](const CpuContext&, const CpuContext& c) {
         for (uint32_t i = 0; i < 46; ++i) {
           EXPECT_EQ(R32(0x8020ECE8 + 4 * i), 0u);
           // The first fourteen names point at strings 16 bytes apart, from 0x801BD138 up to
           // 0x801BD208 for slot 13. The other 32 slots are cleared.
           EXPECT_EQ(R32(0x8020EDA0 + 4 * i), i < 14 ? 0x801BD138u + 16 * i : 0u) << i;
         }
         EXPECT_EQ(c.ctr, 0u);
       }},
      {"value slot store", [](CpuContext& c) {
         // The last slot. Its word at 0x8020ECE8 + 180 lies directly below the name table at
         // 0x8020EDA0, so an index one higher would hit the first name.
         c.gpr[3] = 45;
         c.gpr[4] = 0xABCD;
       },
       func_80021CC4,
       [](const CpuContext&, const CpuContext&) { EXPECT_EQ(R32(0x8020ECE8 + 180), 0xABCDu); }},
      {"vector difference rounded to single, through a stack temporary",
       [](CpuContext& c) {
         // Floats are placed in guest memory as their bit patterns. The third components are left
         // at zero, which gives the third difference of 0.
         W32(0x80061000, std::bit_cast<uint32_t>(1.0f));
         W32(0x80061004, std::bit_cast<uint32_t>(3.0f));
         W32(0x80061010, std::bit_cast<uint32_t>(0x1p-30f));
         W32(0x80061014, std::bit_cast<uint32_t>(1.0f));
         c.gpr[3] = 0x80061000;
         c.gpr[4] = 0x80061010;
       },
       func_80021ED8,
       [](const CpuContext&, const CpuContext& c) {
         // The fpr fields hold raw 64-bit patterns. 1 - 2^-30 needs 30 significant bits and a
         // single has 24, so the result must be exactly 1.0; a difference kept in double would
         // fail here.
         EXPECT_EQ(std::bit_cast<double>(c.fpr[0]), 1.0);  // 1 - 2^-30 has no single of its own
         EXPECT_EQ(std::bit_cast<double>(c.fpr[1]), 2.0);
         EXPECT_EQ(std::bit_cast<double>(c.fpr[2]), 0.0);
         // r3 and r5 are left pointing at the first and third words of the temporary, which lies
         // below the restored r1.
         EXPECT_EQ(c.gpr[3], kStack - 12);
         EXPECT_EQ(c.gpr[5], kStack - 4);
         EXPECT_EQ(c.gpr[1], kStack);
       }},
      {"colour word from the low bytes of r3..r6",
       [](CpuContext& c) {
         // Each argument has a bit set above its low byte. Those bits must be dropped: 0x11, 0x22,
         // 0x33 and 0x44 join into 0x11223344.
         c.gpr[3] = 0x111;
         c.gpr[4] = 0x222;
         c.gpr[5] = 0x333;
         c.gpr[6] = 0x444;
       },
       func_80021F58,
       [](const CpuContext&, const CpuContext&) { EXPECT_EQ(R32(kR13 - 0x7FD0), 0x11223344u); }},
      {"colour word copied from 0(r3); r0 = the word; r1 unchanged",
       [](CpuContext& c) {
         W32(0x80060000, 0xA1B2C3D4);
         c.gpr[3] = 0x80060000;
       },
       func_80021FA0,
       [](const CpuContext& b, const CpuContext& c) {
         EXPECT_EQ(R32(kR13 - 0x7FD0), 0xA1B2C3D4u);
         EXPECT_EQ(R32(kStack - 16), kStack);
         // The word passes through a temporary 8 bytes below the caller's r1, inside the 16-byte
         // frame. The variants called without a context are held to the same store further down.
         EXPECT_EQ(R32(kStack - 8), 0xA1B2C3D4u);
         EXPECT_EQ(c.gpr[0], 0xA1B2C3D4u);
         EXPECT_EQ(c.gpr[1], b.gpr[1]);
       }},
      {"record initialised from the single at r2 - 0x7A78",
       [](CpuContext& c) {
         W32(kR2 - 0x7A78, 0x3FC00000);  // 1.5f
         // Junk in the ten words makes a field the function fails to write stand out, including
         // those that should become 0.
         for (uint32_t k = 0; k < 40; k += 4) W32(0x80070000 + k, 0x99999999);
         c.gpr[3] = 0x80070000;
         c.gpr[4] = 0x1234;
       },
       func_80026058,
       [](const CpuContext&, const CpuContext& c) {
         EXPECT_EQ(R32(0x80070000), 0u);
         // Six words, at +4 to +24, take the bit pattern of the single 1.5.
         for (uint32_t k = 4; k <= 24; k += 4) EXPECT_EQ(R32(0x80070000 + k), 0x3FC00000u);
         EXPECT_EQ(R32(0x80070000 + 28), 0u);
         EXPECT_EQ(R32(0x80070000 + 32), 0u);
         EXPECT_EQ(R32(0x80070000 + 36), 0x1234u);
         EXPECT_EQ(std::bit_cast<double>(c.fpr[0]), 1.5);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows reuse the same guest addresses and the call record, so each one starts from a fresh
    // fixture; gtest itself calls SetUp only once for the whole test.
    SetUp();
    row.arrange(ctx);
    // Taken after arrange, so checks against it see only what the function changed.
    const CpuContext before = ctx;
    row.function(&ctx);
    row.check(before, ctx);
  }
}

// The three shapes of the long path: alignment bytes, 32-byte blocks, words, tail bytes.
TEST_F(StartupSamplesTest, FillMemFillsExactlyTheRangeInEveryShape) {
  // The cases mix these pieces. From 0x80020002, two bytes reach a word boundary and the other 75
  // split into two 32-byte blocks, two words and three bytes; 64 bytes from an aligned start are
  // blocks alone.
  struct Case {
    uint32_t start, count;
  } cases[] = {{0x80020001, 32}, {0x80020000, 64}, {0x80020002, 77}, {0x80020003, 33}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    SetUp();
    ctx.gpr[3] = c.start;
    ctx.gpr[4] = 0x5C;
    ctx.gpr[5] = c.count;
    func_800051BC(&ctx);
    // The bytes on both sides of the range must keep their 0, which catches a fill that rounds its
    // start down or its end up.
    EXPECT_EQ(R8(c.start - 1), 0u);
    for (uint32_t i = 0; i < c.count; ++i) ASSERT_EQ(R8(c.start + i), 0x5Cu) << i;
    EXPECT_EQ(R8(c.start + c.count), 0u);
  }
}

TEST_F(StartupSamplesTest, InitDataCopiesDifferingEntriesAndClearsUpToTheZeroSize) {
  // Copy table: a real copy, an entry whose source is its destination, the end.
  W32(0x8000556C, 0x80080000);
  W32(0x80005570, 0x80081000);
  // Entries are three words: source, destination, size. The seventh byte read back at the
  // destination must be 0, as only six are copied.
  W32(0x80005574, 6);
  W32(0x80005578, 0x80082000);
  W32(0x8000557C, 0x80082000);
  W32(0x80005580, 4);
  W32(0x80005584, 0);
  W32(0x80005588, 0);
  W32(0x8000558C, 0);
  WriteBytes(0x80080000, {9, 8, 7, 6, 5, 4});
  W32(0x80082000, 0xCAFEF00D);
  // Clear table: one range, then a size of 0 that ends it before a third entry.
  W32(0x800055D8, 0x80083001);
  // Covers 0x80083001 to 0x80083025, with both ends off a word boundary.
  W32(0x800055DC, 37);
  W32(0x800055E0, 0x80084000);
  W32(0x800055E4, 0);
  W32(0x800055E8, 0x80085000);
  W32(0x800055EC, 8);
  // The clear is only visible over non-zero bytes. This fills a little more than the range, so its
  // neighbours can be seen keeping 0xFF.
  for (uint32_t a = 0x80083000; a < 0x80083030; a += 4) W32(a, 0xFFFFFFFF);
  // Belongs to the entry behind the terminator and must survive, although that entry has a valid
  // size of 8.
  W32(0x80085000, 0xEEEEEEEE);
  // Distinct values in r29 to r31 show that the function restores them and does not mix them up.
  ctx.gpr[29] = 29;
  ctx.gpr[30] = 30;
  ctx.gpr[31] = 31;
  ctx.lr = 0x80005320;
  func_80005458(&ctx);
  EXPECT_EQ(ReadBytes(0x80081000, 7), (std::vector<uint8_t>{9, 8, 7, 6, 5, 4, 0}));
  EXPECT_EQ(R32(0x80082000), 0xCAFEF00Du);
  EXPECT_EQ(R8(0x80083000), 0xFFu);
  for (uint32_t i = 0; i < 37; ++i) ASSERT_EQ(R8(0x80083001 + i), 0u) << i;
  EXPECT_EQ(R8(0x80083001 + 37), 0xFFu);
  EXPECT_EQ(R32(0x80085000), 0xEEEEEEEEu);
  EXPECT_EQ(ctx.gpr[1], kStack);
  EXPECT_EQ(ctx.gpr[29], 29u);
  EXPECT_EQ(ctx.gpr[30], 30u);
  EXPECT_EQ(ctx.gpr[31], 31u);
  EXPECT_EQ(ctx.lr, 0x80005320u);
}

TEST_F(StartupSamplesTest, CheckPad3ResetsOnlyWhenEveryResetButtonIsHeld) {
  // One bit short of the 0x0EEF that triggers a reset in the later tests, so no call may be made.
  W16(0x800030E4, 0x0EEE);
  ctx.gpr[4] = 44;
  ctx.gpr[5] = 55;
  // Sets SO in XER, which a PowerPC compare copies into the lowest bit of its CR field.
  ctx.xer = 0x80000000;
  func_800052C4(&ctx);
  EXPECT_TRUE(stand_ins::Stand().calls.empty());
  EXPECT_EQ(ctx.cr >> 28, 8u | 1u);  // LT plus SO from XER
  EXPECT_EQ(ctx.gpr[3], 0x80000000u);
  EXPECT_EQ(ctx.gpr[4], 44u);
  EXPECT_EQ(ctx.gpr[5], 55u);

  SetUp();
  // The full button pattern plus extra high bits: 0xFEEF masked with 0x0EEF is still 0x0EEF, so
  // the reset goes ahead.
  W16(0x800030E4, 0xFEEF);
  ctx.gpr[4] = 44;
  ctx.lr = 0x80001111;
  func_800052C4(&ctx);
  ASSERT_EQ(stand_ins::Stand().Addresses(), (std::vector<uint32_t>{0x80106AF0}));
  EXPECT_EQ(stand_ins::Stand().calls[0].r3, 0u);
  EXPECT_EQ(stand_ins::Stand().calls[0].r4, 44u);          // not stored before the call
  EXPECT_EQ(stand_ins::Stand().calls[0].lr, 0x80001111u);  // no literal
  EXPECT_EQ(ctx.gpr[4], 0u);
  EXPECT_EQ(ctx.gpr[1], kStack);
  EXPECT_EQ(ctx.lr, 0x80001111u);
}

TEST_F(StartupSamplesTest, VolumeObjectListAppendsOnceAndRemovesByMovingTheLastEntry) {
  // The list is an array of object words here, with its length kept apart in a small-data word.
  // Message 0x108 adds an object and 0x109 removes one.
  const uint32_t list = 0x801EFB60;
  const uint32_t count = kR13 - 0x7B78;
  // Sends one message and checks that it is answered with 1, including adds that are refused.
  auto send = [&](uint32_t object, uint32_t message) {
    ctx.gpr[3] = object;
    ctx.gpr[4] = message;
    func_80005600(&ctx);
    EXPECT_EQ(ctx.gpr[3], 1u);
  };
  send(0xA, 0x108);
  send(0xB, 0x108);
  send(0xA, 0x108);  // already listed
  send(0xC, 0x108);
  EXPECT_EQ(R32(count), 3u);
  EXPECT_EQ(R32(list + 8), 0xCu);
  // A, B, C becomes C, B: the last entry fills the gap, so removal does not keep the order.
  send(0xA, 0x109);  // the first of three: the third takes its place
  EXPECT_EQ(R32(count), 2u);
  EXPECT_EQ(R32(list), 0xCu);
  EXPECT_EQ(R32(list + 4), 0xBu);

  // Only the counter is forced to the limit. An append past it would write the eleventh word, at
  // list + 40, which must stay 0.
  W32(count, 10);
  send(0xD, 0x108);  // full
  EXPECT_EQ(R32(count), 10u);
  EXPECT_EQ(R32(list + 40), 0u);
}

TEST_F(StartupSamplesTest, NameRegistrationRefusesDuplicatesAndAFullTable) {
  // strcmp stand-in: compares the two guest strings.
  stand_ins::Stand().behaviour[0x800E8CB0] = [](CpuContext* c) {
    // The comparison must run on guest strings in guest memory, because the function under test
    // passes guest addresses in r3 and r4.
    uint32_t a = c->gpr[3], b = c->gpr[4];
    for (;; ++a, ++b) {
      const uint32_t x = R8(a), y = R8(b);
      // Stops at the first difference or at the shared terminator, where x - y is 0 and reports
      // equal strings.
      if (x != y || x == 0) {
        c->gpr[3] = x - y;
        return;
      }
    }
  };
  WriteBytes(0x80090000, {'a', 0});
  WriteBytes(0x80090010, {'b', 0});
  // Slots 0 to 13 are zero here as well, yet the new name is expected in slot 15: the search
  // begins at 14, past the fourteen names that the table reset puts in.
  W32(0x8020EDA0 + 4 * 14, 0x80090000);  // "a" in slot 14; 15 free
  ctx.gpr[4] = 0x80090010;
  ctx.gpr[5] = 0x77;
  ctx.gpr[31] = 0x31;
  func_80021CD8(&ctx);
  EXPECT_EQ(ctx.gpr[3], 15u);
  // Slot 15 is at byte offset 60 in both tables, the name in one and the value in the other.
  EXPECT_EQ(R32(0x8020EDA0 + 60), 0x80090010u);
  EXPECT_EQ(R32(0x8020ECE8 + 60), 0x77u);
  EXPECT_EQ(ctx.gpr[31], 0x31u);
  EXPECT_EQ(ctx.gpr[1], kStack);

  ctx.gpr[4] = 0x80090000;  // "a" again
  ctx.gpr[5] = 0x88;
  func_80021CD8(&ctx);
  // All ones, that is -1, reports a refusal. Slot 16, the next free one, must not have been
  // filled.
  EXPECT_EQ(ctx.gpr[3], 0xFFFFFFFFu);
  EXPECT_EQ(R32(0x8020EDA0 + 64), 0u);

  // Occupies the remaining slots up to 45. The new name "c" matches none of the strings in them,
  // so this refusal can only come from the lack of room.
  for (uint32_t slot = 16; slot < 46; ++slot) W32(0x8020EDA0 + 4 * slot, 0x80090010);
  W32(0x8020EDA0 + 60, 0x80090000);
  WriteBytes(0x80090020, {'c', 0});
  ctx.gpr[4] = 0x80090020;
  func_80021CD8(&ctx);
  EXPECT_EQ(ctx.gpr[3], 0xFFFFFFFFu);
}

TEST_F(StartupSamplesTest, BlankCharSpillsFloatArgumentsOnlyWhenCrBit6IsSet) {
  // Every argument register gets its own value, so a word spilled to the wrong slot is noticed.
  for (uint32_t n = 3; n <= 10; ++n) ctx.gpr[n] = 0x100 + n;
  for (uint32_t n = 1; n <= 8; ++n) ctx.fpr[n] = std::bit_cast<uint64_t>(static_cast<double>(n));
  ctx.cr = 0;
  func_80021D9C(&ctx);
  // The spill area starts 8 bytes into the 112-byte frame: eight words for r3 to r10, then from
  // +32 eight doubles for f1 to f8.
  const uint32_t area = kStack - 112 + 8;
  EXPECT_EQ(R32(kStack - 112), kStack);
  for (uint32_t n = 3; n <= 10; ++n) EXPECT_EQ(R32(area + 4 * (n - 3)), 0x100 + n);
  // With the CR bit clear the f1 slot is still zero, although f1 itself holds 1.0.
  EXPECT_EQ(Memory::Read64(area + 32), 0u);
  // In the PowerPC calling convention the caller of a variadic function sets this bit when it
  // passes floating-point arguments.
  ctx.cr = 0x02000000;  // crset 6
  func_80021D9C(&ctx);
  for (uint32_t n = 1; n <= 8; ++n) EXPECT_EQ(Memory::Read64(area + 32 + 8 * (n - 1)), ctx.fpr[n]);
}

TEST_F(StartupSamplesTest, StatefreeVariantsMatchThePlainFunctionWithoutTouchingRegisters) {
  W32(0x80060000, 0x0A0B0C0D);
  // The variant takes r1, r3 and r13 as plain arguments and packs two results into one vector: the
  // colour word that the plain function leaves in r0, and r1.
  const __m128i both = func_80021FA0_statefree(kStack, 0x80060000, kR13);
  EXPECT_EQ(Xlat::StatefreeFirst(both), 0x0A0B0C0Du);
  EXPECT_EQ(Xlat::StatefreeSecond(both), kStack);
  EXPECT_EQ(R32(kR13 - 0x7FD0), 0x0A0B0C0Du);
  EXPECT_EQ(R32(kStack - 8), 0x0A0B0C0Du);
  // A different word, so the next check cannot pass on what the first call stored. This variant
  // returns r1 alone.
  W32(0x80060000, 0x11111111);
  EXPECT_EQ(func_80021FA0_statefree_v0(kStack, 0x80060000, kR13), kStack);
  EXPECT_EQ(R32(kR13 - 0x7FD0), 0x11111111u);
  EXPECT_EQ(func_80021658_statefree(kStack, 0x80001230), kStack);
  EXPECT_EQ(R32(kStack + 4), 0x80001230u);
  EXPECT_EQ(func_80021C2C_statefree(kStack, 0x80001240), kStack);
  EXPECT_EQ(R32(kStack + 4), 0x80001240u);
  // After publication the registry's winner at each address is the base translation.
  EXPECT_TRUE(IsBaseTranslatedCpuTargetActive<0x80021FA0>());
  EXPECT_TRUE(IsBaseTranslatedCpuTargetActive<0x80021658>());
}

// The start routine's own effects up to OSInit. The chain is ended there by a
// stand-in that throws, whether OSInit is a stand-in here or a translation
// that first reaches PPCDisableSpeculation.
TEST_F(StartupSamplesTest, StartRoutineSetsUpRegistersStackArgumentsAndDebuggerWordsBeforeOSInit) {
  // A throw unwinds out of the translated code and leaves ctx and guest memory as they were at
  // that point, which is the state checked below.
  for (uint32_t stop : {stand_ins::kOSInit, 0x800F8C58u}) {
    stand_ins::Stand().behaviour[stop] = [stop](CpuContext*) { throw stand_ins::StopHere{stop}; };
  }
  const uint32_t bi2 = 0x80100000;  // with an argument block of two at BI2 + 0x40
  W32(0x800000F4, bi2);
  W32(bi2 + 12, 0);  // debugger mode: none
  // Offset of the argument block from BI2: a count, then one word per argument holding an offset
  // from BI2.
  W32(bi2 + 8, 0x40);
  W32(bi2 + 0x40, 2);
  W32(bi2 + 0x44, 0x100);
  W32(bi2 + 0x48, 0x200);
  // Non-zero beforehand, so that the clearing is visible.
  W32(0x80000044, 0xFFFF);
  ctx.msr = 0;
  EXPECT_THROW(func_80005304(&ctx), stand_ins::StopHere);
  EXPECT_EQ(ctx.gpr[2], 0x80279780u);
  EXPECT_EQ(ctx.gpr[13], 0x80278280u);
  // 8 bytes below the 0x8027CBB8 that register set-up loads, because the routine has opened its
  // first frame.
  EXPECT_EQ(ctx.gpr[1], 0x8027CBB0u);
  // r14 carries the argument count and r15 the address of the argument array.
  EXPECT_EQ(ctx.gpr[14], 2u);
  EXPECT_EQ(ctx.gpr[15], bi2 + 0x44);
  // All ones in the back-chain word mark the outermost frame.
  EXPECT_EQ(R32(0x8027CBB0), 0xFFFFFFFFu);
  // The frame's LR word was 0xFFFFFFFF too, until __init_data saved its LR there.
  EXPECT_EQ(R32(0x8027CBB4), 0x80005320u);
  EXPECT_EQ(ctx.msr & 0x2000u, 0x2000u);
  EXPECT_EQ(R32(0x80000044), 0u);
  // The offsets have been turned into addresses in place: 0x100 became 0x80100100.
  EXPECT_EQ(R32(bi2 + 0x44), bi2 + 0x100);
  EXPECT_EQ(R32(bi2 + 0x48), bi2 + 0x200);
  // Start of the argument array rounded down to 32 bytes: 0x80100044 gives 0x80100040.
  EXPECT_EQ(R32(0x80000034), (bi2 + 0x44) & ~31u);
  EXPECT_EQ(R32(0x80278280 - 0x7038), 0x80000040u);
  EXPECT_EQ(R32(0x80000048), 0x000F8CF8u);
  EXPECT_EQ(R32(0x80278280 - 0x7034), 1u);
  const std::vector<uint32_t> calls = stand_ins::Stand().Addresses();
  // The call that threw was recorded too, which makes at least three. Only the first two are
  // compared, since what follows depends on whether OSInit is translated.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(std::vector<uint32_t>(calls.begin(), calls.begin() + 2), (std::vector<uint32_t>{0x80103EF4, 0x80104F94}));
}

TEST_F(StartupSamplesTest, StartRoutineWithoutBootInformationLeavesTheArgumentWordAlone) {
  for (uint32_t stop : {stand_ins::kOSInit, 0x800F8C58u}) {
    stand_ins::Stand().behaviour[stop] = [stop](CpuContext*) { throw stand_ins::StopHere{stop}; };
  }
  // The word at 0x800000F4 is left at zero, so no boot information is found, r14 ends as 0 and
  // this word must not be written.
  W32(0x80000034, 0);
  EXPECT_THROW(func_80005304(&ctx), stand_ins::StopHere);
  EXPECT_EQ(R32(0x80000034), 0u);
  EXPECT_EQ(ctx.gpr[14], 0u);
  EXPECT_EQ(R32(0x80000048), 0x000F8CF8u);
  EXPECT_EQ(R32(0x80278280 - 0x7034), 1u);
}

// Past OSInit: needs OSInit as a stand-in; where this build carries its
// translation, OSInit's own tests cover that stretch.
bool OSInitIsStandIn() {
  const TranslatedFunctionInfo* info = TranslatedFunctionRegistry::FindByAddressPtrSlow(stand_ins::kOSInit);
  return info != nullptr && info->kind == static_cast<uint8_t>(TranslatedFunctionKind::kNative);
}

TEST_F(StartupSamplesTest, StartRoutineRunsMainWithTheArgumentsAndExitsWithItsResult) {
  if (!OSInitIsStandIn()) GTEST_SKIP() << "OSInit is translated in this build";
  // main's return value in r3, to be handed on to exit.
  stand_ins::Stand().behaviour[0x800BEFDC] = [](CpuContext* c) { c->gpr[3] = 42; };
  const uint32_t bi2 = 0x80100000;
  W32(0x800000F4, bi2);
  W32(bi2 + 8, 0x40);
  W32(bi2 + 0x40, 1);
  W16(0x800030E6, 0x8000);  // bit 15 set, low bits not 1: no pad-3 check
  W16(0x800030E4, 0x0EEF);
  func_80005304(&ctx);
  std::vector<stand_ins::StandInCall> calls;
  for (const stand_ins::StandInCall& call : stand_ins::Stand().calls) {
    // Keeps only the calls this test is about, because the routine makes others on the way. The
    // reset address is among them, so an unwanted pad-3 reset would raise the count above three.
    if (call.address == stand_ins::kOSInit || call.address == 0x800BEFDC || call.address == 0x800E60DC ||
        call.address == 0x80106AF0) {
      calls.push_back(call);
    }
  }
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].lr, 0x80005404u);
  EXPECT_EQ(calls[1].address, 0x800BEFDCu);
  EXPECT_EQ(calls[1].lr, 0x80005438u);
  // main receives the count in r3 and the array in r4, the values the routine held in r14 and r15.
  EXPECT_EQ(calls[1].r3, 1u);
  EXPECT_EQ(calls[1].r4, bi2 + 0x44);
  EXPECT_EQ(calls[2].address, 0x800E60DCu);
  EXPECT_EQ(calls[2].r3, 42u);  // exit gets main's result
}

TEST_F(StartupSamplesTest, StartRoutineChecksPad3WhenTheBootInformationAsks) {
  if (!OSInitIsStandIn()) GTEST_SKIP() << "OSInit is translated in this build";
  W16(0x800030E6, 0x0000);  // bit 15 clear: pad-3 check runs
  W16(0x800030E4, 0x0EEF);  // and asks for a reset
  func_80005304(&ctx);
  std::vector<uint32_t> order;
  for (uint32_t address : stand_ins::Stand().Addresses()) {
    if (address == 0x80106AF0 || address == 0x800BEFDC) order.push_back(address);
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{0x80106AF0, 0x800BEFDC}));
  EXPECT_EQ(stand_ins::Stand().calls.back().address, 0x800E60DCu);

  // The earlier run's calls would satisfy the search below, so the record has to be cleared first.
  SetUp();
  W16(0x800030E6, 0x8001);  // bit 15 set but low bits 1: checked as well
  W16(0x800030E4, 0x0EEF);
  func_80005304(&ctx);
  const std::vector<uint32_t> again = stand_ins::Stand().Addresses();
  EXPECT_NE(std::find(again.begin(), again.end(), 0x80106AF0u), again.end());

  SetUp();
  // Same buttons as before, but with bit 15 set and low bits of 2 the check must be left out. That
  // shows the flag word decides, not the buttons.
  W16(0x800030E6, 0x8002);  // not checked
  W16(0x800030E4, 0x0EEF);
  func_80005304(&ctx);
  const std::vector<uint32_t> none = stand_ins::Stand().Addresses();
  EXPECT_EQ(std::find(none.begin(), none.end(), 0x80106AF0u), none.end());
}

TEST_F(StartupSamplesTest, TrkResetInstallsTheMaskedVectors) {
  // One bit per vector, counted from the lowest: 5 selects entries 0 and 2 of the offset table
  // filled below.
  W32(0x80000044, 0x5);  // vectors 0 and 2
  for (uint32_t i = 0; i < 15; ++i) W32(0x801D8BC8 + 4 * i, 0x100 * (i + 1));
  // Each source word carries its own offset, so a copied word tells where it came from: the one at
  // 0x80000300 must read 0xC0DE0300.
  for (uint32_t k = 0; k < 0x1000; k += 4) W32(0x80003154 + k, 0xC0DE0000 + k);
  W32(0x80250E08, 0x80000000);  // window far away: no physical destinations
  ctx.gpr[27] = 27;
  ctx.gpr[31] = 31;
  func_80005088(&ctx);
  EXPECT_EQ(R32(0x80000100), 0xC0DE0100u);
  EXPECT_EQ(R32(0x800001FC), 0xC0DE01FCu);
  EXPECT_EQ(R32(0x80000200), 0u);  // vector 1 skipped
  EXPECT_EQ(R32(0x80000300), 0xC0DE0300u);
  // One flush for each vector installed, over its 256 bytes. The skipped vector gets none.
  ASSERT_EQ(stand_ins::Stand().Addresses(), (std::vector<uint32_t>{0x800E2CFC, 0x800E2CFC}));
  EXPECT_EQ(stand_ins::Stand().calls[0].r3, 0x80000100u);
  EXPECT_EQ(stand_ins::Stand().calls[0].r4, 256u);
  EXPECT_EQ(ctx.gpr[27], 27u);
  EXPECT_EQ(ctx.gpr[31], 31u);
  EXPECT_EQ(ctx.gpr[1], kStack);
}

}  // namespace

namespace {

TEST_F(StartupSamplesTest, VolumeTableHoldsOneEntryPerObjectWithTheHandler) {
  // The three behaviours script the object count, the allocation, and the lookup of an object by
  // the index in r4.
  stand_ins::Stand().behaviour[0x8003FE9C] = [](CpuContext* c) { c->gpr[3] = 2; };
  stand_ins::Stand().behaviour[0x8002FDB0] = [](CpuContext* c) { c->gpr[3] = 0x80090000; };
  stand_ins::Stand().behaviour[0x8003FD6C] = [](CpuContext* c) { c->gpr[3] = 0x800A0000 + 0x100 * c->gpr[4]; };
  ctx.gpr[27] = 27;
  ctx.gpr[31] = 31;
  ctx.lr = 0x80001000;
  func_80005B78(&ctx);
  EXPECT_EQ(R16(kR13 - 0x7B7C), 2u);
  EXPECT_EQ(R32(kR13 - 0x7B80), 0x80090000u);
  for (uint32_t i = 0; i < 2; ++i) {
    // Entries are 20 bytes, with the message handler at +12 and the object at +16. The handler is
    // the guest address of the message function tested above.
    EXPECT_EQ(R32(0x80090000 + 20 * i + 12), 0x80005600u);
    EXPECT_EQ(R32(0x80090000 + 20 * i + 16), 0x800A0000u + 0x100 * i);
  }
  const std::vector<stand_ins::StandInCall>& calls = stand_ins::Stand().calls;
  // One count, one allocation and one lookup for each of the two objects.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].r3, 0x564F4C55u);
  EXPECT_EQ(calls[0].lr, 0x80005B94u);
  // Two entries of 20 bytes are requested.
  EXPECT_EQ(calls[1].r3, 40u);
  EXPECT_EQ(calls[1].lr, 0x80005BACu);
  EXPECT_EQ(calls[3].r4, 1u);
  EXPECT_EQ(calls[3].lr, 0x80005BD4u);
  EXPECT_EQ(ctx.gpr[27], 27u);
  EXPECT_EQ(ctx.gpr[31], 31u);
  EXPECT_EQ(ctx.gpr[1], kStack);
  EXPECT_EQ(ctx.lr, 0x80001000u);

  // No objects: no allocation, a null table.
  SetUp();
  // A stale pointer, so the test sees the table being set to null and not just left alone.
  W32(kR13 - 0x7B80, 0x12345678);
  stand_ins::Stand().behaviour[0x8003FE9C] = [](CpuContext* c) { c->gpr[3] = 0; };
  func_80005B78(&ctx);
  EXPECT_EQ(R32(kR13 - 0x7B80), 0u);
  EXPECT_EQ(stand_ins::Stand().calls.size(), 1u);
}

TEST_F(StartupSamplesTest, ColourCallSitesGoThroughTheStatefreeVariantsWhileTheGateAdmitsThem) {
  const uint32_t object = 0x800B0000;
  const auto vector = [](uint32_t at, float x, float y, float z) {
    W32(at, std::bit_cast<uint32_t>(x));
    W32(at + 4, std::bit_cast<uint32_t>(y));
    W32(at + 8, std::bit_cast<uint32_t>(z));
  };
  // Seven colour words whose low digits give their position, so the stored word shows which one
  // was picked.
  for (uint32_t k = 0; k < 7; ++k) W32(kR2 - 0x7A60 + 4 * k, 0xC0000000 + k);
  W32(object + 100, 0x800B1000);
  W32(object + 104, 0x800B2000);
  vector(0x800B1000, 10, 10, 10);
  vector(0x800B2000, 1, 2, 3);
  vector(object + 8, 1, 2, 3);
  vector(object + 20, 0.5f, 0.5f, 0.5f);
  // Types 0 and 2 take the two vectors in the object in opposite order: 1 - 0.5 is 0.5 and the
  // reverse is -0.5. Types 4 and 5 subtract the vectors behind the pointers at +104 and +100, so
  // 10 - 1 gives 9.
  struct Case {
    uint32_t type, colour;
    double f0, f1, f2;  // the last vector difference
  } cases[] = {{0, 1, 0.5, 1.5, 2.5}, {2, 3, -0.5, -1.5, -2.5}, {4, 5, 9, 8, 7}, {5, 6, 9, 8, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Memory::Write8(object + 4, static_cast<uint8_t>(c.type));
    ctx.gpr[3] = object;
    func_8002608C(&ctx);
    EXPECT_EQ(R32(kR13 - 0x7FD0), 0xC0000000u + c.colour);
    EXPECT_EQ(std::bit_cast<double>(ctx.fpr[0]), c.f0);
    EXPECT_EQ(std::bit_cast<double>(ctx.fpr[1]), c.f1);
    EXPECT_EQ(std::bit_cast<double>(ctx.fpr[2]), c.f2);
    EXPECT_EQ(ctx.gpr[1], kStack);
  }
  // Only the last site's r0 is used: the colour word kept in the object.
  EXPECT_EQ(R32(object + 96), 0xC0000006u);
  EXPECT_TRUE(IsBaseTranslatedCpuTargetActive<0x80021FA0>());
}

}  // namespace

namespace {

TEST_F(StartupSamplesTest, ElementsWhoseMasksMeetTheFrameMasksGoThroughTheWrappedCallee) {
  const uint32_t record = 0x800C0000;
  const uint32_t array = 0x800C1000;
  // The record holds its element count at +6 and a pointer to an array of element addresses at
  // +44.
  W16(record + 6, 3);
  W32(record + 44, array);
  const uint32_t elements[] = {0x800C2000, 0x800C3000, 0x800C4000};
  for (uint32_t i = 0; i < 3; ++i) W32(array + 4 * i, elements[i]);
  // Element 0: flagged, meets mask 2. Element 1: not flagged. Element 2: flagged, misses.
  Memory::Write8(elements[0] + 42, 1);
  // The mask words of an element begin at +116, so this is the second one, and it shares bits with
  // the second frame mask, 0x00F0.
  W32(elements[0] + 120, 0x00F0);
  Memory::Write8(elements[2] + 42, 1);
  W32(elements[2] + 116, 0x0F00);
  // All low bits set, so only the missing flag at +42 can keep element 1 out.
  W32(elements[1] + 116, 0xFFFF);
  stand_ins::Stand().behaviour[0x80036338] = [](CpuContext* c) {
    // Writes the frame masks through r4, which points at a buffer in the caller's frame. The first
    // one, 0x000F, has no bit in common with element 2's 0x0F00.
    W32(c->gpr[4], 0x000F);
    W32(c->gpr[4] + 4, 0x00F0);
    W32(c->gpr[4] + 8, 0xF000);
    c->fpr[31] = 0;  // clobbers a register its wrapper hands back
  };
  stand_ins::Stand().behaviour[0x8002193C] = [](CpuContext* c) {
    // f24 to f31 belong to the caller by convention. Wiping them here shows that the code around
    // this call saves and restores them.
    for (int n = 24; n < 32; ++n) c->fpr[n] = 0;
  };
  // A different bit pattern in each register also exposes a restore from the wrong slot.
  for (int n = 24; n < 32; ++n) ctx.fpr[n] = 0x4000000000000000ull + n;
  ctx.gpr[3] = record;
  ctx.lr = 0x80001000;
  func_8002175C(&ctx);
  // The second and third calls appear once, for element 0 alone.
  ASSERT_EQ(stand_ins::Stand().Addresses(),
            (std::vector<uint32_t>{0x80036338, 0x8002193C, 0x80009854, 0x80009444}));
  // The mask buffer starts 8 bytes into the 48-byte frame.
  EXPECT_EQ(stand_ins::Stand().calls[0].r4, kStack - 48 + 8);
  EXPECT_EQ(stand_ins::Stand().calls[1].r3, elements[0]);
  EXPECT_EQ(stand_ins::Stand().calls[2].r3, record);
  for (int n = 24; n < 32; ++n) EXPECT_EQ(ctx.fpr[n], 0x4000000000000000ull + n) << n;
  EXPECT_EQ(ctx.gpr[1], kStack);
  EXPECT_EQ(ctx.lr, 0x80001000u);
}

}  // namespace

namespace {

// When another registration owns 0x80021FA0, the gated sites make the plain
// call instead, with the same guest-visible result. The program's
// registrations are reopened for the mod's and put back afterwards, so the
// tests after this one find the program's registry again.
TEST(StartupGateTest, ColourCallsTakeThePlainPathWhenTheBaseTranslationIsNotTheWinner) {
  RestoreStartupRegistrationsForTesting();
  // Registers the same host function under a mod's kind. The result stays the same while the
  // winner at this address is no longer the base translation, which is the condition the gated
  // call sites test.
  TranslatedFunctionRegistry::Register(TranslatedFunctionInfo{
      0x80021FA0, "colour mod", 0, 0, 0, reinterpret_cast<const void*>(&func_80021FA0), &func_80021FA0, 1,
      static_cast<uint8_t>(TranslatedFunctionKind::kModTranslated)});
  // Keeps whatever Finalize prints to stderr about the competing registration out of the test
  // output.
  testing::internal::CaptureStderr();
  TranslatedFunctionRegistry::Finalize();
  (void)testing::internal::GetCapturedStderr();
  ASSERT_TRUE(TranslatedFunctionRegistry::IsFrozen());
  EXPECT_FALSE(IsBaseTranslatedCpuTargetActive<0x80021FA0>());

  Memory::Init(Memory::Config::WiiDefaults());
  const uint32_t object = 0x800B0000;
  for (uint32_t k = 0; k < 7; ++k) W32(kR2 - 0x7A60 + 4 * k, 0xC0000000 + k);
  // Type 5 picks colour 6, as in the gated test. The vectors stay at zero because only the colour
  // matters here.
  Memory::Write8(object + 4, 5);
  CpuContext ctx{};
  ctx.gpr[1] = kStack;
  ctx.gpr[2] = kR2;
  ctx.gpr[13] = kR13;
  ctx.gpr[3] = object;
  // LR is set so that its return to the caller's value can be checked: the plain call passes
  // through the shared context.
  ctx.lr = 0x80001000;
  func_8002608C(&ctx);
  EXPECT_EQ(R32(kR13 - 0x7FD0), 0xC0000006u);
  EXPECT_EQ(R32(object + 96), 0xC0000006u);
  EXPECT_EQ(R32(kStack - 24 - 8), 0xC0000006u);  // 0x80021FA0's temporary below the caller's frame
  EXPECT_EQ(ctx.gpr[1], kStack);
  EXPECT_EQ(ctx.lr, 0x80001000u);
  // Takes the mod's registration out again and reopens the registry for whichever test runs next.
  RestoreStartupRegistrationsForTesting();
}

}  // namespace
