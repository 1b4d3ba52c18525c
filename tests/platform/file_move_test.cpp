// The write-through move: the file arrives whole under the new name, and a
// name already taken is never overwritten unless the caller asks for it.
#include "platform/file_move.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/config/config_test_support.h"

namespace {
namespace fs = std::filesystem;
using platform::MoveFileWriteThrough;
using platform::MoveTarget;

TEST(FileMove, MovesIntoAFreeNameInEitherMode) {
  // Each mode gets a folder of its own; in a shared one the second move would meet the file left
  // by the first.
  for (const MoveTarget target : {MoveTarget::kKeepExisting, MoveTarget::kReplaceExisting}) {
    config_test::TempFolder folder;
    config_test::WriteFile(folder / "scratch" / "new.txt", "contents");
    // The move does not make the target's folder: the last test expects an error when it is
    // missing.
    fs::create_directories(folder / "data");
    EXPECT_FALSE(MoveFileWriteThrough(folder / "scratch" / "new.txt", folder / "data" / "file.txt", target));
    EXPECT_EQ(config_test::ReadFile(folder / "data" / "file.txt"), "contents");
    EXPECT_FALSE(fs::exists(folder / "scratch" / "new.txt"));
  }
}

// A taken name is any entry, not only a file. The dangling link is the case a plain existence test
// would miss, since fs::exists follows it and finds nothing.
TEST(FileMove, KeepExistingRefusesEveryKindOfTakenName) {
  const struct {
    const char* name;
    // How this row takes the name. The lambdas capture nothing, so they convert to a plain
    // function pointer.
    void (*occupy)(const fs::path& target);
  } cases[] = {
      {"file", [](const fs::path& target) { config_test::WriteFile(target, "old"); }},
      {"folder", [](const fs::path& target) { fs::create_directories(target); }},
      {"dangling link", [](const fs::path& target) { fs::create_symlink(target.parent_path() / "nowhere", target); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config_test::TempFolder folder;
    config_test::WriteFile(folder / "new.txt", "new");
    c.occupy(folder / "file.txt");
    // symlink_status looks at the entry itself. With status the dangling link would read as not
    // found, and the comparison after the move could not tell a link kept from a link lost.
    const fs::file_type before = fs::symlink_status(folder / "file.txt").type();
    EXPECT_EQ(MoveFileWriteThrough(folder / "new.txt", folder / "file.txt", MoveTarget::kKeepExisting),
              std::errc::file_exists);
    EXPECT_EQ(config_test::ReadFile(folder / "new.txt"), "new");
    EXPECT_EQ(fs::symlink_status(folder / "file.txt").type(), before);
    // Only the file row has contents of its own to compare; for the folder and the link the
    // unchanged type is the evidence.
    if (before == fs::file_type::regular) {
      EXPECT_EQ(config_test::ReadFile(folder / "file.txt"), "old");
    }
  }
}

TEST(FileMove, ReplaceExistingTakesTheNameOfAFile) {
  config_test::TempFolder folder;
  config_test::WriteFile(folder / "new.txt", "new");
  config_test::WriteFile(folder / "file.txt", "old");
  // The same setup as the file row above with only the mode changed: the old contents go and the
  // source name is gone too.
  EXPECT_FALSE(MoveFileWriteThrough(folder / "new.txt", folder / "file.txt", MoveTarget::kReplaceExisting));
  EXPECT_EQ(config_test::ReadFile(folder / "file.txt"), "new");
  EXPECT_FALSE(fs::exists(folder / "new.txt"));
}

// The two halves fail at different ends. With no source, no empty target may be left behind; with
// no target folder, the source must keep its name and contents. The source is written only after
// the first half, and under a name that half does not use.
TEST(FileMove, AMissingSourceOrTargetFolderFailsWithoutSideEffects) {
  config_test::TempFolder folder;
  EXPECT_EQ(MoveFileWriteThrough(folder / "absent.txt", folder / "file.txt", MoveTarget::kKeepExisting),
            std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(folder / "file.txt"));
  config_test::WriteFile(folder / "new.txt", "new");
  EXPECT_EQ(MoveFileWriteThrough(folder / "new.txt", folder / "no-folder" / "file.txt", MoveTarget::kKeepExisting),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(config_test::ReadFile(folder / "new.txt"), "new");
}
}  // namespace
