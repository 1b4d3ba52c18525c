// The debugger nub, compiler-runtime support, PPC, DB, DSP and EXI sample
// translations on synthetic guest memory: one table row per function with a
// checkable effect, then the paths that need a fixture of their own (traps,
// driver entries, the special-register block, variadic arguments, task lists).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "generated/runtime_library/runtime_library.h"
#include "generated/samples/matrix_os/matrix_os.h"
#include "generated/samples/runtime_db_dsp/runtime_db_dsp.h"
#include "generated/translated.h"
#include "runtime/cpu/memory.h"
#include "tests/generated/sample_test_support.h"
#include "tests/generated/translated_test_support.h"

namespace {

using namespace RuntimeDbDsp;
using sample_test::Calls;
using sample_test::RegisterStub;
using xlat_test::Filled;
using xlat_test::ReadWord;
using xlat_test::WriteWord;

constexpr uint32_t kR13 = 0x80278280u;

class RuntimeDbDspSamplesTest : public xlat_test::TranslatedCodeTest {
 protected:
  void SetUp() override {
    TranslatedCodeTest::SetUp();
    sample_test::ResetCalls();
  }
  void TearDown() override {
    sample_test::ResetCalls();
    TranslatedCodeTest::TearDown();
  }
  static CpuContext Context() {
    CpuContext ctx = Filled();
    ctx.gpr[13] = kR13;
    ctx.fpscr = 0;
    return ctx;
  }
};

uint32_t Cr0(const CpuContext& c) { return Xlat::CrField(c.cr, 0); }

// ---- One row per function ----

struct Row {
  const char* name;
  void (*function)(CpuContext*);
  void (*arrange)(CpuContext&);
  void (*check)(const CpuContext& before, const CpuContext& after);
};

const Row kRows[] = {
    {"TRKInitializeTarget", func_800E4734, [](CpuContext& c) { c.msr = 0x9032u; },
     [](const CpuContext&, const CpuContext& c) {
       EXPECT_EQ(c.gpr[3], 0u);
       EXPECT_EQ(ReadWord(kNubTargetStopped), 1u);
       EXPECT_EQ(ReadWord(kNubSavedMsr), 0x9032u);
       EXPECT_EQ(ReadWord(kNubLockedCacheBase), 0xE0000000u);
     }},
    {"TRKTargetCPUMinorType", func_800E4B50, nullptr,
     [](const CpuContext&, const CpuContext& c) { EXPECT_EQ(c.gpr[3], 0x54u); }},
    {"TRKUARTInterruptHandler", func_800E4C24, nullptr,
     [](const CpuContext& b, const CpuContext& c) { EXPECT_TRUE(xlat_test::SameRegisters(b, c)); }},
    {"SaveLoad__DidGameIDChange_void_", func_800E507C, [](CpuContext&) { Memory::Write8(kUseSerialIo, 0x5A); },
     [](const CpuContext&, const CpuContext& c) { EXPECT_EQ(c.gpr[3], 0x5Au); }},
    {"SetUseSerialIO", func_800E508C, [](CpuContext& c) { c.gpr[3] = 0x1234501u; },
     [](const CpuContext&, const CpuContext&) { EXPECT_EQ(Memory::Read8(kUseSerialIo), 1u); }},
    {"WriteUART1", func_800E4D9C,
     [](CpuContext& c) {
       c.gpr[3] = 0x1AB;
       WriteWord(kSerialSendIndex, 5);
     },
     [](const CpuContext&, const CpuContext& c) {
       EXPECT_EQ(c.gpr[3], 0u);
       EXPECT_EQ(Memory::Read8(kSerialSendBuffer + 5), 0xABu);
       EXPECT_EQ(ReadWord(kSerialSendIndex), 6u);
     }},
    {"PPCMfmsr", func_800F8BE0, [](CpuContext& c) { c.msr = 0x2030u; },
     [](const CpuContext&, const CpuContext& c) { EXPECT_EQ(c.gpr[3], 0x2030u); }},
    {"PPCMtmsr", func_800F8BE8, [](CpuContext& c) { c.gpr[3] = 0; c.msr = 0xFFFFu; },
     [](const CpuContext&, const CpuContext& c) { EXPECT_EQ(c.msr, 0u); }},
    {"PPCMtl2cr", func_800F8C08, [](CpuContext& c) { c.gpr[3] = 0x80000000u; },
     [](const CpuContext&, const CpuContext&) { EXPECT_EQ(PPC_ReadSpr(1017), 0x80000000u); }},
    {"PPCMfl2cr", func_800F8C00, [](CpuContext&) { PPC_WriteSpr(1017, 0x00200000u); },
     [](const CpuContext&, const CpuContext& c) { EXPECT_EQ(c.gpr[3], 0x00200000u); }},
    {"unnamed 800F8C44 (WPAR)", func_800F8C44, [](CpuContext&) { PPC_WriteSpr(921, 0x0C008000u); },
     [](const CpuContext&, const CpuContext& c) { EXPECT_EQ(c.gpr[3], 0x0C008000u); }},
    {"PPCSetFpNonIEEEMode", func_800F8C80, nullptr,
     [](const CpuContext&, const CpuContext& c) { EXPECT_EQ(c.fpscr & 0x4u, 0x4u); }},
    {"DBInit", func_800F8C88, nullptr,
     [](const CpuContext&, const CpuContext& c) {
       EXPECT_EQ(ReadWord(kR13 - 0x7038), 0x80000040u);
       EXPECT_EQ(ReadWord(kR13 - 0x7034), 1u);
       EXPECT_EQ(ReadWord(0x80000048u), 0x000F8CF8u) << "physical address of __DBExceptionDestination";
       EXPECT_EQ(c.gpr[3], 0x80000040u);
       EXPECT_EQ(c.gpr[4], 0x000F8CF8u);
     }},
    {"__DBIsExceptionMarked, bit set", func_800F8D08,
     [](CpuContext& c) {
       c.gpr[3] = 5;
       WriteWord(kR13 - 0x7038, 0x80000040u);
       WriteWord(0x80000044u, 0x00000020u);
     },
     [](const CpuContext&, const CpuContext& c) { EXPECT_EQ(c.gpr[3], 0x20u); }},
    {"__DBIsExceptionMarked, 32 or more", func_800F8D08,
     [](CpuContext& c) {
       c.gpr[3] = 32;
       WriteWord(kR13 - 0x7038, 0x80000040u);
       WriteWord(0x80000044u, 0xFFFFFFFFu);
     },
     [](const CpuContext&, const CpuContext& c) { EXPECT_EQ(c.gpr[3], 0u); }},
    {"__ARGetInterruptStatus (register window reads as zero here)", func_800F8D74, nullptr,
     [](const CpuContext&, const CpuContext& c) {
       EXPECT_EQ(c.gpr[3], 0u);
       EXPECT_EQ(c.gpr[0], 0u);
       const StateFreeResults both = func_800F8D74_statefree();
       EXPECT_EQ(static_cast<uint64_t>(_mm_cvtsi128_si64(both)), c.gpr[0]) << "first result r0";
       EXPECT_EQ(static_cast<uint64_t>(_mm_extract_epi64(both, 1)), c.gpr[3]) << "second result r3";
       EXPECT_EQ(func_800F8D74_statefree_v0(), c.gpr[3]);
     }},
    {"unnamed 800F8F08 (register window reads as zero here)", func_800F8F08, nullptr,
     [](const CpuContext&, const CpuContext& c) {
       EXPECT_EQ(c.gpr[3], 0u);
       EXPECT_EQ(c.gpr[0], 0u);
     }},
    {"__cvt_fp2unsigned (compiler runtime, shared)", func_800E57DC,
     [](CpuContext& c) {
       c.fpr[1] = xlat_test::Bits(3000000000.75);
       Memory::Write64(0x801A4E38u, xlat_test::Bits(0.0));
       Memory::Write64(0x801A4E40u, xlat_test::Bits(4294967296.0));
       Memory::Write64(0x801A4E48u, xlat_test::Bits(2147483648.0));
     },
     [](const CpuContext&, const CpuContext& c) { EXPECT_EQ(c.gpr[3], 3000000000u); }},
};

TEST_F(RuntimeDbDspSamplesTest, EachRoutineHasItsGuestVisibleEffect) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Memory::Init(Memory::Config::WiiDefaults());
    CpuContext ctx = Context();
    CpuContextScope scope(&ctx);
    if (row.arrange != nullptr) row.arrange(ctx);
    const CpuContext before = ctx;
    row.function(&ctx);
    row.check(before, ctx);
  }
}

