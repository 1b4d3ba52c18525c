// The system-save guard: what it finds in the save and its shadow, the
// verdict on a read open, and the code and message the open then answers.
#include "runtime/wii/nand_system_save_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/config/config_test_support.h"

namespace {
namespace fs = std::filesystem;
using config_test::ReadFile;
using config_test::TempFolder;
using config_test::WriteFile;
using RuntimeNandSave::FileState;
using RuntimeNandSave::ReadVerdict;

TEST(NandSystemSave, InspectsWhatAFileHolds) {
  TempFolder folder;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    FileState state;
  };
  // The byte set at offset 8300 lies beyond the first 8192, so a check that stopped after two
  // blocks of 4096 would call the file blank. A link is followed to its data, but a dangling one
  // is uninspectable, not missing, since something does stand at that path.
  const std::vector<Case> cases = {
      {"missing", [](const fs::path&) {}, FileState::kMissing},
      {"empty", [](const fs::path& p) { WriteFile(p, ""); }, FileState::kBlank},
      {"zero bytes across chunks", [](const fs::path& p) { WriteFile(p, std::string(9000, '\0')); },
       FileState::kBlank},
      {"one byte set in the third chunk",
       [](const fs::path& p) { WriteFile(p, std::string(8300, '\0') + "x" + std::string(10, '\0')); },
       FileState::kHoldsData},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }, FileState::kUninspectable},
      {"a link to data", [&](const fs::path& p) {
         WriteFile(folder / "data", "d");
         fs::create_symlink(folder / "data", p);
       }, FileState::kHoldsData},
      {"a dangling link", [&](const fs::path& p) { fs::create_symlink(folder / "nowhere", p); },
       FileState::kUninspectable},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Every case gets a path of its own, so that what an earlier case left behind cannot change
    // the state of a later one.
    const fs::path path = folder / ("case" + std::to_string(n++));
    c.make(path);
    EXPECT_EQ(RuntimeNandSave::InspectFile(path), c.state) << c.name;
  }
}

