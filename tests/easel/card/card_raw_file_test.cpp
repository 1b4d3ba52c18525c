// The raw card image on real image files in a temp folder, with a fixed clock.
#include "easel/card/CardRawFile.h"
#include "tests/easel/card/card_test_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace easel::card;
using card_test::BE16;
using card_test::BE32;
using card_test::FixedClock;
using card_test::kUnix2000;
using card_test::PatchBytes;
using card_test::ReadBytes;
using card_test::TempFolder;
using card_test::WriteBytes;
namespace fs = std::filesystem;

// Tests CardRawFile by comparing what its calls answer with the bytes of a 16 MiB image on the
// host. The fixture formats a new image through the store. Tests then change it through the store,
// or close the store and patch the file, and Reopen reads it with a fresh one. The directory and
// the block table each exist in two copies with a counter: a change goes to the other copy in
// memory, and commit or closing writes it to the image. File data goes to the image at once.
constexpr uint64_t kImage128 = 16u * 1024 * 1024;

// Sums `words` 16-bit words from byte `start` and compares the sum and its inverse with the four
// bytes at `at`. The results are compared as raw bytes, so they must already be in the image's
// byte order. The header, for example, has 254 words from 0, 508 bytes, with the pair at 508.
bool ChecksumPairHolds(const std::vector<uint8_t>& bytes, size_t start, size_t words, size_t at) {
  // Copied into real 16-bit words, as the byte buffer promises no alignment for them.
  std::vector<uint16_t> image(words);
  std::memcpy(image.data(), &bytes[start], words * 2);
  uint16_t sum = 0;
  uint16_t inverse = 0;
  calculateChecksumBE(image.data(), words, &sum, &inverse);
  return std::memcmp(&sum, &bytes[at], 2) == 0 && std::memcmp(&inverse, &bytes[at + 2], 2) == 0;
}

class RawFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = temp_ / "MemoryCardA.USA.raw";
    store_ = MakeStore();
    // The image does not exist yet, so open fails but keeps the path, which format then uses to
    // create the file.
    EXPECT_FALSE(store_->open(path_));
    store_->format(ECardSlot::SlotA, ECardSize::Megabits128, EEncoding::ANSI);
  }
  // Sets the codes before anything is opened; created entries carry them and lookups filter by
  // them.
  std::unique_ptr<CardRawFile> MakeStore() {
    auto store = std::make_unique<CardRawFile>();
    store->InitCard("Z9XQ", "3J");
    return store;
  }
  // Closes the store (committing) and opens the image in a fresh one.
  void Reopen() {
    // The old store has to be gone before open, or its closing commit could change the image after
    // it was read. Tests that patch the file have already reset store_, and a second reset does
    // nothing.
    store_.reset();
    store_ = MakeStore();
    ASSERT_TRUE(store_->open(path_));
  }
  FileHandle Create(const char* name, uint64_t size) {
    FileHandle handle;
    // Expects instead of asserting, because an assertion cannot leave a function that returns a
    // value; the caller goes on with whatever handle it got.
    EXPECT_EQ(store_->createFile(name, size, handle), ECardResult::Ready) << name;
    return handle;
  }

  TempFolder temp_;
  fs::path path_;
  FixedClock clock_{kUnix2000 + 1};  // card time 1
  // Declared last and so destroyed first: its closing commit needs the temp folder to be there
  // still.
  std::unique_ptr<CardRawFile> store_;
};

