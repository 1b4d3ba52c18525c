// The GCI-folder store on real folders in a temp folder, with a fixed clock.
#include "easel/card/CardGciFolder.h"
#include "tests/easel/card/card_test_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace easel::card;
using card_test::BE16;
using card_test::BE32;
using card_test::CapturedLog;
using card_test::FixedClock;
using card_test::FolderNames;
using card_test::kUnix2000;
using card_test::ReadBytes;
using card_test::TempFolder;
using card_test::WriteBytes;
using easel_test::LogCapture;
namespace fs = std::filesystem;

// Drives CardGciFolder through its public calls and checks the outcome twice: in the returned
// codes and records, and in the bytes of the .gci files on the host. The fixture opens a store on
// an empty "Card A" folder. Tests then create saves through the store, or place host files made by
// GciBytes and call Reopen so that the store lists them. Entry edits made by rename and setStatus
// stay in memory until commit, so tests read the host file after it. SaveRoundTrip turns one whole
// sequence of calls into strings, so that runs in different folders can be compared.
constexpr int64_t kNow = kUnix2000 + 0x01020304;

// A valid GCI file: big-endian entry with that name and those codes, then
// `dataSize` bytes.
std::vector<uint8_t> GciBytes(const char* name, size_t dataSize, uint8_t fill = 0, const char* game = "Z9XQ",
                              const char* maker = "3J") {
  // The fields are set in host order and swapped once at the end. Setting one after swapEndian
  // would leave it in the wrong byte order in the file.
  File entry(name);
  // Copies exactly 4 and 2 bytes without a terminator, so a caller's codes must be at least that
  // long.
  std::memcpy(entry.gameCode, game, 4);
  std::memcpy(entry.makerCode, maker, 2);
  // Rounds up to whole blocks: 10 bytes give (10 + 8191) / 8192 = 1, 24576 bytes give 3, and 0
  // bytes give 0.
  entry.blockCount = static_cast<uint16_t>((dataSize + 8191) / 8192);
  entry.iconAddress = 0xFFFFFFFF;
  entry.swapEndian();
  // The fill covers the whole buffer first. The entry then overwrites bytes 0 to 63, so the fill
  // remains only in the data, where a test can recognise the file by it.
  std::vector<uint8_t> bytes(64 + dataSize, fill);
  std::memcpy(bytes.data(), &entry, 64);
  return bytes;
}

class GciFolderTest : public ::testing::Test {
 protected:
  // The folder has to exist before open, which answers false for a missing one. The codes are set
  // before open too, since the store matches saves against them.
  void SetUp() override {
    folder_ = temp_ / "Card A";
    fs::create_directories(folder_);
    store_.InitCard("Z9XQ", "3J");
    ASSERT_TRUE(store_.open(folder_));
  }
  // Drops the records and lists the folder again.
  void Reopen() {
    // Records found by the new listing start closed, so a test has to call openFile again before
    // it transfers data.
    store_.close();
    ASSERT_TRUE(store_.open(folder_));
  }
  // Reads straight from the host file system, past the store, so it shows what was really written
  // and not what the records hold.
  std::vector<uint8_t> HostFile(const std::string& name) { return ReadBytes(folder_ / name); }

  // Members are destroyed in reverse order: the store goes first, while its folder, the clock and
  // the log still exist. Keep temp_ first and store_ last.
  TempFolder temp_;
  fs::path folder_;
  FixedClock clock_{kNow};
  CapturedLog log_;
  CardGciFolder store_;
};

// One size given to createFile and what must come of it: fileBytes is the 64-byte entry plus the
// size, and blocks is the size rounded up to 8192-byte units.
struct CreateCase {
  const char* name;
  uint64_t size;
  uint64_t fileBytes;
  uint16_t blocks;
};

TEST_F(GciFolderTest, CreateWritesTheBigEndianEntryBeforeZeroedData) {
  const CreateCase cases[] = {
      {"one block", 8192, 8256, 1},
      {"one byte", 1, 65, 1},
      {"one byte over a block", 8193, 8257, 2},
      {"empty", 0, 64, 0},
  };
  // Blocks 0 to 4 belong to the card's own structures, so the first save starts at 5. The four
  // cases then start at 5, 6, 7 and 9: the third takes two blocks, and the empty one would move
  // the next start by none.
  uint16_t nextBlock = 5;
  for (const CreateCase& c : cases) {
    FileHandle handle;
    ASSERT_EQ(store_.createFile(c.name, c.size, handle), ECardResult::Ready) << c.name;
    const std::string hostName = std::string("3J-Z9XQ-") + c.name + ".gci";
    const std::vector<uint8_t> bytes = HostFile(hostName);
    // Asserted, not just expected, because the checks below index into the entry and would run
    // past a shorter file.
    ASSERT_EQ(bytes.size(), c.fileBytes) << c.name;
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "Z9XQ3J") << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[8])), c.name) << c.name;
    // The entry counts seconds from the start of 2000, so the fixed clock's kNow comes out as its
    // distance from kUnix2000.
    EXPECT_EQ(BE32(bytes, 40), 0x01020304u) << "modification time, " << c.name;
    EXPECT_EQ(BE16(bytes, 54), nextBlock) << "first block, " << c.name;
    EXPECT_EQ(BE16(bytes, 56), c.blocks) << c.name;
    EXPECT_EQ(BE32(bytes, 44), 0u) << c.name;
    // For the empty save the range holds nothing and the check passes trivially; the size check
    // above covers that case.
    EXPECT_TRUE(std::all_of(bytes.begin() + 64, bytes.end(), [](uint8_t b) { return b == 0; })) << c.name;
    // The saves of earlier cases stay in the list, so a new record's index is the last one: 0, 1,
    // 2, 3.
    EXPECT_EQ(handle.idx, store_.files().size() - 1) << c.name;
    EXPECT_EQ(handle.offset, 0);
    EXPECT_TRUE(store_.files().back().open);
    EXPECT_EQ(store_.files().back().size, c.fileBytes);
    nextBlock = static_cast<uint16_t>(nextBlock + c.blocks);
  }
}

