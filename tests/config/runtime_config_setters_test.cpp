// The setters on the process-wide record and the real "Config.toml" path. The
// user-data directory is decided once per process, so every test here shares
// one temporary home, set before the first test runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "runtime/config/runtime_config_file.h"
#include "tests/config/config_test_support.h"
#include "tests/support/temporary_home.h"

namespace {
using config_test::ReadFile;
using config_test::WriteFile;
namespace fs = std::filesystem;

// This initializer runs during static initialization, before any test starts. GoogleTest takes
// ownership of the registered environment and deletes it itself, so the pointer is kept only to
// give the call a place at namespace scope.
testing::Environment* const kTemporaryHome = testing::AddGlobalTestEnvironment(new test_support::TemporaryHome);

// SetUp puts the default text back in the file before each test, but nothing here resets the
// process-wide record. A test must therefore compare the record with a copy it took itself or with
// a value it has just set, not with the built-in defaults.
class Setters : public testing::Test {
 protected:
  void SetUp() override {
    file_ = RuntimeConfigFile::ResolveConfigPath();
    // With a start position of 0, rfind can match only at the very beginning, so this asks whether
    // the resolved path starts with the temporary root.
    if (file_.string().rfind(test_support::TemporaryHome::Root().string(), 0) != 0) {
      GTEST_SKIP() << "a portable.txt above the test program moves the user data to " << file_;
    }
    WriteFile(file_, std::string(RuntimeConfigFile::DefaultConfigText()));
  }
  void TearDown() override {
    // The error_code overloads report a missing path without throwing, which matters because most
    // tests leave no ".tmp" behind. remove_all is used for that path because one test puts a
    // directory there, and remove deletes a symbolic link itself, as the self-link test needs.
    std::error_code ec;
    fs::remove(file_, ec);
    fs::remove_all(fs::path(file_) += ".tmp", ec);
  }
  std::string Text() const { return ReadFile(file_); }
  // Matches a whole line only. The added leading newline lets the first line match too, and the
  // newlines on both sides keep "volume = 1" from being found inside "music_volume = 1" or "volume
  // = 1.5". The section a line stands in is not checked.
  bool Has(const std::string& line) const { return ("\n" + Text()).find("\n" + line + "\n") != std::string::npos; }

