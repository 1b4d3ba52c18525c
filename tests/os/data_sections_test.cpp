// Loading "main.dol" into real guest memory from a game folder in a temporary
// home; the exits run in child processes.
#include "runtime/os/data_sections.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/os/os_test_support.h"

namespace {
using os_test::GuestBytes;
using os_test::WriteBytes;
namespace fs = std::filesystem;

std::vector<uint8_t> Repeated(uint32_t size, uint8_t byte) { return std::vector<uint8_t>(size, byte); }

class DataSections : public os_test::GuestBootTest {};

// Ties three things together: the built test DOL, the digest the loader accepts, and the fuzz seed
// on disk. If Build() changes by even one byte, the digest and the seed file must change with it,
// or the loads in the tests below are refused as a wrong file.
TEST(TestDol, IsTheFileThisBuildExpectsAndTheFuzzSeed) {
  const std::vector<uint8_t> dol = test_dol::Build();
  EXPECT_EQ(dol.size(), test_dol::kFileSize);
  EXPECT_EQ(Sha256Hex(dol), kLogicDolSha256) << "update FERROWICK_LOGIC_DOL_SHA256 with the test DOL";
  // A seed that cannot be opened reads as an empty vector, so a missing file fails the comparison
  // below instead of passing unnoticed.
  std::ifstream seed(fs::path(FERROWICK_SOURCE_DIR) / "fuzz/corpus/dol_load/test.dol", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<uint8_t> seedBytes((std::istreambuf_iterator<char>(seed)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seedBytes, dol) << "fuzz/corpus/dol_load/test.dol must hold the test DOL";
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string abc = "abc";
  EXPECT_EQ(Sha256Hex({reinterpret_cast<const uint8_t*>(abc.data()), abc.size()}),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(DataSections, PresentSectionsLandExactlyAndNothingElseIsWritten) {
  WriteBytes(MainDol(), test_dol::Build());
  // The BSS range and the targets of the skipped sections hold a mark the loader must leave.
  std::memset(Memory::GetPointer(test_dol::kBssAddress, test_dol::kBssSize), 0xEE, test_dol::kBssSize);

  testing::internal::CaptureStderr();
  InitializeDataSections();
  const std::string log = testing::internal::GetCapturedStderr();

  std::vector<uint8_t> text(test_dol::kText.size);
  // The expected bytes are computed from their index rather than read back out of the built file,
  // so a section copied from the wrong offset does not compare equal to itself.
  for (uint32_t i = 0; i < text.size(); ++i) text[i] = test_dol::TextByte(i);
  std::vector<uint8_t> data(test_dol::kData.size);
  for (uint32_t i = 0; i < data.size(); ++i) data[i] = test_dol::DataByte(i);
  EXPECT_EQ(GuestBytes(test_dol::kText.address, test_dol::kText.size), text);
  EXPECT_EQ(GuestBytes(test_dol::kData.address, test_dol::kData.size), data);
  // One byte either side stays zero: the copies have exactly their sizes.
  EXPECT_EQ(Memory::Read8(test_dol::kText.address - 1), 0);
  EXPECT_EQ(Memory::Read8(test_dol::kText.address + test_dol::kText.size), 0);
  EXPECT_EQ(Memory::Read8(test_dol::kData.address + test_dol::kData.size), 0);
  // Reads a fixed 0x10 bytes instead of this section's own size, since a comparison of zero bytes
  // would hold whatever the loader did.
  EXPECT_EQ(GuestBytes(test_dol::kEmpty.address, 0x10), Repeated(0x10, 0));
  EXPECT_EQ(GuestBytes(test_dol::kPastEnd.address, test_dol::kPastEnd.size), Repeated(test_dol::kPastEnd.size, 0));
  EXPECT_EQ(GuestBytes(test_dol::kWrapping.address, test_dol::kWrapping.size), Repeated(test_dol::kWrapping.size, 0));
  // The 0xEE mark must survive, so the loader neither clears the BSS range nor copies into it.
  EXPECT_EQ(GuestBytes(test_dol::kBssAddress, test_dol::kBssSize), Repeated(test_dol::kBssSize, 0xEE));
  // Compares the whole log, so skipped sections must not print lines of their own.
  EXPECT_EQ(log, "[runtime] [disc] loaded game code and data from " + MainDol().string() + "\n");
}

TEST_F(DataSections, SecondCallDoesNothing) {
  WriteBytes(MainDol(), test_dol::Build());
  testing::internal::CaptureStderr();
  InitializeDataSections();
  testing::internal::GetCapturedStderr();

  // Neither a missing file nor changed memory brings the loader back.
  fs::remove(MainDol());
  // Overwrites the first word of the loaded text; a second load would put the section's bytes back
  // and fail the last check.
  Memory::Write32(test_dol::kText.address, 0x12345678);
  testing::internal::CaptureStderr();
  // With main.dol gone, a real second attempt would end the process with exit code 1, so merely
  // getting past this call already shows that the loader returned early.
  InitializeDataSections();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Memory::Read32(test_dol::kText.address), 0x12345678u);
}

// The digest covers the whole file and is compared before the first copy. The altered and the
// longer file keep a usable header, yet the text range must still be all zero afterwards.
TEST_F(DataSections, AWrongFileCopiesNothing) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  };
  std::vector<uint8_t> altered = test_dol::Build();
  // Flips one bit of section content. Size and header stay as they were, so only the digest can
  // tell this file from the right one.
  altered[test_dol::kText.offset] ^= 0x01;
  std::vector<uint8_t> longer = test_dol::Build();
  longer.push_back(0);
  const std::vector<uint8_t> dol = test_dol::Build();
  const Case cases[] = {
      {"one byte changed in a section", altered},
      {"one byte more", longer},
      {"255 bytes of the header", std::vector<uint8_t>(dol.begin(), dol.begin() + 255)},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadDolSections(c.file, kLogicDolSha256), DolLoadResult::kWrongFile) << c.name;
    EXPECT_EQ(GuestBytes(test_dol::kText.address, test_dol::kText.size), Repeated(test_dol::kText.size, 0)) << c.name;
  }
}

// Outside input may put sections anywhere: the copies stay inside the file and
// inside mapped memory, whatever the header says.
TEST_F(DataSections, SectionsAtTheEdgesOfTheFileAndOfMemory) {
  // A 0x100-byte header followed by 0x10 bytes of content, 0x00 to 0x0F. All but the first differ
  // from zeroed memory, so a copy that landed can be told from one that was skipped.
  std::vector<uint8_t> file(0x110, 0);
  for (uint32_t i = 0x100; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i);
  struct Case {
    const char* name;
    uint32_t offset;
    uint32_t address;
    uint32_t size;
    bool lands;
  };
  // The second case needs file bytes up to 0x101 + 0x10 = 0x111, one more than the 0x110 there
  // are. In the last one, 0x100 + 0xFFFFFFFF wraps to 0xFF in 32 bits, which would look as if it
  // were inside the file.
  const Case cases[] = {
      {"ends exactly at the end of the file", 0x100, 0x80500000, 0x10, true},
      {"one byte past the end of the file", 0x101, 0x80510000, 0x10, false},
      {"offset past the end of the file", 0x200, 0x80520000, 0x1, false},
      {"ends exactly at the end of MEM1", 0x100, 0x817FFFF0, 0x10, true},
      {"one byte past the end of MEM1", 0x100, 0x817FFFF1, 0x10, false},
      {"largest size", 0x100, 0x80530000, 0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> dol = file;
    // These three words are the first section's file offset, load address and size. The rest of
    // the header stays zero, so the file has no other section with content.
    test_dol::PutWord(dol, 0x00, c.offset);
    test_dol::PutWord(dol, 0x48, c.address);
    test_dol::PutWord(dol, 0x90, c.size);
    Memory::Init(Memory::Config::WiiDefaults());
    // Passing the file's own digest gets it past the wrong-file check to the bounds checks. A
    // section that does not fit is skipped and the load still counts as loaded.
    ASSERT_EQ(LoadDolSections(dol, Sha256Hex(dol)), DolLoadResult::kLoaded) << c.name;
    // From 0x817FFFF1 only 0xF bytes remain before MEM1 ends at 0x81800000, so reading 0x10 here
    // would itself leave mapped memory.
    const uint32_t shown = c.address == 0x817FFFF1 ? 0xF : 0x10;
    std::vector<uint8_t> expected(shown, 0);
    if (c.lands) expected.assign(dol.begin() + c.offset, dol.begin() + c.offset + shown);
    EXPECT_EQ(GuestBytes(c.address, shown), expected) << c.name;
  }
}

TEST_F(DataSections, MissingOrWrongFileEndsWithExitCodeOne) {
  const std::string noDisc =
      "(^|\n)\\[runtime\\] \\[disc\\] No game disc is set up\\. Choose your Brindlecap! Gloamhollow \\(USA, "
      "GameCube\\) "
      "disc image in the launcher\\.\n";
  const std::string wrongDisc =
      "(^|\n)\\[runtime\\] \\[disc\\] This disc is not the copy this build expects \\(Brindlecap! Gloamhollow, USA, "
      "GameCube, KQWE3J revision 1\\)\\. Set up a clean dump of that disc\\.\n";
  std::vector<uint8_t> altered = test_dol::Build();
  altered[0x17F] ^= 0x80;
  const std::vector<uint8_t> dol = test_dol::Build();
  struct Case {
    const char* name;
    bool configured;
    bool present;
    std::vector<uint8_t> file;
    const std::string& message;
  };
  const Case cases[] = {
      {"no game folder configured", false, false, {}, noDisc},
      {"no main.dol", true, false, {}, noDisc},
      {"one byte changed", true, true, altered, wrongDisc},
      {"255 bytes", true, true, std::vector<uint8_t>(dol.begin(), dol.begin() + 255), wrongDisc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Every case starts without main.dol, so its present flag alone decides whether there is one.
    fs::remove(MainDol(), ec);
    if (c.present) WriteBytes(MainDol(), c.file);
    RuntimeConfigFile::UseDvdRootForThisRun(c.configured ? game_ : fs::path());
    // The call runs only in the child, so whatever it records about having loaded is gone before
    // the next case, which again starts as a first call.
    EXPECT_EXIT(InitializeDataSections(), testing::ExitedWithCode(1), c.message);
  }
}
}  // namespace