// ---- Traps and debugger requests ----

void ExpectTrap(void (*function)(CpuContext*), CpuContext& ctx) {
  try {
    function(&ctx);
    ADD_FAILURE() << "no trap";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "PowerPC trap condition fired");
  }
}

TEST_F(RuntimeDbDspSamplesTest, TrapStubsAlwaysThrow) {
  for (auto* stub : {func_800E4680, func_800E4688, func_800E4690, func_800E4698}) {
    CpuContext ctx = Context();
    ctx.gpr[0] = 0;
    ExpectTrap(stub, ctx);
  }
}

struct Request {
  const char* name;
  void (*function)(CpuContext*);
  bool console;
};
const Request kRequests[] = {
    {"__position_file", func_800E5158, false}, {"__close_file", func_800E5234, false},
    {"__write_file", func_800E5368, false},    {"unnamed 800E541C", func_800E541C, false},
    {"unnamed 800E54D0", func_800E54D0, false}, {"__TRK_write_console", func_800E5554, true},
    {"unnamed 800E5610", func_800E5610, true},
};

TEST_F(RuntimeDbDspSamplesTest, RequestsReturnOneWithoutADebuggerAndTrapWithOne) {
  constexpr uint32_t kAnswer = 0x80300000u;
  for (const Request& request : kRequests) {
    SCOPED_TRACE(request.name);
    Memory::Init(Memory::Config::WiiDefaults());
    WriteWord(kAnswer, 0xCAFEF00Du);
    Memory::Write8(kUseSerialIo, 1);
    CpuContext ctx = Context();
    ctx.gpr[5] = kAnswer;
    const CpuContext before = ctx;
    request.function(&ctx);
    EXPECT_EQ(ctx.gpr[3], 1u);
    EXPECT_EQ(Cr0(ctx) & 0xEu, 2u) << "CR0 from the test: EQ";
    EXPECT_EQ(ReadWord(kAnswer), 0xCAFEF00Du) << "nothing copied back";
    EXPECT_EQ(ctx.gpr[1], before.gpr[1]);
    EXPECT_EQ(ctx.gpr[31], before.gpr[31]);
    EXPECT_EQ(ctx.lr, before.lr);

    WriteWord(kNubRequestWord, 1);
    if (request.console) {
      Memory::Write8(kUseSerialIo, 0);
      CpuContext quiet = Context();
      quiet.gpr[5] = kAnswer;
      request.function(&quiet);
      EXPECT_EQ(quiet.gpr[3], 1u) << "console requests also need the serial byte";
      Memory::Write8(kUseSerialIo, 1);
    }
    CpuContext attached = Context();
    attached.gpr[5] = kAnswer;
    ExpectTrap(request.function, attached);
  }
}

