// The card's building blocks: checksum, directory entry, allocation table,
// card clock and the order of the store interface.
#include "easel/card/card.h"
#include "tests/easel/card/card_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <span>
#include <utility>
#include <string>
#include <vector>

namespace {

using namespace easel::card;
using card_test::FixedClock;
using card_test::kUnix2000;

// Swaps the two bytes, so 0x0102 becomes 0x0201; the cast drops the bits that the left shift
// pushes above 16. The swap is its own inverse, which lets the tests use it both to build
// big-endian words and to read big-endian results, on a little-endian host.
uint16_t FromBE(uint16_t stored) { return static_cast<uint16_t>(stored >> 8 | stored << 8); }

struct ChecksumCase {
  const char* name;
  std::vector<uint16_t> words;  // host values, stored big-endian before summing
  uint16_t checksum;
  uint16_t inverse;
};

TEST(CardChecksum, SumsBigEndianWordsAndNeverStoresFFFF) {
  // Sums wrap at 16 bits: 4094 times 0xFFFF is 0xF002 modulo 0x10000. The inverse adds up the
  // complemented words, so 0x0102 and 0x0300 give 0x0402 and 0xFEFD + 0xFCFF = 0xFBFC. Read in the
  // wrong byte order, that pair would sum to 0x0204 instead.
  const ChecksumCase cases[] = {
      {"4094 words 0xFFFF", std::vector<uint16_t>(4094, 0xFFFF), 0xF002, 0},
      {"4094 zero words", std::vector<uint16_t>(4094, 0), 0, 0xF002},
      {"one zero word: inverse 0xFFFF is stored as 0", {0x0000}, 0, 0},
      {"one word 0xFFFF: checksum 0xFFFF is stored as 0", {0xFFFF}, 0, 0},
      {"words read big-endian", {0x0102, 0x0300}, 0x0402, 0xFBFC},
  };
  for (const ChecksumCase& c : cases) {
    std::vector<uint16_t> stored;
    for (uint16_t word : c.words) {
      stored.push_back(FromBE(word));
    }
    // Neither output starts at a value that a case expects, so a result that is never written
    // fails the comparison.
    uint16_t checksum = 0x1234;
    uint16_t inverse = 0x1234;
    // The length is counted in 16-bit words, not in bytes.
    calculateChecksumBE(stored.data(), stored.size(), &checksum, &inverse);
    EXPECT_EQ(FromBE(checksum), c.checksum) << c.name;
    EXPECT_EQ(FromBE(inverse), c.inverse) << c.name;
  }
}

TEST(CardFileEntry, ConstructorsFillFreeZeroAndName) {
  const File free;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&free);
  EXPECT_TRUE(free.isFree());
  // An unused entry is 0xFF in all 64 bytes, not zero.
  EXPECT_EQ(std::count(bytes, bytes + 64, 0xFF), 64);

  // The name has 40 characters; 31 are kept and index 31 holds the terminator.
  const File named("0123456789012345678901234567890123456789");
  EXPECT_FALSE(named.isFree());
  EXPECT_EQ(std::string(named.fileName, 31), "0123456789012345678901234567890");
  EXPECT_EQ(named.fileName[31], '\0');
  EXPECT_EQ(named.firstBlock, 0);
  EXPECT_EQ(named.iconAddress, 0u);

  // Marks in the first and last byte show that the whole 64-byte image is taken over, with no byte
  // order conversion.
  std::array<uint8_t, 64> raw{};
  raw[0] = 'G';
  raw[63] = 0x7F;
  const File copy{std::span<const uint8_t, 64>(raw)};
  EXPECT_EQ(std::memcmp(&copy, raw.data(), 64), 0);
}