TEST_F(GciFolderTest, DataReadsBackAtItsOffsetsAndNotPastTheEnd) {
  FileHandle handle;
  ASSERT_EQ(store_.createFile("save", 8192, handle), ECardResult::Ready);
  const char text[] = "hello card";
  store_.seek(handle, 100, SeekOrigin::Begin);
  // The size counts the terminating zero, 11 bytes in all, so the text read back can be compared
  // as a string.
  ASSERT_EQ(store_.fileWrite(handle, text, sizeof text), ECardResult::Ready);
  EXPECT_EQ(handle.offset, 100) << "transfers leave the offset where it was";
  const std::vector<uint8_t> bytes = HostFile("3J-Z9XQ-save.gci");
  // Offsets count from the start of the data, so offset 100 lies at byte 164 of the host file,
  // behind the 64-byte entry.
  EXPECT_EQ(std::memcmp(&bytes[64 + 100], text, sizeof text), 0);

  char back[sizeof text] = {};
  // No seek is needed in between: the write left the offset at 100, so the read starts at the same
  // place.
  ASSERT_EQ(store_.fileRead(handle, back, sizeof back), ECardResult::Ready);
  EXPECT_STREQ(back, text);

  store_.seek(handle, 2, SeekOrigin::End);  // 2 bytes before the end of the host file
  // Seeking from the end counts back from the size of the whole host file, entry included. The
  // result, 8254, is therefore beyond the 8192 bytes of data.
  EXPECT_EQ(handle.offset, 8256 - 2);
  store_.seek(handle, 8190, SeekOrigin::Begin);
  char tail[10];
  // From 8190 two bytes end exactly at 8192 and fit. Ten would end at 8200, past the data, and the
  // whole read is refused.
  EXPECT_EQ(store_.fileRead(handle, tail, 2), ECardResult::Ready);
  EXPECT_EQ(store_.fileRead(handle, tail, 10), ECardResult::IOError);
  // Also shows that neither the good nor the failed read moved the offset: 8190 - 8190 is 0.
  store_.seek(handle, -8190, SeekOrigin::Current);
  EXPECT_EQ(handle.offset, 0);
  // A negative offset is accepted by seek and refused at the transfer: 64 - 100 puts it 36 bytes
  // before the start of the host file.
  store_.seek(handle, -100, SeekOrigin::Begin);
  EXPECT_EQ(store_.fileRead(handle, tail, 1), ECardResult::IOError) << "before the entry";
}

// The codes differ by call, not only by cause. Transfers on a closed record and lookups of an
// unknown name to open or rename answer NoCard, while close, status and delete answer NoFile.
TEST_F(GciFolderTest, ClosedRecordsAndUnknownNamesAnswerTheirCodes) {
  FileHandle handle;
  ASSERT_EQ(store_.createFile("save", 100, handle), ECardResult::Ready);
  ASSERT_EQ(store_.closeFile(handle), ECardResult::Ready);
  EXPECT_EQ(store_.closeFile(handle), ECardResult::NoFile);
  char byte;
  EXPECT_EQ(store_.fileRead(handle, &byte, 1), ECardResult::NoCard);
  EXPECT_EQ(store_.fileWrite(handle, &byte, 1), ECardResult::NoCard);
  CardStat status;
  EXPECT_EQ(store_.getStatus(handle, status), ECardResult::NoFile);
  EXPECT_EQ(store_.setStatus(0u, status), ECardResult::NoFile);
  FileHandle none;
  // A default handle names no record, and closing it must answer a code instead of indexing the
  // list.
  EXPECT_EQ(store_.closeFile(none), ECardResult::NoFile);
  EXPECT_EQ(store_.openFile("other", none), ECardResult::NoCard);
  // Index 7 is past the end of a list that holds one record.
  EXPECT_EQ(store_.openFile(7u, none), ECardResult::NoCard);
  EXPECT_EQ(store_.renameFile("other", "x"), ECardResult::NoCard);
  EXPECT_EQ(store_.deleteFile("other"), ECardResult::NoFile);

  // A host file removed behind the store's back: the record cannot be opened for update.
  ASSERT_EQ(store_.openFile("save", handle), ECardResult::Ready);
  fs::remove(folder_ / "3J-Z9XQ-save.gci");
  // The record is still open, so this is not the NoCard of a closed one: the missing host file
  // shows up at the transfer.
  EXPECT_EQ(store_.fileRead(handle, &byte, 1), ECardResult::NoFile);
}