  fs::path file_;
};

TEST_F(Setters, UserDataIsInDocuments) {
  EXPECT_EQ(RuntimeConfigFile::ApplicationDataDirectory(),
            test_support::TemporaryHome::Root() / "home/Documents/PellamWiiSaveData");
  EXPECT_EQ(file_.filename(), "Config.toml");
}

TEST_F(Setters, RefusedArgumentsChangeNothing) {
  // Held by value, so a setter that did change the record could not change this copy along with
  // it.
  const RuntimeUserConfig before = RuntimeConfigFile::Get();
  EXPECT_FALSE(RuntimeConfigFile::SetWindowSize(0, 720));
  EXPECT_FALSE(RuntimeConfigFile::SetWindowSize(1280, 0));
  // Both rates are refused although 120 is accepted in the next test, so a number that merely
  // looks plausible is not enough.
  EXPECT_FALSE(RuntimeConfigFile::SetFrameInterpolationFps(240));
  EXPECT_FALSE(RuntimeConfigFile::SetFrameInterpolationFps(60));
  EXPECT_FALSE(RuntimeConfigFile::SetDisplayMode("fullscreen"));
  // Display modes are compared with case: "windowed" is accepted below, "Windowed" is not.
  EXPECT_FALSE(RuntimeConfigFile::SetDisplayMode("Windowed"));
  // Index 12 is just past the end. Index 11 is the last one accepted below, and it is stored under
  // the key "right".
  EXPECT_FALSE(RuntimeConfigFile::SetControllerButton(12, "Button A"));
  EXPECT_TRUE(RuntimeConfigFile::Get() == before);
  EXPECT_EQ(Text(), RuntimeConfigFile::DefaultConfigText());
}

TEST_F(Setters, StoreTheValueInTheRecordAndTheFile) {
  EXPECT_TRUE(RuntimeConfigFile::SetWindowSize(1280, 720));
  EXPECT_TRUE(RuntimeConfigFile::SetWindowPosition(-10, 20));
  EXPECT_TRUE(RuntimeConfigFile::SetDisplayMode("windowed"));
  EXPECT_TRUE(RuntimeConfigFile::SetControllerButton(11, "DPad Right"));
  EXPECT_TRUE(RuntimeConfigFile::SetMuteHotkey(77));
  EXPECT_TRUE(RuntimeConfigFile::SetResolutionMultiplier(2.25f));
  EXPECT_TRUE(RuntimeConfigFile::SetAspectMode(1));
  EXPECT_TRUE(RuntimeConfigFile::SetDisabledPostProcessingPaths(16));
  EXPECT_TRUE(RuntimeConfigFile::SetFrameInterpolationFps(120));
  // The five volumes cover the range rule: 1.5 is stored as 1, -0.2 as 0 and NaN as 1, while 0.5
  // and 0.25 lie inside 0 to 1 and stay as they are. The setters still return true when they
  // adjust the value.
  EXPECT_TRUE(RuntimeConfigFile::SetAudioVolume(1.5f));
  EXPECT_TRUE(RuntimeConfigFile::SetMusicVolume(-0.2f));
  EXPECT_TRUE(RuntimeConfigFile::SetSoundEffectsVolume(0.5f));
  EXPECT_TRUE(RuntimeConfigFile::SetUiVolume(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_TRUE(RuntimeConfigFile::SetVoicesVolume(0.25f));
  EXPECT_TRUE(RuntimeConfigFile::SetWiiAccelOffset(1.0, -0.5, 0.0));
  EXPECT_TRUE(RuntimeConfigFile::SetKeyboardBinding("jump", "Space"));
  EXPECT_TRUE(RuntimeConfigFile::SetControllerExpression("expr_run", "Button B & !Shift"));
  EXPECT_TRUE(RuntimeConfigFile::SetDvdRoot("/games/#1 \"DATA\""));
  // The member pointer selects the field of the record, while the section and key select the line
  // in the file. The caller has to pass a matching pair, since the two are given separately.
  EXPECT_TRUE(RuntimeConfigFile::SetBoolean(&RuntimeUserConfig::frame_graph, "video", "frame_graph", true));
  EXPECT_TRUE(RuntimeConfigFile::SetBoolean(&RuntimeUserConfig::muted, "audio", "muted", true));

  // These are the exact spellings expected in the file: the mask in hexadecimal (16 becomes 0x10),
  // accelerometer offsets with four decimals, other floats without trailing zeros, and quotes
  // inside a string escaped.
  for (const char* line : {"window_width = 1280", "window_height = 720", "window_x = -10", "window_y = 20",
                           "display_mode = \"windowed\"", "right = \"DPad Right\"", "mute_key = 77",
                           "resolution_multiplier = 2.25", "aspect_mode = 1", "disabled_post_processing_paths = 0x10",
                           "frame_interpolation_fps = 120", "volume = 1", "music_volume = 0",
                           "sound_effects_volume = 0.5", "ui_volume = 1", "voices_volume = 0.25",
                           "wii_accel_offset_x = 1.0000", "wii_accel_offset_y = -0.5000",
                           "wii_accel_offset_z = 0.0000", "jump = \"Space\"", "expr_run = \"Button B & !Shift\"",
                           "dvd_root = \"/games/#1 \\\"DATA\\\"\"", "frame_graph = true", "muted = true"}) {
    EXPECT_TRUE(Has(line)) << line << "\n" << Text();
  }

  // What the next process reads is what this one holds.
  const RuntimeUserConfig& cached = RuntimeConfigFile::Get();
  // This parses the file again, apart from the record, so a setter that updated only one of the
  // two would fail the comparisons below.
  const RuntimeUserConfig reread = RuntimeConfigFile::LoadConfigFileAt(file_);
  EXPECT_EQ(reread.window_width, 1280u);
  EXPECT_EQ(reread.window_height, cached.window_height);
  EXPECT_EQ(reread.window_x, cached.window_x);
  EXPECT_EQ(reread.window_y, cached.window_y);
  EXPECT_EQ(reread.display_mode, cached.display_mode);
  EXPECT_EQ(reread.controller_buttons, cached.controller_buttons);
  EXPECT_EQ(reread.mute_key, cached.mute_key);
  EXPECT_EQ(reread.resolution_multiplier, cached.resolution_multiplier);
  EXPECT_EQ(reread.aspect_mode, cached.aspect_mode);
  EXPECT_EQ(reread.disabled_post_processing_paths, 16u);
  EXPECT_EQ(reread.frame_interpolation_fps, cached.frame_interpolation_fps);
  EXPECT_EQ(cached.volume, 1.0f);
  EXPECT_EQ(cached.music_volume, 0.0f);
  EXPECT_EQ(cached.ui_volume, 1.0f);
  // Exact float comparison works here because 1, 0, 0.5 and 0.25 have short decimal forms and
  // exact binary ones, so nothing is lost on the way through the text.
  for (const auto member : {&RuntimeUserConfig::volume, &RuntimeUserConfig::music_volume,
                            &RuntimeUserConfig::sound_effects_volume, &RuntimeUserConfig::ui_volume,
                            &RuntimeUserConfig::voices_volume}) {
    EXPECT_EQ(reread.*member, cached.*member);
  }
  EXPECT_EQ(reread.wii_accel_offset_x, 1.0);
  EXPECT_EQ(reread.wii_accel_offset_y, -0.5);
  EXPECT_EQ(reread.wii_accel_offset_z, 0.0);
  EXPECT_EQ(reread.keyboard_bindings.at("jump"), "Space");
  EXPECT_EQ(reread.controller_expressions.at("expr_run"), "Button B & !Shift");
  EXPECT_EQ(reread.dvd_root, "/games/#1 \"DATA\"");
  EXPECT_EQ(reread.frame_graph, true);
  EXPECT_EQ(cached.frame_graph, true);
  EXPECT_EQ(reread.muted, true);
  EXPECT_EQ(cached.muted, true);
  // An absolute root comes back unchanged; a relative one is joined to the data directory, as
  // DvdRootForThisRunLeavesTheFile shows.
  EXPECT_EQ(RuntimeConfigFile::ResolvedDvdRoot(), "/games/#1 \"DATA\"");

  // Both start at a value that differs from the stored position, so outputs that were never filled
  // in would fail the checks.
  int32_t x = 0;
  int32_t y = 0;
  EXPECT_TRUE(RuntimeConfigFile::WindowPosition(x, y));
  EXPECT_EQ(x, -10);
  EXPECT_EQ(y, 20);
  EXPECT_EQ(RuntimeConfigFile::KeyboardBinding("jump"), "Space");
  // An unknown name gives an empty string, not an exception.
  EXPECT_EQ(RuntimeConfigFile::KeyboardBinding("missing"), "");
  EXPECT_EQ(RuntimeConfigFile::ControllerExpression("expr_run"), "Button B & !Shift");
  EXPECT_EQ(RuntimeConfigFile::GamepadBinding("missing"), "");
}

TEST_F(Setters, MultiplierAndMaskNotation) {
  // A whole multiplier is written without a decimal point, so 1.0 becomes "1", which must still
  // read back as a float setting.
  const std::vector<std::pair<float, const char*>> multipliers = {
      {1.0f, "resolution_multiplier = 1"}, {0.5f, "resolution_multiplier = 0.5"}, {4.5f, "resolution_multiplier = 4.5"}};
  for (const auto& [value, line] : multipliers) {
    EXPECT_TRUE(RuntimeConfigFile::SetResolutionMultiplier(value));
    EXPECT_TRUE(Has(line)) << Text();
  }
  // The mask uses upper-case digits without padding: 255 gives 0xFF and 0 gives 0x0, which must
  // also read back as 0.
  EXPECT_TRUE(RuntimeConfigFile::SetDisabledPostProcessingPaths(255));
  EXPECT_TRUE(Has("disabled_post_processing_paths = 0xFF"));
  EXPECT_TRUE(RuntimeConfigFile::SetDisabledPostProcessingPaths(0));
  EXPECT_TRUE(Has("disabled_post_processing_paths = 0x0"));
  EXPECT_EQ(RuntimeConfigFile::LoadConfigFileAt(file_).disabled_post_processing_paths, 0u);
}

TEST_F(Setters, DvdRootForThisRunLeavesTheFile) {
  RuntimeConfigFile::UseDvdRootForThisRun("games/DATA");
  EXPECT_EQ(RuntimeConfigFile::Get().dvd_root, "games/DATA");
  EXPECT_EQ(RuntimeConfigFile::ResolvedDvdRoot(), RuntimeConfigFile::ApplicationDataDirectory() / "games/DATA");
  // An empty root resolves to an empty path. Joining it to the data directory like any other
  // relative path would instead give the data directory itself.
  RuntimeConfigFile::UseDvdRootForThisRun("");
  EXPECT_EQ(RuntimeConfigFile::ResolvedDvdRoot(), fs::path());
  EXPECT_EQ(Text(), RuntimeConfigFile::DefaultConfigText());
}

TEST_F(Setters, FailedWriteKeepsTheNewValueForThisRun) {
  fs::create_directories(fs::path(file_) += ".tmp");  // the temporary file cannot be made
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RuntimeConfigFile::SetAspectMode(2));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[runtime-config] Unable to write " + file_.string() + "\n");
  // The record takes the new value even though the setter returns false, so the return value tells
  // whether the setting was saved, not whether it is in effect.
  EXPECT_EQ(RuntimeConfigFile::Get().aspect_mode, 2);
  EXPECT_EQ(Text(), RuntimeConfigFile::DefaultConfigText());
}

TEST_F(Setters, UnreadableFileKeepsTheValueForThisRunAndIsNotReplaced) {
  // Reads the record while the file is still whole, so the test does not depend on an earlier one
  // having done so.
  RuntimeConfigFile::Get();
  fs::remove(file_);
  // The target is the link's own file name, resolved in the link's folder, so opening it loops and
  // fails although the entry exists.
  fs::create_symlink(file_.filename(), file_);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RuntimeConfigFile::SetAspectMode(0));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[runtime-config] Unable to read " + file_.string()),
            std::string::npos);
  EXPECT_EQ(RuntimeConfigFile::Get().aspect_mode, 0);
  // symlink_status looks at the link itself; status would try to follow the loop.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file_)));
}

TEST_F(Setters, SummaryLineOncePerProcess) {
  testing::internal::CaptureStdout();
  RuntimeConfigFile::LogLoadedConfig();
  // The second call must print nothing. Because the line appears once per process, these must also
  // be the first calls in this test program, or the captured text would be empty.
  RuntimeConfigFile::LogLoadedConfig();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string prefix = "[runtime-config] " + file_.string() + " loaded";
  EXPECT_EQ(out.rfind(prefix, 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}
}  // namespace