TEST_F(RawFileTest, FormatWritesAnEmpty128MegabitImage) {
  const std::vector<uint8_t> image = ReadBytes(path_);
  ASSERT_EQ(image.size(), kImage128);
  // Header: serial from the slot's flash ID and the format time, the time,
  // the size, the encoding, 0xFF elsewhere, checksums over bytes 0 to 507.
  const uint8_t serial[12] = {0x0C, 0x0E, 0x1D, 0xBB, 0x63, 0x77, 0x22, 0x71, 0x9F, 0xF4, 0x17, 0x23};
  EXPECT_EQ(std::memcmp(image.data(), serial, 12), 0);
  // Bytes 12 to 19 together form the 64-bit format time, here 1.
  EXPECT_EQ(BE32(image, 12), 0u);
  EXPECT_EQ(BE32(image, 16), 1u);
  EXPECT_EQ(BE32(image, 28), 0u);
  EXPECT_EQ(BE16(image, 32), 0);
  EXPECT_EQ(BE16(image, 34), 128);
  EXPECT_EQ(BE16(image, 36), 0);
  // 468 is 506 - 38, so every byte between the encoding and the counter at 506 is checked.
  EXPECT_EQ(std::count(&image[38], &image[506], 0xFF), 468);
  EXPECT_EQ(BE16(image, 506), 0xFFFF);
  EXPECT_TRUE(ChecksumPairHolds(image, 0, 254, 508));
  EXPECT_EQ(std::count(&image[512], &image[8192], 0xFF), 7680);
  // The directory copies keep their counter at 8186 and the checksum pair behind it at 8188. The
  // sum covers 4094 words, 8188 bytes, and so includes the counter.
  for (size_t copy : {0x2000u, 0x4000u}) {
    EXPECT_EQ(std::count(&image[copy], &image[copy + 8186], 0xFF), 8186) << copy;
    EXPECT_EQ(BE16(image, copy + 8186), 0) << copy;
    EXPECT_TRUE(ChecksumPairHolds(image, copy, 4094, copy + 8188)) << copy;
  }
  // The table copies keep the checksum pair in front, so the sum starts at byte 4. The 2043 free
  // blocks and blocks 0 to 4 make up the 2048 of the card; the first file is given block 5.
  for (size_t copy : {0x6000u, 0x8000u}) {
    EXPECT_EQ(BE16(image, copy + 4), 0) << copy;
    EXPECT_EQ(BE16(image, copy + 6), 2043) << copy;
    EXPECT_EQ(BE16(image, copy + 8), 4) << copy;
    EXPECT_EQ(std::count(&image[copy + 10], &image[copy + 8192], 0), 8182) << copy;
    EXPECT_TRUE(ChecksumPairHolds(image, copy + 4, 4094, copy)) << copy;
  }
  // The data area starts at 0xA000, which is five blocks of 8192 bytes.
  EXPECT_EQ(static_cast<uint64_t>(std::count(image.begin() + 0xA000, image.end(), 0xFF)), kImage128 - 0xA000);

  const CardProbeResult probe = store_->probeCardFile(path_);
  EXPECT_EQ(probe.result, ECardResult::Ready);
  EXPECT_EQ(probe.memorySize, 128u);
  EXPECT_EQ(probe.sectorSize, 8192u);

  // The serial number is the exclusive or of the header's first four big-endian 64-bit words,
  // recomputed here from the image bytes.
  uint64_t xorOfWords = 0;
  for (size_t word = 0; word < 4; ++word) {
    uint64_t value = 0;
    for (size_t byte = 0; byte < 8; ++byte) {
      value = value << 8 | image[word * 8 + byte];
    }
    xorOfWords ^= value;
  }
  uint64_t serialNumber = 0;
  store_->getSerial(serialNumber);
  EXPECT_EQ(serialNumber, xorOfWords);

  Reopen();
  EXPECT_EQ(store_->getError(), ECardResult::Ready);
  int32_t bytesFree = 0;
  int32_t filesFree = 0;
  store_->getFreeBlocks(bytesFree, filesFree);
  EXPECT_EQ(bytesFree, 2043 * 8192);
  EXPECT_EQ(filesFree, 127);
  uint16_t checksum = 0;
  uint16_t checksumInv = 0;
  store_->getChecksum(checksum, checksumInv);
  // The store hands out the header's checksums, not those of the directory or the table.
  EXPECT_EQ(checksum, BE16(image, 508));
  EXPECT_EQ(checksumInv, BE16(image, 510));
}

TEST_F(RawFileTest, SerialOfATimeZeroFormatIsTheFlashId) {
  // Takes over from the fixture's clock while in scope, so the format happens at card time 0 and
  // nothing is mixed into the flash ID.
  FixedClock zero(kUnix2000);
  store_->format(ECardSlot::SlotB, ECardSize::Megabits128, EEncoding::ANSI);
  const std::vector<uint8_t> image = ReadBytes(path_);
  EXPECT_EQ(std::memcmp(image.data(), &g_SRAM[32], 12), 0);

  // A header whose first 32 bytes are zero has serial 0.
  PatchBytes(path_, 0, std::vector<uint8_t>(32, 0));
  Reopen();
  // Starts at 1, so that the 0 must come from the call.
  uint64_t serial = 1;
  store_->getSerial(serial);
  EXPECT_EQ(serial, 0u);
}

