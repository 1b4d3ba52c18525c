// The user-data directory, "Config.toml" and the settings record read from it.
//
// Every subsystem reads its settings from one cached RuntimeUserConfig (Get) and
// changes them only through the setters below, which update the cached record
// first and then rewrite the one key line of "Config.toml". A field is unset
// when its key is missing, of the wrong type or out of range; each reader then
// applies its own default. All of this runs on the main thread: the record has
// no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The parsed TOML document, declared here so that readers of the settings do
// not pay for the TOML library's headers (checked against toml::value in the
// parser).
namespace toml {
struct discard_comments;
template <typename Comment, template <typename...> class Table, template <typename...> class Array>
class basic_value;
}  // namespace toml
using RuntimeConfigDocument = toml::basic_value<toml::discard_comments, std::unordered_map, std::vector>;

struct RuntimeUserConfig {
  // [video]
  std::optional<bool> widescreen;
  std::optional<bool> force_16_9;
  std::optional<int32_t> aspect_mode;  // 0 to 3
  std::optional<int32_t> gpu_compat;   // 0 to 2
  std::optional<int32_t> window_x;
  std::optional<int32_t> window_y;
  std::optional<uint32_t> window_width;   // at least 1
  std::optional<uint32_t> window_height;  // at least 1
  std::optional<float> resolution_multiplier;
  std::optional<std::string> graphics_api;  // "auto", "d3d12", "vulkan"
  std::optional<std::string> display_mode;  // as written; "borderless", "exclusive", "windowed" name modes
  std::optional<uint32_t> frame_interpolation_fps;  // 0, 120, 180
  std::optional<bool> metalfx_spatial_upscaling;
  std::optional<bool> skip_unready_pipelines;
  std::optional<bool> disable_copy_filter;
  std::optional<bool> texture_replacements;
  std::optional<bool> texture_dumps;
  std::optional<bool> show_fps;
  std::optional<bool> skip_intro;
  std::optional<bool> fps60;
  std::optional<uint32_t> msaa;  // 1, 2, 4, 8
  std::optional<bool> spinning_coins;
  std::optional<bool> frame_graph;
  std::optional<bool> hdr;
  std::optional<float> hdr_paper_white_nits;
  std::optional<float> hdr_peak_nits;
  std::optional<bool> vsync;
  std::optional<uint32_t> disabled_post_processing_paths;  // 0 or 16 (bloom)
  // [audio]
  std::optional<float> volume;  // 0 to 1, as the four below
  std::optional<float> music_volume;
  std::optional<float> sound_effects_volume;
  std::optional<float> ui_volume;
  std::optional<float> voices_volume;
  std::optional<bool> muted;
  std::optional<bool> mix_worker;
  std::optional<bool> attenuate_music_when_media_plays;
  // [controller]
  std::optional<bool> wii_remotes;
  std::optional<bool> wii_continuous_scan;
  std::optional<double> wii_accel_offset_x;
  std::optional<double> wii_accel_offset_y;
  std::optional<double> wii_accel_offset_z;
  std::optional<bool> wii_accel_trace;
  // [network], [discord], [paths]
  std::optional<bool> network_enabled;
  std::optional<bool> discord_enabled;
  std::optional<std::string> client_id;
  std::optional<std::string> nand_root;
  std::optional<std::string> dvd_root;
  std::optional<std::string> rustwheel_root;
  std::vector<std::string> overlay_roots;
  // [wii]: the ES device's provisioned console identity and AP key, as
  // hexadecimal text (see runtime/wii/es_crypto.h); the program's own
  // values when absent. Never logged.
  std::optional<std::string> es_identity;
  std::optional<std::string> es_ap_private_key;
  // [controller] button bindings in kControllerButtonKeys order, rumble,
  // [audio] mute_key, then the free-form binding maps.
  std::array<std::optional<std::string>, 12> controller_buttons;
  std::optional<bool> rumble;
  std::optional<int32_t> mute_key;
  std::map<std::string, std::string> controller_expressions;  // whole "expr_" key -> text
  std::map<std::string, std::string> keyboard_bindings;
  std::map<std::string, std::string> gamepad_bindings;

