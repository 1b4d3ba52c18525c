// The synchronous NAND replacements on real guest memory and host files:
// opens (direct, through a shadow, in place), reads, writes, seeks, queries,
// creation and deletion, and the refusal of guest arguments that are not
// guest memory.
#include "runtime/wii/nand_replacements.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/hooks.h"
#include "runtime/os/os_hooks.h"
#include "runtime/wii/face_lib_resource.h"
#include "tests/wii/nand_guest_test_support.h"
#include "tests/wii/u8_archive_builder.h"

namespace {
using namespace nand_test;
using config_test::ReadFile;
using config_test::WriteFile;
using testing::HasSubstr;
using testing::Not;

// Calls the guest-facing functions as a game would: paths go into guest memory, an open fills a
// file record with an fd and a flag, and later calls find the host handle through that record. The
// tests then compare three sides: the record and buffers in guest memory, the host files below the
// NAND root, and the stderr text. Handles outlive the call that opened them, so a test closes what
// it opens.
uint32_t RecordFd(uint32_t record) { return Memory::Read32(record + kNandFileInfoFd); }
// The flag is a single byte. Tests also overwrite it to imitate records in other states, because
// closing decides by this byte.
uint8_t RecordFlag(uint32_t record) { return Memory::Read8(record + kNandFileInfoOpenFlag); }

class NandReplacements : public NandGuestTest {
 protected:
  // Opens a guest path into record A, expecting success.
  int32_t Open(const std::string& path, uint32_t mode, uint32_t record = kRecordA) {
    // Each call overwrites kPathA, so a path put there earlier is gone. The result is handed back
    // unchecked, and failing opens come through here too.
    PutString(kPathA, path);
    return NANDOpen_HLE(kPathA, record, mode);
  }
};

TEST_F(NandReplacements, ReadsAFileThroughADirectHandle) {
  // The name opened below has no leading slash, so it is looked up in the title's data folder,
  // where this file has to be.
  WriteFile(Host(kDataDir + std::string("/save.bin")), "0123456789");
  std::string errors = CaptureErrors([&] { EXPECT_EQ(Open("save.bin", 1), kNandResultOk); });
  const int32_t fd = static_cast<int32_t>(RecordFd(kRecordA));
  EXPECT_GE(fd, 100);
  EXPECT_EQ(RecordFlag(kRecordA), kNandFlagOpen);
  EXPECT_EQ(errors, "[nand] [trace] NANDOpen 'save.bin' mode 1\n[nand] [trace] NANDOpen -> fd " + std::to_string(fd) +
                        " (fileInfo 0x80200000)\n");
  ASSERT_NE(GetHandle(fd), nullptr);
  // An empty commit target marks a direct handle: closing it has nothing to publish.
  EXPECT_TRUE(GetHandle(fd)->commitTarget.empty());

  // What a read puts into guest memory reaches the guest-write tracking.
  static std::vector<std::pair<uint32_t, uint32_t>> notices;
  // The hook below captures nothing and so can only reach a static list, which would keep its
  // entries if the test were repeated in one process.
  notices.clear();
  runtime_hooks::ScopedHooks<OsHooks> hooks(
      g_osHooks, OsHooks{.GxNotifyGuestRamDmaWrite = [](uint32_t at, uint32_t n) { notices.emplace_back(at, n); }});
  CaptureErrors([&] {
    // On the ten-byte file, the first read leaves the position at 4. Origin 2 counts from the end,
    // so -2 gives 8 and only "89" is left to read. Origin 0 counts from the start, giving 1, and
    // origin 1 from the current position, so 2 more gives 3. A position before the start is
    // refused.
    EXPECT_EQ(NANDRead_HLE(kRecordA, kBuffer, 4), 4);
    EXPECT_EQ(NANDSeek_HLE(kRecordA, -2, 2), 8);
    EXPECT_EQ(NANDRead_HLE(kRecordA, kBuffer + 4, 100), 2) << "a short read at the end";
    EXPECT_EQ(NANDSeek_HLE(kRecordA, 1, 0), 1);
    EXPECT_EQ(NANDSeek_HLE(kRecordA, 2, 1), 3);
    EXPECT_EQ(NANDSeek_HLE(kRecordA, 0, 7), 0) << "another origin is the start";
    EXPECT_EQ(NANDSeek_HLE(kRecordA, -1, 0), kNandResultHostIo);
  });
  EXPECT_EQ(GetBytes(kBuffer, 6), "012389");
  // The second notice covers the 2 bytes that arrived, not the 100 asked for.
  EXPECT_EQ(notices, (std::vector<std::pair<uint32_t, uint32_t>>{{kBuffer, 4}, {kBuffer + 4, 2}}));
  // The length goes to guest memory; the return value carries only the result code.
  EXPECT_EQ(NANDGetLength_HLE(kRecordA, kOutput), kNandResultOk);
  EXPECT_EQ(Memory::Read32(kOutput), 10u);

  errors = CaptureErrors([&] { EXPECT_EQ(NANDClose_HLE(kRecordA), kNandResultOk); });
  EXPECT_EQ(errors, "[nand] [trace] NANDClose fileInfo=0x80200000 fd=" + std::to_string(fd) + "\n");
  EXPECT_EQ(RecordFlag(kRecordA), kNandFlagClosed);
  EXPECT_EQ(GetHandle(fd), nullptr);
}

TEST_F(NandReplacements, AWriteOpenGoesThroughAShadowUntilClose) {
  const fs::path real = Host("/tmp/game.sav");
  const fs::path shadow = fs::path(real.string() + ".nandsafe.tmp");
  WriteFile(real, "old contents");
  // The leftover has different text from the real file, so the contents checked after the write
  // show which of the two the new shadow started from.
  WriteFile(shadow, "left by a crash");
  std::string errors = CaptureErrors([&] { EXPECT_EQ(Open("/tmp/game.sav", 2), kNandResultOk); });
  EXPECT_THAT(errors, HasSubstr("[nand] nand-shadow: WARNING: discarding stale scratch file '" + shadow.string()));
  EXPECT_THAT(errors, Not(HasSubstr("-> fd"))) << "no fd line on the shadow road";
  const int32_t fd = static_cast<int32_t>(RecordFd(kRecordA));
  ASSERT_NE(GetHandle(fd), nullptr);
  EXPECT_EQ(GetHandle(fd)->commitTarget, real);
  EXPECT_EQ(GetHandle(fd)->hostPath, shadow);

  PutBytes(kBuffer, "NEW");
  CaptureErrors([&] { EXPECT_EQ(NANDWrite_HLE(kRecordA, kBuffer, 3), 3); });
  EXPECT_EQ(ReadFile(real), "old contents") << "the real file waits for the close";
  // The shadow began as a copy of the real file: three bytes written at position 0 turn "old
  // contents" into "NEW contents".
  EXPECT_EQ(ReadFile(shadow), "NEW contents");

  // A second write open of the same file writes in place.
  errors = CaptureErrors([&] { EXPECT_EQ(Open("/tmp/game.sav", 3, kRecordB), kNandResultOk); });
  EXPECT_THAT(errors, HasSubstr("[nand] NANDOpen: WARNING: '" + real.string() +
                                "' already has a live handle, writing in place\n"));
  // The second handle has no commit target, so its close publishes nothing and leaves the first
  // handle's shadow alone.
  EXPECT_TRUE(GetHandle(static_cast<int32_t>(RecordFd(kRecordB)))->commitTarget.empty());
  CaptureErrors([&] { EXPECT_EQ(NANDClose_HLE(kRecordB), kNandResultOk); });

  // This close puts the shadow's contents in place of the real file, after which the scratch file
  // is gone.
  CaptureErrors([&] { EXPECT_EQ(NANDClose_HLE(kRecordA), kNandResultOk); });
  EXPECT_EQ(ReadFile(real), "NEW contents");
  EXPECT_FALSE(fs::exists(shadow));
}

TEST_F(NandReplacements, OpeningAMissingFile) {
  std::string errors = CaptureErrors([&] { EXPECT_EQ(Open("/tmp/a/b/new.bin", 2), kNandResultOk); });
  EXPECT_TRUE(fs::is_regular_file(Host("/tmp/a/b/new.bin"))) << "a write open creates it with its folders";
  CaptureErrors([&] { EXPECT_EQ(NANDClose_HLE(kRecordA), kNandResultOk); });

  // A marker in the fd field, to show that a failed open does not write to the record.
  Memory::Write32(kRecordA, 0xDEADBEEF);
  errors = CaptureErrors([&] { EXPECT_EQ(Open("/tmp/c/d/missing.bin", 1), kNandResultNotFound); });
  EXPECT_THAT(errors, HasSubstr("[nand] NANDOpen: FAILED to open '/tmp/c/d/missing.bin' (host '" +
                                Host("/tmp/c/d/missing.bin").string() + "', mode 1)\n"));
  EXPECT_TRUE(fs::is_directory(Host("/tmp/c/d"))) << "its folders are made";
  EXPECT_FALSE(fs::exists(Host("/tmp/c/d/missing.bin")));
  EXPECT_EQ(RecordFd(kRecordA), 0xDEADBEEFu) << "the record is untouched";

  // The folder exists by now, so only the mode keeps the file from being created.
  errors = CaptureErrors([&] { EXPECT_EQ(Open("/tmp/c/d/odd.bin", 7), kNandResultNotFound); });
  EXPECT_FALSE(fs::exists(Host("/tmp/c/d/odd.bin"))) << "any other mode reads and creates nothing";
}

TEST_F(NandReplacements, CloseAcceptsOnlyPlainOpens) {
  WriteFile(Host("/tmp/f.bin"), "x");
  CaptureErrors([&] { ASSERT_EQ(Open("/tmp/f.bin", 1), kNandResultOk); });
  const int32_t fd = static_cast<int32_t>(RecordFd(kRecordA));
  struct Case {
    uint8_t flag;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {3, "[nand] NANDClose: WARNING: refusing safe-open handle (flag=3), NANDSafeClose is required\n"},
           {5, "[nand] NANDClose: WARNING: refusing safe-open handle (flag=5), NANDSafeClose is required\n"},
           {0, "[nand] NANDClose: file not open (flag=0)\n"},
           {2, "[nand] NANDClose: file not open (flag=2)\n"},
           {4, "[nand] NANDClose: file not open (flag=4)\n"}}) {
    // Only the guest's flag changes while the host handle stays live. Flags 3 and 5 are refused as
    // safe opens and the others as not open, and neither refusal may release the handle.
    Memory::Write8(kRecordA + kNandFileInfoOpenFlag, c.flag);
    const std::string errors = CaptureErrors([&] { EXPECT_EQ(NANDClose_HLE(kRecordA), kNandResultInvalid); });
    EXPECT_THAT(errors, HasSubstr(c.message));
    EXPECT_NE(GetHandle(fd), nullptr) << "still open after flag " << int{c.flag};
  }
  CaptureErrors([&] { EXPECT_EQ(NANDClose_HLE(0), kNandResultInvalid); });
  // Puts the true state back so that the real close can go through.
  Memory::Write8(kRecordA + kNandFileInfoOpenFlag, kNandFlagOpen);
  CaptureErrors([&] { EXPECT_EQ(NANDClose_HLE(kRecordA), kNandResultOk); });
  // Makes the record look open again although its fd was just released. Closing it once more must
  // succeed, not report an invalid handle.
  Memory::Write8(kRecordA + kNandFileInfoOpenFlag, kNandFlagOpen);
  CaptureErrors([&] { EXPECT_EQ(NANDClose_HLE(kRecordA), kNandResultOk) << "an fd no longer open counts as closed"; });
}