TEST_F(GciFolderTest, ReopenedFolderFindsTheSaveByName) {
  FileHandle handle;
  ASSERT_EQ(store_.createFile("save", 300, handle), ECardResult::Ready);
  const uint8_t data[] = {1, 2, 3, 4};
  // The last four of the 300 bytes, 296 to 299, so the write has to fit without growing the file.
  store_.seek(handle, 296, SeekOrigin::Begin);
  ASSERT_EQ(store_.fileWrite(handle, data, 4), ECardResult::Ready);
  Reopen();

  ASSERT_EQ(store_.files().size(), 1u);
  EXPECT_FALSE(store_.files()[0].open);
  // 64 bytes of entry plus the 300 asked for: the host file is not padded to a whole block.
  EXPECT_EQ(store_.files()[0].size, 364u);
  EXPECT_EQ(store_.files()[0].hostName, "3J-Z9XQ-save.gci");
  ASSERT_EQ(store_.openFile("save", handle), ECardResult::Ready);
  EXPECT_EQ(handle.idx, 0u);
  uint8_t back[4] = {};
  store_.seek(handle, 296, SeekOrigin::Begin);
  ASSERT_EQ(store_.fileRead(handle, back, 4), ECardResult::Ready);
  EXPECT_EQ(std::memcmp(back, data, 4), 0);
  CardStat status;
  ASSERT_EQ(store_.getStatus(handle, status), ECardResult::Ready);
  EXPECT_STREQ(status.fileName, "save");
  // The status reports whole blocks: 300 bytes occupy one, so the length is 8192 although the host
  // file holds less data.
  EXPECT_EQ(status.length, 8192u);
  EXPECT_EQ(status.time, 0x01020304u);
  // The codes are compared with explicit lengths, as they are fixed fields of 4 and 2 characters.
  EXPECT_EQ(std::string(status.gameName, 4), "Z9XQ");
  EXPECT_EQ(std::string(status.company, 2), "3J");
}

TEST_F(GciFolderTest, OnlyRegularLowerCaseGciFilesAreListedInNameOrder) {
  // Written out of order, so that a list in order of creation would fail the comparison below.
  WriteBytes(folder_ / "c.gci", GciBytes("third", 10));
  WriteBytes(folder_ / "a.gci", GciBytes("first", 10));
  WriteBytes(folder_ / "B.gci", GciBytes("upper B sorts before lower a", 10));
  WriteBytes(folder_ / "d.GCI", GciBytes("upper-case extension", 10));
  WriteBytes(folder_ / "e.txt", GciBytes("other extension", 10));
  // Has the right extension but is a folder, so the extension alone must not be enough to list it.
  fs::create_directories(folder_ / "f.gci");
  Reopen();
  std::vector<std::string> names;
  for (const CardGciFolder::GciFile& record : store_.files()) {
    names.push_back(record.hostName);
  }
  // Names compare by character code: 'B' (0x42) comes before 'a' (0x61), so the order does not
  // depend on a locale.
  EXPECT_EQ(names, (std::vector<std::string>{"B.gci", "a.gci", "c.gci"}));
}

TEST_F(GciFolderTest, TwoFilesWithOneNameOpenTheFirstListed) {
  // Written first but second by name. The fill bytes 0x22 and 0x11 tell which of the two was
  // opened.
  WriteBytes(folder_ / "2.gci", GciBytes("same", 4, 0x22));
  WriteBytes(folder_ / "1.gci", GciBytes("same", 4, 0x11));
  Reopen();
  FileHandle handle;
  ASSERT_EQ(store_.openFile("same", handle), ECardResult::Ready);
  uint8_t byte = 0;
  ASSERT_EQ(store_.fileRead(handle, &byte, 1), ECardResult::Ready);
  EXPECT_EQ(byte, 0x11);
}