  bool operator==(const RuntimeUserConfig&) const = default;
};

class RuntimeConfigFile {
 public:
  static constexpr std::array<std::string_view, 12> kControllerButtonKeys = {
      "a", "b", "x", "y", "start", "z", "l", "r", "up", "down", "left", "right"};
  // A "portable.txt" whose first line begins with this is the marker of a
  // released build of the first sibling port and does not switch portable
  // mode on.
  static constexpr std::string_view kReleasedMarker = "Keep this file: settings, saves and caches stay in the UserData";

  // ---- Where things live (runtime_config_paths.cpp). None of these throws.
  static std::optional<std::filesystem::path> ExecutableDirectory();
  // Cached for the process on first use.
  static std::optional<std::filesystem::path> PortableRootDirectory();
  // The uncached search behind PortableRootDirectory: the folder itself and up
  // to four of its ancestors, nearest first.
  static std::optional<std::filesystem::path> FindPortableRoot(const std::filesystem::path& executableDirectory);
  static bool IsReleasedHalvqMarker(const std::filesystem::path& markerFile);
  // Copies the newest earlier user data into `target` when it has no
  // "Config.toml"; never overwrites and never copies "Logs".
  static void AdoptEarlierUserData(const std::filesystem::path& target);
  // The same with an explicit candidate list (see AdoptionCandidates).
  static void AdoptEarlierUserData(const std::filesystem::path& target,
                                   const std::vector<std::filesystem::path>& candidates);
  // "UserData" beside the executable, "UserData" in each sibling folder of the
  // executable's folder, then "Ferrowick" in local application data.
  static std::vector<std::filesystem::path> AdoptionCandidates(
      const std::optional<std::filesystem::path>& executableDirectory,
      const std::optional<std::filesystem::path>& localAppData);
  static std::filesystem::path ApplicationDataDirectory();
  // The choice behind ApplicationDataDirectory once the two cached answers are
  // known: portable root, Documents location, local application data, working
  // directory.
  static std::filesystem::path ChooseApplicationDataDirectory(
      const std::optional<std::filesystem::path>& portableRoot,
      const std::optional<std::filesystem::path>& documentsLocation);
  // The Documents known folder joined with the user-data folder name, after
  // adopting earlier user data into it; uncached (ApplicationDataDirectory
  // keeps the first answer).
  static std::optional<std::filesystem::path> ResolveDocumentsLocation();
  // Drops the kept Documents location: the next need resolves it again from
  // the environment of that moment (a test's own home).
  static void ForgetDocumentsLocationForTesting();
  static std::filesystem::path ResolveConfigPath();
  static std::filesystem::path ResolveRelativeTo(const std::filesystem::path& base, std::string_view text);
  static std::filesystem::path ResolveRelativeToConfig(std::string_view text);
  static std::string PathToUtf8(const std::filesystem::path& path);
  static std::filesystem::path PathFromUtf8(std::string_view text);
  static std::filesystem::path ResolvedDvdRoot();

  // ---- Reading (runtime_config_file.cpp, runtime_config_parse.cpp).
  static std::string_view DefaultConfigText();
  static void EnsureConfigFile();
  static void EnsureConfigFileAt(const std::filesystem::path& file);
  static RuntimeUserConfig LoadConfigFile();
  static RuntimeUserConfig LoadConfigFileAt(const std::filesystem::path& file);
  // Never throws for bad TOML: the error goes to standard error and every field
  // stays unset.
  static RuntimeUserConfig ParseConfig(std::istream& in, const std::string& fileName);
  static RuntimeUserConfig ParseConfigDocument(const RuntimeConfigDocument& document);
  // Present only when the section and key exist and the value has exactly the
  // TOML type of T: bool, int64_t, double, std::string or
  // std::vector<std::string> (an array of strings only).
  template <typename T>
  static std::optional<T> FindConfigValue(const RuntimeConfigDocument& document, std::string_view section,
                                          std::string_view key);
  static void AppendOverlayRoots(RuntimeUserConfig& config, std::string_view list);

