// The safe open and close (a shadow that replaces the real file only on a
// good safe close) and the asynchronous forms, whose result comes back both
// at once and through the callback queue.
#include "runtime/wii/nand_async_replacements.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/cpu/abi.h"
#include "runtime/cpu/registry.h"
#include "runtime/cpu/registry_testing.h"
#include "runtime/wii/face_lib_resource.h"
#include "runtime/wii/nand_ios_callbacks.h"
#include "runtime/wii/nand_replacements.h"
#include "tests/wii/nand_guest_test_support.h"
#include "tests/wii/u8_archive_builder.h"

namespace {
using namespace nand_test;
using config_test::ReadFile;
using config_test::WriteFile;
using testing::HasSubstr;

// SetUp registers RecordCall under this guest address, so a queued callback holding it ends up in
// g_calls when the queue is pumped.
constexpr uint32_t kCallback = 0x80010000;
constexpr uint32_t kUser = 0x12345678;

// Result and user word of each delivered callback, in delivery order. It is a global because
// RecordCall is registered as a plain function pointer and cannot carry a pointer to the fixture.
std::vector<std::pair<int32_t, uint32_t>> g_calls;
// The callback finds the result in r3 and the user word in r4. The result is cast to signed so
// that negative error codes compare equal to the kNandResult values.
void RecordCall(CpuContext* ctx) { g_calls.emplace_back(static_cast<int32_t>(ctx->gpr[3]), ctx->gpr[4]); }

uint32_t RecordFd(uint32_t record) { return Memory::Read32(record + kNandFileInfoFd); }
uint8_t RecordFlag(uint32_t record) { return Memory::Read8(record + kNandFileInfoOpenFlag); }

class NandSafeAndAsync : public NandGuestTest {
 protected:
  // The registry is emptied before the callback is registered, and the queue and g_calls are
  // cleared, so no test sees entries that an earlier one left behind.
  void SetUp() override {
    NandGuestTest::SetUp();
    ResetTranslatedFunctionRegistryForTesting();
    TranslatedFunctionInfo info{};
    info.guestAddress = kCallback;
    info.name = "test callback";
    info.hostFunction = reinterpret_cast<const void*>(&RecordCall);
    info.cpuEntry = &RecordCall;
    info.kind = static_cast<uint8_t>(TranslatedFunctionKind::kNative);
    TranslatedFunctionRegistry::Register(info);
    ResetNandCallbackQueueForTesting();
    g_calls.clear();
  }
  void TearDown() override { ResetNandCallbackQueueForTesting(); }

