// NANDMove_HLE: one rename on one volume, the copy-publish-remove road across
// volumes (run here on one volume, which it does not depend on), and the
// refusal to replace anything at the target.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/wii/nand_replacements.h"
#include "tests/wii/nand_guest_test_support.h"

namespace {
using namespace nand_test;
using config_test::ReadFile;
using config_test::TempFolder;
using config_test::WriteFile;
using testing::HasSubstr;

// Whether any staging folder is left in `folder`.
bool HasStaging(const fs::path& folder) {
  // Looks at direct children only, and needs the folder to exist, since directory_iterator throws
  // otherwise.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".nandmove-")) return true;
  }
  return false;
}

class NandMove : public NandGuestTest {
 protected:
  // Copies both paths into guest memory because the call takes guest addresses. The second names
  // the destination folder, not the new name: "/tmp/a/save.bin" into "/tmp/b" becomes
  // "/tmp/b/save.bin".
  int32_t Move(const std::string& from, const std::string& into) {
    PutString(kPathA, from);
    PutString(kPathB, into);
    return NANDMove_HLE(kPathA, kPathB);
  }
};

TEST_F(NandMove, MovesIntoAFolderUnderItsOwnName) {
  WriteFile(Host("/tmp/a/save.bin"), "save");
  WriteFile(Host("/tmp/a/folder/inner.bin"), "inner");
  // The destination has to exist beforehand; a move does not create it, as the refusals below
  // show.
  fs::create_directories(Host("/tmp/b"));
  EXPECT_EQ(Move("/tmp/a/save.bin", "/tmp/b"), kNandResultOk);
  EXPECT_EQ(ReadFile(Host("/tmp/b/save.bin")), "save");
  EXPECT_FALSE(fs::exists(Host("/tmp/a/save.bin")));
  EXPECT_EQ(Move("/tmp/a/folder", "/tmp/b"), kNandResultOk);
  EXPECT_EQ(ReadFile(Host("/tmp/b/folder/inner.bin")), "inner");
}

TEST_F(NandMove, Refusals) {
  // Source and target share a name but differ in content, so the checks after the loop can tell a
  // refused move from a replaced target.
  WriteFile(Host("/tmp/a/save.bin"), "source");
  WriteFile(Host("/tmp/b/save.bin"), "target");
  WriteFile(Host("/tmp/file"), "not a folder");
  struct Case {
    const char* name;
    std::string from;
    std::string into;
    int32_t result;
  };
  for (const Case& c : std::vector<Case>{
           {"an existing target is never replaced", "/tmp/a/save.bin", "/tmp/b", kNandResultExists},
           {"a missing source", "/tmp/a/none.bin", "/tmp/b", kNandResultNotFound},
           {"a missing destination", "/tmp/a/save.bin", "/tmp/none", kNandResultNotFound},
           {"a destination that is a file", "/tmp/a/save.bin", "/tmp/file", kNandResultNotFound},
       }) {
    EXPECT_EQ(Move(c.from, c.into), c.result) << c.name;
  }
  EXPECT_EQ(ReadFile(Host("/tmp/a/save.bin")), "source");
  EXPECT_EQ(ReadFile(Host("/tmp/b/save.bin")), "target");
  PutString(kPathA, "/tmp/a/save.bin");
  // Each of these two calls has one bad address and one readable path, so the refusal can only
  // come from the bad one.
  EXPECT_EQ(NANDMove_HLE(0, kPathA), kNandResultInvalid);
  EXPECT_EQ(NANDMove_HLE(kPathA, kUnmapped), kNandResultInvalid);
}

TEST(NandMoveAcrossVolumes, CopiesPublishesAndRemovesTheSource) {
  // The function takes host paths, so these tests need neither guest memory nor the NAND root.
  TempFolder folder;
  WriteFile(folder / "from" / "save.bin", "save");
  WriteFile(folder / "from" / "tree" / "a" / "b.bin", "b");
  fs::create_directories(folder / "to");
  std::string errors = CaptureErrors([&] {
    // The arguments are the source, the destination folder and the full target path inside that
    // folder.
    EXPECT_EQ(NandMoveAcrossVolumes(folder / "from" / "save.bin", folder / "to", folder / "to" / "save.bin"),
              kNandResultOk);
    EXPECT_EQ(NandMoveAcrossVolumes(folder / "from" / "tree", folder / "to", folder / "to" / "tree"),
              kNandResultOk);
  });
  // The whole text is compared: one line per move, for a file and a folder alike, and nothing
  // else.
  EXPECT_EQ(errors, "[nand] NANDMove: used copy/remove fallback across mounts\n"
                    "[nand] NANDMove: used copy/remove fallback across mounts\n");
  EXPECT_EQ(ReadFile(folder / "to" / "save.bin"), "save");
  EXPECT_EQ(ReadFile(folder / "to" / "tree" / "a" / "b.bin"), "b");
  EXPECT_FALSE(fs::exists(folder / "from" / "save.bin"));
  EXPECT_FALSE(fs::exists(folder / "from" / "tree"));
  EXPECT_FALSE(HasStaging(folder / "to"));
}