TEST_F(NandReplacements, GuestArgumentsOutsideGuestMemoryAreRefused) {
  WriteFile(Host("/tmp/f.bin"), "x");
  PutString(kPathA, "/tmp/f.bin");
  // Bytes up to the last mapped byte without a NUL.
  PutBytes(kLockedCacheLast - 3, "abcd");
  // From here to the end of MEM1 at 0x817FFFFF there are 16 bytes, so a check of the first byte
  // alone would let the record through.
  const uint32_t straddling = 0x817FFFF0;  // the record would run past MEM1
  struct Case {
    const char* name;
    uint32_t path;
    uint32_t record;
  };
  // Each row spoils one argument and keeps the other valid, so a refusal can be traced to that
  // argument.
  for (const Case& c : std::vector<Case>{{"null path", 0, kRecordA},
                                         {"unmapped path", kUnmapped, kRecordA},
                                         {"path without a NUL in guest memory", kLockedCacheLast - 3, kRecordA},
                                         {"null record", kPathA, 0},
                                         {"unmapped record", kPathA, kUnmapped},
                                         {"record running past mapped memory", kPathA, straddling}}) {
    const std::string errors = CaptureErrors([&] { EXPECT_EQ(NANDOpen_HLE(c.path, c.record, 1), -8) << c.name; });
    EXPECT_THAT(errors, HasSubstr("[nand] NANDOpen: invalid params: path=")) << c.name;
    EXPECT_THAT(errors, Not(HasSubstr("-> fd"))) << c.name;
  }

  // Mode 3 allows both reading and writing, so the refusals below come from the buffer and not
  // from the mode.
  CaptureErrors([&] { ASSERT_EQ(NANDOpen_HLE(kPathA, kRecordA, 3), kNandResultOk); });
  for (const auto& [name, buffer, length] : std::vector<std::tuple<const char*, uint32_t, uint32_t>>{
           {"null buffer", 0, 4}, {"unmapped buffer", kUnmapped, 4}, {"buffer running past MEM1", 0x817FFFFE, 4}}) {
    // The structured bindings are copied into named captures, because not every compiler lets a
    // lambda capture them directly. The last buffer has 2 of its 4 bytes inside MEM1.
    CaptureErrors([&, buffer = buffer, length = length, name = name] {
      EXPECT_EQ(NANDRead_HLE(kRecordA, buffer, length), kNandResultInvalid) << name;
      EXPECT_EQ(NANDWrite_HLE(kRecordA, buffer, length), kNandResultInvalid) << name;
    });
  }
  for (const uint32_t record : {0u, kUnmapped, straddling}) {
    CaptureErrors([&] {
      EXPECT_EQ(NANDRead_HLE(record, kBuffer, 1), kNandResultInvalid);
      EXPECT_EQ(NANDWrite_HLE(record, kBuffer, 1), kNandResultInvalid);
      EXPECT_EQ(NANDSeek_HLE(record, 0, 0), kNandResultInvalid);
      EXPECT_EQ(NANDGetLength_HLE(record, kOutput), kNandResultInvalid);
      EXPECT_EQ(NANDClose_HLE(record), kNandResultInvalid);
    });
  }
  // Here the record is good and only the output address is bad.
  EXPECT_EQ(NANDGetLength_HLE(kRecordA, 0), kNandResultInvalid);
  EXPECT_EQ(NANDGetLength_HLE(kRecordA, kUnmapped), kNandResultInvalid);

  // A record in valid memory whose fd belongs to no open handle, so the calls get past the address
  // check and fail at the handle lookup.
  Memory::Write32(kRecordB + kNandFileInfoFd, 12345);
  const std::string errors = CaptureErrors([&] {
    EXPECT_EQ(NANDRead_HLE(kRecordB, kBuffer, 1), kNandResultInvalid);
    EXPECT_EQ(NANDWrite_HLE(kRecordB, kBuffer, 1), kNandResultInvalid);
    EXPECT_EQ(NANDSeek_HLE(kRecordB, 0, 0), kNandResultInvalid);
    EXPECT_EQ(NANDGetLength_HLE(kRecordB, kOutput), kNandResultInvalid);
  });
  for (const char* tag : {"NANDRead", "NANDWrite", "NANDSeek", "NANDGetLength"}) {
    EXPECT_THAT(errors, HasSubstr(std::string("[nand] ") + tag + ": invalid fd=12345\n"));
  }
  CaptureErrors([&] { EXPECT_EQ(NANDClose_HLE(kRecordA), kNandResultOk); });
  // Read after the close, because writes that go through a shadow reach the real file only then.
  EXPECT_EQ(ReadFile(Host("/tmp/f.bin")), "x") << "nothing was written";
}