  // Puts the path into guest memory at kPathA on each call, replacing whatever a test stored there
  // before. Pass another record to keep the one at kRecordA intact.
  int32_t SafeOpen(const std::string& path, uint32_t type, uint32_t record = kRecordA) {
    PutString(kPathA, path);
    return NANDSafeOpen_HLE(kPathA, record, type);
  }
  // Pumps the queue with a fresh context that has only a stack pointer, then returns all of
  // g_calls. The result therefore covers everything since SetUp, not just what this call
  // delivered.
  static std::vector<std::pair<int32_t, uint32_t>> Deliver() {
    CpuContext ctx{};
    ctx.gpr[1] = 0x80F00000;
    NandProcessPendingCallbacks(&ctx, 64);
    return g_calls;
  }
};

TEST_F(NandSafeAndAsync, ASafeWriteReplacesTheFileOnlyOnTheSafeClose) {
  const fs::path real = Host("/tmp/game.sav");
  // The shadow name is spelled out here instead of being taken from SafeTempPathFor, so a changed
  // suffix fails this test.
  const fs::path shadow = fs::path(real.string() + ".nandsafe.tmp");
  WriteFile(real, "old contents");
  EXPECT_EQ(SafeOpen("/tmp/game.sav", 3), kNandResultOk);
  EXPECT_EQ(Memory::Read8(kRecordA + kNandFileInfoAccessType), 3);
  EXPECT_EQ(RecordFlag(kRecordA), kNandFlagSafeOpen);
  const int32_t fd = static_cast<int32_t>(RecordFd(kRecordA));
  // This has to stop the test on failure, because the next line dereferences the handle.
  ASSERT_NE(GetHandle(fd), nullptr);
  // The handle writes to the shadow and keeps the real path as its commit target, which is where
  // the safe close moves the shadow.
  EXPECT_EQ(GetHandle(fd)->commitTarget, real);

  PutBytes(kBuffer, "NEW");
  // The shadow starts as a copy of the real file and the stream at its beginning, so three bytes
  // turn "old contents" into "NEW contents" there, while the real file stays as it was.
  CaptureErrors([&] { EXPECT_EQ(NANDWrite_HLE(kRecordA, kBuffer, 3), 3); });
  EXPECT_EQ(ReadFile(real), "old contents");
  // A plain close refuses the safe handle and leaves it open.
  CaptureErrors([&] { EXPECT_EQ(NANDClose_HLE(kRecordA), kNandResultInvalid); });
  // The handle must survive the refused close, since the safe close further down still needs it to
  // publish the shadow.
  EXPECT_NE(GetHandle(fd), nullptr);

  // A second safe write open while the first still writes its shadow.
  const std::string errors = CaptureErrors([&] { EXPECT_EQ(SafeOpen("/tmp/game.sav", 2, kRecordB), -1); });
  EXPECT_THAT(errors, HasSubstr("belongs to a handle that is still open"));
  // A shadow in use must not be mistaken for a stale one. If the second open removed or recopied
  // it, the bytes written through the first handle would be gone.
  EXPECT_EQ(ReadFile(shadow), "NEW contents") << "the live shadow is untouched";

  EXPECT_EQ(NANDSafeClose_HLE(kRecordA), kNandResultOk);
  EXPECT_EQ(RecordFlag(kRecordA), kNandFlagSafeClosed);
  EXPECT_EQ(ReadFile(real), "NEW contents");
  // The shadow is moved over the real file rather than copied, so nothing is left under its name.
  EXPECT_FALSE(fs::exists(shadow));
  EXPECT_EQ(GetHandle(fd), nullptr);
}

TEST_F(NandSafeAndAsync, SafeOpenRefusals) {
  WriteFile(Host("/tmp/file.bin"), "x");
  fs::create_directories(Host("/tmp/folder"));
  struct Case {
    const char* name;
    std::string path;
    uint32_t type;
    int32_t result;
    const char* message;
  };
  // The message is checked as well as the result, because several rows share kNandResultInvalid
  // and only the text tells which check refused the open.
  const std::vector<Case> cases = {
      {"a missing file is never created", "/tmp/none.bin", 2, kNandResultNotFound,
       "' does not exist, safe open never creates it"},
      {"a folder", "/tmp/folder", 3, kNandResultInvalid, "' is a directory"},
      {"access type 0", "/tmp/file.bin", 0, kNandResultInvalid, "FAILED: invalid access type 0"},
      {"access type 4", "/tmp/file.bin", 4, kNandResultInvalid, "FAILED: invalid access type 4"},
      {"a missing file for reading", "/tmp/none.bin", 1, kNandResultNotFound, "FAILED to open '"},
  };
  for (const Case& c : cases) {
    // Cleared before each row so that the check for 0 at the end shows that a refused open did not
    // mark the record as open.
    Memory::Write8(kRecordA + kNandFileInfoOpenFlag, 0);
    const std::string errors = CaptureErrors([&] { EXPECT_EQ(SafeOpen(c.path, c.type), c.result) << c.name; });
    EXPECT_THAT(errors, HasSubstr("[nand] NANDSafeOpen: ")) << c.name;
    EXPECT_THAT(errors, HasSubstr(c.message)) << c.name;
    EXPECT_EQ(RecordFlag(kRecordA), 0) << c.name;
  }
  // The row with type 2 asks for writing, so this is where a file or a shadow created by mistake
  // would show up.
  EXPECT_FALSE(fs::exists(Host("/tmp/none.bin")));
  EXPECT_FALSE(fs::exists(Host("/tmp/none.bin.nandsafe.tmp")));
  // The rows are a null path, an unmapped path, a null record and a record that starts 16 bytes
  // below 0x81800000, the end of the Wii's MEM1.
  for (const auto& [path, record] : std::vector<std::pair<uint32_t, uint32_t>>{
           {0, kRecordA}, {kUnmapped, kRecordA}, {kPathA, 0}, {kPathA, 0x817FFFF0}}) {
    // The init captures copy path and record because C++17 does not let a lambda capture
    // structured bindings directly.
    const std::string errors = CaptureErrors([&, path = path, record = record] {
      EXPECT_EQ(NANDSafeOpen_HLE(path, record, 1), kNandResultInvalid);
    });
    EXPECT_THAT(errors, HasSubstr("[nand] NANDSafeOpen: invalid params: path="));
  }
}

TEST_F(NandSafeAndAsync, ASafeReadIsADirectHandle) {
  WriteFile(Host("/tmp/file.bin"), "read me");
  EXPECT_EQ(SafeOpen("/tmp/file.bin", 1), kNandResultOk);
  const int32_t fd = static_cast<int32_t>(RecordFd(kRecordA));
  // An empty commit target means that the close has nothing to move into place, so the file is
  // read directly and no shadow is made.
  EXPECT_TRUE(GetHandle(fd)->commitTarget.empty());
  EXPECT_EQ(GetHandle(fd)->mode, 1);
  CaptureErrors([&] { EXPECT_EQ(NANDRead_HLE(kRecordA, kBuffer, 7), 7); });
  EXPECT_EQ(GetBytes(kBuffer, 7), "read me");
  // The flag is changed by hand to reach the second safe-open state. The close derives the closed
  // value from the flag it finds, so 5 has to become 6 and not kNandFlagSafeClosed.
  Memory::Write8(kRecordA + kNandFileInfoOpenFlag, kNandFlagSafeOpenAlt);
  EXPECT_EQ(NANDSafeClose_HLE(kRecordA), kNandResultOk);
  EXPECT_EQ(RecordFlag(kRecordA), kNandFlagSafeClosedAlt) << "5 closes into 6";
  EXPECT_FALSE(fs::exists(Host("/tmp/file.bin.nandsafe.tmp")));

  // Only the disc archive is written here, nothing at the NAND path itself. A missing file
  // normally gives kNandResultNotFound, so a good open shows that the resource was taken from the
  // archive.
  WriteFile(Disc() / "files" / "contents" / "RFLRes01.arc", u8_test::BuildU8({{false, "RFL_Res.dat", "face"}}));
  EXPECT_EQ(SafeOpen(std::string(kFaceLibResourcePath), 1), kNandResultOk) << "the face resource is seeded";
  EXPECT_EQ(NANDSafeClose_HLE(kRecordA), kNandResultOk);
}

TEST_F(NandSafeAndAsync, SafeCloseByOpenFlag) {
  WriteFile(Host("/tmp/file.bin"), "x");
  // For these flags the close returns OK before it looks at the fd. 12345 belongs to no handle, so
  // a lookup would fail, as it does below once the flag is kNandFlagSafeOpen.
  for (const uint8_t flag : {0, 2, 4, 6, 9}) {
    Memory::Write8(kRecordA + kNandFileInfoOpenFlag, flag);
    Memory::Write32(kRecordA, 12345);
    EXPECT_EQ(NANDSafeClose_HLE(kRecordA), kNandResultOk) << int{flag};
    EXPECT_EQ(RecordFlag(kRecordA), flag) << "nothing done for flag " << int{flag};
  }
  Memory::Write8(kRecordA + kNandFileInfoOpenFlag, kNandFlagSafeOpen);
  std::string errors = CaptureErrors([&] { EXPECT_EQ(NANDSafeClose_HLE(kRecordA), kNandResultInvalid); });
  EXPECT_EQ(errors, "[nand] NANDSafeClose: FAILED: unknown fd=12345\n");
  EXPECT_EQ(RecordFlag(kRecordA), kNandFlagSafeOpen) << "the flag is left on failure";

  PutString(kPathA, "/tmp/file.bin");
  // A plain open sets flag 1. The safe close accepts such a record with a warning and ends in
  // kNandFlagClosed, not in one of the safe-closed values.
  CaptureErrors([&] { ASSERT_EQ(NANDOpen_HLE(kPathA, kRecordA, 1), kNandResultOk); });
  errors = CaptureErrors([&] { EXPECT_EQ(NANDSafeClose_HLE(kRecordA), kNandResultOk); });
  EXPECT_THAT(errors, HasSubstr("[nand] NANDSafeClose: WARNING: handle was opened with NANDOpen (flag=1) -> plain "
                                "close\n"));
  EXPECT_EQ(RecordFlag(kRecordA), kNandFlagClosed);

  EXPECT_EQ(NANDSafeClose_HLE(0), kNandResultInvalid);
  errors = CaptureErrors([&] { EXPECT_EQ(NANDSafeClose_HLE(kUnmapped), kNandResultInvalid); });
  EXPECT_EQ(errors, "[nand] NANDSafeClose: memory access violation while reading open flag\n");
}

TEST_F(NandSafeAndAsync, AFailedCommitKeepsTheRealFileAndTheFlag) {
  const fs::path real = Host("/tmp/game.sav");
  WriteFile(real, "old contents");
  // A shadow whose data cannot reach the disk: its stream writes to
  // /dev/full, so the flush fails (the entry names the shadow file).
  const fs::path shadow = fs::path(real.string() + ".nandsafe.tmp");
  // The shadow must exist on disk so that its removal after the failed flush can be observed.
  WriteFile(shadow, "");
  std::FILE* full = std::fopen("/dev/full", "r+b");
  ASSERT_NE(full, nullptr);
  // Builds by hand what a safe open would leave: a handle named after the shadow, with the real
  // file as commit target, but with a stream that goes elsewhere.
  const int fd = AllocateShadowFd(shadow, full, 3, real);
  // The text only reaches the stdio buffer here. The error appears when the close flushes it,
  // which is the moment under test.
  std::fputs("lost", full);
  Memory::Write32(kRecordA + kNandFileInfoFd, static_cast<uint32_t>(fd));
  Memory::Write8(kRecordA + kNandFileInfoOpenFlag, kNandFlagSafeOpen);
  const std::string errors = CaptureErrors([&] { EXPECT_EQ(NANDSafeClose_HLE(kRecordA), kNandResultHostIo); });
  EXPECT_THAT(errors, HasSubstr("[nand] NANDSafeClose: ERROR: flush of '" + shadow.string() +
                                "' failed, discarding it and leaving '" + real.string() + "' untouched"));
  EXPECT_FALSE(fs::exists(shadow));
  EXPECT_EQ(ReadFile(real), "old contents");
  EXPECT_EQ(RecordFlag(kRecordA), kNandFlagSafeOpen);
  // The handle is gone although the flag still says open, so closing this record again would
  // report an unknown fd.
  EXPECT_EQ(GetHandle(fd), nullptr);
}

TEST_F(NandSafeAndAsync, AStaleShadowThatCannotBeRemovedFailsTheSafeOpen) {
  WriteFile(Host("/tmp/file.bin"), "x");
  // Writing a file below the shadow's name turns that name into a folder with content, which a
  // plain remove cannot delete.
  WriteFile(Host("/tmp/file.bin.nandsafe.tmp/inside"), "a folder where the shadow goes");
  const std::string errors = CaptureErrors([&] { EXPECT_EQ(SafeOpen("/tmp/file.bin", 2), kNandResultStaleShadow); });
  EXPECT_THAT(errors, HasSubstr("FAILED to remove stale scratch file"));
  EXPECT_EQ(ReadFile(Host("/tmp/file.bin")), "x");
}

TEST_F(NandSafeAndAsync, AsyncFormsReturnAndQueueTheSameResult) {
  WriteFile(Host("/tmp/file.bin"), "0123456789");
  PutString(kPathA, "/tmp/file.bin");
  PutString(kPathB, "/tmp/none.bin");
  std::vector<int32_t> returned;
  // The calls build on each other: the read moves the position to 4, and the seek by 2 from the
  // current position (whence 1) returns 6. Each call gets its own user word, kUser plus its index.
  CaptureErrors([&] {
    returned.push_back(NANDOpenAsync_HLE(kPathA, kRecordA, 1, kCallback, kUser));
    returned.push_back(NANDReadAsync_HLE(kRecordA, kBuffer, 4, kCallback, kUser + 1));
    returned.push_back(NANDSeekAsync_HLE(kRecordA, 2, 1, kCallback, kUser + 2));
    returned.push_back(NANDGetLengthAsync_HLE(kRecordA, kOutput, kCallback, kUser + 3));
    returned.push_back(NANDCloseAsync_HLE(kRecordA, kCallback, kUser + 4));
    returned.push_back(NANDPrivateOpenAsync_HLE(kPathB, kRecordB, 1, kCallback, kUser + 5));
    returned.push_back(NANDPrivateGetTypeAsync_HLE(kPathA, kOutput, kCallback, kUser + 6));
    returned.push_back(NANDPrivateGetStatusAsync_HLE(kPathB, kOutput, kCallback, kUser + 7));
    returned.push_back(NANDCheckAsync_HLE(1, 1, kOutput, kCallback, kUser + 8));
    returned.push_back(NANDChangeDirAsync_HLE(kPathA, kCallback, kUser + 9));
    returned.push_back(NANDCreateAsync_HLE(kPathA, 0, 0, kCallback, kUser + 10));
  });
  const std::vector<int32_t> expected = {0, 4, 6, 0, 0, kNandResultNotFound, 0, kNandResultNotFound, 0, 0,
                                         kNandResultExists};
  EXPECT_EQ(returned, expected);
  EXPECT_TRUE(g_calls.empty()) << "nothing runs before the pump";
  const std::vector<std::pair<int32_t, uint32_t>> calls = Deliver();
  ASSERT_EQ(calls.size(), expected.size());
  // Delivery keeps the order of the calls, and failed calls are delivered too, with their error
  // code as the result.
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].first, expected[i]) << i;
    EXPECT_EQ(calls[i].second, kUser + i) << i;
  }
}

