// Dolphin's controller profile: reading a pad's section, the import into
// the bindings with its summary, and where the profile is looked for.
#include <filesystem>

#include "runtime/input/input_bindings.h"
#include "runtime/input/input_expr.h"
#include "tests/config/config_test_support.h"
#include "tests/input/input_test_support.h"

namespace {

namespace fs = std::filesystem;
using InputBindings::GetExpression;
using InputBindings::ImportDolphinConfig;

// Writes small profiles into a temporary folder, imports them, and checks the returned count, the
// summary, the error text and the bindings left behind. The import takes a one-based pad number,
// which picks the [GCPadN] section, and a zero-based port, which receives the expressions. Two
// tests below call the parser and the file reader directly, because they treat their output
// arguments differently on failure. The last two steer environment variables to see which default
// path is chosen. The tail defined here ends a summary only when something was skipped.
constexpr char kSkippedTail[] = " (stick axes and unsupported inputs keep their existing mapping)";

class DolphinImport : public input_test::InputTest {
 protected:
  // The file name is fixed, so two profiles cannot exist side by side within one test.
  std::string Profile(const std::string& text) {
    const fs::path path = folder_ / "GCPadNew.ini";
    config_test::WriteFile(path, text);
    return path.string();
  }
  config_test::TempFolder folder_;
};

TEST_F(DolphinImport, ThePartsExample) {
  // Three entries give one import and one skip: the stick axis counts as skipped, while
  // Rumble/Motor appears in neither number.
  const std::string path = Profile(
      "[GCPad1]\n"
      "Device = SDL/0/Xbox 360 Controller\n"
      "Buttons/A = `Button A`\n"
      "Main Stick/Up = `Left Y+`\n"
      "Rumble/Motor = `Motor L`\n");
  std::string summary;
  std::string error;
  EXPECT_EQ(ImportDolphinConfig(path, 1, 0, summary, error), 1);
  EXPECT_EQ(summary, std::string("Imported 1 controls from SDL/0/Xbox 360 Controller; skipped 1") + kSkippedTail);
  EXPECT_EQ(GetExpression(0, 0), "`Button A`");
  EXPECT_EQ(RuntimeConfigFile::ControllerExpression("expr_1_buttons_a"), "`Button A`");
}

TEST_F(DolphinImport, WhatIsImportedSkippedOrIgnored) {
  // Bound beforehand to show that the empty "Buttons/B =" line below does not clear an existing
  // binding.
  Bind(1, 1, "Button B");
  // The four imports are D-Pad/Up, Triggers/L-Analog and Triggers/R counted twice. The two skips
  // are Buttons/X, whose text does not parse, and C-Stick/Left. Options/Always Connected, the
  // comment lines and the line without an equals sign count as neither.
  const std::string path = Profile(
      "Buttons/X = `Button X`\n"  // before any header
      "[GCPad1]\n"
      "Buttons/Y = `Button Y`\n"  // another pad's section
      "\r\n"
      "  [GCPad2]  \r\n"
      "# Buttons/Z = 1\n"
      "; Buttons/Start = 1\n"
      "no equals sign here\n"
      "Buttons/B =   \r\n"  // empty: neither imported nor skipped
      "\tD-Pad/Up\t=\t`Pad N` | `Hat 0 N`\t\r\n"
      "Triggers/L-Analog = `Trigger L`\n"
      "Buttons/X = foo(1)\n"  // does not parse: skipped, logged
      "C-Stick/Left = `Right X-`\n"
      "Options/Always Connected = True\n"
      "Triggers/R = 1\n"
      "Triggers/R = `Trigger R`\n"  // twice: both count, the later wins
      "[GCPad3]\n"
      "Buttons/Z = 1\n");
  std::string summary;
  std::string error;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ImportDolphinConfig(path, 2, 1, summary, error), 4);
  // Only the parse failure is logged; the skipped stick axis shows up in the summary count alone.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[runtime-config] import Buttons/X: unknown function 'foo'\n");
  // The section has no Device line, so the summary leaves out its "from" part.
  EXPECT_EQ(summary, std::string("Imported 4 controls; skipped 2") + kSkippedTail);
  EXPECT_EQ(GetExpression(1, 1), "Button B");
  // Tabs and the carriage return around key and value are trimmed, while the blanks inside the
  // expression stay.
  EXPECT_EQ(GetExpression(1, 6), "`Pad N` | `Hat 0 N`");
  EXPECT_EQ(GetExpression(1, 12), "`Trigger L`");
  EXPECT_EQ(GetExpression(1, 11), "`Trigger R`");
  for (uint32_t control : {2u, 3u, 4u, 5u}) EXPECT_EQ(GetExpression(1, control), "") << control;
}

TEST_F(DolphinImport, StoringNothingIsNoFailure) {
  const std::string path = Profile("[GCPad4]\nDevice = DInput/0/Keyboard Mouse\nRumble/Motor = 1\n");
  std::string summary;
  std::string error;
  // 0 means the section was found but held nothing to store; a real failure returns -1 and fills
  // the error.
  EXPECT_EQ(ImportDolphinConfig(path, 4, 3, summary, error), 0);
  EXPECT_EQ(summary, "Imported 0 controls from DInput/0/Keyboard Mouse");
  EXPECT_EQ(error, "");
}

