// The hardware and SDK stubs: their results, their lines and the limits of
// those, the font and EXI stubs' guest memory, and the decrementer write
// that fires due alarms.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/os/alarm_test_support.h"

namespace {
using namespace alarm_test;
using namespace std::chrono_literals;

using Stub = void (*)(CpuContext*);

constexpr uint32_t kUnchanged = 0xC0FFEE;  // r3 on entry, where nothing is set
constexpr uint32_t kString = 0x80250000;
constexpr uint32_t kWidth = 0x80250100;
constexpr uint32_t kBuffer = 0x80250200;

class HardwareStubsTest : public AlarmTest {
 protected:
  // One call: the lines it wrote; r3 after it is in ctx_.
  std::string Lines(Stub stub, uint32_t r3 = kUnchanged, uint32_t r4 = 0, uint32_t r5 = 0, uint32_t r6 = 0) {
    ctx_.gpr[3] = r3;
    ctx_.gpr[4] = r4;
    ctx_.gpr[5] = r5;
    ctx_.gpr[6] = r6;
    testing::internal::CaptureStderr();
    stub(&ctx_);
    return testing::internal::GetCapturedStderr();
  }
  void PutString(const char* text) {
    std::memcpy(Memory::GetPointer(kString, std::strlen(text) + 1), text, std::strlen(text) + 1);
  }
};

TEST_F(HardwareStubsTest, StubsThatLogEveryCall) {
  struct Case {
    const char* name;
    Stub stub;
    uint32_t r3;
    uint32_t result;
    std::string line;
  };
  const Case cases[] = {
      {"SIInit", &SIInit, kUnchanged, kUnchanged,
       "[os] SIInit called: skipping MMIO register setup and controller detection\n"},
      {"SISetSamplingRate", &HLE_SISetSamplingRate, 16, 16,
       "[os] HLE_SISetSamplingRate called: msec=16: Stubbed success.\n"},
      {"__OSInitMemoryProtection", &OS____InitMemoryProtection, 0xABCDEF, 0,
       "[os] OS____InitMemoryProtection called (stubbed): r3=0xabcdef\n"},
      {"__OSPSInit", &OS____PSInit, kUnchanged, kUnchanged, "[os] OS____PSInit called (stubbed)\n"},
      {"__init_hardware", &__init_hardware, kUnchanged, kUnchanged, "[os] __init_hardware called (stubbed)\n"},
      {"PPCMfhid0", &PPCMfhid0, kUnchanged, kUnchanged, "[os] PPCMfhid0 called (stubbed) - Move From HID0\n"},
      {"PPCMthid0", &PPCMthid0, kUnchanged, kUnchanged, "[os] PPCMthid0 called (stubbed) - Move To HID0\n"},
      {"PPCMtmmcr0", &PPCMtmmcr0, kUnchanged, kUnchanged, "[os] PPCMtmmcr0 called (stubbed) - Move To MMCR0\n"},
      {"PPCMtmmcr1", &PPCMtmmcr1, kUnchanged, kUnchanged, "[os] PPCMtmmcr1 called (stubbed) - Move To MMCR1\n"},
      {"PPCMtpmc1", &PPCMtpmc1, kUnchanged, kUnchanged, "[os] PPCMtpmc1 called (stubbed) - Move To PMC1\n"},
      {"PPCMtpmc2", &PPCMtpmc2, kUnchanged, kUnchanged, "[os] PPCMtpmc2 called (stubbed) - Move To PMC2\n"},
      {"PPCMtpmc3", &PPCMtpmc3, kUnchanged, kUnchanged, "[os] PPCMtpmc3 called (stubbed) - Move To PMC3\n"},
      {"PPCMtpmc4", &PPCMtpmc4, kUnchanged, kUnchanged, "[os] PPCMtpmc4 called (stubbed) - Move To PMC4\n"},
      {"PPCDisableSpeculation", &PPCDisableSpeculation, kUnchanged, kUnchanged,
       "[os] PPCDisableSpeculation called (stubbed)\n"},
      {"EXIInit", &EXIInit, kUnchanged, 0, "[os] EXIInit called: skipping MMIO register setup\n"},
      {"VIGetTvFormat", &HLE_VIGetTvFormat, kUnchanged, 1, "[os] HLE_VIGetTvFormat called: returning VI_PAL (1)\n"},
      {"PPCMfwpar", &PPCMfwpar, kUnchanged, kUnchanged,
       "[os] PPCMfwpar called (stubbed) - Move From Write Pipe Address Register\n"},
      {"PPCMthid4", &PPCMthid4, kUnchanged, kUnchanged, "[os] PPCMthid4 called (stubbed) - Move To HID4\n"},
      {"PPCSync", &PPCSync, kUnchanged, kUnchanged, ""},
      {"PPCMtwpar", &PPCMtwpar, kUnchanged, kUnchanged, ""},
      {"SetExiInterruptMask", &SetExiInterruptMask, kUnchanged, kUnchanged, ""},
  };
  for (const Case& c : cases) {
    for (int call = 1; call <= 3; ++call) {
      EXPECT_EQ(Lines(c.stub, c.r3), c.line) << c.name << ", call " << call;
      EXPECT_EQ(ctx_.gpr[3], c.result) << c.name;
    }
  }
}

TEST_F(HardwareStubsTest, StubsWhoseLinesAreLimited) {
  struct Case {
    const char* name;
    Stub stub;
    int loggedCalls;
    uint32_t r3, r4, r5, r6;
    uint32_t result;
    std::string line;
  };
  Memory::Write32(kPhysicalMem2Size, 0x08000000);
  const Case cases[] = {
      {"OSGetFontEncode", &OSGetFontEncode_HLE, 1, kUnchanged, 0, 0, 0, 0,
       "[os] OSGetFontEncode: reporting the configured encoding (no VI DTV register read)\n"},
      {"OSLoadFont", &OSLoadFont_HLE, 1, kUnchanged, 0, 0, 0, 0,
       "[os] OSLoadFont: no console ROM font available; reporting failure\n"},
      {"OSInitFont", &OSInitFont_HLE, 1, kUnchanged, 0, 0, 0, 0,
       "[os] OSInitFont: no console ROM font available; reporting failure (RomFont stays unloaded)\n"},
      {"OSGetConsoleType", &OS__GetConsoleType, 1, kUnchanged, 0, 0, 0, 0x10000012,
       "[os] OSGetConsoleType: MEM2=128 MB, returning 0x10000012\n"},
      {"OSGetResetCode", &OSGetResetCode, 1, kUnchanged, 0, 0, 0, 0,
       "[os] OSGetResetCode called: returning 0 (Cold Boot)\n"},
      {"PPCMthid2", &PPCMthid2, 4, 0x90000000, 0, 0, 0, 0x90000000, "[os] PPCMthid2 set HID2=0x90000000\n"},
      {"EXISelect", &EXISelect, 10, 0, 1, 5, 0, 1,
       "[os] EXISelect called: channel=0 device=1 freq=5 (stubbed success)\n"},
      {"EXIDeselect", &EXIDeselect, 10, 2, 0, 0, 0, 1, "[os] EXIDeselect called: channel=2 (stubbed success)\n"},
      {"EXIImm, a write", &EXIImm, 5, 1, kBuffer, 4, 1, 1,
       "[os] EXIImm called: chan=1 len=4 type=1 (stubbed success)\n"},
      {"EXIDma", &EXIDma, 5, 2, kBuffer, 32, 0, 1, "[os] EXIDma called: chan=2 len=32 (stubbed success)\n"},
      {"EXISync", &EXISync, 5, 0, 0, 0, 0, 1, "[os] EXISync called: chan=0 (stubbed success)\n"},
      {"EXIUnlock", &EXIUnlock, 5, 1, 0, 0, 0, 1, "[os] EXIUnlock called: chan=1 (stubbed success)\n"},
  };
  for (const Case& c : cases) {
    for (int call = 1; call <= c.loggedCalls + 1; ++call) {
      EXPECT_EQ(Lines(c.stub, c.r3, c.r4, c.r5, c.r6), call <= c.loggedCalls ? c.line : "")
          << c.name << ", call " << call;
      EXPECT_EQ(ctx_.gpr[3], c.result) << c.name;
    }
  }
}

TEST_F(HardwareStubsTest, TheConsoleTypeFollowsTheSeededMem2Size) {
  struct Case {
    const char* name;
    uint32_t mem2;
    uint32_t type;
    std::string line;
  };
  const Case cases[] = {
      {"64 MiB", 0x04000000, 0x00000012, "[os] OSGetConsoleType: MEM2=64 MB, returning 0x12\n"},
      {"128 MiB", 0x08000000, 0x10000012, "[os] OSGetConsoleType: MEM2=128 MB, returning 0x10000012\n"},
      {"not seeded", 0, 0x10000012, "[os] OSGetConsoleType: MEM2=0 MB, returning 0x10000012\n"},
  };
  for (const Case& c : cases) {
    ResetHardwareStubsForTesting();
    Memory::Write32(kPhysicalMem2Size, c.mem2);
    EXPECT_EQ(Lines(&OS__GetConsoleType), c.line) << c.name;
    EXPECT_EQ(ctx_.gpr[3], c.type) << c.name;
    EXPECT_EQ(Lines(&OS__GetConsoleType), "") << c.name << ": one line";
    EXPECT_EQ(ctx_.gpr[3], c.type) << c.name;
  }
}

// No glyph is drawn: the width is 0 and the string moves on by a character,
// two bytes for a Shift-JIS lead byte when that encoding is set.
TEST_F(HardwareStubsTest, FontTexelsSkipOneCharacter) {
  struct Case {
    const char* name;
    const char* text;
    uint32_t encoding;
    uint32_t advance;
  };
  const Case cases[] = {
      {"an empty string", "", 0, 0},
      {"\"AB\"", "AB", 0, 1},
      {"a lead byte in ANSI", "\x82\xA0", 0, 1},
      {"a lead byte in SJIS", "\x82\xA0", 1, 2},
      {"a high lead byte in SJIS", "\xE0\x40", 1, 2},
      {"a single-byte character in SJIS", "\xA1", 1, 1},
  };
  for (const Case& c : cases) {
    ctx_.gpr[3] = c.encoding;
    OSSetFontEncode_HLE(&ctx_);
    PutString(c.text);
    Memory::Write32(kWidth, 0xFFFFFFFF);
    ctx_.gpr[7] = kWidth;
    Lines(&OSGetFontTexel_HLE, kString);
    EXPECT_EQ(ctx_.gpr[3], kString + c.advance) << c.name;
    EXPECT_EQ(Memory::Read32(kWidth), 0u) << c.name;
  }
  Memory::Write32(kWidth, 0xFFFFFFFF);
  ctx_.gpr[7] = 0;
  Lines(&OSGetFontTexel_HLE, kString);
  EXPECT_EQ(Memory::Read32(kWidth), 0xFFFFFFFFu) << "no width word";
}

TEST_F(HardwareStubsTest, TheFontEncodingTakesOnlyAnsiOrSjis) {
  EXPECT_EQ(Lines(&OSGetFontEncode_HLE), "[os] OSGetFontEncode: reporting the configured encoding (no VI DTV register read)\n");
  EXPECT_EQ(ctx_.gpr[3], 0u);
  for (const auto& [wanted, old, after] : {std::tuple{1u, 0u, 1u}, {2u, 1u, 1u}, {0xFFFFFFFFu, 1u, 1u}, {0u, 1u, 0u}}) {
    ctx_.gpr[3] = wanted;
    OSSetFontEncode_HLE(&ctx_);
    EXPECT_EQ(ctx_.gpr[3], old) << wanted;
    OSGetFontEncode_HLE(&ctx_);
    EXPECT_EQ(ctx_.gpr[3], after) << wanted;
  }
}

// A read zero-fills the buffer, also once its line is no longer written; a
// write touches nothing.
TEST_F(HardwareStubsTest, EXIImmZeroFillsReadBuffers) {
  struct Case {
    const char* name;
    uint32_t type;
    uint32_t length;
    uint32_t zeroed;
  };
  const Case cases[] = {
      {"a read", 0, 4, 4},  {"a read-write", 2, 3, 3}, {"a write", 1, 4, 0},
      {"no length", 0, 0, 0}, {"a read, the fifth", 0, 2, 2}, {"a read, the sixth: silent", 0, 4, 4},
  };
  for (const Case& c : cases) {
    for (uint32_t n = 0; n < 8; ++n) Memory::Write8(kBuffer + n, 0xAA);
    const std::string lines = Lines(&EXIImm, 0, kBuffer, c.length, c.type);
    EXPECT_EQ(lines.empty(), std::string(c.name).find("silent") != std::string::npos) << c.name;
    EXPECT_EQ(ctx_.gpr[3], 1u) << c.name;
    for (uint32_t n = 0; n < 8; ++n) {
      EXPECT_EQ(Memory::Read8(kBuffer + n), n < c.zeroed ? 0 : 0xAA) << c.name << ", byte " << n;
    }
  }
}

TEST_F(HardwareStubsTest, EXIImmStopsFillingAtUnmappedMemoryWithALine) {
  constexpr uint32_t kMem2End = 0x98000000;
  Memory::Write16(kMem2End - 2, 0xAAAA);
  const std::string lines = Lines(&EXIImm, 0, kMem2End - 2, 8, 0);
  EXPECT_NE(lines.find("[os] EXIImm: Failed to write to guest buffer 0x97fffffe\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("[os] EXIImm called: chan=0 len=8 type=0 (stubbed success)\n"), std::string::npos);
  EXPECT_EQ(Memory::Read16(kMem2End - 2), 0u) << "the mapped bytes before it are filled";
  EXPECT_EQ(ctx_.gpr[3], 1u);
}

// The game programs the decrementer when an alarm becomes the head of its
// queue; the stub fires the due ones on the current register file, with
// the game's small-data base in r13.
TEST_F(HardwareStubsTest, PPCMtdecFiresDueAlarmsOnTheCurrentRegisterFile) {
  SetAlarm(AlarmAt(0), 10, kHandlerA);
  SetAlarm(AlarmAt(1), 20, kHandlerB);
  SetAlarm(AlarmAt(2), 30, kHandlerC);
  DetClock::AdvanceTo(kStart + 20);
  CpuContext current = ctx_;
  current.gpr[13] = 0x80001234;
  const CpuContextScope scope(&current);
  // (The line about r13 comes once in the process: a test before may have had it.)
  const std::string lines = Lines(&PPCMtdec);
  EXPECT_EQ(lines.find("[os] PPCMtdec called (stubbed) - Move To Decrementer\n"), 0u) << lines;
  EXPECT_EQ(current.gpr[13], kSmallDataBase);
  EXPECT_EQ(FiredHandlers(), (std::vector<uint32_t>{kHandlerA, kHandlerB}));
  for (const Fired& fired : Log()) EXPECT_EQ(fired.ctx, &current);
  EXPECT_EQ(AlarmQueue(), std::vector<uint32_t>{AlarmAt(2)});

  for (int call = 2; call <= 4; ++call) EXPECT_NE(Lines(&func_800F8C10), "") << call;
  EXPECT_EQ(Lines(&PPCMtdec), "") << "the fifth call is silent";
}

TEST_F(HardwareStubsTest, HID2GoesIntoTheGivenRegisterFile) {
  ctx_.gpr[3] = 0xA0000000;
  ctx_.hid2 = 0;
  PPCMthid2(&ctx_);
  EXPECT_EQ(ctx_.hid2, 0xA0000000u);
  GetPersistentCpuContext()->gpr[3] = 0xB0000000;
  PPCMthid2(nullptr);
  EXPECT_EQ(GetPersistentCpuContext()->hid2, 0xB0000000u) << "the persistent one when none";
}

TEST_F(HardwareStubsTest, GKIDelaySleepsUpToTenMilliseconds) {
  struct Case {
    const char* name;
    bool withContext;
    uint32_t r3;
    std::chrono::milliseconds slept;
  };
  const Case cases[] = {
      {"5 ms", true, 5, 5ms}, {"capped", true, 50, 10ms}, {"0: 1 ms", true, 0, 1ms}, {"no register file", false, 7, 1ms},
  };
  for (const Case& c : cases) {
    const HostClock::TimePoint before = clock_.Now();
    ctx_.gpr[3] = c.r3;
    GKI_delay_HLE(c.withContext ? &ctx_ : nullptr);
    EXPECT_EQ(clock_.Now() - before, c.slept) << c.name;
  }
}

TEST_F(HardwareStubsTest, WiiStateStubsWriteTheirWords) {
  ctx_.gpr[3] = 0;
  BTM_IsDeviceUp_HLE(&ctx_);
  EXPECT_EQ(ctx_.gpr[3], 1u);
  EXPECT_EQ(Memory::Read8(OsHleInternal::kBluetoothStateByte), 5u);

  EXPECT_EQ(Lines(&__OSInitSTM_HLE), "[os] __OSInitSTM_HLE called: initializing STM state\n");
  EXPECT_EQ(ctx_.gpr[3], 1u);
  EXPECT_EQ(Memory::Read32(kSmallDataBase - 0x735C), 1u);
  EXPECT_EQ(Memory::Read32(kSmallDataBase - 0x7358), 0x00535401u);
  EXPECT_EQ(Memory::Read32(kSmallDataBase - 0x7354), 0x00535402u);
}

// The callback word holds the SDK's default handler when none was set; the
// old one comes back, 0 standing for the default.
TEST_F(HardwareStubsTest, ThePowerCallbackIsSwappedWithInterruptsOff) {
  constexpr uint32_t kDefault = 0x80276544;
  constexpr uint32_t kWord = kSmallDataBase - 0x7348;
  constexpr uint32_t kSetFlag = kSmallDataBase - 0x7350;
  Memory::Write32(kWord, kDefault);
  EXPECT_EQ(Lines(&OSSetPowerCallback, 0x80009000), "[os] OSSetPowerCallback called: newCB=0x80009000\n");
  EXPECT_EQ(ctx_.gpr[3], 0u) << "the default";
  EXPECT_EQ(Memory::Read32(kWord), 0x80009000u);
  EXPECT_EQ(Memory::Read32(kSetFlag), 1u);
  Lines(&OSSetPowerCallback, 0);
  EXPECT_EQ(ctx_.gpr[3], 0x80009000u);
  EXPECT_EQ(Memory::Read32(kWord), kDefault) << "0 sets the default";
  EXPECT_TRUE(OS_HLE_InterruptsEnabled());

  ctx_.gpr[13] = 0x70008000;
  Lines(&OSSetPowerCallback, 0x80009000);
  EXPECT_EQ(ctx_.gpr[3], 0u) << "unmapped words: the default, nothing stored";
}

// Every host slot does what its stub does (lines and result alike).
TEST_F(HardwareStubsTest, HostSlotsForwardToTheStubs) {
  struct Case {
    const char* name;
    Stub slot;
    Stub stub;
  };
  const Case cases[] = {
      {"OSGetFontEncode", &func_80105B7C, &OSGetFontEncode_HLE},
      {"OSLoadFont", &func_80001358, &OSLoadFont_HLE},
      {"OSGetFontTexel", &func_8000135C, &OSGetFontTexel_HLE},
      {"SIInit", &func_801096FC, &SIInit},
      {"SISetSamplingRate", &func_8010A4E8, &HLE_SISetSamplingRate},
      {"__OSInitMemoryProtection", &func_80106618, &OS____InitMemoryProtection},
      {"OSGetConsoleType", &func_801035E4, &OS__GetConsoleType},
      {"OSGetResetCode", &func_80106D68, &OSGetResetCode},
      {"__OSPSInit", &func_80103EF4, &OS____PSInit},
      {"__init_hardware", &func_8000137C, &__init_hardware},
      {"PPCMfhid0", &func_800F8BF0, &PPCMfhid0},
      {"PPCMthid0", &func_800F8BF8, &PPCMthid0},
      {"PPCMtdec", &func_800F8C10, &PPCMtdec},
      {"PPCSync", &func_800F8C18, &PPCSync},
      {"PPCMtmmcr0", &func_8000138C, &PPCMtmmcr0},
      {"PPCMtmmcr1", &func_80001390, &PPCMtmmcr1},
      {"PPCMtpmc1", &func_80001394, &PPCMtpmc1},
      {"PPCMtpmc2", &func_80001398, &PPCMtpmc2},
      {"PPCMtpmc3", &func_800F8C3C, &PPCMtpmc3},
      {"PPCMtpmc4", &func_8000139C, &PPCMtpmc4},
      {"PPCMthid2", &func_800013A0, &PPCMthid2},
      {"PPCMtwpar", &func_800F8C50, &PPCMtwpar},
      {"PPCDisableSpeculation", &func_800F8C58, &PPCDisableSpeculation},
      {"EXIInit", &func_800FAB58, &EXIInit},
      {"EXISelect", &func_800FA56C, &EXISelect},
      {"EXIDeselect", &func_800FA698, &EXIDeselect},
      {"SetExiInterruptMask", &func_800F9924, &SetExiInterruptMask},
      {"EXIImm", &func_800F9A18, &EXIImm},
      {"EXIDma", &func_800F9D14, &EXIDma},
      {"EXISync", &func_800F9E00, &EXISync},
      {"EXIUnlock", &func_800FAD60, &EXIUnlock},
  };
  PutString("AB");
  ctx_.gpr[7] = kWidth;
  GetPersistentCpuContext()->gpr[13] = kSmallDataBase;  // no once-only line about it
  for (const Case& c : cases) {
    ResetHardwareStubsForTesting();
    const std::string stubLines = Lines(c.stub, kString, 1, 2, 1);
    const uint32_t stubResult = ctx_.gpr[3];
    ResetHardwareStubsForTesting();
    EXPECT_EQ(Lines(c.slot, kString, 1, 2, 1), stubLines) << c.name;
    EXPECT_EQ(ctx_.gpr[3], stubResult) << c.name;
  }
}

}  // namespace