TEST_F(RawFileTest, CreateAnswersItsCodes) {
  // 20000 bytes need three blocks, 5 to 7, which leaves 2040 of 2043.
  const FileHandle created = Create("save", 20000);
  const CardRawFile& store = *store_;
  EXPECT_EQ(store.currentDirectory().entries[created.idx].blockCount, 3);
  EXPECT_EQ(store.currentDirectory().entries[created.idx].firstBlock, 5);
  EXPECT_EQ(store.currentDirectory().entries[created.idx].modifiedTime, 1u);
  EXPECT_EQ(store.currentTable().freeBlocks, 2040);

  struct Case {
    const char* name;
    const char* fileName;
    uint64_t size;
    ECardResult result;
  };
  // Each size or name is just over a limit or at it: 33 characters against 32, and 2041 blocks
  // against the 2040 still free.
  const Case cases[] = {
      {"an existing name", "save", 100, ECardResult::Exist},
      {"33 characters", "012345678901234567890123456789012", 100, ECardResult::NameTooLong},
      {"size 0", "empty", 0, ECardResult::FatalError},
      {"more blocks than are free", "huge", 2041ull * 8192, ECardResult::InsufficientSpace},
  };
  for (const Case& c : cases) {
    // Filled with 3s, so that kNoFile below shows that the refused create itself cleared the
    // handle.
    FileHandle handle{3, 3};
    EXPECT_EQ(store_->createFile(c.fileName, c.size, handle), c.result) << c.name;
    EXPECT_EQ(handle.idx, kNoFile) << c.name;
  }
  // None of the refused creates kept a block.
  EXPECT_EQ(store.currentTable().freeBlocks, 2040);

  // "save" and these 126 files fill all 127 entries. More than 1900 blocks are still free, so the
  // next refusal is about entries and not space.
  for (int i = 1; i < 127; ++i) {
    Create(("file" + std::to_string(i)).c_str(), 1);
  }
  FileHandle handle;
  EXPECT_EQ(store_->createFile("one more", 1, handle), ECardResult::NoEntry);
}

TEST_F(RawFileTest, ChangesFlipToTheOtherCopyAndReachTheImageOnCommit) {
  // After a format both copies have counter 0 and copy 1 is current.
  const FileHandle handle = Create("save", 100);
  const CardRawFile& store = *store_;
  EXPECT_EQ(&store.currentDirectory(), &store.directory(0));
  // Both copies started at 0, so the copy that took the change is now the newer one by counter.
  EXPECT_EQ(store.directory(0).updateCounter, 1);
  EXPECT_EQ(store.table(0).updateCounter, 1);
  EXPECT_TRUE(store.directory(1).entries[handle.idx].isFree()) << "the old copy stays as it was";
  EXPECT_EQ(BE16(ReadBytes(path_), 0x2000 + 8186), 0) << "nothing is written before commit";

  store_->commit();
  std::vector<uint8_t> image = ReadBytes(path_);
  // The image now shows the counter that was only in memory before: the commit wrote copy 0.
  EXPECT_EQ(BE16(image, 0x2000 + 8186), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[0x2000 + 8])), "save");
  // The table's free count reaches the image in the same commit: 2043 less the one block of the
  // save.
  EXPECT_EQ(BE16(image, 0x6000 + 6), 2042);

  // Closing commits what is pending.
  ASSERT_EQ(store_->deleteFile("save"), ECardResult::Ready);
  // No commit was called after the delete, so the missing save below shows that closing the store
  // wrote it.
  Reopen();
  FileHandle again;
  EXPECT_EQ(store_->openFile("save", again), ECardResult::NoFile);
  int32_t bytesFree = 0;
  int32_t filesFree = 0;
  store_->getFreeBlocks(bytesFree, filesFree);
  EXPECT_EQ(bytesFree, 2043 * 8192);
}

