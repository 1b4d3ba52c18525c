// Reading "Config.toml": the default text, each field's acceptance rule, bad
// files and the summary line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

#include "runtime/config/runtime_config_file.h"
#include "tests/config/config_test_support.h"

namespace {
using config_test::ReadFile;
using config_test::TempFolder;
using config_test::WriteFile;
namespace fs = std::filesystem;

// Feeds small TOML texts to the settings parser and compares the resulting record field by field,
// where an empty optional means that the key was absent or its value refused. Most tests go
// through this helper and touch no disk; the loading tests use real files in a temporary folder,
// because there the creation and preservation of the file matter. Messages are checked by
// capturing stderr around the call, so a capture has to be opened before the parse and read after
// it. The last test goes the other way and turns records into the summary line.
RuntimeUserConfig Parse(const std::string& text) {
  std::istringstream in(text);
  return RuntimeConfigFile::ParseConfig(in, "Config.toml");
}

TEST(DefaultConfig, ParsesToTheDefaultRecord) {
  const std::string text(RuntimeConfigFile::DefaultConfigText());
  // Together with the check for a final newline this pins the text to exactly 57 lines, so adding
  // or removing a line of the default text means changing the number here.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 57);
  EXPECT_EQ(text.back(), '\n');

  // Complaints about bad values go to stderr, so an empty capture shows that the default text is
  // accepted without one.
  testing::internal::CaptureStderr();
  const RuntimeUserConfig config = Parse(text);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // Starts with nothing set and fills in what the default text sets. A key added to that text and
  // read into a field makes the comparison fail until it is listed here as well.
  RuntimeUserConfig expected;
  expected.widescreen = true;
  expected.force_16_9 = false;
  expected.resolution_multiplier = 2.25f;
  expected.frame_interpolation_fps = 0u;
  expected.fps60 = false;
  expected.aspect_mode = 3;
  expected.display_mode = "borderless";
  expected.graphics_api = "auto";
  expected.skip_unready_pipelines = true;
  expected.disable_copy_filter = true;
  expected.show_fps = false;
  expected.texture_replacements = true;
  expected.texture_dumps = false;
  expected.volume = expected.music_volume = expected.sound_effects_volume = expected.ui_volume =
      expected.voices_volume = 1.0f;
  expected.muted = false;
  expected.attenuate_music_when_media_plays = false;
  expected.mix_worker = true;
  expected.network_enabled = true;
  expected.discord_enabled = true;
  // Every other field is unset: its reader applies its own default.
  EXPECT_TRUE(config == expected) << RuntimeConfigFile::LoadedConfigSummary("Config.toml", true, config);
}

// One number-like field read from a snippet, as a double for comparison.
struct NumberCase {
  std::string toml;
  // Type-erased reader, so that integer, unsigned, float and double fields can share one table.
  std::function<std::optional<double>(const RuntimeUserConfig&)> field;
  // The value as the field stores it, not as the text spells it: 1.00000001 is expected as 1,
  // since neighbouring floats just above 1 are about 0.00000012 apart and the text rounds down to
  // 1 before the range check.
  std::optional<double> expected;
};

// Builds a reader from a pointer to member, with T deduced from the field. A double holds any
// 32-bit integer and any float exactly, so the widening loses nothing and the table can compare
// with plain equality.
template <typename T>
std::function<std::optional<double>(const RuntimeUserConfig&)> Field(std::optional<T> RuntimeUserConfig::*member) {
  return [member](const RuntimeUserConfig& config) -> std::optional<double> {
    const std::optional<T>& value = config.*member;
    if (!value) return std::nullopt;
    return static_cast<double>(*value);
  };
}

TEST(ConfigFields, NumbersAreAcceptedOnlyInRange) {
  using C = RuntimeUserConfig;
  const std::optional<double> unset;
  // Where a rule has a limit, rows sit on both sides of it: window_width 4294967295 is the largest
  // 32-bit value and is kept, while 4294967296 leaves the field unset instead of wrapping to 0. A
  // refused value is dropped, not clamped; the odd one out is the frame rate 240, which is stored
  // as 180. Type matters as well as size: aspect_mode refuses 3.0 and "3", resolution_multiplier
  // takes the integer 2, and the accelerometer offsets refuse the integer 1.
  const std::vector<NumberCase> cases = {
      // i32 with a range
      {"[video]\naspect_mode = 3", Field(&C::aspect_mode), 3},
      {"[video]\naspect_mode = 4", Field(&C::aspect_mode), unset},
      {"[video]\naspect_mode = -1", Field(&C::aspect_mode), unset},
      {"[video]\naspect_mode = 3.0", Field(&C::aspect_mode), unset},
      {"[video]\naspect_mode = \"3\"", Field(&C::aspect_mode), unset},
      {"[video]\ngpu_compat = 2", Field(&C::gpu_compat), 2},
      {"[video]\ngpu_compat = 3", Field(&C::gpu_compat), unset},
      // i32, whole range
      {"[video]\nwindow_x = -2147483648", Field(&C::window_x), -2147483648.0},
      {"[video]\nwindow_y = 2147483647", Field(&C::window_y), 2147483647.0},
      {"[video]\nwindow_x = 2147483648", Field(&C::window_x), unset},
      {"[audio]\nmute_key = -5", Field(&C::mute_key), -5},
      {"[audio]\nmute_key = -2147483649", Field(&C::mute_key), unset},
      // u32 from 1
      {"[video]\nwindow_width = 0", Field(&C::window_width), unset},
      {"[video]\nwindow_width = 4294967295", Field(&C::window_width), 4294967295.0},
      {"[video]\nwindow_width = 4294967296", Field(&C::window_width), unset},
      {"[video]\nwindow_height = -1", Field(&C::window_height), unset},
      // u32 sets
      {"[video]\nframe_interpolation_fps = 240", Field(&C::frame_interpolation_fps), 180},
      {"[video]\nframe_interpolation_fps = 120", Field(&C::frame_interpolation_fps), 120},
      {"[video]\nframe_interpolation_fps = 60", Field(&C::frame_interpolation_fps), unset},
      {"[video]\nframe_interpolation_fps = 300", Field(&C::frame_interpolation_fps), unset},
      {"[video]\nmsaa = 8", Field(&C::msaa), 8},
      {"[video]\nmsaa = 3", Field(&C::msaa), unset},
      {"[video]\nmsaa = 16", Field(&C::msaa), unset},
      {"[video]\ndisabled_post_processing_paths = 16", Field(&C::disabled_post_processing_paths), 16},
      {"[video]\ndisabled_post_processing_paths = 0x10", Field(&C::disabled_post_processing_paths), 16},
      {"[video]\ndisabled_post_processing_paths = 17", Field(&C::disabled_post_processing_paths), unset},
      // f32 from a set, integers converted
      {"[video]\nresolution_multiplier = 2", Field(&C::resolution_multiplier), 2},
      {"[video]\nresolution_multiplier = 0", Field(&C::resolution_multiplier), 0},
      {"[video]\nresolution_multiplier = 4.5", Field(&C::resolution_multiplier), 4.5},
      {"[video]\nresolution_multiplier = 2.5", Field(&C::resolution_multiplier), unset},
      {"[video]\nresolution_multiplier = nan", Field(&C::resolution_multiplier), unset},
      {"[video]\nresolution_multiplier = \"2\"", Field(&C::resolution_multiplier), unset},
      // f32 volume, judged after rounding to single precision
      {"[audio]\nvolume = 1", Field(&C::volume), 1},
      {"[audio]\nvolume = 0.25", Field(&C::music_volume), unset},
      {"[audio]\nmusic_volume = 0.25", Field(&C::music_volume), 0.25},
      {"[audio]\nvolume = 1.5", Field(&C::volume), unset},
      {"[audio]\nvolume = -0.1", Field(&C::volume), unset},
      {"[audio]\nui_volume = 1.00000001", Field(&C::ui_volume), 1},
      {"[audio]\nvoices_volume = nan", Field(&C::voices_volume), unset},
      // f32 within the finite single range
      {"[video]\nhdr_peak_nits = 1000", Field(&C::hdr_peak_nits), 1000},
      {"[video]\nhdr_paper_white_nits = 3.4e38", Field(&C::hdr_paper_white_nits), static_cast<double>(3.4e38f)},
      {"[video]\nhdr_peak_nits = 3.5e38", Field(&C::hdr_peak_nits), unset},
      {"[video]\nhdr_peak_nits = inf", Field(&C::hdr_peak_nits), unset},
      {"[video]\nhdr_peak_nits = nan", Field(&C::hdr_peak_nits), unset},
      // f64, floats only
      {"[controller]\nwii_accel_offset_x = 1.0", Field(&C::wii_accel_offset_x), 1},
      {"[controller]\nwii_accel_offset_y = -0.125", Field(&C::wii_accel_offset_y), -0.125},
      {"[controller]\nwii_accel_offset_z = 1", Field(&C::wii_accel_offset_z), unset},
      // Wrong section, or a section that is not a table.
      {"[audio]\naspect_mode = 1", Field(&C::aspect_mode), unset},
      {"video = 5", Field(&C::aspect_mode), unset},
  };
  for (const NumberCase& test : cases) {
    // Optionals are equal when both are empty or both hold equal values, so unset never passes for
    // 0: window_width = 0 must give unset, but resolution_multiplier = 0 must give 0. A nan that
    // got through would fail here too, as it equals nothing.
    EXPECT_EQ(test.field(Parse(test.toml)), test.expected) << test.toml;
  }
}

TEST(ConfigFields, SwitchesAndTexts) {
  // Mixes good values with values of the wrong type in one text, which also shows that a refused
  // key does not stop its neighbours from being read.
  const RuntimeUserConfig config = Parse(
      "[video]\nwidescreen = 1\nforce_16_9 = \"true\"\nhdr = false\nvsync = true\ndisplay_mode = \"Windowed\"\n"
      "[audio]\nmuted = true\n"
      "[network]\nenabled = false\n"
      "[discord]\nenabled = true\nclient_id = 123\n"
      "[paths]\nnand_root = \"nand\"\ndvd_root = \"\"\nrustwheel_root = 'C:\\rw'\n"
      "[controller]\na = \"Button A\"\nright = \"DPad Right\"\nb = 2\nrumble = false\n");
  // There is no conversion to a switch: the integer 1 and the string "true" both leave the field
  // unset.
  EXPECT_EQ(config.widescreen, std::nullopt);
  EXPECT_EQ(config.force_16_9, std::nullopt);
  EXPECT_EQ(config.hdr, false);
  EXPECT_EQ(config.vsync, true);
  EXPECT_EQ(config.display_mode, "Windowed") << "kept as it stands; the overlay reads it";
  EXPECT_EQ(config.muted, true);
  EXPECT_EQ(config.network_enabled, false);
  EXPECT_EQ(config.discord_enabled, true);
  EXPECT_EQ(config.client_id, std::nullopt);
  EXPECT_EQ(config.nand_root, "nand");
  // An empty string is a value of its own and stays distinct from a missing key.
  EXPECT_EQ(config.dvd_root, "");
  // TOML single quotes make a literal string, so the backslash in the file is kept as a character
  // and not read as an escape.
  EXPECT_EQ(config.rustwheel_root, "C:\\rw");
  EXPECT_EQ(config.controller_buttons[0], "Button A");
  // The button's place in the array is fixed by its key, so the refused b = 2 leaves slot 1 empty
  // and does not shift the later ones; right still lands in slot 11.
  EXPECT_EQ(config.controller_buttons[1], std::nullopt);
  EXPECT_EQ(config.controller_buttons[11], "DPad Right");
  EXPECT_EQ(config.rumble, false);
}

TEST(ConfigFields, UnknownGraphicsApiIsReportedAndUnset) {
  testing::internal::CaptureStderr();
  // Names are matched with their case: "Vulkan" is refused with a message that quotes it, while
  // "vulkan" below is accepted silently.
  EXPECT_EQ(Parse("[video]\ngraphics_api = \"Vulkan\"").graphics_api, std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runtime] Unknown video.graphics_api=\"Vulkan\", using the automatic backend\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Parse("[video]\ngraphics_api = \"vulkan\"").graphics_api, "vulkan");
  EXPECT_EQ(Parse("[video]\ngraphics_api = \"d3d12\"").graphics_api, "d3d12");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ConfigFields, OverlayRootsFromAnArrayOrAList) {
  struct Case {
    // Pasted as it stands after "overlay_roots = ", so it carries its own TOML quotes or brackets.
    std::string value;
    std::vector<std::string> roots;
  };
  // A string is split at semicolons, each piece is trimmed, and blank pieces are dropped: " a ; ;b
  // " gives a and b. Array elements are trimmed and dropped in the same way, but a single element
  // that is not a string voids the whole array, so ["a", 1] yields nothing, not even a.
  const std::vector<Case> cases = {
      {"\" a ; ;b \"", {"a", "b"}},
      {"\";x;\"", {"x"}},
      {"[\"  \", \"c\"]", {"c"}},
      {"[\" d \", \"e\"]", {"d", "e"}},
      {"[\"a\", 1]", {}},
      {"5", {}},
      {"[]", {}},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(Parse("[paths]\noverlay_roots = " + test.value).overlay_roots, test.roots) << test.value;
  }
  RuntimeUserConfig config;
  config.overlay_roots = {"first"};
  // Appending keeps the roots already present in front and trims tabs and newlines as well as
  // spaces.
  RuntimeConfigFile::AppendOverlayRoots(config, "\tsecond\n;third");
  EXPECT_EQ(config.overlay_roots, (std::vector<std::string>{"first", "second", "third"}));
}