TEST_F(NandReplacements, CreateDeleteAndQueries) {
  PutString(kPathA, "/tmp/dir/new.bin");
  PutString(kPathB, "/tmp/dir");
  // The parent folder does not exist yet, so the call has to create it along with the empty file.
  std::string errors = CaptureErrors([&] { EXPECT_EQ(NANDCreate_HLE(kPathA, 0x3F, 0x1), kNandResultOk); });
  EXPECT_EQ(errors, "[nand] [trace] NANDCreate '/tmp/dir/new.bin' perm 0x3F attr 0x1\n");
  EXPECT_EQ(ReadFile(Host("/tmp/dir/new.bin")), "");
  // Gives the file some content, so that the refused second create can be seen to leave it alone.
  WriteFile(Host("/tmp/dir/new.bin"), "kept");
  CaptureErrors([&] { EXPECT_EQ(NANDCreate_HLE(kPathA, 0, 0), kNandResultExists); });
  EXPECT_EQ(ReadFile(Host("/tmp/dir/new.bin")), "kept");

  CaptureErrors([&] {
    EXPECT_EQ(NANDGetType_HLE(kPathA, kOutput), kNandResultOk);
    // The type is written as one byte: 1 for a file, 2 for a folder.
    EXPECT_EQ(Memory::Read8(kOutput), 1);
    EXPECT_EQ(NANDGetType_HLE(kPathB, kOutput), kNandResultOk);
    EXPECT_EQ(Memory::Read8(kOutput), 2);
    // Filled with ones first, so the zeros read back must have been written by the status call.
    Memory::Write32(kOutput, 0xFFFFFFFF);
    Memory::Write32(kOutput + 4, 0xFFFFFFFF);
    EXPECT_EQ(NANDGetStatus_HLE(kPathA, kOutput), kNandResultOk);
    EXPECT_EQ(Memory::Read32(kOutput), 0u);
    EXPECT_EQ(Memory::Read32(kOutput + 4), 0u);
    EXPECT_EQ(NANDGetType_HLE(kPathA, 0), kNandResultInvalid);
    EXPECT_EQ(NANDGetStatus_HLE(kPathA, 0), kNandResultInvalid);
    // Only 4 of the record's 8 bytes fit before the end of MEM1.
    EXPECT_EQ(NANDGetStatus_HLE(kPathA, 0x817FFFFC), kNandResultInvalid) << "an 8-byte record past MEM1";

    EXPECT_EQ(NANDCreateDir_HLE(kPathB), kNandResultOk) << "an existing folder";
    EXPECT_EQ(NANDCreateDir_HLE(kPathA), kNandResultExists) << "an existing file";
    // The order matters from here: the folder is refused while new.bin is in it, and can be
    // deleted once the file is gone.
    EXPECT_EQ(NANDDelete_HLE(kPathB), kNandResultHostIo) << "a folder that is not empty";
    EXPECT_EQ(NANDDelete_HLE(kPathA), kNandResultOk);
    EXPECT_EQ(NANDDelete_HLE(kPathA), kNandResultNotFound);
    EXPECT_EQ(NANDGetType_HLE(kPathA, kOutput), kNandResultNotFound);
    EXPECT_EQ(NANDGetStatus_HLE(kPathA, kOutput), kNandResultNotFound);
    EXPECT_EQ(NANDDelete_HLE(kPathB), kNandResultOk) << "an empty folder";
  });
  PutString(kPathA, "/tmp/x/y/z");
  // Neither "/tmp/x" nor "/tmp/x/y" exists, so missing parents are created as well.
  CaptureErrors([&] { EXPECT_EQ(NANDCreateDir_HLE(kPathA), kNandResultOk); });
  EXPECT_TRUE(fs::is_directory(Host("/tmp/x/y/z")));
  for (const uint32_t bad : {0u, kUnmapped}) {
    EXPECT_EQ(NANDCreate_HLE(bad, 0, 0), kNandResultInvalid);
    EXPECT_EQ(NANDDelete_HLE(bad), kNandResultInvalid);
    EXPECT_EQ(NANDCreateDir_HLE(bad), kNandResultInvalid);
    EXPECT_EQ(NANDGetType_HLE(bad, kOutput), kNandResultInvalid);
    EXPECT_EQ(NANDGetStatus_HLE(bad, kOutput), kNandResultInvalid);
  }
}