TEST_F(RawFileTest, ReadsAndWritesFollowTheChainAcrossBlocks) {
  FileHandle handle = Create("save", 3 * 8192);
  std::vector<uint8_t> data(3 * 8192);
  for (size_t i = 0; i < data.size(); ++i) {
    // The second term keeps the pattern from repeating every 256 bytes: data[0] is 0, data[256] is
    // 1 and data[8192] is 32. A read from the wrong block therefore shows.
    data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  }
  ASSERT_EQ(store_->fileWrite(handle, data.data(), data.size()), ECardResult::Ready);
  // Transfers here move the offset, so the next one continues behind them.
  EXPECT_EQ(handle.offset, 3 * 8192);

  // 8190 is two bytes before the end of the first block, so the read of 100 has to go on in the
  // second.
  store_->seek(handle, 8190, SeekOrigin::Begin);
  uint8_t back[100] = {};
  ASSERT_EQ(store_->fileRead(handle, back, 100), ECardResult::Ready);
  EXPECT_EQ(std::memcmp(back, &data[8190], 100), 0);
  EXPECT_EQ(handle.offset, 8290);
  const std::vector<uint8_t> image = ReadBytes(path_);
  EXPECT_EQ(std::memcmp(&image[5 * 8192 + 8190], &data[8190], 2), 0) << "2 bytes from block 5";
  EXPECT_EQ(std::memcmp(&image[6 * 8192], &data[8192], 98), 0) << "98 bytes from block 6";

  store_->seek(handle, 10, SeekOrigin::End);
  // Seeking from the end subtracts the value: 24576 - 10 is 24566.
  EXPECT_EQ(handle.offset, 3 * 8192 - 10);
  // 20 bytes are asked for and 10 are left. The answer is an error although the buffer has been
  // partly filled, so callers must not take it to mean that nothing moved.
  EXPECT_EQ(store_->fileRead(handle, back, 20), ECardResult::NoFile) << "the chain ends first";
  EXPECT_EQ(std::memcmp(back, &data[3 * 8192 - 10], 10), 0) << "what was there is moved";
  // Nothing is asked of the chain, so a read of no bytes succeeds even here.
  EXPECT_EQ(store_->fileRead(handle, back, 0), ECardResult::Ready);
}

TEST_F(RawFileTest, AReopenedImageListsTheCommittedFile) {
  FileHandle handle = Create("save", 100);
  const char text[] = "card data";
  ASSERT_EQ(store_->fileWrite(handle, text, sizeof text), ECardResult::Ready);
  store_->commit();
  Reopen();
  FileHandle opened;
  ASSERT_EQ(store_->openFile("save", opened), ECardResult::Ready);
  EXPECT_EQ(opened.idx, handle.idx);
  char back[sizeof text] = {};
  ASSERT_EQ(store_->fileRead(opened, back, sizeof back), ECardResult::Ready);
  EXPECT_STREQ(back, text);
  CardStat status;
  ASSERT_EQ(store_->getStatus(opened, status), ECardResult::Ready);
  // The directory stores no exact size: 100 bytes come back as one whole block.
  EXPECT_EQ(status.length, 8192u);
  EXPECT_EQ(std::string(status.gameName, 4), "Z9XQ");
  EXPECT_EQ(store_->firstFile(), handle.idx);
  // kNoFile ends the walk that firstFile and nextFile make over the directory.
  EXPECT_EQ(store_->nextFile(opened), kNoFile);
  EXPECT_EQ(store_->getFilename(opened), "save");
}

struct DamageCase {
  const char* name;
  uint64_t damagedAt;  // a byte inside one copy
  bool fileListed;  // the healed structures still hold the file
};