  static const RuntimeUserConfig& Get();
  // Reads the file again into the cached record: a test that writes its own
  // "Config.toml" sees it as a new process would.
  static void ReloadForTesting();
  static bool Fps60(bool fallback);
  static bool DiscordPresenceEnabled(bool fallback);
  static bool WindowPosition(int32_t& x, int32_t& y);
  static std::string GamepadBinding(std::string_view key);
  static std::string KeyboardBinding(std::string_view key);
  static std::string ControllerExpression(std::string_view key);
  // The loaded-settings line on standard output, once per process.
  static void LogLoadedConfig();
  static std::string LoadedConfigSummary(const std::filesystem::path& file, bool exists,
                                         const RuntimeUserConfig& config);

  // ---- Writing (runtime_config_writer.cpp, runtime_config_setters.cpp).
  // Sets one key of "Config.toml" to `value` (already in TOML form), keeping
  // every other line as it is. False when the file was not rewritten.
  static bool WriteSetting(std::string_view section, std::string_view key, std::string_view value);
  static bool WriteSettingTo(const std::filesystem::path& file, std::string_view section, std::string_view key,
                             std::string_view value);
  // The line cut before its first "#" outside a string.
  static std::string RemoveComment(std::string_view line);
  // The text as a one-line TOML basic string.
  static std::string FormatString(std::string_view text);

  static bool SetWindowSize(uint32_t width, uint32_t height);
  static bool SetWindowPosition(int32_t x, int32_t y);
  static bool SetDisplayMode(std::string_view mode);
  static bool SetControllerButton(uint64_t index, std::string_view binding);
  static bool SetMuteHotkey(int32_t keyCode);
  static bool SetResolutionMultiplier(float multiplier);
  static bool SetAspectMode(int32_t mode);
  static bool SetDisabledPostProcessingPaths(uint32_t mask);
  static bool SetFrameInterpolationFps(uint32_t fps);
  static bool SetAudioVolume(float volume);
  static bool SetMusicVolume(float volume);
  static bool SetSoundEffectsVolume(float volume);
  static bool SetUiVolume(float volume);
  static bool SetVoicesVolume(float volume);
  static bool SetDvdRoot(const std::filesystem::path& root);
  static void UseDvdRootForThisRun(const std::filesystem::path& root);
  static bool SetWiiAccelOffset(double x, double y, double z);
  static bool SetKeyboardBinding(std::string_view key, std::string_view binding);
  static bool SetControllerExpression(std::string_view key, std::string_view expression);
  // A Boolean setting: stored in the cached record (present from now on),
  // then written as "true" or "false".
  static bool SetBoolean(std::optional<bool> RuntimeUserConfig::*field, std::string_view section,
                         std::string_view key, bool value);

 private:
  static RuntimeUserConfig& MutableConfig();
};

// FindConfigValue exists for exactly these types (defined with the parser).
extern template std::optional<bool> RuntimeConfigFile::FindConfigValue<bool>(const RuntimeConfigDocument&,
                                                                             std::string_view, std::string_view);
extern template std::optional<int64_t> RuntimeConfigFile::FindConfigValue<int64_t>(const RuntimeConfigDocument&,
                                                                                   std::string_view,
                                                                                   std::string_view);
extern template std::optional<double> RuntimeConfigFile::FindConfigValue<double>(const RuntimeConfigDocument&,
                                                                                 std::string_view, std::string_view);
extern template std::optional<std::string> RuntimeConfigFile::FindConfigValue<std::string>(
    const RuntimeConfigDocument&, std::string_view, std::string_view);
extern template std::optional<std::vector<std::string>> RuntimeConfigFile::FindConfigValue<std::vector<std::string>>(
    const RuntimeConfigDocument&, std::string_view, std::string_view);