TEST(ConfigFields, FreeFormBindingTables) {
  const RuntimeUserConfig config = Parse(
      "[controller]\nexpr = \"short\"\nexprA = \"no underscore\"\nexpr_ = \"bare\"\nexpr_jump = 5\n"
      "expr_run = \"Button B & !Shift\"\n"
      "[keyboard]\njump = \"Space\"\ncount = 3\n"
      "[gamepad]\nstart = \"Start\"\nflag = true\n");
  // Only keys that begin with "expr_", underscore included, are collected, under their full name.
  // The bare "expr_" therefore counts, "expr" and "exprA" do not, and expr_jump is left out
  // because its value is a number.
  const std::map<std::string, std::string> expressions = {{"expr_", "bare"}, {"expr_run", "Button B & !Shift"}};
  EXPECT_EQ(config.controller_expressions, expressions);
  // In these two tables any key name will do, but the value must be a string, so count = 3 and
  // flag = true vanish.
  EXPECT_EQ(config.keyboard_bindings, (std::map<std::string, std::string>{{"jump", "Space"}}));
  EXPECT_EQ(config.gamepad_bindings, (std::map<std::string, std::string>{{"start", "Start"}}));
}

TEST(ConfigFile, ByteOrderMarkAndCarriageReturns) {
  // The three bytes in front are the UTF-8 byte order mark; left in place they would be read as
  // part of the first table header.
  EXPECT_EQ(Parse("\xEF\xBB\xBF[video]\nwidescreen = false\n").widescreen, false);
  const RuntimeUserConfig crlf = Parse("[video]\r\nwidescreen = false\r\naspect_mode = 2\r\n\r\n[audio]\r\nvolume = 0.5\r\n");
  EXPECT_EQ(crlf.widescreen, false);
  EXPECT_EQ(crlf.aspect_mode, 2);
  EXPECT_EQ(crlf.volume, 0.5f);
  // Only a whole mark is skipped: a lone 0xEF is part of the text.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Parse("\xEF\xBB[video]\nwidescreen = false\n").widescreen, std::nullopt);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid TOML"), std::string::npos);
}