TEST(CardFileEntry, SwapEndianTurnsOnlyTheNumericFields) {
  // Every numeric field gets different bytes, so a field that is left unswapped, swapped twice or
  // placed at another offset shows up as a wrong value below.
  File entry("name");
  std::memcpy(entry.gameCode, "GAME", 4);
  entry.bannerFlags = 0x12;
  entry.modifiedTime = 0x01020304;
  entry.iconAddress = 0x05060708;
  entry.iconFormats = 0x090A;
  entry.iconSpeeds = 0x0B0C;
  entry.permissions = 0x34;
  entry.copyCounter = 0x56;
  entry.firstBlock = 0x0D0E;
  entry.blockCount = 0x0F10;
  entry.reserved2 = 0x1112;
  entry.commentAddress = 0x13141516;
  entry.swapEndian();
  const auto* bytes = reinterpret_cast<const uint8_t*>(&entry);
  const std::vector<uint8_t> image(bytes, bytes + 64);
  // Once swapped, the entry's memory is the on-disk image, so reading it big-endian at fixed
  // offsets gives back the host values set above.
  EXPECT_EQ(card_test::BE32(image, 40), 0x01020304u);
  EXPECT_EQ(card_test::BE32(image, 44), 0x05060708u);
  EXPECT_EQ(card_test::BE16(image, 48), 0x090A);
  EXPECT_EQ(card_test::BE16(image, 50), 0x0B0C);
  EXPECT_EQ(image[52], 0x34);
  EXPECT_EQ(image[53], 0x56);
  EXPECT_EQ(card_test::BE16(image, 54), 0x0D0E);
  EXPECT_EQ(card_test::BE16(image, 56), 0x0F10);
  EXPECT_EQ(card_test::BE16(image, 58), 0x1112);
  EXPECT_EQ(card_test::BE32(image, 60), 0x13141516u);
  EXPECT_EQ(std::string(entry.gameCode, 4), "GAME");
  EXPECT_EQ(entry.bannerFlags, 0x12);
  EXPECT_STREQ(entry.fileName, "name");
}

TEST(CardAllocationTable, NewTableAllocatesChainsAndClearsThemBack) {
  // Blocks are numbered from 5, so 2048 blocks leave 5 to 2047, which is 2043 free. The last
  // allocated block starts at 4 to make the first search begin at 5.
  BlockAllocationTable table(2048);
  EXPECT_EQ(table.freeBlocks, 2043);
  EXPECT_EQ(table.lastAllocated, 4);
  EXPECT_EQ(table.updateCounter, 0);
  EXPECT_TRUE(table.valid());

  EXPECT_EQ(table.allocateBlocks(3, 2043), 5);
  // The map is indexed by block number minus 5. Each entry holds the number of the next block, and
  // 0xFFFF ends the chain: 5, 6, 7, end.
  EXPECT_EQ(table.map[5 - 5], 6);
  EXPECT_EQ(table.map[6 - 5], 7);
  EXPECT_EQ(table.map[7 - 5], 0xFFFF);
  EXPECT_EQ(table.getNextBlock(5), 6);
  EXPECT_EQ(table.freeBlocks, 2040);
  EXPECT_EQ(table.lastAllocated, 7);

  const BlockAllocationTable before = table;
  // The chain has three blocks, so a count of 2 is refused. Comparing the whole table shows that
  // the length is checked before any entry is freed.
  EXPECT_FALSE(table.clear(5, 2));
  EXPECT_EQ(std::memcmp(&before, &table, sizeof table), 0) << "a count that does not match the chain changes nothing";

  EXPECT_TRUE(table.clear(5, 3));
  EXPECT_EQ(table.freeBlocks, 2043);
  EXPECT_EQ(table.map[0], 0);
  EXPECT_EQ(table.map[2], 0);
}

TEST(CardAllocationTable, NextAllocationStartsAfterTheLastAllocatedBlock) {
  BlockAllocationTable table(2048);
  ASSERT_EQ(table.allocateBlocks(3, 2043), 5);
  EXPECT_EQ(table.allocateBlocks(1, 2043), 8);
  EXPECT_EQ(table.map[8 - 5], 0xFFFF);
  EXPECT_EQ(table.lastAllocated, 8);
  // Freed blocks before the last allocated one are found after wrapping.
  ASSERT_TRUE(table.clear(5, 3));
  // Blocks 5 to 7 are free again, yet the search goes on after block 8 and returns 9: clearing a
  // chain does not move the starting point back.
  EXPECT_EQ(table.allocateBlocks(2, 2043), 9);
}

TEST(CardAllocationTable, BlocksFrom2038AreNeverHandedOut) {
  BlockAllocationTable table(2048);
  std::vector<uint16_t> handedOut;
  for (;;) {
    const uint16_t block = table.allocateBlocks(1, 2043);
    // 0xFFFF doubles as the answer for no block found, which ends the loop.
    if (block == 0xFFFF) {
      break;
    }
    handedOut.push_back(block);
  }
  ASSERT_FALSE(handedOut.empty());
  EXPECT_EQ(handedOut.front(), 5);
  EXPECT_EQ(handedOut.back(), 2037);
  // Blocks 5 to 2037 are 2033 blocks, and 2043 - 2033 leaves the 10 that are still counted as
  // free.
  EXPECT_EQ(handedOut.size(), 2033u);
  EXPECT_EQ(table.freeBlocks, 10) << "the count still reports the ten blocks the search never reaches";
}

