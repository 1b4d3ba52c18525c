// The ISFS library's open and the IPC client's start-up on real guest memory
// with the title's routines registered: the working area taken from the IPC
// buffer, the routine calls and their registers, and the fatal IPC register
// accessors.
#include "runtime/wii/ipc_client_startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/cpu/abi.h"
#include "runtime/cpu/registry.h"
#include "runtime/cpu/registry_testing.h"
#include "tests/wii/nand_guest_test_support.h"

namespace {
using namespace nand_test;
using testing::HasSubstr;

// The layout's offsets are negative, so the library's words sit just below this address.
constexpr uint32_t kR13 = 0x80500000;
constexpr uint32_t kRoutine1 = 0x80020000;
constexpr uint32_t kRoutine2 = 0x80020100;
constexpr uint32_t kIpcInit = 0x80020200;
constexpr uint32_t kReturn = 0x80021234;
constexpr uint32_t kHandle = 0xABCD0001;

// The first eight fields are signed byte offsets from r13, each naming a word of its own from
// 0x804FFF00 to 0x804FFF1C. The last four are guest addresses and are used as they stand.
constexpr IsfsLibraryLayout kLayout = {
    .ipcBufferLo = -0x100,
    .ipcBufferHi = -0xFC,
    .takeFromIpcBuffer = -0xF8,
    .areaLo = -0xF4,
    .areaHi = -0xF0,
    .areaBase = -0xEC,
    .libraryOpen = -0xE8,
    .areaHandle = -0xE4,
    .routine1 = kRoutine1,
    .routine2 = kRoutine2,
    .returnAddress = kReturn,
    .ipcInit = kIpcInit,
};

// The registers as a routine found them on entry. The defaulted comparison lets a test compare
// whole vectors, which checks the order and number of calls along with their arguments.
struct Call {
  uint32_t routine;
  uint32_t r3;
  uint32_t r4;
  uint32_t lr;
  bool operator==(const Call&) const = default;
};
// Global because the registered routines are plain functions that receive nothing but the context.
// SetUp empties it before each test.
std::vector<Call> g_calls;

// Records first, then spoils r3 and LR. A later routine can therefore see kReturn in LR only if LR
// is loaded again, and the caller's values return only if they were saved.
void Routine1(CpuContext* ctx) {
  g_calls.push_back({kRoutine1, ctx->gpr[3], ctx->gpr[4], ctx->lr});
  ctx->gpr[3] = 0x1111;
  ctx->lr = 0;
}
// The r3 answer is what must end up in the area handle word. Changing r4 makes the tests' later
// check for 0x44 meaningful.
void Routine2(CpuContext* ctx) {
  g_calls.push_back({kRoutine2, ctx->gpr[3], ctx->gpr[4], ctx->lr});
  ctx->gpr[3] = kHandle;
  ctx->gpr[4] = 0x2222;
}
void IpcInit(CpuContext* ctx) { g_calls.push_back({kIpcInit, ctx->gpr[3], ctx->gpr[4], ctx->lr}); }

// The three routines share one name, so the guest address is what tells them apart in the
// registry.
void Register(uint32_t address, CpuEntryFn entry) {
  TranslatedFunctionInfo info{};
  info.guestAddress = address;
  info.name = "title routine";
  info.hostFunction = reinterpret_cast<const void*>(entry);
  info.cpuEntry = entry;
  info.kind = static_cast<uint8_t>(TranslatedFunctionKind::kBaseTranslated);
  TranslatedFunctionRegistry::Register(info);
}

// The cast wraps modulo 2^32, so adding it subtracts: -0x100 becomes 0xFFFFFF00, and the sum with
// 0x80500000 is 0x804FFF00.
uint32_t Var(int32_t offset) { return kR13 + static_cast<uint32_t>(offset); }

class IsfsLibraryStart : public NandGuestTest {
 protected:
  // The registry has to be emptied before the routines go in. The register values all differ, so a
  // mix-up between r3, r4 and LR shows in the recorded calls.
  void SetUp() override {
    NandGuestTest::SetUp();
    ResetTranslatedFunctionRegistryForTesting();
    Register(kRoutine1, &Routine1);
    Register(kRoutine2, &Routine2);
    Register(kIpcInit, &IpcInit);
    SetIsfsLibraryLayout(kLayout);
    g_calls.clear();
    ctx_.gpr[1] = 0x80F00000;
    ctx_.gpr[3] = 0x33;
    ctx_.gpr[4] = 0x44;
    ctx_.gpr[13] = kR13;
    ctx_.lr = 0x80001000;
  }
  // The layout is held outside the fixture and would otherwise outlive the test.
  void TearDown() override { ClearIsfsLibraryLayout(); }