// ---- Target state ----

TEST_F(RuntimeDbDspSamplesTest, TargetTranslateMapsToCachedMemoryExceptTheMappedLockedCache) {
  WriteWord(kNubLockedCacheBase, 0xE0000000u);
  struct Case {
    uint32_t address;
    uint8_t batValid;
    uint32_t expected;
  };
  const Case cases[] = {
      {0x00001234u, 3, 0x80001234u}, {0xC0001234u, 3, 0x80001234u}, {0xE0000100u, 3, 0xE0000100u},
      {0xE0000100u, 0, 0xA0000100u}, {0xE0004000u, 3, 0xA0004000u}, {0xDFFFFFFCu, 3, 0x9FFFFFFCu},
  };
  for (const Case& c : cases) {
    Memory::Write8(0x80250B6Bu, c.batValid);
    CpuContext ctx = Context();
    ctx.gpr[3] = c.address;
    func_800E4780(&ctx);
    EXPECT_EQ(ctx.gpr[3], c.expected) << std::hex << c.address << " valid " << int{c.batValid};
  }
}

TEST_F(RuntimeDbDspSamplesTest, ExtendedBlockSaveAndRestoreLeaveSpecialRegistersAsTheyWere) {
  CpuContext ctx = Context();
  CpuContextScope scope(&ctx);
  ctx.hid0 = 0x0011C464u;
  ctx.hid1 = 0x80000000u;
  ctx.hid2 = 0xA0000000u;
  ctx.srr1 = 0x00009032u;
  for (uint32_t n = 0; n < 8; ++n) ctx.gqr[n] = 0x00040004u * n;
  const uint32_t sprs[] = {528, 543, 25, 19, 18, 272, 275, 1010, 282, 1013, 952, 958, 955, 1020, 1019, 1017, 921, 923};
  for (uint32_t i = 0; i < std::size(sprs); ++i) PPC_WriteSpr(sprs[i], 0x1000u + i);
  const CpuContext before = ctx;

  func_800E47E0(&ctx);
  EXPECT_EQ(ReadWord(kNubExtendedBlock), 0u) << "segment registers save as 0";
  EXPECT_EQ(ReadWord(0x80250B30u), 0x1000u) << "IBAT0U";
  EXPECT_EQ(ReadWord(0x80250B8Cu), 0x1002u) << "SDR1";
  EXPECT_EQ(ReadWord(0x80250BACu), 0x1007u) << "IABR";
  EXPECT_EQ(ReadWord(0x80250BB4u), 0x1009u) << "DABR";
  EXPECT_EQ(ReadWord(0x80250BE4u), 0x100Fu) << "L2CR";
  EXPECT_EQ(ReadWord(0x80250C2Cu + 8), before.gqr[2]);
  EXPECT_EQ(ReadWord(0x80250C4Cu), 0xA0000000u) << "HID2";
  EXPECT_EQ(ReadWord(0x80250C54u), 0u) << "DMAU was never written";
  EXPECT_EQ(ReadWord(0x80250B2Cu), 0x00087200u) << "PVR";

  // Scramble, then restore with the time-base flag set.
  for (uint32_t spr : sprs) PPC_WriteSpr(spr, 0xFFFFFFFFu);
  ctx.hid0 = ctx.hid1 = ctx.hid2 = ctx.srr1 = 0;
  for (uint32_t& gqr : ctx.gqr) gqr = 0;
  Memory::Write8(kTimeBaseRestoreFlag, 1);
  Memory::Write8(kTimeBaseRestoreFlag + 1, 1);
  const uint32_t tbu = PPC_Mftbu();
  func_800E4998(&ctx);
  for (uint32_t i = 0; i < std::size(sprs); ++i) EXPECT_EQ(PPC_ReadSpr(sprs[i]), 0x1000u + i) << sprs[i];
  EXPECT_EQ(ctx.hid0, before.hid0);
  EXPECT_EQ(ctx.hid1, before.hid1);
  EXPECT_EQ(ctx.hid2, before.hid2);
  EXPECT_EQ(ctx.srr1, before.srr1);
  EXPECT_EQ(std::memcmp(ctx.gqr, before.gqr, sizeof ctx.gqr), 0);
  EXPECT_EQ(Memory::Read8(kTimeBaseRestoreFlag), 0u);
  EXPECT_EQ(Memory::Read8(kTimeBaseRestoreFlag + 1), 0u);
  EXPECT_GE(PPC_Mftbu(), tbu) << "the time base is not set back";
  EXPECT_EQ(PPC_ReadSpr(287), 0x00087200u);
}

// ---- Communication table ----