TEST(NandSystemSave, VerdictsOnReadOpens) {
  struct Case {
    const char* name;
    const char* file;
    uint32_t mode;
    // An unset optional leaves the file out, while an empty string creates a file of zero bytes.
    // The two must stay apart: without a shadow, a missing save goes ahead and an empty one is
    // blank.
    std::optional<std::string> save;    // the file's content; none: missing
    std::optional<std::string> shadow;  // its shadow's content
    ReadVerdict verdict;
    int32_t nandCode;                   // 0: the open goes ahead
    int32_t iosCode;
    const char* message;
  };
  const std::string zeros(16, '\0');
  // The shadow takes precedence over the blank verdict: an empty save beside a shadow with "saved"
  // answers -64, or -114 for IOS, and not the -12 or -106 of a blank one. In the row that opens
  // the shadow itself, the second file is named vrsys.dat.nandsafe.tmp.nandsafe.tmp, and its data
  // must not matter.
  const std::vector<Case> cases = {
      {"a save with data", "vrsys.dat", 1, "data", std::nullopt, ReadVerdict::kGoAhead, 0, 0, ""},
      {"a blank save without shadow", "vrsys.dat", 1, zeros, std::nullopt, ReadVerdict::kBlank, -12, -106,
       "treating empty or zero-filled system save"},
      {"a missing save without shadow goes ahead", "vrsys.dat", 1, std::nullopt, std::nullopt, ReadVerdict::kGoAhead,
       0, 0, ""},
      {"a missing save whose shadow holds data", "vrsys.dat", 1, std::nullopt, "saved", ReadVerdict::kShadowHoldsData,
       -64, -114, "is missing or blank but its .nandsafe.tmp contains data"},
      {"a blank save whose shadow holds data", "vrsys.dat", 1, "", "saved", ReadVerdict::kShadowHoldsData, -64, -114,
       "back up both files before attempting recovery"},
      {"a blank save with a blank shadow", "vrsys.dat", 1, "", zeros, ReadVerdict::kBlank, -12, -106,
       "as missing"},
      {"a write open is never guarded", "vrsys.dat", 2, zeros, "saved", ReadVerdict::kGoAhead, 0, 0, ""},
      {"mode 0 is not guarded", "vrsys.dat", 0, zeros, std::nullopt, ReadVerdict::kGoAhead, 0, 0, ""},
      {"a blank shadow read on its own", "vrsys.dat.nandsafe.tmp", 1, zeros, "its own shadow is not looked at",
       ReadVerdict::kBlank, -12, -106, "as missing"},
      {"another name is never inspected", "other.dat", 1, zeros, "saved", ReadVerdict::kGoAhead, 0, 0, ""},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const fs::path path = folder / c.file;
    if (c.save) WriteFile(path, *c.save);
    // The suffix is added to the text of the path, because the / operator would make it a file
    // inside a folder.
    if (c.shadow) WriteFile(fs::path(path.string() + ".nandsafe.tmp"), *c.shadow);
    EXPECT_EQ(RuntimeNandSave::CheckRead(path, c.mode), c.verdict) << c.name;
    // Both interfaces share one verdict and differ in the number they answer with, so every case
    // is run once for each.
    for (const bool ios : {false, true}) {
      testing::internal::CaptureStderr();
      const std::optional<int32_t> code = NandCheckSystemSaveRead("NANDOpen", path, c.mode, ios);
      const std::string errors = testing::internal::GetCapturedStderr();
      const int32_t expected = ios ? c.iosCode : c.nandCode;
      // Zero is the table's sign for going ahead. The function itself then returns no value at all
      // and prints nothing.
      if (expected == 0) {
        EXPECT_FALSE(code.has_value()) << c.name;
        EXPECT_EQ(errors, "") << c.name;
      } else {
        EXPECT_EQ(code, expected) << c.name;
        EXPECT_NE(errors.find("[nand] NANDOpen: "), std::string::npos) << c.name << ": " << errors;
        EXPECT_NE(errors.find(path.string()), std::string::npos) << c.name << ": " << errors;
        EXPECT_NE(errors.find(c.message), std::string::npos) << c.name << ": " << errors;
      }
    }
    // The guard never changes a file.
    if (c.save) {
      EXPECT_EQ(ReadFile(path), *c.save) << c.name;
    }
    if (c.shadow) {
      EXPECT_EQ(ReadFile(fs::path(path.string() + ".nandsafe.tmp")), *c.shadow) << c.name;
    }
  }
}

// One save is taken through three states in turn, so the order of the steps matters: blank on its
// own, blank beside a shadow with data, then replaced by a folder.
TEST(NandSystemSave, MessagesWordForWord) {
  TempFolder folder;
  const fs::path save = folder / "vrsys.dat";
  WriteFile(save, std::string(16, '\0'));
  testing::internal::CaptureStderr();
  NandCheckSystemSaveRead("NANDOpen", save, 1, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[nand] NANDOpen: treating empty or zero-filled system save '" + save.string() + "' as missing\n");

  WriteFile(folder / "vrsys.dat.nandsafe.tmp", "data");
  testing::internal::CaptureStderr();
  // The name passed as first argument is what the message starts with, while the last argument
  // selects the set of codes.
  NandCheckSystemSaveRead("IOS_Open", save, 1, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[nand] IOS_Open: system save '" + save.string() +
                "' is missing or blank but its .nandsafe.tmp contains data; back up both files before attempting "
                "recovery\n");

  // The file has to go first, since a folder cannot be created over it. The shadow from the
  // previous step still holds data, yet the message is the one about inspection: a save that
  // cannot be examined is reported as such.
  fs::remove(save);
  fs::create_directories(save);
  testing::internal::CaptureStderr();
  EXPECT_EQ(NandCheckSystemSaveRead("NANDOpen", save, 1, false), -64) << "a folder cannot be inspected";
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[nand] NANDOpen: could not inspect system save '" + save.string() +
                "' or its write shadow; leaving data untouched\n");
}

}  // namespace