TEST_F(RawFileTest, ADamagedCopyHealsFromItsTwin) {
  // Copy 0 holds the file (counter 1), copy 1 the empty card (counter 0).
  Create("save", 100);
  store_->commit();
  store_.reset();
  const DamageCase cases[] = {
      {"directory copy 0 heals from copy 1", 0x2000 + 100, false},
      {"directory copy 1 heals from copy 0", 0x4000 + 100, true},
  };
  // Read once from a closed card, so each case damages the same good image.
  const std::vector<uint8_t> intact = ReadBytes(path_);
  for (const DamageCase& c : cases) {
    WriteBytes(path_, intact);
    // A single changed byte is enough to make the copy's checksum fail.
    PatchBytes(path_, c.damagedAt, {0x5A});
    Reopen();
    EXPECT_EQ(store_->getError(), ECardResult::Ready) << c.name;
    const CardRawFile& store = *store_;
    // After the open both copies in memory are equal byte for byte, so either can serve as the
    // base of the next change.
    EXPECT_EQ(std::memcmp(&store.directory(0), &store.directory(1), sizeof(Directory)), 0) << c.name;
    FileHandle handle;
    // Healing copies whatever the sound twin holds. With copy 0 lost, the card goes back to its
    // state before the create, and the save is gone from the list.
    EXPECT_EQ(store_->openFile("save", handle), c.fileListed ? ECardResult::Ready : ECardResult::NoFile) << c.name;
  }
}

TEST_F(RawFileTest, EqualCountersPickCopyOne) {
  Create("save", 100);
  store_->commit();
  store_.reset();
  // Copy 0 holds the file with counter 1; give copy 1 (empty) the same
  // counter, with its checksums made good.
  std::vector<uint8_t> image = ReadBytes(path_);
  // The image is big-endian, so the copy is swapped to host order before it is edited and swapped
  // back before it is stored.
  Directory copy1{std::span<const uint8_t, 8192>(&image[0x4000], 8192)};
  copy1.swapEndian();
  // The counter is part of the checksummed range and must be set before updateChecksum.
  copy1.updateCounter = 1;
  copy1.updateChecksum();
  copy1.swapEndian();
  std::memcpy(&image[0x4000], &copy1, 8192);
  WriteBytes(path_, image);
  Reopen();
  EXPECT_EQ(store_->getError(), ECardResult::Ready);
  FileHandle handle;
  // Copy 1 is the empty directory, so not finding the save shows which copy won the tie.
  EXPECT_EQ(store_->openFile("save", handle), ECardResult::NoFile);
  const CardRawFile& store = *store_;
  EXPECT_EQ(&store.currentDirectory(), &store.directory(1));
}

TEST_F(RawFileTest, DamageBeyondHealingIsBroken) {
  store_.reset();
  const std::vector<uint8_t> intact = ReadBytes(path_);
  // One bad copy can be restored from the other, so both must be hit. The header has a single
  // copy, and byte 40 lies within the 508 bytes its checksum covers.
  const std::pair<const char*, std::vector<uint64_t>> cases[] = {
      {"both directory copies", {0x2000 + 10, 0x4000 + 10}},
      {"both table copies", {0x6000 + 10, 0x8000 + 10}},
      {"the header", {40}},
  };
  for (const auto& [name, offsets] : cases) {
    WriteBytes(path_, intact);
    for (uint64_t offset : offsets) {
      PatchBytes(path_, offset, {0x5A});
    }
    // Reopen asserts that open succeeds: an image of full length opens even with bad checksums,
    // and getError is what reports them.
    Reopen();
    EXPECT_EQ(store_->getError(), ECardResult::Broken) << name;
  }
}

TEST_F(RawFileTest, MissingOrShortImagesAnswerWithoutReadingPastTheEnd) {
  auto missing = MakeStore();
  EXPECT_FALSE(missing->open(temp_ / "none.raw"));
  // With no image there is nothing to judge, so the answer is NoCard, not Broken.
  EXPECT_EQ(missing->getError(), ECardResult::NoCard);
  FileHandle handle;
  EXPECT_EQ(missing->openFile("save", handle), ECardResult::NoCard);
  EXPECT_EQ(missing->createFile("save", 10, handle), ECardResult::NoCard);
  EXPECT_EQ(missing->probeCardFile(temp_ / "none.raw").result, ECardResult::NoCard);

  // The system area cut short: open fails; what was read is judged broken.
  const std::vector<uint8_t> image = ReadBytes(path_);
  // 0x5000 lies in the middle of directory copy 1, so that copy is incomplete and both tables are
  // missing.
  WriteBytes(path_, std::vector<uint8_t>(image.begin(), image.begin() + 0x5000));
  auto cut = MakeStore();
  EXPECT_FALSE(cut->open(path_));
  EXPECT_EQ(cut->getError(), ECardResult::Broken);
  EXPECT_EQ(cut->probeCardFile(path_).memorySize, 0u);

  // The data area cut short: transfers fail instead of reading past it.
  WriteBytes(path_, std::vector<uint8_t>(image.begin(), image.begin() + 0xA000));
  // 0xA000 bytes hold the whole system area and none of the data, which is enough for open.
  auto noData = MakeStore();
  ASSERT_TRUE(noData->open(path_));
  // A create touches the directory and the table in memory, so it still succeeds; the first
  // transfer meets the end of the file.
  ASSERT_EQ(noData->createFile("save", 100, handle), ECardResult::Ready);
  uint8_t byte = 0;
  EXPECT_EQ(noData->fileRead(handle, &byte, 1), ECardResult::FatalError);
}