constexpr uint32_t kDriver = 0x80310000u;  // driver entries at kDriver + offset

class CommTest : public RuntimeDbDspSamplesTest {
 protected:
  void SetUp() override {
    RuntimeDbDspSamplesTest::SetUp();
    RegisterStub<kDriver + kCommInit>();
    RegisterStub<kDriver + kCommEnableInterrupts>();
    RegisterStub<kDriver + kCommBytesWaiting>();
    RegisterStub<kDriver + kCommRead>();
    RegisterStub<kDriver + kCommWrite>();
    RegisterStub<kDriver + kCommReserve>();
    RegisterStub<kDriver + kCommRelease>();
    RegisterStub<0x800E306C>();  // TRKSwapAndGo
    RegisterStub<0x8001601C>();  // OSReport
    for (uint32_t offset = 0; offset <= kCommRelease; offset += 4) WriteWord(kCommTable + offset, kDriver + offset);
  }

  CpuContext Run(void (*function)(CpuContext*), uint32_t r3 = 0) {
    CpuContext ctx = Context();
    ctx.gpr[3] = r3;
    const CpuContext before = ctx;
    function(&ctx);
    EXPECT_EQ(ctx.gpr[1], before.gpr[1]);
    EXPECT_EQ(ctx.lr, before.lr);
    return ctx;
  }
};

TEST_F(CommTest, PortAndInterruptRoutinesCallTheirTableEntry) {
  struct Case {
    const char* name;
    void (*function)(CpuContext*);
    std::vector<uint32_t> entries;
  };
  const Case cases[] = {
      {"UnreserveEXI2Port", func_800E4C4C, {kDriver + kCommRelease}},
      {"ReserveEXI2Port", func_800E4C7C, {kDriver + kCommReserve}},
      {"EnableEXI2Interrupts", func_800E4EA4, {kDriver + kCommEnableInterrupts}},
      {"EnableMetroTRKInterrupts", func_800E47C0, {kDriver + kCommEnableInterrupts}},
      {"TRKInitializeIntDrivenUART", func_800E4ED4, {kDriver + kCommInit}},
      {"TRKTargetContinue", func_800E5048, {kDriver + kCommRelease, 0x800E306Cu, kDriver + kCommReserve}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sample_test::Calls().clear();
    WriteWord(kNubTargetStopped, 1);
    sample_test::Hook() = [](uint32_t, CpuContext* ctx) { ctx->gpr[3] = 0x77; };
    const CpuContext ctx = Run(c.function);
    EXPECT_EQ(sample_test::CalledAddresses(), c.entries);
    for (const auto& call : Calls()) {
      EXPECT_NE(call.lr, Context().lr) << "a literal return address";
    }
    if (c.function == func_800E4C4C) {
      EXPECT_EQ(ctx.gpr[3], 0x77u) << "the driver's result";
    }
    if (c.function == func_800E4ED4) {
      EXPECT_EQ(Calls()[0].r4, kTrkExiCallBack);
      EXPECT_EQ(ctx.gpr[3], 0u);
    }
    if (c.function == func_800E5048) {
      EXPECT_EQ(ReadWord(kNubTargetStopped), 0u);
      EXPECT_EQ(ctx.gpr[3], 0u);
    }
  }
}

TEST_F(CommTest, BoardDisplayReportsWithTheVariadicBitCleared) {
  CpuContext ctx = Context();
  ctx.cr = 0xFFFFFFFFu;
  ctx.gpr[3] = 0x80700000u;
  func_800E4C28(&ctx);
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].r3, 0x80700000u);
  EXPECT_EQ(Calls()[0].lr, 0x800E4C3Cu);
  EXPECT_EQ(Calls()[0].cr, 0xFDFFFFFFu) << "crclr 6";
}

// The driver stubs: bytes waiting and read status are set per case.
uint32_t g_waiting = 0;
uint32_t g_readStatus = 0;

TEST_F(CommTest, ReadUartPollDeliversRefillsAndReports) {
  sample_test::Hook() = [](uint32_t address, CpuContext* ctx) {
    if (address == kDriver + kCommBytesWaiting) ctx->gpr[3] = g_waiting;
    if (address == kDriver + kCommRead) {
      for (uint32_t k = 0; k < ctx->gpr[4]; ++k) Memory::Write8(ctx->gpr[3] + k, static_cast<uint8_t>(0x40 + k));
      ctx->gpr[3] = g_readStatus;
    }
  };
  constexpr uint32_t kOut = 0x80700000u;

  // Bytes still buffered: delivered without asking the driver.
  WriteWord(kSerialReceiveIndex, 1);
  WriteWord(kSerialReceiveCount, 3);
  Memory::Write8(kSerialReceiveBuffer + 1, 0x99);
  EXPECT_EQ(Run(func_800E4CAC, kOut).gpr[3], 0u);
  EXPECT_EQ(Memory::Read8(kOut), 0x99u);
  EXPECT_EQ(ReadWord(kSerialReceiveIndex), 2u);
  EXPECT_TRUE(Calls().empty());

  // Used up, nothing waiting.
  WriteWord(kSerialReceiveIndex, 3);
  g_waiting = 0;
  EXPECT_EQ(Run(func_800E4CAC, kOut).gpr[3], 4u);

  // Used up, more waiting than the buffer holds: at most 4,362 are read.
  sample_test::Calls().clear();
  g_waiting = 5000;
  g_readStatus = 0;
  EXPECT_EQ(Run(func_800E4CAC, kOut).gpr[3], 0u);
  ASSERT_EQ(Calls().size(), 2u);
  EXPECT_EQ(Calls()[1].r3, kSerialReceiveBuffer);
  EXPECT_EQ(Calls()[1].r4, kSerialReceiveLimit);
  EXPECT_EQ(ReadWord(kSerialReceiveCount), kSerialReceiveLimit);
  EXPECT_EQ(Memory::Read8(kOut), 0x40u);
  EXPECT_EQ(ReadWord(kSerialReceiveIndex), 1u);

  // The read fails.
  WriteWord(kSerialReceiveIndex, kSerialReceiveLimit);
  g_waiting = 2;
  g_readStatus = 5;
  EXPECT_EQ(Run(func_800E4CAC, kOut).gpr[3], 0xFFFFFFFFu);
}