TEST_F(GciFolderTest, FreeSpaceCountsOnlyFilesCreatedHere) {
  // This file fills three blocks, yet the count below stays at that of an empty card.
  WriteBytes(folder_ / "listed.gci", GciBytes("listed", 3 * 8192));
  Reopen();
  int32_t bytesFree = 0;
  int32_t filesFree = 0;
  store_.getFreeBlocks(bytesFree, filesFree);
  // A 128-megabit card has 2048 blocks of 8192 bytes, and 5 of them hold its own structures, which
  // leaves 2043.
  EXPECT_EQ(bytesFree, 2043 * 8192);
  EXPECT_EQ(filesFree, 127);

  FileHandle handle;
  // 20000 bytes need three blocks, as two hold only 16384, so 2043 becomes 2040.
  ASSERT_EQ(store_.createFile("made", 20000, handle), ECardResult::Ready);
  store_.getFreeBlocks(bytesFree, filesFree);
  EXPECT_EQ(bytesFree, 2040 * 8192);
  // The number of free files is unchanged by a create; only the block count follows it.
  EXPECT_EQ(filesFree, 127);
  ASSERT_EQ(store_.deleteFile("made"), ECardResult::Ready);
  store_.getFreeBlocks(bytesFree, filesFree);
  EXPECT_EQ(bytesFree, 2043 * 8192);
}

TEST_F(GciFolderTest, DeletingByNameEmptiesTheRecordAndKeepsIndices) {
  FileHandle first;
  FileHandle second;
  ASSERT_EQ(store_.createFile("first", 10, first), ECardResult::Ready);
  ASSERT_EQ(store_.createFile("second", 10, second), ECardResult::Ready);
  ASSERT_EQ(store_.deleteFile("first"), ECardResult::Ready);
  EXPECT_FALSE(fs::exists(folder_ / "3J-Z9XQ-first.gci"));
  ASSERT_EQ(store_.files().size(), 2u);
  // The record is emptied in place. Removing it from the list would shift "second" to index 0 and
  // make handles already given out point at the wrong save.
  EXPECT_TRUE(store_.files()[0].hostName.empty());
  EXPECT_EQ(store_.files()[0].entry.fileName[0], '\0');
  EXPECT_FALSE(store_.files()[0].open);
  // The emptied record still has a valid index, so calls by index have to recognise it as holding
  // no save.
  EXPECT_EQ(store_.deleteFile(0u), ECardResult::NoFile);
  EXPECT_EQ(store_.openFile(0u, first), ECardResult::NoCard);
  ASSERT_EQ(store_.openFile("second", second), ECardResult::Ready);
  EXPECT_EQ(second.idx, 1u);

  // Deleting by handle removes only the host file.
  store_.deleteFile(second);
  EXPECT_FALSE(fs::exists(folder_ / "3J-Z9XQ-second.gci"));
  // Deleting by handle leaves the record as it was, still open, unlike deleting by name, which
  // empties it.
  EXPECT_TRUE(store_.files()[1].open);

  // A store on which neither InitCard nor open was called: there are no records to search, and the
  // delete answers like one of an unknown name.
  CardGciFolder empty;
  EXPECT_EQ(empty.deleteFile("second"), ECardResult::NoFile);
}

TEST_F(GciFolderTest, RenameChangesTheEntryAndTheFileOnCommit) {
  FileHandle handle;
  ASSERT_EQ(store_.createFile("old", 10, handle), ECardResult::Ready);
  ASSERT_EQ(store_.renameFile("old", "new name"), ECardResult::Ready);
  FileHandle byNewName;
  ASSERT_EQ(store_.openFile("new name", byNewName), ECardResult::Ready);
  // The rename edits the record in place, so handles from before it still lead to the same save.
  EXPECT_EQ(byNewName.idx, handle.idx);
  EXPECT_EQ(store_.openFile("old", byNewName), ECardResult::NoCard);
  store_.commit();
  // The host file keeps the name it was created with. Only the name inside the entry, at byte 8,
  // changes.
  const std::vector<uint8_t> bytes = HostFile("3J-Z9XQ-old.gci");
  EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[8]), "new name");
}

// The status fields a game sets, followed by the offsets that getStatus must compute from them.
struct StatusCase {
  const char* name;
  uint8_t bannerFormat;
  uint32_t iconAddress;
  uint16_t iconFormats;
  uint32_t commentAddress;
  // Expected offsets within the save's data. 0xFFFFFFFF stands for an image or palette that is
  // absent.
  uint32_t banner, bannerTlut, icon0, icon1, icon7, iconTlut, data;
};