TEST(CardAllocationTable, ClearRefusesFreeBlocksLoopsAndBadStarts) {
  BlockAllocationTable table(2048);
  // Block 0 lies below the first mapped block and is refused even for a count of 0. 0xFFFF is the
  // end mark, so it stands for an empty chain and matches a count of 0 only.
  EXPECT_FALSE(table.clear(0, 0));
  EXPECT_TRUE(table.clear(0xFFFF, 0));
  EXPECT_FALSE(table.clear(0xFFFF, 1));
  EXPECT_FALSE(table.clear(5, 1)) << "a free block inside a chain";

  // A damaged table whose chain runs in a circle.
  table.map[5 - 5] = 6;
  table.map[6 - 5] = 5;
  // Copied after the damage, so the comparison below is against the looped state. Following two
  // links from 5 leads back to 5 instead of the end mark, so the count of 2 does not match.
  const BlockAllocationTable looped = table;
  EXPECT_FALSE(table.clear(5, 2));
  EXPECT_EQ(std::memcmp(&looped, &table, sizeof table), 0);
}

TEST(CardAllocationTable, HalfwayFailureLeavesItsMarksAndCountsUnchanged) {
  BlockAllocationTable table(16);  // blocks 5 to 15; the search reaches 5 to 5
  // The first block is found and marked, but there is no second one within reach, so the request
  // fails although 11 blocks count as free. The counters change only when the whole chain has been
  // allocated.
  EXPECT_EQ(table.allocateBlocks(2, 11), 0xFFFF);
  EXPECT_EQ(table.map[0], 0xFFFF) << "block 5 stays marked";
  EXPECT_EQ(table.freeBlocks, 11);
  EXPECT_EQ(table.lastAllocated, 4);
}

TEST(CardAllocationTable, DamagedLastAllocatedNeverReachesBeforeTheMap) {
  BlockAllocationTable table(2048);
  // Adding 1 to 0xFFFF wraps to 0 in 16 bits. Blocks below 5 would give a negative map index, so
  // the search must skip them and answer 5.
  table.lastAllocated = 0xFFFF;  // the next search starts at 0
  EXPECT_EQ(table.allocateBlocks(1, 2043), 5);
  table.lastAllocated = 1;
  EXPECT_EQ(table.allocateBlocks(1, 2043), 6);
}

TEST(CardAllocationTable, ChecksumsCoverTheBigEndianImage) {
  BlockAllocationTable table(2048);
  EXPECT_TRUE(table.valid());
  // Changing an entry does not refresh the checksum; updateChecksum has to follow before the table
  // counts as valid again.
  table.map[100] = 0x0102;
  EXPECT_FALSE(table.valid());
  table.updateChecksum();
  EXPECT_TRUE(table.valid());
  BlockAllocationTable image = table;
  // Swapping works in place and undoes itself when repeated, so it is done on a copy and the
  // original stays available for the final comparison.
  image.swapEndian();
  EXPECT_EQ(image.freeBlocks, FromBE(2043));
  image.swapEndian();
  EXPECT_EQ(std::memcmp(&image, &table, sizeof table), 0);
}

struct ClockCase {
  const char* name;
  const char* timeZone;
  int64_t unixSeconds;
  uint64_t cardSeconds;
};

TEST(CardClock, SecondsSince2000InLocalTime) {
  // The expected value is Unix time plus the local offset minus 946684800. POSIX zone strings
  // count hours west of UTC as positive: EST5 is five hours behind, giving 100000 - 18000 = 82000,
  // while CET-1 is one hour ahead.
  const ClockCase cases[] = {
      {"UTC", "UTC0", kUnix2000 + 12345, 12345},
      {"five hours behind, no daylight-saving time", "EST5", kUnix2000 + 100000, 100000 - 5 * 3600},
      {"Central Europe in January", "CET-1CEST,M3.5.0,M10.5.0/3", 1610000000, 1610000000 + 3600 - kUnix2000},
      {"Central Europe in July adds the daylight-saving hour", "CET-1CEST,M3.5.0,M10.5.0/3", 1625140800,
       1625140800 + 7200 - kUnix2000},
      {"local midnight of 2000-01-01 in Central Europe", "CET-1CEST,M3.5.0,M10.5.0/3", kUnix2000 - 3600, 0},
  };
  for (const ClockCase& c : cases) {
    // Lives for one pass only, so each case's clock is removed before the next one is installed;
    // the time itself is a static shared by all FixedClock objects.
    FixedClock clock(c.unixSeconds, c.timeZone);
    EXPECT_EQ(getGCTime(), c.cardSeconds) << c.name;
  }
}