TEST_F(NandSafeAndAsync, AsyncFormsWithoutACallbackQueueNothing) {
  PutString(kPathA, "/tmp/dir/new.bin");
  PutString(kPathB, "/tmp/dir2");
  // The order matters: a safe open never creates a file, so new.bin is created first, and it is
  // safely closed before it is deleted. Every call passes callback 0 but still a user word, which
  // alone must not queue anything.
  CaptureErrors([&] {
    EXPECT_EQ(NANDPrivateCreateAsync_HLE(kPathA, 0, 0, 0, kUser), kNandResultOk);
    EXPECT_EQ(NANDPrivateCreateDirAsync_HLE(kPathB, 0, 0, 0, kUser), kNandResultOk);
    EXPECT_EQ(NANDPrivateSafeOpenAsync_HLE(kPathA, kRecordA, 3, 0, 0, 0, kUser), kNandResultOk);
    PutBytes(kBuffer, "abc");
    EXPECT_EQ(NANDWriteAsync_HLE(kRecordA, kBuffer, 3, 0, kUser), 3);
    EXPECT_EQ(NANDSafeCloseAsync_HLE(kRecordA, 0, kUser), kNandResultOk);
    EXPECT_EQ(NANDDeleteAsync_HLE(kPathB, 0, kUser), kNandResultOk);
    EXPECT_EQ(NANDPrivateDeleteAsync_HLE(kPathA, 0, kUser), kNandResultOk);
  });
  EXPECT_TRUE(PendingNandCallbacksForTesting().empty());
  EXPECT_FALSE(fs::exists(Host("/tmp/dir/new.bin")));
  EXPECT_FALSE(fs::exists(Host("/tmp/dir2")));
}