TEST_F(GciFolderTest, StatusDerivesTheImageOffsets) {
  constexpr uint32_t kNone = 0xFFFFFFFF;
  // Images follow each other from the icon address. In the second case icon 0 starts at +4096 and
  // takes 1024 bytes, the shared icon palette takes 512 more, and the data begins at +5632. In the
  // third the banner takes 6144 and two icons 2048 each, so the data begins at 10240. Without an
  // icon address the data begins 64 bytes after the comment: 0x40 gives 0x80.
  const StatusCase cases[] = {
      {"no images", 0, kNone, 0, 0x40, kNone, kNone, kNone, kNone, kNone, kNone, 0x80},
      {"paletted banner and icon 0", 1, 0x1000, 0x0001, 0, 0x1000, 0x1000 + 3584, 0x1000 + 4096, 0x1000 + 5120,
       0x1000 + 5120, 0x1000 + 5120, 0x1000 + 5632},
      {"direct-colour banner and icons 0 and 1", 2, 0, 0x000A, 0, 0, 6144, 6144, 6144 + 2048, 6144 + 4096, kNone,
       6144 + 4096},
      {"no banner, format 3 icons take nothing", 0, 0x200, 0xFFFF, 0, 0x200, 0x200, 0x200, 0x200, 0x200, kNone, 0x200},
  };
  for (const StatusCase& c : cases) {
    FileHandle handle;
    ASSERT_EQ(store_.createFile(c.name, 100, handle), ECardResult::Ready) << c.name;
    CardStat status{};
    status.bannerFormat = c.bannerFormat;
    status.iconAddress = c.iconAddress;
    // Two bits per icon, icon 0 in the lowest: 0x000A is binary 1010, format 2 for icons 0 and 1,
    // and 0xFFFF is format 3 for all eight.
    status.iconFormats = c.iconFormats;
    // Speeds play no part in the offsets; the value is set to see that it comes back unchanged.
    status.iconSpeeds = 0x5555;
    status.commentAddress = c.commentAddress;
    ASSERT_EQ(store_.setStatus(handle, status), ECardResult::Ready) << c.name;
    CardStat out{};
    ASSERT_EQ(store_.getStatus(handle, out), ECardResult::Ready) << c.name;
    EXPECT_EQ(out.offsetBanner, c.banner) << c.name;
    EXPECT_EQ(out.offsetBannerTlut, c.bannerTlut) << c.name;
    EXPECT_EQ(out.offsetIcon[0], c.icon0) << c.name;
    EXPECT_EQ(out.offsetIcon[1], c.icon1) << c.name;
    EXPECT_EQ(out.offsetIcon[7], c.icon7) << c.name;
    EXPECT_EQ(out.offsetIconTlut, c.iconTlut) << c.name;
    EXPECT_EQ(out.offsetData, c.data) << c.name;
    EXPECT_EQ(out.iconSpeeds, 0x5555) << c.name;

    // The entry reaches the host file only at commit.
    const std::string hostName = std::string("3J-Z9XQ-") + c.name + ".gci";
    EXPECT_EQ(BE32(HostFile(hostName), 44), 0u) << c.name;
    store_.commit();
    const std::vector<uint8_t> bytes = HostFile(hostName);
    // The fixed places in the big-endian entry: banner format at byte 7, icon address at 44, icon
    // formats at 48 and comment address at 60.
    EXPECT_EQ(bytes[7], c.bannerFormat) << c.name;
    EXPECT_EQ(BE32(bytes, 44), c.iconAddress) << c.name;
    EXPECT_EQ(BE16(bytes, 48), c.iconFormats) << c.name;
    EXPECT_EQ(BE32(bytes, 60), c.commentAddress) << c.name;
    ASSERT_EQ(store_.closeFile(handle), ECardResult::Ready);
  }
}

TEST_F(GciFolderTest, FormatCreatesAMissingFolderAndDeletesNothing) {
  FileHandle handle;
  ASSERT_EQ(store_.createFile("kept", 10, handle), ECardResult::Ready);
  store_.format(ECardSlot::SlotA, ECardSize::Megabits128, EEncoding::SJIS);
  EXPECT_TRUE(fs::exists(folder_ / "3J-Z9XQ-kept.gci"));
  // Formatting leaves the list alone as well as the host files, so handles from before it keep
  // their meaning.
  EXPECT_EQ(store_.files().size(), 1u);
  uint16_t encoding = 0;
  store_.getEncoding(encoding);
  EXPECT_EQ(encoding, 1);

  CardGciFolder fresh;
  const fs::path nested = temp_ / "Saves" / "MemoryCard" / "USA" / "Card B";
  // The failed open still remembers the path: format is given no path and creates the folder named
  // here.
  EXPECT_FALSE(fresh.open(nested));
  // Has to be checked before the blocked store below, whose failure does write to this log.
  EXPECT_TRUE(LogCapture::lines().empty()) << "a missing folder is no warning";
  fresh.format(ECardSlot::SlotB, ECardSize::Megabits128, EEncoding::ANSI);
  // All four levels were missing, so the parents are created along with the slot folder.
  EXPECT_TRUE(fs::is_directory(nested));

  // A plain file where a parent folder should be makes the creation fail whatever rights the test
  // runs with.
  WriteBytes(temp_ / "file", {1});
  CardGciFolder blocked;
  EXPECT_FALSE(blocked.open(temp_ / "file" / "Card A"));
  blocked.format(ECardSlot::SlotA, ECardSize::Megabits128, EEncoding::ANSI);
  EXPECT_TRUE(LogCapture::contains("easel::card", "Failed to create directory: " + (temp_ / "file" / "Card A").string()))
      << LogCapture::dump();
}