// Links inside a moved folder arrive as links, as a rename on one volume
// moves them: nothing from outside the NAND comes in as an ordinary file, and
// the link's target is left alone.
TEST(NandMoveAcrossVolumes, LinksInsideAFolderAreNotFollowed) {
  TempFolder folder;
  WriteFile(folder / "outside" / "secret.bin", "outside the NAND");
  WriteFile(folder / "from" / "tree" / "own.bin", "own");
  fs::create_directories(folder / "outside" / "folder");
  WriteFile(folder / "outside" / "folder" / "deep.bin", "deep");
  // Three kinds of link: an absolute one to a file, one to a folder, and a relative one whose text
  // only makes sense inside the tree.
  fs::create_symlink(folder / "outside" / "secret.bin", folder / "from" / "tree" / "file-link");
  fs::create_directory_symlink(folder / "outside" / "folder", folder / "from" / "tree" / "folder-link");
  fs::create_symlink("own.bin", folder / "from" / "tree" / "relative-link");
  fs::create_directories(folder / "to");
  CaptureErrors([&] {
    EXPECT_EQ(NandMoveAcrossVolumes(folder / "from" / "tree", folder / "to", folder / "to" / "tree"),
              kNandResultOk);
  });
  const fs::path moved = folder / "to" / "tree";
  EXPECT_EQ(ReadFile(moved / "own.bin"), "own");
  for (const char* link : {"file-link", "folder-link", "relative-link"}) {
    // is_symlink looks at the entry itself without following it, so a copied file or folder would
    // fail here.
    EXPECT_TRUE(fs::is_symlink(moved / link)) << link;
  }
  EXPECT_EQ(fs::read_symlink(moved / "file-link"), folder / "outside" / "secret.bin");
  // The link keeps its stored text and is not rewritten to an absolute path, so it now leads to
  // the moved own.bin.
  EXPECT_EQ(fs::read_symlink(moved / "relative-link"), "own.bin");
  // Removing the source tree must delete the links themselves and not reach through them.
  EXPECT_EQ(ReadFile(folder / "outside" / "secret.bin"), "outside the NAND");
  EXPECT_EQ(ReadFile(folder / "outside" / "folder" / "deep.bin"), "deep");
  EXPECT_FALSE(fs::exists(folder / "from" / "tree"));
}

TEST(NandMoveAcrossVolumes, AFailedPublishLeavesTheSourceAndNoStaging) {
  TempFolder folder;
  WriteFile(folder / "from" / "save.bin", "source");
  // Stands for a target that turned up after the caller had checked for one. The copy itself can
  // succeed, and the publish step has to refuse.
  WriteFile(folder / "to" / "save.bin", "appeared meanwhile");
  WriteFile(folder / "from" / "tree" / "x", "x");
  // Left empty on purpose: a plain POSIX rename of a folder onto an empty folder succeeds and
  // would replace it silently.
  fs::create_directories(folder / "to" / "tree");
  const std::string errors = CaptureErrors([&] {
    EXPECT_EQ(NandMoveAcrossVolumes(folder / "from" / "save.bin", folder / "to", folder / "to" / "save.bin"),
              kNandResultHostIo);
    EXPECT_EQ(NandMoveAcrossVolumes(folder / "from" / "tree", folder / "to", folder / "to" / "tree"),
              kNandResultHostIo);
    // With no source the copy step already fails, which gives the second kind of message checked
    // below.
    EXPECT_EQ(NandMoveAcrossVolumes(folder / "from" / "none", folder / "to", folder / "to" / "none"),
              kNandResultHostIo);
  });
  EXPECT_THAT(errors, HasSubstr("[nand] NANDMove: failed to publish cross-mount copy: "));
  EXPECT_THAT(errors, HasSubstr("[nand] NANDMove: cross-mount copy failed: "));
  EXPECT_EQ(ReadFile(folder / "from" / "save.bin"), "source");
  EXPECT_EQ(ReadFile(folder / "to" / "save.bin"), "appeared meanwhile");
  EXPECT_EQ(ReadFile(folder / "from" / "tree" / "x"), "x");
  EXPECT_TRUE(fs::is_empty(folder / "to" / "tree")) << "an existing folder is not replaced";
  // Failed moves must also clear their staged copies out of the destination folder.
  EXPECT_FALSE(HasStaging(folder / "to"));
}

TEST(NandMoveAcrossVolumes, PublishingNeverReplaces) {
  TempFolder folder;
  WriteFile(folder / "staged.bin", "new");
  WriteFile(folder / "staged" / "inner", "i");
  // The result is an error code, which converts to false when there is no error. The last argument
  // is false for a file and true for a folder.
  EXPECT_FALSE(PublishNoReplace(folder / "staged.bin", folder / "file.bin", false));
  EXPECT_EQ(ReadFile(folder / "file.bin"), "new");
  EXPECT_FALSE(PublishNoReplace(folder / "staged", folder / "folder", true));
  EXPECT_EQ(ReadFile(folder / "folder" / "inner"), "i");

  WriteFile(folder / "other.bin", "other");
  fs::create_directories(folder / "empty");
  // Equality of error codes compares the category as well as the number, so the function must
  // report the generic file_exists, not a system-category code.
  EXPECT_EQ(PublishNoReplace(folder / "other.bin", folder / "file.bin", false),
            std::make_error_code(std::errc::file_exists));
  // The source is the empty folder and the target the filled one; neither may be merged or
  // replaced.
  EXPECT_EQ(PublishNoReplace(folder / "empty", folder / "folder", true), std::make_error_code(std::errc::file_exists));
  EXPECT_EQ(ReadFile(folder / "file.bin"), "new");
  EXPECT_EQ(ReadFile(folder / "folder" / "inner"), "i");
  // A refused publish leaves its source where it was, so clearing it away is up to the caller.
  EXPECT_TRUE(fs::exists(folder / "other.bin"));
  EXPECT_TRUE(fs::exists(folder / "empty"));
}

}  // namespace