TEST(ConfigFile, InvalidFileIsReportedOnceAndLeftAlone) {
  TempFolder temp;
  const fs::path file = temp / "Config.toml";
  // The first two lines are valid and the third never closes its string. The value false differs
  // from the default, so a partly applied file would be noticed.
  const std::string broken = "[video]\nwidescreen = false\ndvd = \"unclosed\n";
  WriteFile(file, broken);
  testing::internal::CaptureStderr();
  const RuntimeUserConfig config = RuntimeConfigFile::LoadConfigFileAt(file);
  const std::string errors = testing::internal::GetCapturedStderr();
  const std::string prefix = "[runtime-config] Invalid TOML; using built-in defaults: ";
  EXPECT_EQ(errors.rfind(prefix, 0), 0u) << errors;
  EXPECT_EQ(errors.find(prefix, 1), std::string::npos);
  // One syntax error discards everything, including the valid line before it. The field is unset
  // here, not filled from the default text.
  EXPECT_EQ(config.widescreen, std::nullopt);
  // A broken file is not overwritten with defaults, so the user can still repair it.
  EXPECT_EQ(ReadFile(file), broken);

  // Duplicate keys fail the whole file too.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Parse("[video]\naspect_mode = 1\naspect_mode = 2\nwidescreen = true\n").widescreen, std::nullopt);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(prefix), std::string::npos);
}