TEST_F(GciFolderTest, OpenAnswersFalseOnlyForFoldersItCannotUse) {
  CardGciFolder other;
  WriteBytes(temp_ / "plain", {1});
  EXPECT_FALSE(other.open(temp_ / "plain"));
  EXPECT_FALSE(other.open(temp_ / "missing"));
  EXPECT_TRUE(LogCapture::lines().empty()) << LogCapture::dump();

  // A link that points to itself. Resolving it fails with an error instead of "not found", which
  // is the case that deserves a warning.
  fs::create_symlink("loop", temp_ / "loop");
  EXPECT_FALSE(other.open(temp_ / "loop"));
  EXPECT_TRUE(LogCapture::contains("easel::card", "Failed to inspect GCI folder '" + (temp_ / "loop").string() + "'"))
      << LogCapture::dump();

  // The probe looks at the path it is given and not at the store's own folder: this store has none
  // open.
  const CardProbeResult folder = other.probeCardFile(folder_);
  EXPECT_EQ(folder.result, ECardResult::Ready);
  EXPECT_EQ(folder.memorySize, 128u);
  EXPECT_EQ(folder.sectorSize, 8192u);
  const CardProbeResult file = other.probeCardFile(temp_ / "plain");
  EXPECT_EQ(file.result, ECardResult::NoCard);
  EXPECT_EQ(file.memorySize, 0u);
  EXPECT_EQ(file.sectorSize, 0u);
  EXPECT_TRUE(other.cardFilename().empty());
  EXPECT_EQ(other.getError(), ECardResult::Ready);
  // Starts at 1, so that the 0 below must have been written by the call.
  uint64_t serial = 1;
  other.getSerial(serial);
  EXPECT_EQ(serial, 0u);
}

TEST_F(GciFolderTest, CodesOfOtherLengthsAreIgnored) {
  CardGciFolder store;
  EXPECT_EQ(store.getCurrentGame(), nullptr);
  EXPECT_EQ(store.getCurrentMaker(), nullptr);
  store.InitCard("Z9XQ", "3J");
  // Game codes have 4 characters and maker codes 2. Seven, one and a null pointer all leave the
  // code from InitCard in place.
  store.setCurrentGame("TOOLONG");
  store.setCurrentMaker("X");
  store.setCurrentGame(nullptr);
  EXPECT_STREQ(store.getCurrentGame(), "Z9XQ");
  EXPECT_STREQ(store.getCurrentMaker(), "3J");
  // The file name puts the maker before the game, the reverse of the order InitCard takes them in.
  EXPECT_EQ(CardGciFolder::hostFileName("3J", "Z9XQ", "name"), "3J-Z9XQ-name.gci");
}

// Mend: a save name is not a path. Before, "../x" left the slot folder and
// "a/b" named a folder that does not exist.
TEST_F(GciFolderTest, SaveNamesWithSlashesStayInsideTheSlotFolder) {
  for (const char* name : {"../x", "a/b"}) {
    FileHandle handle;
    ASSERT_EQ(store_.createFile(name, 16, handle), ECardResult::Ready) << name;
    // The save's own name becomes its data, so that the read further down can tell the two files
    // apart.
    ASSERT_EQ(store_.fileWrite(handle, name, std::strlen(name)), ECardResult::Ready) << name;
  }
  // The slash becomes an underscore and the dots stay: "../x" gives ".._x", a plain name once the
  // codes stand in front of it.
  EXPECT_EQ(FolderNames(folder_), (std::vector<fs::path>{"3J-Z9XQ-.._x.gci", "3J-Z9XQ-a_b.gci"}));
  // Looks one level up as well, where "../x" taken as a path would have left its file.
  EXPECT_EQ(FolderNames(temp_.path()), (std::vector<fs::path>{"Card A"}));

  Reopen();
  // The entry keeps the name with its slashes; only the host name is altered. That is why the
  // original names still find the saves after a new listing.
  for (const char* name : {"../x", "a/b"}) {
    FileHandle handle;
    ASSERT_EQ(store_.openFile(name, handle), ECardResult::Ready) << name;
    // Zeroed, since the names were written without their terminator; the longest has 4 characters.
    char back[8] = {};
    ASSERT_EQ(store_.fileRead(handle, back, std::strlen(name)), ECardResult::Ready) << name;
    EXPECT_STREQ(back, name);
  }
}