// The guest places its arguments in r3 upward: the safe open's callback and
// user word come in r8 and r9, after two arguments that are not read.
TEST_F(NandSafeAndAsync, GuestArgumentsComeFromTheRegisters) {
  WriteFile(Host("/tmp/file.bin"), "x");
  PutString(kPathA, "/tmp/file.bin");
  CpuContext ctx{};
  ctx.gpr[1] = 0x80F00000;
  ctx.gpr[3] = kPathA;
  ctx.gpr[4] = kRecordA;
  ctx.gpr[5] = 1;
  // r6 and r7 hold nonzero values, so a safe open that took its callback or user word from them
  // would show up in the queued entry checked below.
  ctx.gpr[6] = kBuffer;
  ctx.gpr[7] = 0x4000;
  ctx.gpr[8] = kCallback;
  ctx.gpr[9] = kUser;
  AbiRawCpuThunk<&NANDPrivateSafeOpenAsync_HLE>::Invoke(&ctx);
  // The thunk writes the result into r3, over the path address, which is why r3 is loaded again
  // before the safe close.
  EXPECT_EQ(ctx.gpr[3], 0u);
  EXPECT_EQ(RecordFlag(kRecordA), kNandFlagSafeOpen);
  EXPECT_EQ(PendingNandCallbacksForTesting(), (std::vector<PendingNandCallback>{{kCallback, 0, kUser}}));

  ctx.gpr[3] = kRecordA;
  ctx.gpr[4] = kCallback;
  ctx.gpr[5] = kUser + 1;
  AbiRawCpuThunk<&NANDSafeCloseAsync_HLE>::Invoke(&ctx);
  EXPECT_EQ(ctx.gpr[3], 0u);
  // The open's callback was still waiting when the close queued its own, so one pump delivers
  // both, oldest first.
  EXPECT_EQ(Deliver(), (std::vector<std::pair<int32_t, uint32_t>>{{0, kUser}, {0, kUser + 1}}));
}

}  // namespace
