// "Config.toml" on disk: the commented defaults written when it is missing,
// loading it into the cached record, the record's accessors and the summary
// line of the start-up.
#include "runtime/config/runtime_config_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/folders.h"

namespace fs = std::filesystem;

namespace {
// These values take effect only by being written to disk and parsed back, so the text must stay
// valid input for ParseConfig. An existing file is not rewritten, so a default changed here
// reaches only users who have no file yet. The literals join into one string, which is why every
// line carries its own newline.
constexpr std::string_view kDefaultConfigText =
    "# Brindlecap: Vesperine user configuration\n"
    "# paths.dvd_root is your Brindlecap! Gloamhollow (USA, KQWE3J) extracted to a DATA folder;\n"
    "# the launcher fills it in for you when you pick a disc image file.\n"
    "\n"
    "[video]\n"
    "widescreen = true\n"
    "force_16_9 = false\n"
    "# render height = 480 x resolution_multiplier: 1.5 = 720p, 2.25 = 1080p, 4.5 = 4K, 0 = screen size\n"
    "resolution_multiplier = 2.25\n"
    "# 0 (off), 120 or 180\n"
    "frame_interpolation_fps = 0\n"
    "# true = 60 fps (the game times itself by the clock, so it keeps its speed)\n"
    "fps60 = false\n"
    "# 0 = original 4:3, 1 = 16:9, 2 = fill the screen, 3 = cinematic 2.39:1\n"
    "aspect_mode = 3\n"
    "display_mode = \"borderless\"\n"
    "graphics_api = \"auto\"\n"
    "skip_unready_pipelines = true\n"
    "disable_copy_filter = true\n"
    "show_fps = false\n"
    "# Custom textures: at start-up the renderer indexes a \"texture_replacements\" folder\n"
    "# next to this file and uses the files in it in place of matching game textures.\n"
    "# A file is named like \"tex1_<W>x<H>_<hash>[_<tlut hash>]_<format>.dds\" (or \".png\").\n"
    "# texture_dumps writes every texture without a replacement to \"Cache/texture_dumps\",\n"
    "# under the name its replacement would need.\n"
    "# Both switches are read once, at start-up.\n"
    "texture_replacements = true\n"
    "texture_dumps = false\n"
    "\n"
    "[audio]\n"
    "volume = 1.0\n"
    "music_volume = 1.0\n"
    "sound_effects_volume = 1.0\n"
    "ui_volume = 1.0\n"
    "voices_volume = 1.0\n"
    "muted = false\n"
    "attenuate_music_when_media_plays = false\n"
    "# The voice mix runs on its own thread and is joined before the game can\n"
    "# observe its result.\n"
    "# false mixes inline on the game's thread.\n"
    "mix_worker = true\n"
    "\n"
    "[network]\n"
    "enabled = true\n"
    "\n"
    "[discord]\n"
    "# Rich presence talks only to a Discord client running on this computer.\n"
    "# The mod distribution supplies its own application identifier automatically;\n"
    "# set client_id to the framework's application identifier for basic presence.\n"
    "enabled = true\n"
    "# client_id = \"000000000000000000\"\n"
    "\n"
    "[paths]\n"
    "# dvd_root = \"/home/you/Games/Brindlecap/DATA\"\n"
    "# nand_root = \"/home/you/Games/Brindlecap/NAND\"\n"
    "# rustwheel_root = \"/home/you/Games/Rustwheel\"\n"
    "# overlay_roots = [\"/home/you/Games/Brindlecap/Overlay\"]\n";
}  // namespace

std::string_view RuntimeConfigFile::DefaultConfigText() { return kDefaultConfigText; }

void RuntimeConfigFile::EnsureConfigFile() { EnsureConfigFileAt(ResolveConfigPath()); }

// Failures are silent: if the folder or the file cannot be created, the caller simply finds no
// file afterwards.
void RuntimeConfigFile::EnsureConfigFileAt(const fs::path& file) {
  std::error_code ec;
  // A bare name such as "Config.toml" has no parent path, and so no folder to create.
  if (file.has_parent_path()) {
    fs::create_directories(file.parent_path(), ec);
    if (ec) return;
  }
  // Written only where nothing is; whatever exists under the name, even an
  // entry whose type cannot be read, is never replaced.
  const fs::file_type type = fs::symlink_status(file, ec).type();
  // symlink_status looks at the name itself and does not follow links, so a link whose target is
  // missing counts as present and is left alone.
  if (type != fs::file_type::not_found && type != fs::file_type::none) return;
  (void)platform::WriteFileAtomically(file, kDefaultConfigText, false);
}

RuntimeUserConfig RuntimeConfigFile::LoadConfigFile() { return LoadConfigFileAt(ResolveConfigPath()); }

// Creating the file comes first, so a first start reads back the defaults it has just written. If
// the file still cannot be opened, the result is a default-constructed record, not the values of
// kDefaultConfigText.
RuntimeUserConfig RuntimeConfigFile::LoadConfigFileAt(const fs::path& file) {
  EnsureConfigFileAt(file);
  std::ifstream in(file, std::ios::binary);
  if (!in) return RuntimeUserConfig{};
  return ParseConfig(in, PathToUtf8(file));
}