// A chain from a damaged directory that points into the system area or past
// the card ends there: the header and directories are never overwritten.
TEST_F(RawFileTest, ChainsOutsideTheDataAreaEndTheTransfer) {
  FileHandle handle = Create("save", 100);
  store_->commit();
  store_.reset();
  // Block 2 lies in the system area of blocks 0 to 4, and 2048 is the first block after the card's
  // last, 2047.
  for (uint16_t block : {uint16_t{2}, uint16_t{2048}}) {
    std::vector<uint8_t> image = ReadBytes(path_);
    // The create went to copy 0, so this is the current directory that the reopened store will
    // follow.
    Directory copy0{std::span<const uint8_t, 8192>(&image[0x2000], 8192)};
    copy0.swapEndian();
    copy0.entries[handle.idx].firstBlock = block;
    // Without a good checksum the store would heal this copy from its twin and the bad block would
    // be gone before the transfer.
    copy0.updateChecksum();
    copy0.swapEndian();
    std::memcpy(&image[0x2000], &copy0, 8192);
    WriteBytes(path_, image);
    Reopen();
    FileHandle opened;
    // The chain is not judged at the open; the transfer finds the bad block.
    ASSERT_EQ(store_->openFile("save", opened), ECardResult::Ready);
    const std::vector<uint8_t> data(100, 0x77);
    EXPECT_EQ(store_->fileWrite(opened, data.data(), data.size()), ECardResult::NoFile) << block;
    // Closed before the comparison, so that anything a closing commit would write is included.
    store_.reset();
    // Compares inside EXPECT_TRUE, so a failure does not print two images of 16 MiB.
    EXPECT_TRUE(ReadBytes(path_) == image) << "the image changed, block " << block;
  }
}

TEST_F(RawFileTest, DeleteAndRenameReturnTheirBlocks) {
  const FileHandle first = Create("first", 2 * 8192);
  Create("second", 3 * 8192);
  const CardRawFile& store = *store_;
  EXPECT_EQ(store.currentTable().freeBlocks, 2038);

  // The target name exists, so its file is replaced: three blocks come back, 2038 + 3 = 2041, and
  // one entry becomes free.
  ASSERT_EQ(store_->renameFile("first", "second"), ECardResult::Ready);
  EXPECT_EQ(store.currentTable().freeBlocks, 2041) << "the replaced file's three blocks are free";
  EXPECT_EQ(store.currentDirectory().numFreeFiles(), 126);
  FileHandle handle;
  ASSERT_EQ(store_->openFile("second", handle), ECardResult::Ready);
  // The renamed file keeps its entry, so its earlier handles stay valid.
  EXPECT_EQ(handle.idx, first.idx);
  EXPECT_EQ(store_->openFile("first", handle), ECardResult::NoFile);
  EXPECT_EQ(store_->renameFile("second", "012345678901234567890123456789012"), ECardResult::NameTooLong);
  EXPECT_EQ(store_->renameFile("missing", "x"), ECardResult::NoFile);

  ASSERT_EQ(store_->deleteFile(first.idx), ECardResult::Ready);
  EXPECT_EQ(store.currentTable().freeBlocks, 2043);
  EXPECT_TRUE(store.currentDirectory().entries[first.idx].isFree());
  // Entries run from 0 to 126, so 127 is the first index outside the directory.
  EXPECT_EQ(store_->deleteFile(127u), ECardResult::NoFile);
  EXPECT_EQ(store_->deleteFile("second"), ECardResult::NoFile);

  const FileHandle third = Create("third", 1);
  store_->deleteFile(third);
  EXPECT_EQ(store.currentTable().freeBlocks, 2043);
  EXPECT_EQ(store.currentDirectory().numFreeFiles(), 127);
}