// Mend: a second create of a name used to truncate the first save's file and
// shadow it with a second record.
TEST_F(GciFolderTest, SecondCreateOfANameKeepsTheFirstSave) {
  FileHandle handle;
  ASSERT_EQ(store_.createFile("save", 8, handle), ECardResult::Ready);
  const uint8_t data[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  ASSERT_EQ(store_.fileWrite(handle, data, 8), ECardResult::Ready);
  const std::vector<uint8_t> before = HostFile("3J-Z9XQ-save.gci");

  FileHandle second;
  EXPECT_EQ(store_.createFile("save", 8192, second), ECardResult::Exist);
  // The refused create leaves the handle naming no file, so later calls cannot reach the first
  // save through it.
  EXPECT_EQ(second.idx, kNoFile);
  EXPECT_EQ(store_.files().size(), 1u);
  EXPECT_EQ(HostFile("3J-Z9XQ-save.gci"), before);

  // After a rename the old host name is still taken: the create fails
  // rather than empty the renamed save's file.
  ASSERT_EQ(store_.renameFile("save", "renamed"), ECardResult::Ready);
  // No entry is called "save" any more, so the name check passes and the collision is found at the
  // host file. That makes the answer IOError and not Exist.
  EXPECT_EQ(store_.createFile("save", 8192, second), ECardResult::IOError);
  EXPECT_EQ(HostFile("3J-Z9XQ-save.gci"), before);
  EXPECT_TRUE(LogCapture::contains("easel::card", "Failed to create GCI file")) << LogCapture::dump();
  int32_t bytesFree = 0;
  int32_t filesFree = 0;
  store_.getFreeBlocks(bytesFree, filesFree);
  // Of the 2043 blocks only the one of the renamed save is taken.
  EXPECT_EQ(bytesFree, 2042 * 8192) << "the failed create gave its block back";

  // A deleted save's name is free again.
  ASSERT_EQ(store_.deleteFile("renamed"), ECardResult::Ready);
  // Its host name is new as well, because the deleted save's file was still named after "save".
  EXPECT_EQ(store_.createFile("renamed", 8, second), ECardResult::Ready);
}

// Mend: a create whose writing fails leaves no file behind.
TEST_F(GciFolderTest, FailedCreateRemovesTheFileItMade) {
  // The file-size limit makes writes past 4 KiB fail with EFBIG.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit also raises this signal, whose default action would end the test program
  // before the write could fail.
  signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  // Lowers the soft limit only; the hard one stays, so the process may raise the soft one again.
  limited.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  FileHandle handle;
  // The result is kept and the limit restored before anything is checked. A failing assertion in
  // between would leave the test program unable to write larger files.
  const ECardResult result = store_.createFile("big", 64 * 1024, handle);
  setrlimit(RLIMIT_FSIZE, &saved);

  EXPECT_EQ(result, ECardResult::IOError);
  EXPECT_TRUE(FolderNames(folder_).empty());
  EXPECT_TRUE(store_.files().empty());
  int32_t bytesFree = 0;
  int32_t filesFree = 0;
  store_.getFreeBlocks(bytesFree, filesFree);
  // The 8 blocks of the 64 KiB save were taken back, so the count is that of an empty card.
  EXPECT_EQ(bytesFree, 2043 * 8192);
  // The same create succeeds once the limit is gone, which needs the name, the host file and the
  // blocks all to be free.
  ASSERT_EQ(store_.createFile("big", 64 * 1024, handle), ECardResult::Ready);
  EXPECT_EQ(fs::file_size(folder_ / "3J-Z9XQ-big.gci"), 64u * 1024 + 64);
}

// Mend: one bad entry used to end the listing, hiding every save after it.
TEST_F(GciFolderTest, BadEntriesAreSkippedAndLaterSavesStillListed) {
  WriteBytes(folder_ / "a.gci", std::vector<uint8_t>(10, 0x41));  // shorter than an entry
  fs::create_symlink(temp_ / "nowhere", folder_ / "b.gci");  // its type cannot be asked
  // The running test program cannot be opened for writing, even by root.
  fs::create_symlink(fs::read_symlink("/proc/self/exe"), folder_ / "c.gci");
  // Sorts after the three bad entries, so it is reached only if the listing goes on past each kind
  // of failure.
  WriteBytes(folder_ / "d.gci", GciBytes("valid", 8, 0x5A));
  Reopen();

  // Skipped files leave no empty record behind: the valid save has index 0.
  ASSERT_EQ(store_.files().size(), 1u) << LogCapture::dump();
  EXPECT_EQ(store_.files()[0].hostName, "d.gci");
  FileHandle handle;
  ASSERT_EQ(store_.openFile("valid", handle), ECardResult::Ready);
  uint8_t byte = 0;
  ASSERT_EQ(store_.fileRead(handle, &byte, 1), ECardResult::Ready);
  EXPECT_EQ(byte, 0x5A);
  // Each stage of the listing has its own message: a.gci fails at the read, b.gci at the query of
  // its type and c.gci at the open.
  EXPECT_TRUE(LogCapture::contains("easel::card", "Failed to read GCI file '" + (folder_ / "a.gci").string() + "'"));
  EXPECT_TRUE(LogCapture::contains("easel::card", "Failed to inspect GCI folder entry '" +
                                                      (folder_ / "b.gci").string() + "'"));
  EXPECT_TRUE(LogCapture::contains("easel::card", "Failed to open GCI file '" + (folder_ / "c.gci").string() + "'"))
      << LogCapture::dump();
}

// What the current game does with its saves, and what it then sees.
std::vector<std::string> SaveRoundTrip(CardGciFolder& store) {
  // Codes, listings and data checks all go in here in the order of the calls, so a single
  // comparison covers the whole sequence.
  std::vector<std::string> seen;
  // Opens records by index, as a game walking the card would, and skips those that refuse: deleted
  // saves and saves of other games. It closes what it opened, including a save that was open
  // before the call.
  const auto listing = [&] {
    std::string names = "listing:";
    for (uint32_t i = 0; i < store.files().size(); ++i) {
      FileHandle handle;
      if (store.openFile(i, handle) != ECardResult::Ready) {
        continue;
      }
      CardStat status{};
      store.getStatus(handle, status);
      names += std::string(" ") + status.fileName;
      store.closeFile(handle);
    }
    seen.push_back(names);
  };
  // Codes are stored as numbers: -3 is NoCard, -4 NoFile and -7 Exist.
  const auto result = [&](const char* what, ECardResult code) {
    seen.push_back(std::string(what) + " " + std::to_string(static_cast<int32_t>(code)));
  };
  FileHandle handle;
  listing();
  // The save does not exist for this game yet, so these three calls must miss even when another
  // game's file has the same name.
  result("open", store.openFile("save_data", handle));
  result("delete", store.deleteFile("save_data"));
  result("rename", store.renameFile("save_data", "renamed"));
  result("create", store.createFile("save_data", 16, handle));
  const uint8_t data[4] = {1, 2, 3, 4};
  result("write", store.fileWrite(handle, data, 4));
  store.commit();
  result("create again", store.createFile("save_data", 16, handle));
  listing();
  // Needed because the listing above closed the save.
  result("open", store.openFile("save_data", handle));
  uint8_t back[4] = {};
  result("read", store.fileRead(handle, back, 4));
  // Compares the data too, since a read from another game's file would also answer 0.
  seen.push_back(std::memcmp(back, data, 4) == 0 ? "own bytes" : "other bytes");
  store.closeFile(handle);
  // Removes its own save again, so the folder ends with just the files it started with.
  result("delete", store.deleteFile("save_data"));
  listing();
  result("open", store.openFile("save_data", handle));
  return seen;
}

// Mend: a slot folder holds the saves of every game, and names alone used
// to match: another game's "save_data" was opened, blocked the create with
// -7 and would have been deleted. Now the current game goes through its
// saves exactly as in a folder without the other one, whose file stays as
// it was.
TEST_F(GciFolderTest, AnotherGamesSaveOfTheSameNameIsNotThere) {
  struct Case {
    const char* what;
    const char* game;
    const char* maker;
  };
  // The game and the maker differ one at a time and then together, so a match on one code alone is
  // caught.
  const Case cases[] = {{"another game", "GMSE", "3J"}, {"another maker", "Z9XQ", "01"}, {"both", "GMSE", "01"}};
  CardGciFolder alone;
  alone.InitCard("Z9XQ", "3J");
  fs::create_directories(temp_ / "alone");
  ASSERT_TRUE(alone.open(temp_ / "alone"));
  // The baseline from a folder without a foreign save. It is checked against fixed strings next,
  // so two runs that are wrong in the same way cannot pass.
  const std::vector<std::string> expected = SaveRoundTrip(alone);
  ASSERT_EQ(expected, (std::vector<std::string>{"listing:", "open -3", "delete -4", "rename -3", "create 0", "write 0",
                                                "create again -7", "listing: save_data", "open 0", "read 0",
                                                "own bytes", "delete 0", "listing:", "open -3"}));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = temp_ / c.what;
    fs::create_directories(folder);
    // Listed first, before the current game's own file name.
    const fs::path other = folder / CardGciFolder::hostFileName(c.maker, c.game, "save_data");
    // Its host name sorts before "3J-Z9XQ-save_data.gci", so this is record 0, and a search that
    // stopped at the first equal name would take it.
    const std::vector<uint8_t> otherBytes = GciBytes("save_data", 8192, 0xAB, c.game, c.maker);
    WriteBytes(other, otherBytes);
    CardGciFolder store;
    store.InitCard("Z9XQ", "3J");
    ASSERT_TRUE(store.open(folder));
    EXPECT_EQ(SaveRoundTrip(store), expected);
    // Compares the whole file, entry included, so even a changed time or name would show.
    EXPECT_EQ(ReadBytes(other), otherBytes);
    EXPECT_EQ(FolderNames(folder), (std::vector<fs::path>{other.filename()}));

    // The other game finds its save as before.
    CardGciFolder owner;
    // A store with the other game's codes on the same folder must find that save, which shows that
    // it is filtered by code and not lost from the listing.
    owner.InitCard(c.game, c.maker);
    ASSERT_TRUE(owner.open(folder));
    FileHandle handle;
    ASSERT_EQ(owner.openFile("save_data", handle), ECardResult::Ready);
    uint8_t byte = 0;
    ASSERT_EQ(owner.fileRead(handle, &byte, 1), ECardResult::Ready);
    EXPECT_EQ(byte, 0xAB);
  }
}

}  // namespace