TEST(ConfigFile, MissingFileGetsTheDefaultsAndExistingEntriesAreKept) {
  TempFolder temp;
  const fs::path file = temp / "deeper/UserData/Config.toml";
  // Neither the file nor its two parent folders exist yet. The one call creates them, writes the
  // default text and returns the record parsed from it.
  const RuntimeUserConfig config = RuntimeConfigFile::LoadConfigFileAt(file);
  EXPECT_EQ(ReadFile(file), RuntimeConfigFile::DefaultConfigText());
  EXPECT_EQ(config.aspect_mode, 3);
  // No temporary sibling may be left behind once the file is in place.
  EXPECT_FALSE(fs::exists(temp / "deeper/UserData/Config.toml.tmp"));

  WriteFile(file, "[video]\naspect_mode = 1\n");
  RuntimeConfigFile::EnsureConfigFileAt(file);
  EXPECT_EQ(ReadFile(file), "[video]\naspect_mode = 1\n");

  // Whatever exists under the name is never replaced, not even a folder or a
  // link that leads nowhere.
  const fs::path folder = temp / "folder/Config.toml";
  fs::create_directories(folder);
  // A folder under the file's name cannot be read as text, so the record comes back without the
  // default aspect_mode of 3.
  EXPECT_EQ(RuntimeConfigFile::LoadConfigFileAt(folder).aspect_mode, std::nullopt);
  EXPECT_TRUE(fs::is_directory(folder));
  const fs::path dangling = temp / "link/Config.toml";
  fs::create_directories(dangling.parent_path());
  // An existence check that follows links reports this one as absent, so the code under test has
  // to look at the link itself to leave it alone.
  fs::create_symlink(temp / "nowhere", dangling);
  RuntimeConfigFile::EnsureConfigFileAt(dangling);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dangling)));
  // Shows that the default text was not written through the link to its target either.
  EXPECT_FALSE(fs::exists(temp / "nowhere"));
}