TEST_F(NandReplacements, TheNandRootIsNeverDeletedOrMoved) {
  // A valid destination, so the refused moves below can only be due to their source.
  fs::create_directories(Host("/tmp/into"));
  // Three spellings that all lead to the root: directly, by climbing out of a folder, and with a
  // backslash as the separator. The check therefore has to look at the resolved host path, not at
  // the guest text.
  for (const char* root : {"/", "/tmp/..", "\\"}) {
    PutString(kPathA, root);
    const std::string errors = CaptureErrors([&] { EXPECT_EQ(NANDDelete_HLE(kPathA), kNandResultInvalid) << root; });
    EXPECT_EQ(errors, "[nand] [trace] NANDDelete '" + std::string(root) +
                          "'\n[nand] NANDDelete: FAILED: refusing to delete the NAND root '" + Root().string() +
                          "'\n");
    PutString(kPathB, "/tmp/into");
    EXPECT_EQ(NANDMove_HLE(kPathA, kPathB), kNandResultInvalid) << root;
  }
  EXPECT_TRUE(fs::is_directory(Root() / "tmp" / "into"));
}

TEST_F(NandReplacements, CheckCurrentFolderAndStubs) {
  Memory::Write32(kOutput, 0xFFFFFFFF);
  EXPECT_EQ(NANDCheck_HLE(0x4000, 1, kOutput), kNandResultOk);
  EXPECT_EQ(Memory::Read32(kOutput), 0u);
  // At the last address only 2 of the 4 result bytes lie inside MEM1.
  for (const uint32_t bad : {0u, kUnmapped, 0x817FFFFEu}) {
    const std::string errors = CaptureErrors([&] { EXPECT_EQ(NANDCheck_HLE(16, 2, bad), kNandResultInvalid); });
    char expected[160];
    // The address is printed as eight uppercase hex digits, so the null case reads 0x00000000.
    std::snprintf(expected, sizeof expected,
                  "[nand] NANDCheck: FAILED: invalid four-byte result buffer 0x%08X (blockSize=16 blockCount=2)\n", bad);
    EXPECT_EQ(errors, expected);
  }

  EXPECT_EQ(NANDGetCurrentDir_HLE(kBuffer), kNandResultOk);
  // The path is 29 characters long; the 30th byte checks that the terminating NUL is written too.
  EXPECT_EQ(GetBytes(kBuffer, 30), std::string(kDataDir) + '\0');
  EXPECT_EQ(NANDGetCurrentDir_HLE(0), kNandResultInvalid);
  // Only 16 bytes are left here for the 30 that the text needs.
  EXPECT_EQ(NANDGetCurrentDir_HLE(0x817FFFF0), kNandResultInvalid) << "the text would run past MEM1";

  EXPECT_EQ(contentFastOpenNAND_HLE(), -106);
  EXPECT_EQ(contentReadNAND_HLE(), -101);
}

