// The setters: each changes the cached record first, so the running program
// sees the new value at once, and then stores the key in "Config.toml". A
// failed write leaves the cached value changed for this run.
#include <cmath>
#include <iomanip>
#include <sstream>

#include "runtime/config/runtime_config_file.h"

namespace {
// Shortest default stream form: 2.25, 1, 0.5.
std::string FloatText(float value) {
  // The stream keeps six significant digits, so the file may hold a rounded value: 1.2345678f is
  // written as 1.23457. A whole number loses its point, so 1.0f becomes 1, which TOML reads as an
  // integer.
  std::ostringstream text;
  text << value;
  return text.str();
}

float ClampVolume(float volume) {
  // NaN compares false with everything, so without its own test it would pass both range checks
  // and be returned. It becomes full volume, as 1.5 does; -0.2 becomes 0.
  if (std::isnan(volume) || volume >= 1.0f) return 1.0f;
  if (volume < 0.0f) return 0.0f;
  return volume;
}
}  // namespace

bool RuntimeConfigFile::SetWindowSize(uint32_t width, uint32_t height) {
  // A zero side is refused before the cached record is touched, so a false from here changes
  // nothing, unlike a false from a failed write.
  if (width == 0 || height == 0) return false;
  RuntimeUserConfig& config = MutableConfig();
  config.window_width = width;
  config.window_height = height;
  const bool widthWritten = WriteSetting("video", "window_width", std::to_string(width));
  // Both writes run before the results are combined. Joining the calls with && would skip the
  // height whenever the width failed. A false result can therefore still mean that one of the two
  // keys was stored.
  const bool heightWritten = WriteSetting("video", "window_height", std::to_string(height));
  return widthWritten && heightWritten;
}

bool RuntimeConfigFile::SetWindowPosition(int32_t x, int32_t y) {
  RuntimeUserConfig& config = MutableConfig();
  config.window_x = x;
  config.window_y = y;
  const bool xWritten = WriteSetting("video", "window_x", std::to_string(x));
  const bool yWritten = WriteSetting("video", "window_y", std::to_string(y));
  return xWritten && yWritten;
}

bool RuntimeConfigFile::SetDisplayMode(std::string_view mode) {
  // The match is exact, including case: "Windowed" is refused and leaves both the cache and the
  // file as they were.
  if (mode != "borderless" && mode != "exclusive" && mode != "windowed") return false;
  MutableConfig().display_mode = std::string(mode);
  return WriteSetting("video", "display_mode", FormatString(mode));
}

bool RuntimeConfigFile::SetControllerButton(uint64_t index, std::string_view binding) {
  // The index picks both the key name and the cached slot, so the two arrays must keep the same
  // order, and controller_buttons needs at least as many slots as there are key names.
  if (index >= kControllerButtonKeys.size()) return false;
  MutableConfig().controller_buttons[index] = std::string(binding);
  return WriteSetting("controller", kControllerButtonKeys[index], FormatString(binding));
}

bool RuntimeConfigFile::SetMuteHotkey(int32_t keyCode) {
  MutableConfig().mute_key = keyCode;
  return WriteSetting("audio", "mute_key", std::to_string(keyCode));
}

bool RuntimeConfigFile::SetResolutionMultiplier(float multiplier) {
  MutableConfig().resolution_multiplier = multiplier;
  return WriteSetting("video", "resolution_multiplier", FloatText(multiplier));
}

bool RuntimeConfigFile::SetAspectMode(int32_t mode) {
  MutableConfig().aspect_mode = mode;
  return WriteSetting("video", "aspect_mode", std::to_string(mode));
}

bool RuntimeConfigFile::SetDisabledPostProcessingPaths(uint32_t mask) {
  MutableConfig().disabled_post_processing_paths = mask;
  // The prefix is plain text because std::showbase together with std::uppercase would give 0X,
  // which TOML does not accept. A mask of 26 is written as 0x1A. The running mask in
  // RuntimeGameGraphicsOptions is not touched here.
  std::ostringstream text;
  text << "0x" << std::uppercase << std::hex << mask;
  return WriteSetting("video", "disabled_post_processing_paths", text.str());
}

bool RuntimeConfigFile::SetFrameInterpolationFps(uint32_t fps) {
  // Only these three values pass; 60, for example, returns false with nothing changed.
  if (fps != 0 && fps != 120 && fps != 180) return false;
  MutableConfig().frame_interpolation_fps = fps;
  return WriteSetting("video", "frame_interpolation_fps", std::to_string(fps));
}