TEST_F(CommTest, FlushPadsTheBufferSendsAllOfItAndResets) {
  for (uint32_t k = 0; k < kSerialSendSize; k += 4) WriteWord(kSerialSendBuffer + k, 0xAAAAAAAAu);
  WriteWord(kSerialSendIndex, 0);
  for (uint32_t byte : {0x11u, 0x22u, 0x33u}) Run(func_800E4D9C, byte);
  sample_test::Hook() = [](uint32_t, CpuContext* ctx) { ctx->gpr[3] = 0; };
  EXPECT_EQ(Run(func_800E4DC4).gpr[3], 0u);
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].address, kDriver + kCommWrite);
  EXPECT_EQ(Calls()[0].r3, kSerialSendBuffer);
  EXPECT_EQ(Calls()[0].r4, kSerialSendSize);
  EXPECT_EQ(Memory::Read8(kSerialSendBuffer + 2), 0x33u);
  for (uint32_t k = 3; k < kSerialSendSize; ++k) ASSERT_EQ(Memory::Read8(kSerialSendBuffer + k), 0u) << k;
  EXPECT_EQ(Memory::Read8(kSerialSendBuffer + kSerialSendSize), 0u) << "nothing past the buffer";
  EXPECT_EQ(ReadWord(kSerialSendIndex), 0u);

  sample_test::Hook() = [](uint32_t, CpuContext* ctx) { ctx->gpr[3] = 3; };
  EXPECT_EQ(Run(func_800E4DC4).gpr[3], 0xFFFFFFFFu);
}

// ---- Compiler runtime ----