  // Sets the words the open starts from. The handle begins as 0xFFFFFFFF, which Routine2 never
  // returns, so a test can tell whether it was stored. The area base and the open flag are not set
  // here.
  void Library(uint32_t take, uint32_t ipcLo, uint32_t ipcHi, uint32_t areaLo, uint32_t areaHi) {
    Memory::Write32(Var(kLayout.takeFromIpcBuffer), take);
    Memory::Write32(Var(kLayout.ipcBufferLo), ipcLo);
    Memory::Write32(Var(kLayout.ipcBufferHi), ipcHi);
    Memory::Write32(Var(kLayout.areaLo), areaLo);
    Memory::Write32(Var(kLayout.areaHi), areaHi);
    Memory::Write32(Var(kLayout.areaHandle), 0xFFFFFFFF);
  }

  CpuContext ctx_{};
};

// With the take flag at 0 the area starts at the library's own low bound, rounded up to 32 bytes:
// 0x80600001 gives 0x80600020. Only the second routine runs, with that base and the size 5440.
TEST_F(IsfsLibraryStart, TheAreaFromTheLibrarysOwnBoundsWithoutTheIpcBuffer) {
  Library(0, 0x93000000, 0x93400000, 0x80600001, 0x80700000);
  ISFS_OpenLib_HLE(&ctx_);
  EXPECT_EQ(Memory::Read32(Var(kLayout.areaBase)), 0x80600020u) << "one byte past a boundary gives the next";
  EXPECT_EQ(Memory::Read32(Var(kLayout.areaLo)), 0x80600001u) << "the IPC buffer was not read";
  EXPECT_EQ(Memory::Read32(Var(kLayout.libraryOpen)), 1u);
  EXPECT_EQ(g_calls, (std::vector<Call>{{kRoutine2, 0x80600020, 5440, kReturn}}));
  EXPECT_EQ(Memory::Read32(Var(kLayout.areaHandle)), kHandle);
  EXPECT_EQ(ctx_.gpr[3], 0u) << "the open answers 0";
  EXPECT_EQ(ctx_.gpr[4], 0x44u);
  EXPECT_EQ(ctx_.lr, 0x80001000u);
  EXPECT_TRUE(fs::is_directory(Host(kDataDir)));
}

// With the take flag at 1 the IPC buffer's bounds are first copied into the area's, and 0x93000010
// is then rounded up to 0x93000020.
TEST_F(IsfsLibraryStart, TheAreaTakenFromTheIpcBuffer) {
  Library(1, 0x93000010, 0x93400000, 0, 0);
  ISFS_OpenLib_Initialize(&ctx_);
  EXPECT_EQ(Memory::Read32(Var(kLayout.areaLo)), 0x93000010u);
  EXPECT_EQ(Memory::Read32(Var(kLayout.areaHi)), 0x93400000u);
  EXPECT_EQ(Memory::Read32(Var(kLayout.areaBase)), 0x93000020u);
  // The first routine gets the address just past the area, 0x93000020 + 0x1540 = 0x93001560, and
  // the caller's r4. The second gets the base and size, with LR set anew after Routine1 zeroed it.
  EXPECT_EQ(g_calls, (std::vector<Call>{{kRoutine1, 0x93000020 + 5440, 0x44, kReturn},
                                        {kRoutine2, 0x93000020, 5440, kReturn}}));
  EXPECT_EQ(Memory::Read32(Var(kLayout.takeFromIpcBuffer)), 0u);
  EXPECT_EQ(Memory::Read32(Var(kLayout.areaHandle)), kHandle);
  EXPECT_EQ(ctx_.gpr[3], 0x33u) << "r3, r4 and LR come back";
  EXPECT_EQ(ctx_.gpr[4], 0x44u);
  EXPECT_EQ(ctx_.lr, 0x80001000u);
}

// A refused area still has its base stored and the library marked open, but the handle and the
// take flag keep their values. The last case wraps because 0xFFFFF000 + 0x1540 passes 2^32 and
// would come out as 0x540.
TEST_F(IsfsLibraryStart, StopsWithoutCallingTheRoutines) {
  struct Case {
    const char* name;
    uint32_t take, ipcLo, ipcHi, areaLo;
    uint32_t base;  // what the area base becomes
  };
  for (const Case& c : std::vector<Case>{
           {"an IPC buffer one byte too small", 1, 0x93000000, 0x93000000 + 5439, 0, 0x93000000},
           {"a base of zero", 0, 0, 0, 0, 0},
           {"an area that would wrap the address space", 1, 0xFFFFF000, 0xFFFFFFFF, 0, 0xFFFFF000},
       }) {
    g_calls.clear();
    Library(c.take, c.ipcLo, c.ipcHi, c.areaLo, 0);
    // The previous case left this word at 1, which would hide a missing write.
    Memory::Write32(Var(kLayout.libraryOpen), 0);
    ISFS_OpenLib_Initialize(&ctx_);
    EXPECT_TRUE(g_calls.empty()) << c.name;
    EXPECT_EQ(Memory::Read32(Var(kLayout.areaHandle)), 0xFFFFFFFFu) << c.name;
    EXPECT_EQ(Memory::Read32(Var(kLayout.areaBase)), c.base) << c.name;
    EXPECT_EQ(Memory::Read32(Var(kLayout.libraryOpen)), 1u) << c.name;
    EXPECT_EQ(Memory::Read32(Var(kLayout.takeFromIpcBuffer)), c.take) << c.name;
    EXPECT_EQ(ctx_.gpr[3], 0x33u) << c.name;
  }
}

// A null context, an r13 of 0 and a cleared layout each leave the library's words alone, yet the
// data folder is still created.
TEST_F(IsfsLibraryStart, WithoutTheGuestSideOnlyTheFolderIsMade) {
  Library(0, 0, 0, 0x80600000, 0);
  ISFS_OpenLib_Initialize(nullptr);
  ctx_.gpr[13] = 0;
  ISFS_OpenLib_Initialize(&ctx_);
  // Puts r13 back so that the cleared layout is the only thing missing in the next call.
  ctx_.gpr[13] = kR13;
  ClearIsfsLibraryLayout();
  ISFS_OpenLib_Initialize(&ctx_);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(Memory::Read32(Var(kLayout.libraryOpen)), 0u);
  EXPECT_TRUE(fs::is_directory(Host(kDataDir)));

  // The layout is needed again here; without it the open would end quietly before r13 is used to
  // reach the words.
  SetIsfsLibraryLayout(kLayout);
  ctx_.gpr[13] = kUnmapped;
  const std::string errors = CaptureErrors([&] { ISFS_OpenLib_Initialize(&ctx_); });
  EXPECT_EQ(errors, "[nand] ISFS_OpenLib: FAILED: library words at r13=0x70000000 are not guest memory\n");
  EXPECT_TRUE(g_calls.empty());
}

// The registered IpcInit changes nothing, so the step of 0x1000 comes from IPCCltInit itself.
// Unlike the two library routines, IpcInit sees the caller's own LR and not kReturn.
TEST_F(IsfsLibraryStart, IpcClientStartUpAdvancesTheBuffer) {
  Library(0, 0x93000000, 0x93400000, 0, 0);
  const std::string errors = CaptureErrors([&] { IPCCltInit(&ctx_); });
  EXPECT_EQ(errors,
            "[os] IPCCltInit_80193478 called: calling IPCInit for buffer setup\n"
            "[os] IPCCltInit: IPC buffer lo advanced from 0x93000000 to 0x93001000\n");
  EXPECT_EQ(g_calls, (std::vector<Call>{{kIpcInit, 0x33, 0x44, 0x80001000}}));
  EXPECT_EQ(Memory::Read32(Var(kLayout.ipcBufferLo)), 0x93001000u);
}

// EXPECT_DEATH runs the call in a child process, so the test program itself goes on. The texts are
// regular expressions matched against the child's error output, hence the escaped brackets.
TEST_F(IsfsLibraryStart, IpcRegisterAccessStopsTheProgram) {
  EXPECT_DEATH(IPCReadReg(3), "\\[os\\] IPCReadReg_80193010 called: idx=3\n\\[os\\] IPC hardware access detected - "
                              "stub the caller instead!");
  EXPECT_DEATH(IPCWriteReg(1, 0x2A), "\\[os\\] IPCWriteReg_80193020 called: idx=1 val=0x2a\n\\[os\\] IPC hardware "
                                     "access detected - stub the caller instead!");
}

// The thunk takes the arguments from r3 and r4 and puts the result in r3. The second is signed:
// 0xFFFFFFFB in the register is printed as -5.
TEST_F(IsfsLibraryStart, TheLoggingStub) {
  ctx_.gpr[3] = 0x8000ABCD;
  ctx_.gpr[4] = static_cast<uint32_t>(-5);
  const std::string errors = CaptureErrors([&] { AbiRawCpuThunk<&Stub_8002001C>::Invoke(&ctx_); });
  EXPECT_EQ(errors, "[hle] Stub_8002001C(0x8000abcd, -5)\n");
  EXPECT_EQ(ctx_.gpr[3], 0u);
}

}  // namespace
