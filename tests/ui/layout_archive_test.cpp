// U8 archive indexes and reading the game folder's files.
#include <gtest/gtest.h>

#include "runtime/ui/layout_archive.h"
#include "tests/ui/layout_test_support.h"

namespace {

using namespace layout_fixtures;
using GameLayout::ArchiveEntry;
using GameLayout::ArchiveIndex;

// Lists the keys in the index's own order, which the tests rely on: "arc/Zeta" comes before
// "arc/blyt" because 'Z' is 0x5A and 'b' is 0x62.
std::vector<std::string> PathsOf(const ArchiveIndex& index) {
  std::vector<std::string> paths;
  for (const auto& [path, entry] : index) paths.push_back(path);
  return paths;
}

TEST(LayoutArchive, FilesAreIndexedByTheirFullPathInByteOrder) {
  const Bytes archive = BuildArchive({{"arc/timg/b.tpl", {1, 2, 3}},
                                      {"arc/blyt/menu.brlyt", {4, 5}},
                                      {"arc/Zeta", {6}},
                                      {"top.bin", {7, 8, 9, 10}}});
  ArchiveIndex index;
  ASSERT_TRUE(GameLayout::ParseU8Archive(archive, index));
  EXPECT_EQ(PathsOf(index),
            (std::vector<std::string>{"arc/Zeta", "arc/blyt/menu.brlyt", "arc/timg/b.tpl", "top.bin"}));
  const auto bytes = GameLayout::ArchiveFileBytes(archive, index.at("top.bin"));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(Bytes(bytes->begin(), bytes->end()), (Bytes{7, 8, 9, 10}));
}

// A directory whose end index is the next node's index is closed before
// that node is named, so the node belongs to the parent directory.
TEST(LayoutArchive, ADirectoryEndingBeforeANodeIsClosedFirst) {
  // The last number of a directory is how many of the following nodes lie inside it. Node 0 is the
  // root, so "arc" is node 1, holds nodes 2 to 5 and ends at 6, where "outside.bin" stands.
  // "empty" is node 2 and ends at 3, the index of "after.bin".
  const Bytes archive = BuildU8({{true, "arc", {}, 4},
                                 {true, "empty", {}, 0},
                                 {false, "after.bin", {1}, 0},
                                 {true, "sub", {}, 1},
                                 {false, "in.bin", {2}, 0},
                                 {false, "outside.bin", {3}, 0}});
  ArchiveIndex index;
  ASSERT_TRUE(GameLayout::ParseU8Archive(archive, index));
  EXPECT_EQ(PathsOf(index), (std::vector<std::string>{"arc/after.bin", "arc/sub/in.bin", "outside.bin"}));
}

// One way to spoil a good archive: a 32-bit value written over it, or a cut.
struct DamagedArchive {
  const char* name;
  size_t at;  // where to write `value`; SIZE_MAX cuts the archive to `value` bytes
  uint32_t value;
};

TEST(LayoutArchive, DamagedHeadersAreRefusedWithoutReadingOutside) {
  const Bytes good = BuildArchive({{"a.bin", {1, 2}}});
  // The root node starts at 0x20 and its last field, at 0x28, is the node count. An offset of size
  // - 11 leaves 11 bytes for a 12-byte node. The count 0x15555556 times 12 is 0x100000008, which
  // would pass as 8 in 32-bit arithmetic.
  const DamagedArchive cases[] = {
      {"shorter than a header", SIZE_MAX, 31},
      {"wrong magic", 0, 0x55AA382E},
      {"root node past the end", 4, 0xFFFFFFF8},
      {"root node cut by the end", 4, static_cast<uint32_t>(good.size() - 11)},
      {"node table past the end", 0x28, 0x15555556},  // 12 x count wraps 32 bits
      {"node count beyond the bytes", 0x28, 1000},
  };
  for (const DamagedArchive& c : cases) {
    Bytes archive = good;
    if (c.at == SIZE_MAX) {
      archive.resize(c.value);
    } else {
      Set32(archive, c.at, c.value);
    }
    // The entry put in beforehand shows that a refused archive leaves the caller's index as it
    // was.
    ArchiveIndex index{{"kept", {}}};
    EXPECT_FALSE(GameLayout::ParseU8Archive(archive, index)) << c.name;
    EXPECT_EQ(PathsOf(index), std::vector<std::string>{"kept"}) << c.name;
  }
}

// Nodes are 12 bytes from 0x20 on, so node 1 is at 0x20 + 12 and node 2 at 0x20 + 24. Parsing
// accepts both: a name out of range becomes empty, and a data range is checked when its bytes are
// asked for.
TEST(LayoutArchive, NamesAndDataOutsideTheBytesAreHarmless) {
  Bytes archive = BuildU8({{false, "one.bin", {1, 2, 3}, 0}, {false, "two.bin", {4}, 0}});
  // Node 1's name offset points far past the end; node 2's data runs past it.
  archive[0x20 + 12 + 1] = 0xFF;
  // Data of 2 bytes starting at the last byte ends one past the archive.
  Set32(archive, 0x20 + 24 + 4, static_cast<uint32_t>(archive.size() - 1));
  Set32(archive, 0x20 + 24 + 8, 2);
  ArchiveIndex index;
  ASSERT_TRUE(GameLayout::ParseU8Archive(archive, index));
  ASSERT_EQ(PathsOf(index), (std::vector<std::string>{"", "two.bin"}));
  EXPECT_FALSE(GameLayout::ArchiveFileBytes(archive, index.at("two.bin")));
  // Offset 0xFFFFFFFF plus 2 is 1 in 32 bits, so a wrapped sum would look in range.
  EXPECT_FALSE(GameLayout::ArchiveFileBytes(archive, ArchiveEntry{0xFFFFFFFF, 2}));
  // An empty range that starts right at the end is still inside.
  EXPECT_TRUE(GameLayout::ArchiveFileBytes(archive, ArchiveEntry{static_cast<uint32_t>(archive.size()), 0}));
}

// The last name runs to the end of the bytes when its zero is missing.
TEST(LayoutArchive, ANameWithoutItsZeroEndsAtTheEndOfTheBytes) {
  Bytes archive = BuildU8({{false, "cut", {}, 0}});
  archive.resize(0x20 + 24 + 4);  // root, node, "\0cut": no data, no zero
  ArchiveIndex index;
  ASSERT_TRUE(GameLayout::ParseU8Archive(archive, index));
  EXPECT_EQ(PathsOf(index), std::vector<std::string>{"cut"});
}

using LayoutGameFiles = layout_test::LayoutTest;

// Slashes are skipped for the lookup, but the message repeats the path with them, as the caller
// wrote it.
TEST_F(LayoutGameFiles, LeadingSlashesAreIgnoredAndMissingFilesNamedAsGiven) {
  WriteGameFile("arc/menu.arc", {9, 8, 7});
  std::vector<uint8_t> plain;
  std::vector<uint8_t> slashed;
  ASSERT_TRUE(GameLayout::ReadDiscFile("arc/menu.arc", plain));
  ASSERT_TRUE(GameLayout::ReadDiscFile("///arc/menu.arc", slashed));
  EXPECT_EQ(plain, (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_EQ(slashed, plain);

  testing::internal::CaptureStderr();
  std::vector<uint8_t> missing;
  EXPECT_FALSE(GameLayout::ReadDiscFile("//arc/none.arc", missing));
  EXPECT_FALSE(GameLayout::ReadDiscFile("/arc", missing)) << "a folder is not a file";
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runtime] netplay ui: //arc/none.arc is not in the game folder\n"
            "[runtime] netplay ui: /arc is not in the game folder\n");
}

// An empty file counts as a failure just like an unset game folder, yet neither prints the message
// for a missing file.
TEST_F(LayoutGameFiles, AnEmptyFileOrNoGameFolderFailsWithoutAMessage) {
  WriteGameFile("empty.bin", {});
  std::vector<uint8_t> bytes;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(GameLayout::ReadDiscFile("empty.bin", bytes));
  RuntimeConfigFile::UseDvdRootForThisRun({});
  EXPECT_FALSE(GameLayout::ReadDiscFile("empty.bin", bytes));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