TEST_F(RuntimeDbDspSamplesTest, VaArgWalksRegistersThenTheOverflowArea) {
  constexpr uint32_t kList = 0x80700000u, kSave = 0x80700100u, kOverflow = 0x80700204u;
  struct Case {
    const char* name;
    uint8_t gpr, fpr;
    uint32_t kind;
    uint32_t address;
    uint8_t gprAfter, fprAfter;
    uint32_t overflowAfter;
  };
  const Case cases[] = {
      {"word in r5", 2, 0, 1, kSave + 8, 3, 0, kOverflow},
      {"word on the stack", 8, 0, 1, kOverflow, 8, 0, kOverflow + 4},
      {"pair on an even register pair", 3, 0, 2, kSave + 16, 6, 0, kOverflow},
      {"pair when only r10 is left", 7, 0, 2, kOverflow + 4, 8, 0, kOverflow + 12},
      {"double in f3", 0, 2, 3, kSave + 32 + 16, 0, 3, kOverflow},
      {"double on the stack", 0, 8, 3, kOverflow + 4, 0, 8, kOverflow + 12},
      {"aggregate by reference", 1, 0, 0, 0x80500000u, 2, 0, kOverflow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Memory::Write8(kList, c.gpr);
    Memory::Write8(kList + 1, c.fpr);
    WriteWord(kList + 4, kOverflow);
    WriteWord(kList + 8, kSave);
    WriteWord(kSave + 4, 0x80500000u);  // r4's slot holds the aggregate's address
    CpuContext ctx = Context();
    ctx.gpr[3] = kList;
    ctx.gpr[4] = c.kind;
    func_800E56CC(&ctx);
    EXPECT_EQ(ctx.gpr[3], c.address);
    EXPECT_EQ(Memory::Read8(kList), c.gprAfter);
    EXPECT_EQ(Memory::Read8(kList + 1), c.fprAfter);
    EXPECT_EQ(ReadWord(kList + 4), c.overflowAfter);
  }
}

TEST_F(RuntimeDbDspSamplesTest, DestroyGlobalChainUnlinksThenCallsEachDestructor) {
  RegisterStub<0x80310000>();
  RegisterStub<0x80310100>();
  constexpr uint32_t kHead = kR13 - 0x71D0;
  // Entries: next, destructor, object.
  WriteWord(kHead, 0x80700000u);
  WriteWord(0x80700000u, 0x80700010u);
  WriteWord(0x80700004u, 0x80310000u);
  WriteWord(0x80700008u, 0x80600000u);
  WriteWord(0x80700010u, 0);
  WriteWord(0x80700014u, 0x80310100u);
  WriteWord(0x80700018u, 0x80600100u);
  sample_test::Hook() = [](uint32_t, CpuContext*) {
    // The entry is unlinked before its destructor runs.
    EXPECT_NE(ReadWord(kR13 - 0x71D0), sample_test::Calls().back().r3 == 0x80600000u ? 0x80700000u : 0x80700010u);
  };
  CpuContext ctx = Context();
  const CpuContext before = ctx;
  func_800E5794(&ctx);
  ASSERT_EQ(Calls().size(), 2u);
  EXPECT_EQ(Calls()[0].address, 0x80310000u);
  EXPECT_EQ(Calls()[0].r3, 0x80600000u);
  EXPECT_EQ(Calls()[0].r4, 0xFFFFFFFFu);
  EXPECT_EQ(Calls()[1].address, 0x80310100u);
  EXPECT_EQ(Calls()[1].r3, 0x80600100u);
  EXPECT_EQ(ReadWord(kHead), 0u);
  EXPECT_EQ(ctx.gpr[1], before.gpr[1]);
  EXPECT_EQ(ctx.lr, before.lr);
}

// ---- DB ----

TEST_F(RuntimeDbDspSamplesTest, VariadicPrintersSaveFprsOnlyWhenCrBit6IsSet) {
  for (auto* printer : {func_800F8D24, func_800F9050}) {
    for (const bool floats : {true, false}) {
      SCOPED_TRACE(floats);
      Memory::Init(Memory::Config::WiiDefaults());
      CpuContext ctx = Context();
      ctx.cr = floats ? 0x02000000u : 0;
      const CpuContext before = ctx;
      printer(&ctx);
      EXPECT_TRUE(xlat_test::SameRegisters(ctx, before)) << "a balanced frame, nothing written back";
      const uint32_t frame = before.gpr[1] - 112;
      EXPECT_EQ(ReadWord(frame), before.gpr[1]);
      for (uint32_t n = 0; n < 8; ++n) EXPECT_EQ(ReadWord(frame + 8 + 4 * n), before.gpr[3 + n]);
      for (uint32_t n = 0; n < 8; ++n) {
        EXPECT_EQ(Memory::Read64(frame + 40 + 8 * n), floats ? before.fpr[1 + n] : 0u);
      }
    }
  }
}

TEST_F(RuntimeDbDspSamplesTest, ExceptionDestinationReportsDumpsAndHalts) {
  RegisterStub<0x8001601C>();  // OSReport
  RegisterStub<0x800F8C20>();  // PPCHalt
  WriteWord(0x800000C0u, 0x00320000u);
  CpuContext ctx = Context();
  ctx.msr = 0x2000u;
  ctx.cr = 0x02000000u;
  const CpuContext before = ctx;
  func_800F8CF8(&ctx);
  EXPECT_EQ(ctx.msr, 0x2030u);
  ASSERT_GE(Calls().size(), 3u);
  EXPECT_EQ(Calls()[0].address, 0x8001601Cu);
  EXPECT_EQ(Calls()[0].r4, 0x80320000u) << "the physical pointer made a cached address";
  EXPECT_EQ(Calls()[0].cr & 0x02000000u, 0u) << "crclr 6";
  EXPECT_EQ(Calls()[1].r3, MatrixOs::Message::kContextHeader) << "OSDumpContext's first report";
  EXPECT_EQ(Calls()[1].r4, 0x80320000u);
  EXPECT_EQ(Calls().back().address, 0x800F8C20u);
  EXPECT_EQ(ctx.gpr[1], before.gpr[1]);
  EXPECT_EQ(ctx.gpr[31], before.gpr[31]);
  EXPECT_EQ(ctx.lr, before.lr);
}

// ---- DSP tasks ----

class DspTaskTest : public RuntimeDbDspSamplesTest {
 protected:
  static constexpr uint32_t kFirst = kR13 - 0x7018;
  static constexpr uint32_t kLast = kR13 - 0x701C;
  static constexpr uint32_t kCurrent = kR13 - 0x7014;
  static uint32_t Task(uint32_t n) { return 0x80700000u + 0x100u * n; }

  void Insert(uint32_t task, uint32_t priority) {
    WriteWord(task + kTaskPriority, priority);
    CpuContext ctx = Context();
    ctx.gpr[3] = task;
    func_800F97F0(&ctx);
  }
  void Remove(uint32_t task) {
    CpuContext ctx = Context();
    ctx.gpr[3] = task;
    func_800F9890(&ctx);
  }
  std::vector<uint32_t> Forward() {
    std::vector<uint32_t> out;
    uint32_t prev = 0;
    for (uint32_t t = ReadWord(kFirst); t != 0; t = ReadWord(t + kTaskNext)) {
      EXPECT_EQ(ReadWord(t + kTaskPrev), prev);
      prev = t;
      out.push_back(t);
    }
    EXPECT_EQ(ReadWord(kLast), prev);
    return out;
  }
};

TEST_F(DspTaskTest, InsertKeepsPriorityOrderAndRemoveUnlinks) {
  Insert(Task(1), 5);
  EXPECT_EQ(ReadWord(kCurrent), Task(1)) << "the first task becomes current";
  Insert(Task(2), 9);
  Insert(Task(3), 1);
  Insert(Task(4), 5);  // behind the other 5
  EXPECT_EQ(Forward(), (std::vector<uint32_t>{Task(3), Task(1), Task(4), Task(2)}));

  WriteWord(Task(4) + kTaskFlags, 0xFF);
  Remove(Task(4));
  EXPECT_EQ(ReadWord(Task(4) + kTaskState), 3u);
  EXPECT_EQ(ReadWord(Task(4) + kTaskFlags), 0u);
  EXPECT_EQ(Forward(), (std::vector<uint32_t>{Task(3), Task(1), Task(2)}));
  Remove(Task(3));
  EXPECT_EQ(Forward(), (std::vector<uint32_t>{Task(1), Task(2)}));
  EXPECT_EQ(ReadWord(kCurrent), Task(1));
  Remove(Task(2));
  EXPECT_EQ(Forward(), (std::vector<uint32_t>{Task(1)}));
  EXPECT_EQ(ReadWord(kCurrent), Task(1));
  Remove(Task(1));
  EXPECT_EQ(ReadWord(kFirst), 0u);
  EXPECT_EQ(ReadWord(kLast), 0u);
  EXPECT_EQ(ReadWord(kCurrent), 0u);
}

// ---- EXI ----

uint32_t g_failAt = 0;

TEST_F(RuntimeDbDspSamplesTest, ImmExTransfersInPiecesOfFourBytes) {
  RegisterStub<0x800F9A18>();  // EXIImm
  RegisterStub<0x800F9E00>();  // EXISync
  sample_test::Hook() = [](uint32_t, CpuContext* ctx) {
    ctx->gpr[3] = sample_test::Calls().size() == g_failAt ? 0u : 1u;
  };
  struct Case {
    uint32_t length;
    uint32_t failAt;  // 1-based call that returns 0, or 0
    uint32_t result;
    std::vector<uint32_t> pieces;  // r5 of each EXIImm call
  };
  const Case cases[] = {
      {0, 0, 1, {}},
      {10, 0, 1, {4, 4, 2}},
      {8, 3, 0, {4, 4}},
      {8, 4, 0, {4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length * 10 + c.failAt);
    sample_test::Calls().clear();
    g_failAt = c.failAt;
    CpuContext ctx = Context();
    ctx.gpr[3] = 2;
    ctx.gpr[4] = 0x80700000u;
    ctx.gpr[5] = c.length;
    ctx.gpr[6] = 1;
    const CpuContext before = ctx;
    func_800F9C74(&ctx);
    EXPECT_EQ(ctx.gpr[3], c.result);
    std::vector<uint32_t> pieces;
    uint32_t buffer = 0x80700000u;
    for (const auto& call : Calls()) {
      if (call.address == 0x800F9A18u) {
        pieces.push_back(call.r5);
        EXPECT_EQ(call.r3, 2u);
        EXPECT_EQ(call.r4, buffer);
        EXPECT_EQ(call.r6, 1u);
        // No LR before EXIImm: the slot keeps the caller's, then EXISync's.
        EXPECT_EQ(call.lr, pieces.size() == 1 ? before.lr : 0x800F9CDCu);
        buffer += call.r5;
      } else {
        EXPECT_EQ(call.lr, 0x800F9CDCu);
      }
    }
    EXPECT_EQ(pieces, c.pieces);
    for (uint32_t n = 27; n < 32; ++n) EXPECT_EQ(ctx.gpr[n], before.gpr[n]);
    EXPECT_EQ(ctx.gpr[1], before.gpr[1]);
    EXPECT_EQ(ctx.lr, before.lr);
  }
}

TEST_F(RuntimeDbDspSamplesTest, StateFreeGateOfAiSetStreamVolLeftFollowsTheRegistry) {
  EXPECT_FALSE(IsBaseTranslatedCpuTargetActive<0x800F4778>()) << "nothing registered there";
}

}  // namespace

namespace {

uint32_t g_commTableResult = 0;

TEST_F(RuntimeDbDspSamplesTest, InitMetroTrkSavesTheCallerSwitchesStacksAndRunsTheNub) {
  RegisterStub<0x800E4F10>();  // InitMetroTRKCommTable
  RegisterStub<0x800E4B58>();  // TRK_main
  sample_test::Hook() = [](uint32_t address, CpuContext* ctx) {
    if (address == 0x800E4F10u) ctx->gpr[3] = g_commTableResult;
  };
  for (const uint32_t result : {0u, 1u}) {
    SCOPED_TRACE(result);
    sample_test::Calls().clear();
    g_commTableResult = result;
    CpuContext ctx = Context();
    CpuContextScope scope(&ctx);
    ctx.msr = 0x0000B032u;
    PPC_WriteSpr(1010, 0x80001230u);
    PPC_WriteSpr(1013, 0x80004560u);
    const CpuContext before = ctx;
    func_800E46A0(&ctx);
    for (uint32_t n = 0; n < 32; ++n) EXPECT_EQ(ReadWord(kNubStateBlock + 4 * n), before.gpr[n]) << "r" << n;
    EXPECT_EQ(ReadWord(0x802509B0u), before.lr);
    EXPECT_EQ(ReadWord(0x802509B4u), before.lr);
    EXPECT_EQ(ReadWord(0x802509B8u), before.cr);
    EXPECT_EQ(ctx.msr, 0x00003032u) << "external interrupts masked";
    EXPECT_EQ(ctx.srr1, 0x0000B032u);
    EXPECT_EQ(ReadWord(0x80250B28u), 0x0000B032u) << "the extended block was written after SRR1";
    EXPECT_EQ(PPC_ReadSpr(1010), 0u);
    EXPECT_EQ(PPC_ReadSpr(1013), 0u);
    ASSERT_GE(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].address, 0x800E4F10u);
    EXPECT_EQ(Calls()[0].lr, 0x800E4718u);
    if (result == 0) {
      ASSERT_EQ(Calls().size(), 2u);
      EXPECT_EQ(Calls()[1].address, 0x800E4B58u) << "TRK_main";
      EXPECT_EQ(ctx.gpr[1], 0x8027DBB8u) << "on the nub's stack";
    } else {
      EXPECT_EQ(Calls().size(), 1u) << "no TRK_main without a debugger interface";
      EXPECT_EQ(ctx.gpr[1], before.gpr[1]);
      EXPECT_EQ(ctx.lr, before.lr);
    }
  }
}

}  // namespace