TEST_F(NandReplacements, InitFillsTheLibrarysCurrentFolderAndState) {
  SetNandLibraryAddresses(kBuffer, kOutput);
  CpuContext ctx{};
  // A marker, to show that the call writes its result into r3.
  ctx.gpr[3] = 77;
  NANDInit_HLE(&ctx);
  // Set back to zero straight after the call, so a later NANDInit in this process does not write
  // to these addresses.
  SetNandLibraryAddresses(0, 0);
  EXPECT_EQ(ctx.gpr[3], 0u);
  EXPECT_EQ(GetBytes(kBuffer, 30), std::string(kDataDir) + '\0');
  EXPECT_EQ(Memory::Read32(kOutput), 2u);
  EXPECT_TRUE(fs::is_directory(Host(kDataDir))) << "the title data folder exists";
}

TEST_F(NandReplacements, TheSystemSaveGuardAnswersReadOpens) {
  // Sixteen zero bytes: the file exists and is not empty, yet a read open must report it as not
  // found.
  WriteFile(Host(kDataDir + std::string("/vrsys.dat")), std::string(16, '\0'));
  const std::string errors = CaptureErrors([&] { EXPECT_EQ(Open("vrsys.dat", 1), kNandResultNotFound); });
  EXPECT_THAT(errors, HasSubstr("[nand] NANDOpen: treating empty or zero-filled system save '"));
  // The same file can still be opened for writing, so the guard does not stop a game from storing
  // real data in it.
  CaptureErrors([&] { EXPECT_EQ(Open("vrsys.dat", 2), kNandResultOk) << "writes are not guarded"; });
  CaptureErrors([&] { EXPECT_EQ(NANDClose_HLE(kRecordA), kNandResultOk); });
}

