// Face-library resource seeding: finding the resource in a U8 archive,
// refusing damaged archives, and writing it into the NAND.
#include "runtime/wii/face_lib_resource.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <sys/resource.h>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tests/config/config_test_support.h"
#include "tests/wii/u8_archive_builder.h"

namespace {
namespace fs = std::filesystem;
using config_test::ReadFile;
using config_test::TempFolder;
using config_test::WriteFile;
using u8_test::BuildU8;
using u8_test::Node;
using u8_test::PutBe32;

// Wraps the archive text as a byte span for FindInU8 and turns the bytes it finds back into text,
// so the tests can compare plain strings. A resource that is missing, of zero length or in a
// damaged archive comes back as the same empty string. A case that expects "" therefore cannot
// tell these apart.
std::string Find(const std::string& archive, const char* name = "RFL_Res.dat") {
  const std::vector<uint8_t> found =
      FindInU8(std::span(reinterpret_cast<const uint8_t*>(archive.data()), archive.size()), name);
  return std::string(found.begin(), found.end());
}

// The near misses each differ in one way: the separators, a doubled slash, the letter case, the
// missing folders and an empty path. Normalising the path before the comparison would make some of
// them match.
TEST(FaceLibResource, ThePathIsComparedByteForByte) {
  EXPECT_TRUE(IsFaceLibResourcePath("/shared2/menu/FaceLib/RFL_Res.dat"));
  for (const char* other : {"\\shared2\\menu\\FaceLib\\RFL_Res.dat", "/shared2//menu/FaceLib/RFL_Res.dat",
                            "/shared2/menu/facelib/RFL_Res.dat", "RFL_Res.dat", ""}) {
    EXPECT_FALSE(IsFaceLibResourcePath(other)) << other;
  }
}

TEST(FaceLibResource, FindsTheFileInAnArchive) {
  struct Case {
    const char* name;
    // The fourth value of a folder node is the index after its last child, with the root counted
    // as node 0. In the sub-folder case, sub is node 1 and ends at 3, so it holds node 2 and
    // leaves after.bin outside.
    std::vector<Node> nodes;
    std::string found;
  };
  const std::vector<Case> cases = {
      {"at the top", {{false, "other.bin", "xx"}, {false, "RFL_Res.dat", "face data"}}, "face data"},
      {"in a sub-folder, by its bare name",
       {{true, "sub", "", 3}, {false, "RFL_Res.dat", "nested"}, {false, "after.bin", "a"}},
       "nested"},
      {"the first match ends the walk", {{false, "RFL_Res.dat", "first"}, {false, "RFL_Res.dat", "second"}}, "first"},
      {"a folder of that name is not the file",
       {{true, "RFL_Res.dat", "", 3}, {false, "x", "inside"}, {false, "RFL_Res.dat", "file"}},
       "file"},
      {"a zero-byte resource counts as not found", {{false, "RFL_Res.dat", ""}}, ""},
      {"no such file", {{false, "RFL_Res.da", "almost"}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Find(BuildU8(c.nodes)), c.found) << c.name;
  // A path with its folder also matches, next to the bare name used in the table above. The search
  // therefore has to keep track of the folder it is in while it walks the nodes.
  EXPECT_EQ(Find(BuildU8({{true, "sub", "", 3}, {false, "f.bin", "full name"}}), "sub/f.bin"), "full name");
}

TEST(FaceLibResource, DamagedArchivesGiveNothing) {
  const std::string good = BuildU8({{false, "RFL_Res.dat", "face data"}});
  // The undamaged archive must be readable first. Otherwise each case below would pass for a
  // reason other than its damage.
  ASSERT_EQ(Find(good), "face data");
  struct Case {
    const char* name;
    // The offsets follow the U8 layout: the node table offset is at 4, the root node at 0x20 and
    // the file's node 12 bytes later. In the root node the word at +8 is the node count. A count
    // of 0x15555556 times 12 bytes is 0x100000008, which is 8 when kept in 32 bits, so a bounds
    // check in 32-bit arithmetic would accept it.
    std::function<void(std::string&)> damage;
  };
  const std::vector<Case> cases = {
      {"another magic", [](std::string& a) { a[3] = 'X'; }},
      {"the node table beyond the file", [](std::string& a) { PutBe32(a, 4, 0x7FFFFFF0); }},
      {"a node table offset that wraps in 32 bits", [](std::string& a) { PutBe32(a, 4, 0xFFFFFFFC); }},
      {"the string table beyond the file", [](std::string& a) { PutBe32(a, 0x20 + 8, 0x10000000); }},
      {"a node count whose table wraps in 32 bits", [](std::string& a) { PutBe32(a, 0x20 + 8, 0x15555556); }},
      {"a name beyond the file", [](std::string& a) { PutBe32(a, 0x20 + 12, 0x00FFFFF0); }},
      {"data past the end", [](std::string& a) { PutBe32(a, 0x20 + 12 + 8, static_cast<uint32_t>(a.size())); }},
      {"data whose end wraps in 32 bits", [](std::string& a) { PutBe32(a, 0x20 + 12 + 8, 0xFFFFFFF0); }},
      {"cut short", [](std::string& a) { a.resize(6); }},
  };
  for (const Case& c : cases) {
    // Each case damages its own copy, so the damages do not add up.
    std::string archive = good;
    c.damage(archive);
    EXPECT_EQ(Find(archive), "") << c.name;
  }
}

TEST(FaceLibResource, SeedsFromTheDiscIntoTheNand) {
  TempFolder folder;
  const fs::path disc = folder / "disc";
  // The test makes none of the folders above this path, so a successful seeding has to create
  // them.
  const fs::path target = folder / "nand" / "shared2" / "menu" / "FaceLib" / "RFL_Res.dat";
  const std::string locate = "[nand] FaceLibSeed: Failed to locate RFL_Res.dat in RFLRes01.arc\n";

  testing::internal::CaptureStderr();
  EXPECT_FALSE(SeedFaceLibResourceFrom({}, target)) << "no disc configured";
  EXPECT_FALSE(SeedFaceLibResourceFrom(disc, target)) << "no archive";
  // Both refusals report the same line, one for each call, so the expected text is the line twice.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), locate + locate);

  // 31 bytes is one short of the 0x20-byte U8 header, the largest file that still cannot hold one.
  WriteFile(disc / "files" / "contents" / "RFLRes01.arc", BuildU8({{false, "RFL_Res.dat", "face"}}).substr(0, 31));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(SeedFaceLibResourceFrom(disc, target)) << "an archive below 32 bytes";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), locate);
  EXPECT_FALSE(fs::exists(target));

  WriteFile(disc / "files" / "contents" / "RFLRes01.arc", BuildU8({{false, "RFL_Res.dat", "face"}}));
  EXPECT_TRUE(SeedFaceLibResourceFrom(disc, target));
  EXPECT_EQ(ReadFile(target), "face");

  // The parent of this path is a regular file, so no folder can be made there. The disc archive is
  // whole by now, which places the failure after the search and gives the other message.
  const fs::path blocked = folder / "file" / "RFL_Res.dat";
  WriteFile(folder / "file", "a file where the folder should be");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(SeedFaceLibResourceFrom(disc, blocked));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[nand] FaceLibSeed: Failed to create " + blocked.string() + "\n");
}

// A resource cut off by a failed write is removed: it would be opened later
// as if it were whole.
TEST(FaceLibResource, AFailedWriteLeavesNoResource) {
  // In this style the child process runs the test again from the top, so it writes its own archive
  // before it reaches the limited block.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempFolder folder;
  const fs::path disc = folder / "disc";
  const fs::path target = folder / "nand" / "RFL_Res.dat";
  // The 64 bytes of content are well above the 16-byte limit set below, so the write breaks off
  // partway. The archive itself must be written before the limit applies.
  WriteFile(disc / "files" / "contents" / "RFLRes01.arc", BuildU8({{false, "RFL_Res.dat", std::string(64, 'f')}}));
  // The limit and the ignored signal hold for a whole process, and a lowered hard limit cannot be
  // raised again without privileges. A child process keeps them away from the other tests. It
  // exits with 0 when seeding reported failure and the target does not exist.
  EXPECT_EXIT(
      {
        // Files may not grow past 16 bytes in this process; the write fails
        // instead of raising the signal.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = 16;
        limit.rlim_max = 16;
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool seeded = SeedFaceLibResourceFrom(disc, target);
        std::_Exit(!seeded && !fs::exists(target) ? 0 : 1);
      },
      // The limit cuts the captured error output too, so only the exit code
      // tells.
      testing::ExitedWithCode(0), "");
}

}  // namespace