// Ports run from 0 to 3. A port of 4 does not fail the import as a whole: each control is refused,
// logged and counted as skipped, and the result is 0.
TEST_F(DolphinImport, PortAboveThreeSkipsEveryControl) {
  const std::string path = Profile("[GCPad1]\nButtons/A = 1\nButtons/B = 1\n");
  std::string summary;
  std::string error;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ImportDolphinConfig(path, 1, 4, summary, error), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runtime-config] import Buttons/A: invalid control\n"
            "[runtime-config] import Buttons/B: invalid control\n");
  EXPECT_EQ(summary, std::string("Imported 0 controls; skipped 2") + kSkippedTail);
}

TEST_F(DolphinImport, FailuresChangeNothing) {
  Bind(0, 0, "Button A");
  struct Case {
    const char* name;
    std::string path;
    int pad;
    std::string error;
  };
  // A header must stand alone on its line. With a comment after it the line opens no section, so
  // even pad 1 is not found.
  const std::string headerWithComment = Profile("[GCPad1] ; my pad\nButtons/A = 1\n");
  const std::string missing = (folder_ / "absent" / "GCPadNew.ini").string();
  const Case cases[] = {
      {"a header with a trailing comment", headerWithComment, 1, "[GCPad1] not found in " + headerWithComment},
      {"another pad's number", headerWithComment, 2, "[GCPad2] not found in " + headerWithComment},
      {"a missing file", missing, 1, "could not open " + missing},
      {"a folder", folder_.path().string(), 1, "could not open " + folder_.path().string()},
  };
  for (const Case& c : cases) {
    // A marker value, since a failed import must leave the summary as the caller had it.
    std::string summary = "untouched";
    std::string error;
    EXPECT_EQ(ImportDolphinConfig(c.path, c.pad, 0, summary, error), -1) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(summary, "untouched") << c.name;
  }
  EXPECT_EQ(GetExpression(0, 0), "Button A");
}

TEST(DolphinProfile, ReaderKeepsEntriesAndDeviceApart) {
  // Stale contents show that parsing replaces both outputs instead of adding to them.
  InputExpr::ProfileEntries entries{{"stale", "entry"}};
  std::string device = "stale";
  // A line is split at its first equals sign, so "Buttons/A = x = y" gives the value "x = y". An
  // empty value drops the entry, but an empty key is kept.
  EXPECT_TRUE(InputExpr::ParseDolphinConfig(
      "[GCPad1]\nDevice = A\nButtons/A = x = y\n[GCPad1]\nDevice = B\nKey =\n= value\n", 1, entries, device));
  EXPECT_EQ(device, "B") << "the last Device line wins, across repeated sections";
  EXPECT_EQ(entries, (InputExpr::ProfileEntries{{"Buttons/A", "x = y"}, {"", "value"}}));

  // A missing section still clears both outputs, unlike the unreadable file in the next test.
  EXPECT_FALSE(InputExpr::ParseDolphinConfig("Buttons/A = 1\n", 1, entries, device));
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(device, "");
}

TEST(DolphinProfile, UnreadableFileLeavesTheResultsAlone) {
  InputExpr::ProfileEntries entries{{"kept", "entry"}};
  std::string device = "kept";
  std::string error;
  EXPECT_FALSE(InputExpr::ReadDolphinConfig("/nonexistent/GCPadNew.ini", 1, entries, device, error));
  EXPECT_EQ(error, "could not open /nonexistent/GCPadNew.ini");
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_EQ(device, "kept");
}

// Members are destroyed in reverse order, so environment_ goes before the folder its variables
// point into.
class DefaultPath : public testing::Test {
 protected:
  config_test::TempFolder folder_;
  config_test::ScopedEnvironment environment_;
};

TEST_F(DefaultPath, DolphinsOwnFileWhenItIsThere) {
  environment_.Set("XDG_CONFIG_HOME", (folder_ / "config").string());
  const fs::path profile = folder_ / "config" / "dolphin-emu" / "GCPadNew.ini";
  // The file has to exist, because the lookup passes over a folder without a profile.
  config_test::WriteFile(profile, "[GCPad1]\n");
  EXPECT_EQ(InputBindings::DefaultDolphinConfigPath(), profile.string());

  // Without XDG_CONFIG_HOME (or with a relative one): ~/.config.
  environment_.Set("HOME", (folder_ / "home").string());
  environment_.Set("XDG_CONFIG_HOME", "relative");
  const fs::path homeProfile = folder_ / "home" / ".config" / "dolphin-emu" / "GCPadNew.ini";
  config_test::WriteFile(homeProfile, "[GCPad1]\n");
  EXPECT_EQ(InputBindings::DefaultDolphinConfigPath(), homeProfile.string());
  environment_.Unset("XDG_CONFIG_HOME");
  EXPECT_EQ(InputBindings::DefaultDolphinConfigPath(), homeProfile.string());
}

TEST_F(DefaultPath, BesideTheExecutableOtherwise) {
  // Points at a folder in which no profile was written, which forces the fallback. The path beside
  // the executable is returned although the test puts no file there.
  environment_.Set("XDG_CONFIG_HOME", (folder_ / "config").string());
  const std::optional<fs::path> executableFolder = RuntimeConfigFile::ExecutableDirectory();
  ASSERT_TRUE(executableFolder);
  EXPECT_EQ(InputBindings::DefaultDolphinConfigPath(), (*executableFolder / "GCPadNew.ini").string());
}

}  // namespace