// Deleting by handle as the first operation after an open turns the
// structures to host order first instead of flipping them as read.
TEST_F(RawFileTest, DeleteByHandleRightAfterOpenKeepsTheCardSound) {
  // This save must come through unharmed, which shows that removing the other did not disturb the
  // directory or the table.
  FileHandle kept = Create("kept", 100);
  const char text[] = "kept data";
  ASSERT_EQ(store_->fileWrite(kept, text, sizeof text), ECardResult::Ready);
  // The handle is used on the next store as well. It is an index into the directory, and the entry
  // has the same place after the reopen.
  const FileHandle gone = Create("gone", 100);
  Reopen();
  store_->deleteFile(gone);
  // The second reopen reads what the delete wrote, so wrongly ordered bytes or checksums would
  // show as a broken card.
  Reopen();
  EXPECT_EQ(store_->getError(), ECardResult::Ready);
  FileHandle handle;
  EXPECT_EQ(store_->openFile("gone", handle), ECardResult::NoFile);
  ASSERT_EQ(store_->openFile("kept", handle), ECardResult::Ready);
  char back[sizeof text] = {};
  ASSERT_EQ(store_->fileRead(handle, back, sizeof back), ECardResult::Ready);
  EXPECT_STREQ(back, text);
  int32_t bytesFree = 0;
  int32_t filesFree = 0;
  store_->getFreeBlocks(bytesFree, filesFree);
  EXPECT_EQ(bytesFree, 2042 * 8192);
  EXPECT_EQ(filesFree, 126);
}

// A commit whose writes fail keeps its changes pending: the next commit
// (here the one of close) still writes them.
TEST_F(RawFileTest, FailedCommitStaysPending) {
  Create("save", 100);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  // The limit applies to the position written, not to the file's present size, so the 16 MiB image
  // stays whole. 0x3000 is halfway through directory copy 0.
  limited.rlim_cur = 0x3000;  // the header fits, the writes from 0x3000 on fail
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  store_->commit();
  // Restored before the first check, so a failed one cannot leave the limit in force.
  setrlimit(RLIMIT_FSIZE, &saved);
  // The table in memory already says 2042; the image still has the count from the format.
  EXPECT_EQ(BE16(ReadBytes(path_), 0x6000 + 6), 2043) << "table copy 0 was not written";

  // Closing the old store repeats the commit, now without the limit. If the failed one had cleared
  // the pending state, the save would be lost here.
  Reopen();
  FileHandle handle;
  EXPECT_EQ(store_->openFile("save", handle), ECardResult::Ready);
  EXPECT_EQ(store_->getError(), ECardResult::Ready);
}

// Mend: renaming a save to its own name used to free the save itself.
TEST_F(RawFileTest, RenamingToTheSameNameKeepsTheSave) {
  Create("save", 8192);
  // A rename first removes a file that has the new name. Here that file is the save itself, which
  // must be left alone.
  ASSERT_EQ(store_->renameFile("save", "save"), ECardResult::Ready);
  FileHandle handle;
  EXPECT_EQ(store_->openFile("save", handle), ECardResult::Ready);
  // One block stays taken, as before the rename: 2043 - 1.
  EXPECT_EQ(store_->currentTable().freeBlocks, 2042);
}

// Mend: a new entry keeps 31 characters, so a 32-character save could be
// created again and again but never opened.
TEST_F(RawFileTest, ThirtyTwoCharacterNamesOpenAgain) {
  // 32 characters, the longest name createFile accepts. A lookup has to compare it the way the
  // entry stored it, or the save is not found.
  const char* name = "01234567890123456789012345678901";
  const FileHandle created = Create(name, 100);
  FileHandle handle;
  ASSERT_EQ(store_->openFile(name, handle), ECardResult::Ready);
  EXPECT_EQ(handle.idx, created.idx);
  // The create's check for an existing name must match in the same way as openFile.
  EXPECT_EQ(store_->createFile(name, 100, handle), ECardResult::Exist);
}