// The file is read on the first call and the record is then kept, so later edits on disk go unseen
// until ReloadForTesting. Changes made through the returned reference show up in Get, but nothing
// here writes them to disk.
RuntimeUserConfig& RuntimeConfigFile::MutableConfig() {
  static RuntimeUserConfig config = LoadConfigFile();
  return config;
}

const RuntimeUserConfig& RuntimeConfigFile::Get() { return MutableConfig(); }

// Assigns into the cached record, so references obtained from Get stay valid but show the new
// values.
void RuntimeConfigFile::ReloadForTesting() { MutableConfig() = LoadConfigFile(); }

// The fallback applies only when the key is absent: an explicit fps60 = false gives false even
// with a fallback of true.
bool RuntimeConfigFile::Fps60(bool fallback) { return Get().fps60.value_or(fallback); }

bool RuntimeConfigFile::DiscordPresenceEnabled(bool fallback) { return Get().discord_enabled.value_or(fallback); }

// Both coordinates or neither: with only window_x set this returns false and leaves x and y
// untouched.
bool RuntimeConfigFile::WindowPosition(int32_t& x, int32_t& y) {
  const RuntimeUserConfig& config = Get();
  if (!config.window_x || !config.window_y) return false;
  x = *config.window_x;
  y = *config.window_y;
  return true;
}

namespace {
// A missing key gives an empty string, the same as a key stored with an empty value. The result is
// a copy, so it outlives a reload of the record.
std::string Lookup(const std::map<std::string, std::string>& table, std::string_view key) {
  const auto it = table.find(std::string(key));
  return it == table.end() ? std::string() : it->second;
}
}  // namespace

std::string RuntimeConfigFile::GamepadBinding(std::string_view key) { return Lookup(Get().gamepad_bindings, key); }

std::string RuntimeConfigFile::KeyboardBinding(std::string_view key) { return Lookup(Get().keyboard_bindings, key); }

std::string RuntimeConfigFile::ControllerExpression(std::string_view key) {
  return Lookup(Get().controller_expressions, key);
}

// Works from its arguments alone, without touching the disk or the cached record. With widescreen
// true, volume 0.5 and nothing else set, "Config.toml" gives "[runtime-config] Config.toml loaded
// widescreen=true audio_volume=0.5".
std::string RuntimeConfigFile::LoadedConfigSummary(const fs::path& file, bool exists, const RuntimeUserConfig& config) {
  std::ostringstream line;
  line << "[runtime-config] " << PathToUtf8(file);
  // The record's values are left out in this case, whatever it holds.
  if (!exists) {
    line << " not found; using built-in defaults";
    return line.str();
  }
  line << " loaded";
  // An unset option prints nothing, which keeps it distinct from one explicitly set to false.
  const auto flag = [&line](const char* name, const std::optional<bool>& value) {
    if (value) line << ' ' << name << '=' << (*value ? "true" : "false");
  };
  const auto text = [&line](const char* name, const std::optional<std::string>& value) {
    if (value) line << ' ' << name << '=' << *value;
  };
  flag("widescreen", config.widescreen);
  // One dimension is enough to print the pair, with 0 for the other: a width of 1280 alone gives
  // "window=1280x0".
  if (config.window_width || config.window_height) {
    line << " window=" << config.window_width.value_or(0) << 'x' << config.window_height.value_or(0);
  }
  if (config.resolution_multiplier) line << " resolution_multiplier=" << *config.resolution_multiplier;
  text("dvd_root", config.dvd_root);
  text("graphics_api", config.graphics_api);
  if (config.frame_interpolation_fps) line << " frame_interpolation_fps=" << *config.frame_interpolation_fps;
  flag("skip_unready_pipelines", config.skip_unready_pipelines);
  flag("disable_copy_filter", config.disable_copy_filter);
  flag("show_fps", config.show_fps);
  flag("texture_replacements", config.texture_replacements);
  flag("texture_dumps", config.texture_dumps);
  // From here some printed names differ from the file's keys: volume and muted of the [audio]
  // section appear as audio_volume and audio_muted.
  if (config.volume) line << " audio_volume=" << *config.volume;
  flag("audio_muted", config.muted);
  flag("network_enabled", config.network_enabled);
  flag("discord_enabled", config.discord_enabled);
  text("nand_root", config.nand_root);
  text("rustwheel_root", config.rustwheel_root);
  return line.str();
}

void RuntimeConfigFile::LogLoadedConfig() {
  static bool logged = false;
  if (logged) return;
  // Set before the work, so repeated calls print nothing more.
  logged = true;
  // Fetched before the existence check, because the first load creates a missing file. "Not found"
  // is therefore reported when the file could not be created or has since gone, not on an ordinary
  // first start.
  const RuntimeUserConfig& config = Get();
  const fs::path file = ResolveConfigPath();
  std::error_code ec;
  // With the error code passed in, a path that cannot be examined counts as missing and does not
  // throw.
  const bool exists = fs::exists(file, ec);
  std::fprintf(stdout, "%s\n", LoadedConfigSummary(file, exists, config).c_str());
  // Pushes the line out at once, even when stdout is buffered because it goes to a file or pipe.
  std::fflush(stdout);
}
