// Host file access for the card stores, on real files in a temp folder.
#include "easel/card/card.h"
#include "tests/easel/card/card_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using easel::card::FileIO;
using card_test::ReadBytes;
using card_test::TempFolder;
using card_test::WriteBytes;
namespace fs = std::filesystem;

// Checks FileIO both by what it returns and by the bytes that end up on disk, read back through a
// separate helper. An accessor tests true while it has a usable file, and false after a failed
// open, a move away or a deletion. Reads and writes take a buffer, a byte count and an offset, and
// succeed only when the whole count is handled.
TEST(CardFileIO, OpeningModes) {
  TempFolder temp;
  const fs::path missing = temp / "missing.raw";
  EXPECT_FALSE(static_cast<bool>(FileIO(missing, false))) << "without truncation the file must exist";
  EXPECT_FALSE(fs::exists(missing));

  const FileIO created(missing, true);
  EXPECT_TRUE(static_cast<bool>(created));
  EXPECT_EQ(fs::file_size(missing), 0u);

  // Opening without truncation must leave the contents alone, while the same bytes in
  // "emptied.raw" are lost with it.
  WriteBytes(temp / "kept.raw", {1, 2, 3});
  const FileIO kept(temp / "kept.raw", false);
  EXPECT_TRUE(static_cast<bool>(kept));
  EXPECT_EQ(ReadBytes(temp / "kept.raw"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(kept.fileSize(), 3u);

  WriteBytes(temp / "emptied.raw", {1, 2, 3});
  EXPECT_TRUE(static_cast<bool>(FileIO(temp / "emptied.raw", true)));
  EXPECT_EQ(fs::file_size(temp / "emptied.raw"), 0u);

  EXPECT_FALSE(static_cast<bool>(FileIO(fs::path(), true)));
  EXPECT_FALSE(static_cast<bool>(FileIO()));
}

TEST(CardFileIO, ReadsNeedEveryByte) {
  TempFolder temp;
  // Each byte holds its own offset, so a value read tells where it came from: offset 100 gives 100
  // to 104, the last five of 105 bytes.
  std::vector<uint8_t> bytes(105);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(i);
  }
  WriteBytes(temp / "card.raw", bytes);
  const FileIO file(temp / "card.raw", false);
  ASSERT_TRUE(static_cast<bool>(file));

  uint8_t out[10] = {};
  EXPECT_TRUE(file.fileRead(out, 5, 100));
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(out[4], 104);
  EXPECT_FALSE(file.fileRead(out, 10, 100)) << "only 5 of 10 bytes are there";
  EXPECT_FALSE(file.fileRead(out, 1, 200)) << "past the end";
  EXPECT_TRUE(file.fileRead(out, 0, 200)) << "nothing asked, nothing missing";
}

TEST(CardFileIO, WritesAtOffsetsAndRecreatesAMissingFile) {
  TempFolder temp;
  const fs::path path = temp / "card.raw";
  const FileIO file(path, true);
  const uint8_t data[] = {0xAA, 0xBB};
  ASSERT_TRUE(file.fileWrite(data, 2, 4));
  // The gap before offset 4 is filled with zeros.
  EXPECT_EQ(ReadBytes(path), (std::vector<uint8_t>{0, 0, 0, 0, 0xAA, 0xBB}));
  ASSERT_TRUE(file.fileWrite(data, 1, 0));
  // Writing one byte at the start keeps the other five, so a write does not shorten the file.
  EXPECT_EQ(ReadBytes(path), (std::vector<uint8_t>{0xAA, 0, 0, 0, 0xAA, 0xBB}));

  fs::remove(path);
  // The write creates the file at the same path again, and nothing of the old six bytes returns.
  EXPECT_TRUE(file.fileWrite(data, 2, 0));
  EXPECT_EQ(ReadBytes(path), (std::vector<uint8_t>{0xAA, 0xBB}));
}

TEST(CardFileIO, FailedFlushIsAFailedWrite) {
  // Writes to /dev/full are buffered and fail when flushed: the write must
  // not be reported as done.
  if (!fs::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full";
  }
  const FileIO full("/dev/full", false);
  ASSERT_TRUE(static_cast<bool>(full));
  const uint8_t data[16] = {};
  EXPECT_FALSE(full.fileWrite(data, sizeof data, 0));
}

TEST(CardFileIO, DeleteAndMoveEmptyTheAccessor) {
  TempFolder temp;
  FileIO file(temp / "card.raw", true);
  FileIO moved(std::move(file));
  // Reading a moved-from object is intended here: being empty is part of what the accessor
  // promises.
  EXPECT_FALSE(static_cast<bool>(file));
  EXPECT_TRUE(file.path().empty());
  EXPECT_TRUE(static_cast<bool>(moved));

  EXPECT_TRUE(moved.deleteFile());
  EXPECT_FALSE(fs::exists(temp / "card.raw"));
  EXPECT_FALSE(static_cast<bool>(moved));
  EXPECT_TRUE(moved.path().empty());
  // With no path left, a second delete reports failure and the size is 0.
  EXPECT_FALSE(moved.deleteFile());
  EXPECT_EQ(moved.fileSize(), 0u);
}

}  // namespace