namespace {
// The member pointer selects which volume of the record to set. The clamped value goes to both the
// record and the file, so 1.7 is cached as 1.0 and stored as 1.
bool StoreVolume(std::optional<float> RuntimeUserConfig::*field, std::string_view key, float volume,
                 RuntimeUserConfig& config) {
  const float clamped = ClampVolume(volume);
  config.*field = clamped;
  return RuntimeConfigFile::WriteSetting("audio", key, FloatText(clamped));
}
}  // namespace

bool RuntimeConfigFile::SetAudioVolume(float volume) {
  // The member pointer and the key must name the same setting, here and in the four setters below;
  // the compiler cannot notice a mismatch, since the fields share one type.
  return StoreVolume(&RuntimeUserConfig::volume, "volume", volume, MutableConfig());
}

bool RuntimeConfigFile::SetMusicVolume(float volume) {
  return StoreVolume(&RuntimeUserConfig::music_volume, "music_volume", volume, MutableConfig());
}

bool RuntimeConfigFile::SetSoundEffectsVolume(float volume) {
  return StoreVolume(&RuntimeUserConfig::sound_effects_volume, "sound_effects_volume", volume, MutableConfig());
}

bool RuntimeConfigFile::SetUiVolume(float volume) {
  return StoreVolume(&RuntimeUserConfig::ui_volume, "ui_volume", volume, MutableConfig());
}

bool RuntimeConfigFile::SetVoicesVolume(float volume) {
  return StoreVolume(&RuntimeUserConfig::voices_volume, "voices_volume", volume, MutableConfig());
}

bool RuntimeConfigFile::SetDvdRoot(const std::filesystem::path& root) {
  const std::string text = PathToUtf8(root);
  MutableConfig().dvd_root = text;
  // FormatString quotes and escapes the path, so a backslash in it survives being read back as
  // TOML.
  return WriteSetting("paths", "dvd_root", FormatString(text));
}

void RuntimeConfigFile::UseDvdRootForThisRun(const std::filesystem::path& root) {
  // Nothing is written, so the stored root returns at the next start. Other setters do not leak
  // this one into the file, because each write edits a single key.
  MutableConfig().dvd_root = PathToUtf8(root);
}

bool RuntimeConfigFile::SetWiiAccelOffset(double x, double y, double z) {
  RuntimeUserConfig& config = MutableConfig();
  config.wii_accel_offset_x = x;
  config.wii_accel_offset_y = y;
  config.wii_accel_offset_z = z;
  const auto fixed4 = [](double value) {
    std::ostringstream text;
    // Fixed notation keeps the decimal point and avoids an exponent: 0 becomes 0.0000 and
    // 0.12345678 becomes 0.1235. The cached offsets keep full precision for this run.
    text << std::fixed << std::setprecision(4) << value;
    return text.str();
  };
  const bool xWritten = WriteSetting("controller", "wii_accel_offset_x", fixed4(x));
  const bool yWritten = WriteSetting("controller", "wii_accel_offset_y", fixed4(y));
  const bool zWritten = WriteSetting("controller", "wii_accel_offset_z", fixed4(z));
  return xWritten && yWritten && zWritten;
}

bool RuntimeConfigFile::SetKeyboardBinding(std::string_view key, std::string_view binding) {
  // A new key is added and an existing one overwritten. An empty binding is kept as an empty
  // string in both places; it does not remove the key.
  MutableConfig().keyboard_bindings[std::string(key)] = std::string(binding);
  return WriteSetting("keyboard", key, FormatString(binding));
}

bool RuntimeConfigFile::SetControllerExpression(std::string_view key, std::string_view expression) {
  MutableConfig().controller_expressions[std::string(key)] = std::string(expression);
  // The key is written unquoted, so it must be a bare TOML key. It shares the section with the
  // button keys and the accelerometer offsets, and using one of those names would overwrite that
  // line.
  return WriteSetting("controller", key, FormatString(expression));
}

bool RuntimeConfigFile::SetBoolean(std::optional<bool> RuntimeUserConfig::*field, std::string_view section,
                                   std::string_view key, bool value) {
  // Assigning engages the optional, so a stored false stays distinct from a setting that was never
  // given. The caller must pass the field that belongs to this section and key.
  MutableConfig().*field = value;
  return WriteSetting(section, key, value ? "true" : "false");
}
