// The ISFS requests of "/dev/fs" on a NAND root in a temporary folder: the
// fixed answers, create, delete, rename and attributes on host files, the
// checks of the request records the title passes, and READDIR's count and
// name list.
#include "runtime/wii/isfs_requests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/cpu/memory.h"
#include "runtime/wii/ios_device.h"
#include "tests/wii/ios_test_support.h"

namespace {
using namespace ios_test;
using config_test::ReadFile;
using testing::ElementsAre;
using testing::HasSubstr;

// The helpers build a request in guest memory, send it to the file system handle and return the
// IOS answer. They all reuse the same few guest addresses, so each call overwrites the request
// before it.
class IsfsTest : public IosTest {
 protected:
  int32_t Ioctl(uint32_t command, uint32_t input, uint32_t inputLength, uint32_t output, uint32_t outputLength) {
    return NAND_IOS_Ioctl_HLE(kIosFsHandle, command, input, inputLength, output, outputLength);
  }
  // A create record: 6 bytes of owner and group, the path at 6, attributes.
  void PutPathRecord(std::string_view path) {
    // Clearing more than the 76 bytes sent removes what a longer path of an earlier request left
    // behind.
    Fill(kInput, 128, 0);
    PutString(kInput + 6, path);
  }
  // Commands 3 (directory) and 9 (file) take the same record: 6 bytes, a 64-byte path field up to
  // byte 70, and 6 more bytes, 76 in all.
  int32_t Create(uint32_t command, std::string_view path) {
    PutPathRecord(path);
    return Ioctl(command, kInput, 76, 0, 0);
  }
  // The record is one 64-byte path field, starting at byte 0 and not at 6 as in a create record.
  int32_t Delete(std::string_view path) {
    Fill(kInput, 64, 0);
    PutString(kInput, path);
    return Ioctl(7, kInput, 64, 0, 0);
  }
  // Two 64-byte path fields follow each other, the old path at 0 and the new one at 64, so the
  // length is 128.
  int32_t Rename(std::string_view from, std::string_view to) {
    Fill(kInput, 128, 0);
    PutString(kInput, from);
    PutString(kInput + 64, to);
    return Ioctl(8, kInput, 128, 0, 0);
  }
  // READDIR in its list form: path, maximum, name buffer, count word.
  int32_t ReadDirList(std::string_view path, uint32_t maximum, uint32_t bufferLength) {
    PutString(kPath, path);
    Memory::Write32(kInput, maximum);
    Fill(kOutput, 256);
    Memory::Write32(kData, 0xFFFFFFFF);
    PutVectors(kVectors, {{kPath, 64}, {kInput, 4}, {kOutput, bufferLength}, {kData, 4}});
    return NAND_IOS_Ioctlv_HLE(kIosFsHandle, kIsfsReadDir, 2, 2, kVectors);
  }
  // The count form has one input and one output. The number of vectors is what sets it apart from
  // the list form, as the command is the same.
  int32_t ReadDirCount(std::string_view path) {
    PutString(kPath, path);
    Memory::Write32(kData, 0xFFFFFFFF);
    PutVectors(kVectors, {{kPath, 64}, {kData, 4}});
    return NAND_IOS_Ioctlv_HLE(kIosFsHandle, kIsfsReadDir, 1, 1, kVectors);
  }
};

// An output that is too small still gets kIosOk but not even the words that would fit: seven words
// need 28 bytes, and with 27 nothing is written.
TEST_F(IsfsTest, FixedAnswersFillOnlyOutputsThatFit) {
  struct Case {
    const char* name;
    uint32_t command;
    uint32_t outputLength;
    std::vector<uint32_t> words;  // empty: the output stays untouched
  };
  const Case cases[] = {
      {"statistics", 2, 28, {0x200000, 0x100000, 0, 0, 0, 32, 0}},
      {"statistics into 27 bytes writes nothing", 2, 27, {}},
      {"usage", 12, 8, {100, 10000}},
      {"usage into 7 bytes writes nothing", 12, 7, {}},
      {"scalar read directory", 4, 4, {0}},
      {"scalar read directory into 3 bytes", 4, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fill(kOutput, 64);
    EXPECT_EQ(Ioctl(c.command, 0, 0, kOutput, c.outputLength), kIosOk);
    for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(Memory::Read32(kOutput + 4 * i), c.words[i]);
    // Everything after the expected words must keep its fill. For usage that is bytes 8 to 63;
    // with no expected words it is all 64 bytes.
    EXPECT_TRUE(AllEqual(kOutput + 4 * c.words.size(), 64 - 4 * c.words.size()));
    // An output at 0 is never written.
    EXPECT_EQ(Ioctl(c.command, 0, 0, 0, c.outputLength), kIosOk);
  }
}

TEST_F(IsfsTest, OtherCommands) {
  EXPECT_EQ(Ioctl(5, kInput, 76, 0, 0), kIosOk);  // set attributes: nothing to do
  EXPECT_EQ(Ioctl(1, 0, 0, 0, 0), kIosOk);
  EXPECT_EQ(Ioctl(10, 0, 0, 0, 0), kIosOk);
  // Command 11 is refused, while the unknown command 99 below is logged and still answered with
  // kIosOk.
  std::string errors = CaptureErrors([&] { EXPECT_EQ(Ioctl(11, 0, 0, kOutput, 8), kIosInvalid); });
  EXPECT_THAT(errors, HasSubstr("[nand] IOS_Ioctl: GETFILESTATS on ISFS device - unexpected"));
  errors = CaptureErrors([&] { EXPECT_EQ(Ioctl(99, 0, 0, 0, 0), kIosOk); });
  EXPECT_THAT(errors, HasSubstr("[nand] IOS_Ioctl: unknown ISFS cmd=99"));
}

TEST_F(IsfsTest, CreateDirectory) {
  // Neither /shared2 nor /shared2/a exists yet, so the request has to make the parent folders too.
  EXPECT_EQ(Create(3, "/shared2/a/b"), kIosOk);
  EXPECT_TRUE(fs::is_directory(Host("/shared2/a/b")));
  EXPECT_EQ(Create(3, "/shared2/a/b"), kIosOk) << "an existing folder";
  MakeFile("/shared2/file", "x");
  // A file already holds the name. The request fails and must leave its content alone, in contrast
  // to the existing folder above, which counts as success.
  EXPECT_EQ(Create(3, "/shared2/file"), kIosIoFailure);
  EXPECT_EQ(ReadFile(Host("/shared2/file")), "x");
}

// Creating a file also makes its missing parent folder. A name already taken answers kIosExists,
// whether a file or a folder holds it, and nothing is truncated or replaced.
TEST_F(IsfsTest, CreateFileMakesAnEmptyFileAndKeepsAnExistingOne) {
  EXPECT_EQ(Create(9, "/shared2/new/save.bin"), kIosOk);
  EXPECT_TRUE(fs::is_regular_file(Host("/shared2/new/save.bin")));
  EXPECT_EQ(fs::file_size(Host("/shared2/new/save.bin")), 0u);

  MakeFile("/shared2/kept.bin", "content");
  EXPECT_EQ(Create(9, "/shared2/kept.bin"), kIosExists);
  EXPECT_EQ(ReadFile(Host("/shared2/kept.bin")), "content");
  MakeFolder("/shared2/folder");
  EXPECT_EQ(Create(9, "/shared2/folder"), kIosExists);
  EXPECT_TRUE(fs::is_directory(Host("/shared2/folder")));
}

// A file and an empty folder can be deleted. A folder with content is not removed recursively, and
// its refusal carries the same code as a missing path.
TEST_F(IsfsTest, Delete) {
  MakeFile("/shared2/gone.bin", "x");
  MakeFolder("/shared2/empty");
  MakeFile("/shared2/full/inside.bin", "y");
  EXPECT_EQ(Delete("/shared2/gone.bin"), kIosOk);
  EXPECT_FALSE(fs::exists(Host("/shared2/gone.bin")));
  EXPECT_EQ(Delete("/shared2/empty"), kIosOk);
  EXPECT_FALSE(fs::exists(Host("/shared2/empty")));
  EXPECT_EQ(Delete("/shared2/full"), kIosNotFound) << "a folder with files";
  EXPECT_EQ(ReadFile(Host("/shared2/full/inside.bin")), "y");
  EXPECT_EQ(Delete("/shared2/never"), kIosNotFound) << "removing nothing is no success";
}

TEST_F(IsfsTest, Rename) {
  MakeFile("/shared2/from.bin", "new");
  MakeFile("/shared2/to.bin", "old");
  // The target exists already and is replaced by the source's content.
  EXPECT_EQ(Rename("/shared2/from.bin", "/shared2/to.bin"), kIosOk);
  EXPECT_FALSE(fs::exists(Host("/shared2/from.bin")));
  EXPECT_EQ(ReadFile(Host("/shared2/to.bin")), "new");
  EXPECT_EQ(Rename("/shared2/missing", "/shared2/other"), kIosIoFailure);
  EXPECT_FALSE(fs::exists(Host("/shared2/other")));
}

// Each case breaks one rule of the record and must answer kIosInvalid. The file and the absent
// names checked after each request show that nothing on the host changed.
TEST_F(IsfsTest, BadRecordsAreRefusedWithoutTouchingTheNand) {
  MakeFile("/shared2/abcdefgh", "x");
  // The prefix has 9 bytes, so 9 + 55 = 64 fills the path field exactly.
  const std::string longPath = "/shared2/" + std::string(55, 'a');  // 64 bytes: no room for the NUL
  struct Case {
    const char* name;
    uint32_t command;
    uint32_t record;
    uint32_t length;
    std::string path;
  };
  const Case cases[] = {
      {"create directory without a record", 3, 0, 76, "/shared2/d"},
      {"create directory from a 75-byte record", 3, kInput, 75, "/shared2/d"},
      {"create file with an empty path", 9, kInput, 76, ""},
      {"create file with a path that does not end in its field", 9, kInput, 76, longPath},
      {"create file from a record past the end of memory", 9, kMemoryEnd - 40, 76, "/shared2/d"},
      {"delete from a 63-byte record", 7, kInput, 63, "/shared2/abcdefgh"},
      {"delete of a path cut at its field", 7, kInput, 64, "/shared2/abcdefgh" + std::string(60, 'x')},
      {"rename from a 127-byte record", 8, kInput, 127, "/shared2/abcdefgh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The other records are at address 0 or run 36 bytes past the end of memory (76 - 40), so
    // nothing is prepared for them.
    if (c.record == kInput) {
      Fill(kInput, 256, 0);
      // Create records hold the path at byte 6, delete and rename records at byte 0.
      const uint32_t at = c.command == 3 || c.command == 9 ? kInput + 6 : kInput;
      // The copy adds no NUL; shorter paths end in the cleared bytes. The 77-byte delete path runs
      // over its 64-byte field, so no NUL lies inside it.
      std::memcpy(Memory::GetPointer(at, c.path.size()), c.path.data(), c.path.size());
      // A valid new path leaves the length of 127 as the only reason for refusing the rename.
      if (c.command == 8) PutString(kInput + 64, "/shared2/renamed");
    }
    EXPECT_EQ(Ioctl(c.command, c.record, c.length, 0, 0), kIosInvalid);
    EXPECT_EQ(ReadFile(Host("/shared2/abcdefgh")), "x");
    EXPECT_FALSE(fs::exists(Host("/shared2/d")));
    EXPECT_FALSE(fs::exists(Host("/shared2/renamed")));
    // This is the name that would appear if the overlong path were cut to 63 bytes instead of
    // refused.
    EXPECT_FALSE(fs::exists(Host(longPath.substr(0, 63))));
  }
}

// The answer is the same for files and folders except byte 72, which is 1 for a file and 2 for a
// folder. Bytes 70, 71 and 73 hold 3, and the rest of the 80 bytes is zero.
TEST_F(IsfsTest, GetAttributes) {
  MakeFile("/shared2/file.bin", "x");
  MakeFolder("/shared2/folder");
  struct Case {
    const char* path;
    uint8_t type;
  };
  for (const Case c : {Case{"/shared2/file.bin", 1}, Case{"/shared2/folder", 2}}) {
    SCOPED_TRACE(c.path);
    PutString(kInput, c.path);
    Fill(kOutput, 128);
    EXPECT_EQ(Ioctl(6, kInput, 64, kOutput, 80), kIosOk);
    std::string expected(80, '\0');
    expected[70] = 3;
    expected[71] = 3;
    expected[72] = static_cast<char>(c.type);
    expected[73] = 3;
    EXPECT_EQ(GuestBytes(kOutput, 80), expected) << "the whole output is cleared";
    // The fill covered 128 bytes, so the 48 after the output show that the clearing stops at its
    // length.
    EXPECT_TRUE(AllEqual(kOutput + 80, 48));
  }
  PutString(kInput, "/shared2/missing");
  EXPECT_EQ(Ioctl(6, kInput, 64, kOutput, 80), kIosNotFound);
  PutString(kInput, "/shared2/file.bin");
  // An input or output address of 0 is refused, whereas an output that is merely too short or
  // leaves memory is skipped with kIosOk.
  EXPECT_EQ(Ioctl(6, 0, 64, kOutput, 80), kIosInvalid);
  EXPECT_EQ(Ioctl(6, kInput, 64, 0, 80), kIosInvalid);
  Fill(kOutput, 128);
  EXPECT_EQ(Ioctl(6, kInput, 64, kOutput, 75), kIosOk) << "too small an output is left alone";
  EXPECT_TRUE(AllEqual(kOutput, 128));
  // The output starts 76 bytes before the end and is 77 long, one byte too many. Those 76 bytes
  // were never filled by this test, so they must still read as zero.
  EXPECT_EQ(Ioctl(6, kInput, 64, kMemoryEnd - 76, 77), kIosOk) << "an output running past memory";
  EXPECT_TRUE(AllEqual(kMemoryEnd - 76, 76, 0));
}

// The folder has four entries, but both forms report three because the 13-byte name is left out.
// The entries are made out of order, so the sorted result does not come from the order of
// creation.
TEST_F(IsfsTest, ReadDirListsShortNamesInByteOrder) {
  MakeFile("/shared2/list/b", "");
  MakeFolder("/shared2/list/a");
  MakeFile("/shared2/list/thirteen_byte", "");  // 13 bytes: never listed
  MakeFile("/shared2/list/twelve_bytes", "");

  EXPECT_EQ(ReadDirCount("/shared2/list"), kIosOk);
  EXPECT_EQ(Memory::Read32(kData), 3u);

  EXPECT_EQ(ReadDirList("/shared2/list", 10, 64), kIosOk);
  EXPECT_EQ(Memory::Read32(kData), 3u);
  // Names are packed with one NUL each: 2 + 2 + 13 = 17 bytes. Every name first clears 13 bytes at
  // its place, so "twelve_bytes" at offset 4 clears bytes 4 to 16.
  EXPECT_EQ(GuestBytes(kOutput, 17), std::string("a\0b\0twelve_bytes\0", 17));
  // The last name's 13 cleared bytes end right after its NUL.
  EXPECT_TRUE(AllEqual(kOutput + 17, 64 - 17));

  // A maximum of 1 stops after "a", and the count tells how many names were written, not how many
  // exist. The 12 zero bytes after the letter come from the 13-byte clearing.
  EXPECT_EQ(ReadDirList("/shared2/list", 1, 64), kIosOk);
  EXPECT_EQ(Memory::Read32(kData), 1u);
  EXPECT_EQ(GuestBytes(kOutput, 13), std::string("a\0\0\0\0\0\0\0\0\0\0\0\0", 13));

  // Even the one-letter name "a" is held back in a 12-byte buffer, since the room needed does not
  // depend on the name's length.
  EXPECT_EQ(ReadDirList("/shared2/list", 10, 12), kIosOk) << "each name needs 13 free bytes";
  EXPECT_EQ(Memory::Read32(kData), 0u);
  EXPECT_TRUE(AllEqual(kOutput, 64));

  EXPECT_EQ(ReadDirList("/shared2/list", 10, 0), kIosOk);
  EXPECT_EQ(Memory::Read32(kData), 0u);
}

TEST_F(IsfsTest, ReadDirRefusals) {
  MakeFile("/shared2/file.bin", "x");
  MakeFolder("/shared2/list");
  // A file and a missing path get the same answer, as neither is a folder; an empty path is
  // refused as invalid instead.
  EXPECT_EQ(ReadDirCount("/shared2/file.bin"), kIosNotFound);
  EXPECT_EQ(ReadDirCount("/shared2/missing"), kIosNotFound);
  EXPECT_EQ(ReadDirCount(""), kIosInvalid);

  struct Case {
    const char* name;
    uint32_t inputs;
    uint32_t outputs;
    // An initializer_list does not own its elements. They live as long as the array below because
    // it is initialised in place; copying the cases into a vector would leave the lists dangling.
    std::initializer_list<RuntimeHle::IoVector> vectors;
  };
  const Case cases[] = {
      {"two inputs and one output", 2, 1, {{kPath, 64}, {kInput, 4}, {kData, 4}}},
      {"a path at 0", 1, 1, {{0, 64}, {kData, 4}}},
      {"a count output of 3 bytes", 1, 1, {{kPath, 64}, {kData, 3}}},
      {"a count output past the end of memory", 1, 1, {{kPath, 64}, {kMemoryEnd - 2, 4}}},
      {"a maximum of 3 bytes", 2, 2, {{kPath, 64}, {kInput, 3}, {kOutput, 64}, {kData, 4}}},
      {"a name buffer at 0", 2, 2, {{kPath, 64}, {kInput, 4}, {0, 64}, {kData, 4}}},
      {"a name buffer past the end of memory", 2, 2, {{kPath, 64}, {kInput, 4}, {kMemoryEnd - 32, 64}, {kData, 4}}},
      {"a count word at 0", 2, 2, {{kPath, 64}, {kInput, 4}, {kOutput, 64}, {0, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutString(kPath, "/shared2/list");
    Memory::Write32(kInput, 10);
    // The marker must survive each refusal, which shows that the vectors are checked before any
    // count is written.
    Memory::Write32(kData, 0xFFFFFFFF);
    PutVectors(kVectors, c.vectors);
    EXPECT_EQ(NAND_IOS_Ioctlv_HLE(kIosFsHandle, kIsfsReadDir, c.inputs, c.outputs, kVectors), kIosInvalid);
    EXPECT_EQ(Memory::Read32(kData), 0xFFFFFFFFu);
  }
  EXPECT_EQ(NAND_IOS_Ioctlv_HLE(kIosFsHandle, kIsfsReadDir, 1, 1, 0), kIosInvalid) << "no vector array";
  // Two vectors take 16 bytes, but only 8 remain before the end of memory, so just the first entry
  // could be read.
  EXPECT_EQ(NAND_IOS_Ioctlv_HLE(kIosFsHandle, kIsfsReadDir, 1, 1, kMemoryEnd - 8), kIosInvalid)
      << "an array running past memory";
  EXPECT_EQ(NAND_IOS_Ioctlv_HLE(kIosFsHandle, 5, 1, 1, kVectors), kIosOk) << "another ioctlv command";
}

// Calls the name listing directly on a host folder, without guest memory or a NAND root.
TEST(IsfsNames, OnlyEntriesDirectlyInsideWithOneToTwelveBytes) {
  config_test::TempFolder folder;
  fs::create_directories(folder / "z" / "deeper");
  config_test::WriteFile(folder / "B", "");
  config_test::WriteFile(folder / "a.dat", "");
  config_test::WriteFile(folder / "abcdefghijklm", "");
  // "B" (0x42) sorts before "a.dat" (0x61) because bytes are compared, not letters regardless of
  // case. The folder "z" is listed, but "deeper" inside it is not, nor is the 13-letter name.
  EXPECT_THAT(IsfsDirectoryNames(folder.path()), ElementsAre("B", "a.dat", "z"));
  // A folder that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(IsfsDirectoryNames(folder / "missing").empty());
}

}  // namespace