TEST_F(RawFileTest, NullHandlesAreReportedOnStandardError) {
  FileHandle none;
  uint8_t byte = 0;
  CardStat status;
  // Capturing has to begin before the first call; GetCapturedStderr ends it and returns the text.
  testing::internal::CaptureStderr();
  EXPECT_EQ(store_->fileRead(none, &byte, 1), ECardResult::NoFile);
  EXPECT_EQ(store_->fileWrite(none, &byte, 1), ECardResult::NoFile);
  EXPECT_EQ(store_->getStatus(none, status), ECardResult::NoFile);
  store_->seek(none, 0, SeekOrigin::Begin);
  store_->deleteFile(none);
  const std::string printed = testing::internal::GetCapturedStderr();
  std::string expected;
  // One line for each of the five calls, including seek and deleteFile, whose results the test
  // does not look at.
  for (int i = 0; i < 5; ++i) {
    expected += "Attempted to access null file\n";
  }
  EXPECT_EQ(printed, expected);
}

TEST_F(RawFileTest, StatusAndPermissionsChangeTheCurrentDirectory) {
  const FileHandle handle = Create("save", 100);
  CardStat status{};
  status.bannerFormat = 1;
  status.iconAddress = 0x1000;
  status.iconFormats = 0x0001;
  status.commentAddress = 0x40;
  // Copied as a value: setStatus makes the other copy current, and the counter is then read from
  // there.
  const uint16_t counter = store_->currentDirectory().updateCounter;
  ASSERT_EQ(store_->setStatus(handle, status), ECardResult::Ready);
  EXPECT_EQ(store_->currentDirectory().updateCounter, counter + 1);
  CardStat out{};
  ASSERT_EQ(store_->getStatus(handle.idx, out), ECardResult::Ready);
  // The same layout as in the folder store: banner palette at +3584, data at +5632 after one
  // paletted icon and its palette.
  EXPECT_EQ(out.offsetBannerTlut, 0x1000u + 3584);
  EXPECT_EQ(out.offsetData, 0x1000u + 5632);
  // Entry 5 exists but is free, while 127 is outside the directory; both answer NoFile.
  EXPECT_EQ(store_->getStatus(5u, out), ECardResult::NoFile);
  EXPECT_EQ(store_->setStatus(127u, status), ECardResult::NoFile);

  EXPECT_FALSE(store_->isPublic(handle));
  EXPECT_TRUE(store_->canCopy(handle));
  EXPECT_TRUE(store_->canMove(handle));
  store_->setPublic(handle, true);
  store_->setCanCopy(handle, false);
  store_->setCanMove(handle, false);
  // 0x04 marks the file public. The other two bits are set to forbid copying and moving, so they
  // are the inverse of the values passed in.
  EXPECT_EQ(store_->currentDirectory().entries[handle.idx].permissions, 0x04 | 0x08 | 0x10);
  // Permissions are edited in the current copy itself, whereas setStatus goes to the other copy
  // and raises the counter.
  EXPECT_EQ(store_->currentDirectory().updateCounter, counter + 1) << "no flip";
  store_->setCanCopy(handle, true);
  // Clearing one of the two bits must leave the other as it was.
  EXPECT_TRUE(store_->canCopy(handle));
  EXPECT_FALSE(store_->canMove(handle));
  EXPECT_EQ(store_->tell(FileHandle{0, 77}), 77);
}

TEST_F(RawFileTest, FilesOfOtherGamesAreFilteredOut) {
  Create("ours", 100);
  // The entry keeps the code it was created with, so changing the store's code hides the save
  // without touching it.
  store_->setCurrentGame("ABCD");
  FileHandle handle;
  EXPECT_EQ(store_->openFile("ours", handle), ECardResult::NoFile);
  EXPECT_EQ(store_->firstFile(), kNoFile);
  // A null pointer clears the code here, where the folder store ignores it and keeps the old one.
  store_->setCurrentGame(nullptr);
  EXPECT_EQ(store_->getCurrentGame(), nullptr);
  EXPECT_EQ(store_->openFile("ours", handle), ECardResult::Ready) << "no game filter without a code";
  // Clearing the game code leaves the maker code in place.
  EXPECT_STREQ(store_->getCurrentMaker(), "3J");
  EXPECT_EQ(store_->cardFilename(), path_);
}

}  // namespace