namespace {

TEST_F(RuntimeDbDspSamplesTest, ExecTaskHandsTheDspFromOneTaskToTheNext) {
  RegisterStub<0x800F8DAC>();  // DSPSendMailToDSP
  constexpr uint32_t kCurr = 0x80700000u, kNext = 0x80700100u;
  for (uint32_t k = 0; k < 6; ++k) {
    WriteWord(kCurr + 12 + 4 * k, 0xC0 + k);
    WriteWord(kNext + 12 + 4 * k, 0xD0 + k);
  }
  Memory::Write16(kNext + 36, 0x10);
  Memory::Write16(kNext + 38, 0x20);
  struct Case {
    const char* name;
    uint32_t curr;
    uint32_t nextState;
    bool baseTranslationActive;  // the mailbox poll through its state-free variant
    std::vector<uint32_t> mails;
  };
  const Case cases[] = {
      {"first task", 0, 0, false, {0, 0, 0, 0xD0, 0xD1, 0xD2, 0x10, 0, 0, 0}},
      {"switch to a resumed task", kCurr, 2, false, {0xC3, 0xC4, 0xC5, 0xD0, 0xD1, 0xD2, 0x20, 0xD3, 0xD4, 0xD5}},
      {"switch, state-free poll", kCurr, 2, true, {0xC3, 0xC4, 0xC5, 0xD0, 0xD1, 0xD2, 0x20, 0xD3, 0xD4, 0xD5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.baseTranslationActive) {
      TranslatedFunctionInfo info{};
      info.guestAddress = 0x800F8D74u;
      info.name = "__ARGetInterruptStatus";
      info.hostFunction = reinterpret_cast<const void*>(&func_800F8D74);
      info.cpuEntry = &func_800F8D74;
      info.kind = static_cast<uint8_t>(TranslatedFunctionKind::kBaseTranslated);
      TranslatedFunctionRegistry::Register(info);
    }
    EXPECT_EQ(IsBaseTranslatedCpuTargetActive<0x800F8D74>(), c.baseTranslationActive);
    sample_test::Calls().clear();
    WriteWord(kNext + kTaskState, c.nextState);
    CpuContext ctx = Context();
    ctx.gpr[3] = c.curr;
    ctx.gpr[4] = kNext;
    const CpuContext before = ctx;
    func_800F94C4(&ctx);
    std::vector<uint32_t> mails;
    for (const auto& call : Calls()) mails.push_back(call.r3);
    EXPECT_EQ(mails, c.mails);
    EXPECT_EQ(ctx.gpr[1], before.gpr[1]);
    EXPECT_EQ(ctx.gpr[30], before.gpr[30]);
    EXPECT_EQ(ctx.gpr[31], before.gpr[31]);
    EXPECT_EQ(ctx.lr, before.lr);
  }
}

}  // namespace

namespace {

TEST_F(RuntimeDbDspSamplesTest, ExiCallBackReenablesTheSchedulerAndLoadsTheRecordIntoTheNub) {
  RegisterStub<0x80105BD4>();  // OSDisableInterrupts
  RegisterStub<0x80105BFC>();  // OSRestoreInterrupts
  RegisterStub<0x800E4B9C>();  // TRKLoadContext
  constexpr uint32_t kRescheduleCount = kR13 - 0x6F08u;
  WriteWord(kRescheduleCount, 1);  // the scheduler was disabled once
  CpuContext ctx = Context();
  ctx.gpr[3] = 2;
  ctx.gpr[4] = 0x80700000u;
  const CpuContext before = ctx;
  func_800E5010(&ctx);
  EXPECT_EQ(ReadWord(kRescheduleCount), 0u) << "OSEnableScheduler ran";
  ASSERT_EQ(sample_test::CalledAddresses(), (std::vector<uint32_t>{0x80105BD4u, 0x80105BFCu, 0x800E4B9Cu}))
      << "the count changed with interrupts off, then the record went to the nub";
  EXPECT_EQ(Calls()[2].lr, 0x800E5028u) << "no new LR for TRKLoadContext";
  EXPECT_EQ(Calls()[2].r3, 0x80700000u);
  EXPECT_EQ(Calls()[2].r4, 0x500u);
  EXPECT_EQ(ctx.gpr[1], before.gpr[1]);
  EXPECT_EQ(ctx.gpr[31], before.gpr[31]);
  EXPECT_EQ(ctx.lr, before.lr);
}

}  // namespace