TEST_F(NandReplacements, TheFaceLibraryResourceIsSeededOnlyForItsOwnPath) {
  // The resource sits inside an archive in the disc folder; seeding has to take it out and store
  // it as a plain file in the NAND.
  WriteFile(Disc() / "files" / "contents" / "RFLRes01.arc",
            u8_test::BuildU8({{false, "RFL_Res.dat", "face resource"}}));
  std::string errors =
      CaptureErrors([&] { EXPECT_EQ(Open("\\shared2\\menu\\FaceLib\\RFL_Res.dat", 1), kNandResultNotFound); });
  // This spelling has to be tried first: once the proper path has seeded the file, it would be
  // there for the other spelling as well.
  EXPECT_FALSE(fs::exists(Host("/shared2/menu/FaceLib/RFL_Res.dat"))) << "another spelling is not seeded";

  errors = CaptureErrors([&] { EXPECT_EQ(Open(std::string(kFaceLibResourcePath), 1), kNandResultOk); });
  // Compared with the plain text, which shows that the resource was stored without the archive
  // around it.
  EXPECT_EQ(ReadFile(Host("/shared2/menu/FaceLib/RFL_Res.dat")), "face resource");
  CaptureErrors([&] {
    EXPECT_EQ(NANDRead_HLE(kRecordA, kBuffer, 4), 4);
    EXPECT_EQ(NANDClose_HLE(kRecordA), kNandResultOk);
  });
  EXPECT_EQ(GetBytes(kBuffer, 4), "face");
}

}  // namespace