TEST(ConfigSummary, ListsTheSetFieldsInOrder) {
  // The summary covers a selection only: the default text also sets aspect_mode, display_mode and
  // others that do not appear in the expected line.
  const RuntimeUserConfig defaults = Parse(std::string(RuntimeConfigFile::DefaultConfigText()));
  EXPECT_EQ(RuntimeConfigFile::LoadedConfigSummary("/u/Config.toml", true, defaults),
            "[runtime-config] /u/Config.toml loaded widescreen=true resolution_multiplier=2.25 graphics_api=auto "
            "frame_interpolation_fps=0 skip_unready_pipelines=true disable_copy_filter=true show_fps=false "
            "texture_replacements=true texture_dumps=false audio_volume=1 audio_muted=false network_enabled=true "
            "discord_enabled=true");
  RuntimeUserConfig some;
  // Only the width is set, and the missing height is printed as 0, giving window=1280x0. One of
  // the two is enough for the entry to appear.
  some.window_width = 1280;
  some.dvd_root = "/games/DATA";
  some.volume = 0.5f;
  some.nand_root = "nand";
  some.rustwheel_root = "rw";
  EXPECT_EQ(RuntimeConfigFile::LoadedConfigSummary("/u/Config.toml", true, some),
            "[runtime-config] /u/Config.toml loaded window=1280x0 dvd_root=/games/DATA audio_volume=0.5 "
            "nand_root=nand rustwheel_root=rw");
  // With the flag false the record is ignored, although some still holds values.
  EXPECT_EQ(RuntimeConfigFile::LoadedConfigSummary("/u/Config.toml", false, some),
            "[runtime-config] /u/Config.toml not found; using built-in defaults");
}
}  // namespace
