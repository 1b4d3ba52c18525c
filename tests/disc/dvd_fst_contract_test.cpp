#include "runtime/disc/dvd_fst_contract.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {
using DvdFstContract::BuildImage;
using DvdFstContract::CanonicalizePath;
using DvdFstContract::RegisteredFile;

TEST(DvdFstContract, CanonicalForms) {
  const struct {
    const char* input;
    const char* canonical;
  } cases[] = {
      {"a\\b\\..\\c", "/a/c"},
      {"", "/"},
      {"/./", "/"},
      {"/..", "/"},
      {"../../x", "/x"},
      {"//Audio//Song.bin", "/Audio/Song.bin"},
      {"\\Audio\\.\\Song.bin", "/Audio/Song.bin"},
      {"a/b/../../..", "/"},
      {"x/..y/.z", "/x/..y/.z"},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalizePath(c.input), c.canonical) << '"' << c.input << '"';
}

TEST(DvdFstContract, ComponentsOfCanonicalPaths) {
  EXPECT_EQ(DvdFstContract::Detail::Components("/"), std::vector<std::string>{});
  EXPECT_EQ(DvdFstContract::Detail::Components("/a/Bc/d.bin"), (std::vector<std::string>{"a", "Bc", "d.bin"}));
}

TEST(DvdFstContract, AnEmptyListIsARootAndAOneByteNameTable) {
  const DvdFstContract::Image image = BuildImage({});
  EXPECT_EQ(image.bytes, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
  ASSERT_EQ(image.entries.size(), 1u);
  EXPECT_EQ(image.entries[0].next, 1u);
  EXPECT_TRUE(image.entries[0].isDirectory);
  EXPECT_EQ(image.pathToIndex, (std::map<std::string, int32_t>{{"/", 0}}));
}

// A folder Audio and a file audio.bin: the key "audio" sorts before
// "audio.bin", so the folder and its contents come first. Two registrations
// differing in case give one entry (the later); the folder keeps the case of
// the first path, in key order, that created it.
TEST(DvdFstContract, GoldenImageOfASmallTree) {
  const std::vector<RegisteredFile> files = {
      {"/h/b1", "/audio.bin", 0x10, 0x40},
      {"/h/s1", "/Audio/Song.bin", 0x20, 0x48},
      {"/h/s2", "/Audio/song.BIN", 0x21, 0x50},  // same key: replaces the one above
      {"/h/z", "/AUDIO/x.bin", 3, 0x60},          // below the folder named by the first key
  };
  const DvdFstContract::Image image = BuildImage(files);
  const std::vector<uint8_t> expected = {
      // root: directory, name 0, parent 0, next 5
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,
      // 1 "Audio": directory, name 1, parent 0, next 4
      0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04,
      // 2 "song.BIN": file at 0x50 * 4 = 0x140, size 0x21
      0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x01, 0x40, 0x00, 0x00, 0x00, 0x21,
      // 3 "x.bin": file at 0x180, size 3
      0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00, 0x03,
      // 4 "audio.bin": file at 0x100, size 0x10
      0x00, 0x00, 0x00, 0x16, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x10,
      // names
      0, 'A', 'u', 'd', 'i', 'o', 0, 's', 'o', 'n', 'g', '.', 'B', 'I', 'N', 0, 'x', '.', 'b', 'i', 'n', 0, 'a', 'u',
      'd', 'i', 'o', '.', 'b', 'i', 'n', 0};
  EXPECT_EQ(image.bytes, expected);

  ASSERT_EQ(image.entries.size(), 5u);
  EXPECT_EQ(image.entries[1].discPath, "/Audio");
  EXPECT_EQ(image.entries[2].discPath, "/Audio/song.BIN");
  EXPECT_EQ(image.entries[2].hostPath, "/h/s2");
  EXPECT_EQ(image.entries[3].discPath, "/Audio/x.bin");
  EXPECT_EQ(image.entries[2].parent, 1u);
  EXPECT_EQ(image.entries[4].parent, 0u);
  EXPECT_EQ(image.pathToIndex, (std::map<std::string, int32_t>{
                                   {"/", 0}, {"/audio", 1}, {"/audio/song.bin", 2}, {"/audio/x.bin", 3}, {"/audio.bin", 4}}));
}

TEST(DvdFstContract, RefusedLists) {
  const struct {
    const char* name;
    std::vector<RegisteredFile> files;
    const char* message;
  } cases[] = {
      {"a file and a directory",
       {{"/h/x", "/x", 1, 8}, {"/h/y", "/x/y", 1, 9}},
       "DVD FST path is both a file and a directory: /x"},
      {"named by the first key, in another case and order",
       {{"/h/y", "/X/y", 1, 9}, {"/h/x", "\\x", 1, 8}},
       "DVD FST path is both a file and a directory: /x"},
      {"the root as a file", {{"/h/r", "/./a/..", 1, 8}}, "DVD FST cannot register the root as a file"},
  };
  for (const auto& c : cases) {
    try {
      BuildImage(c.files);
      ADD_FAILURE() << c.name << ": built";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message) << c.name;
    }
  }
}

}  // namespace