// The store interface's operations keep their slots. Itanium C++ ABI: a
// pointer to a virtual member function holds 1 + its slot's byte offset.
template <typename Member>
size_t SlotOf(Member member) {
  struct Representation {
    uintptr_t pointer;
    ptrdiff_t adjustment;
  } representation;
  // Stops the build where member pointers have another size, since the copy below would then read
  // the wrong bytes.
  static_assert(sizeof(Member) == sizeof(Representation));
  std::memcpy(&representation, &member, sizeof representation);
  // With 8-byte pointers, slot 2 is stored as 1 + 16 = 17, and (17 - 1) / 8 gives 2 again.
  return (representation.pointer - 1) / sizeof(void*);
}

TEST(CardInterface, OperationsKeepTheirSlotOrder) {
  using R = ECardResult;
  // The order of this list is the expected order. The casts pick one overload each, as the name
  // alone would be ambiguous. An operation inserted or moved within the interface shifts the slots
  // after it and fails here.
  const std::pair<const char*, size_t> slots[] = {
      {"InitCard", SlotOf(&ICard::InitCard)},
      {"openFile(name)", SlotOf(static_cast<R (ICard::*)(const char*, FileHandle&)>(&ICard::openFile))},
      {"openFile(index)", SlotOf(static_cast<R (ICard::*)(uint32_t, FileHandle&)>(&ICard::openFile))},
      {"createFile", SlotOf(&ICard::createFile)},
      {"closeFile", SlotOf(&ICard::closeFile)},
      {"deleteFile(handle)", SlotOf(static_cast<void (ICard::*)(const FileHandle&)>(&ICard::deleteFile))},
      {"deleteFile(name)", SlotOf(static_cast<R (ICard::*)(const char*)>(&ICard::deleteFile))},
      {"deleteFile(index)", SlotOf(static_cast<R (ICard::*)(uint32_t)>(&ICard::deleteFile))},
      {"renameFile", SlotOf(&ICard::renameFile)},
      {"fileWrite", SlotOf(&ICard::fileWrite)},
      {"fileRead", SlotOf(&ICard::fileRead)},
      {"seek", SlotOf(&ICard::seek)},
      {"getStatus(handle)", SlotOf(static_cast<R (ICard::*)(const FileHandle&, CardStat&)>(&ICard::getStatus))},
      {"getStatus(index)", SlotOf(static_cast<R (ICard::*)(uint32_t, CardStat&)>(&ICard::getStatus))},
      {"setStatus(handle)",
       SlotOf(static_cast<R (ICard::*)(const FileHandle&, const CardStat&)>(&ICard::setStatus))},
      {"setStatus(index)", SlotOf(static_cast<R (ICard::*)(uint32_t, const CardStat&)>(&ICard::setStatus))},
      {"setCurrentGame", SlotOf(&ICard::setCurrentGame)},
      {"getCurrentGame", SlotOf(&ICard::getCurrentGame)},
      {"setCurrentMaker", SlotOf(&ICard::setCurrentMaker)},
      {"getCurrentMaker", SlotOf(&ICard::getCurrentMaker)},
      {"getSerial", SlotOf(&ICard::getSerial)},
      {"getChecksum", SlotOf(&ICard::getChecksum)},
      {"getFreeBlocks", SlotOf(&ICard::getFreeBlocks)},
      {"getEncoding", SlotOf(&ICard::getEncoding)},
      {"format", SlotOf(&ICard::format)},
      {"commit", SlotOf(&ICard::commit)},
      {"open", SlotOf(&ICard::open)},
      {"close", SlotOf(&ICard::close)},
      {"cardFilename", SlotOf(&ICard::cardFilename)},
      {"getError", SlotOf(&ICard::getError)},
      {"probeCardFile", SlotOf(&ICard::probeCardFile)},
  };
  // Slots 0 and 1 hold the two destructors.
  for (size_t i = 0; i < std::size(slots); ++i) {
    // InitCard at index 0 must be in slot 2, and probeCardFile at index 30 in slot 32.
    EXPECT_EQ(slots[i].second, i + 2) << slots[i].first;
  }
}

}  // namespace
