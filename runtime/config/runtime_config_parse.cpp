// Turning the text of "Config.toml" into a RuntimeUserConfig. Each field has
// its own acceptance rule; a value that fails it leaves the field unset.
#include <toml.hpp>

#include <cmath>
#include <cstdio>
#include <istream>
#include <stdexcept>
#include <limits>
#include <sstream>

#include "runtime/config/runtime_config_file.h"
#include "runtime/config/runtime_config_text.h"
#include "runtime/config/toml_text.h"

// The header only forward-declares the library's template and spells out its arguments by hand. If
// the library's default value type ever differs from that spelling, the build stops here with this
// message rather than at some distant use of the alias.
static_assert(std::is_same_v<RuntimeConfigDocument, toml::value>,
              "RuntimeConfigDocument must name the TOML library's default value type");

namespace {
using runtime_config_text::Trim;

// Four cases give null: a document that is not a table, a missing section, a section name holding
// something other than a table, and a missing key. The result points into `document`, so it is
// valid only while that document lives and is unchanged. Section names are looked up as one root
// key; a dotted name is not split.
const toml::value* FindEntry(const toml::value& document, std::string_view section, std::string_view key) {
  if (!document.is_table()) return nullptr;
  const toml::table& root = document.as_table();
  const auto sectionIt = root.find(std::string(section));
  if (sectionIt == root.end() || !sectionIt->second.is_table()) return nullptr;
  const toml::table& table = sectionIt->second.as_table();
  const auto keyIt = table.find(std::string(key));
  return keyIt == table.end() ? nullptr : &keyIt->second;
}

// No conversion takes place: `vsync = 1` or `vsync = "true"` leaves the setting unset.
std::optional<bool> Bool(const toml::value& doc, std::string_view section, std::string_view key) {
  return RuntimeConfigFile::FindConfigValue<bool>(doc, section, key);
}

std::optional<std::string> Text(const toml::value& doc, std::string_view section, std::string_view key) {
  return RuntimeConfigFile::FindConfigValue<std::string>(doc, section, key);
}

// An integer field within [low, high], judged before narrowing.
template <typename T>
std::optional<T> Integer(const toml::value& doc, std::string_view section, std::string_view key, int64_t low,
                         int64_t high) {
  // The lookup stays in 64 bits until the range is checked. A `window_width` of 4294967297 would
  // narrow to 1 and look valid; compared first, it exceeds the upper bound and is refused.
  const std::optional<int64_t> value = RuntimeConfigFile::FindConfigValue<int64_t>(doc, section, key);
  if (!value || *value < low || *value > high) return std::nullopt;
  return static_cast<T>(*value);
}

// Accepts whatever T can hold. Both limits of T pass through int64_t parameters, so T must be a
// type whose whole range fits there, as int32_t does.
template <typename T>
std::optional<T> FullRange(const toml::value& doc, std::string_view section, std::string_view key) {
  return Integer<T>(doc, section, key, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
}

// A single-precision field: a float, or an integer taken as one; too large for
// single precision is unset, else the value is rounded before `accept` judges it.
template <typename Accept>
std::optional<float> Single(const toml::value& doc, std::string_view section, std::string_view key, Accept accept) {
  std::optional<double> value = RuntimeConfigFile::FindConfigValue<double>(doc, section, key);
  // TOML tells `1` from `1.0`, and the lookup for double refuses the integer. Without this second
  // lookup a user who writes `volume = 1` would lose the setting.
  if (!value) {
    if (const std::optional<int64_t> integer = RuntimeConfigFile::FindConfigValue<int64_t>(doc, section, key)) {
      value = static_cast<double>(*integer);
    }
  }
  // This test must precede the cast, since converting a double beyond the range of float is
  // undefined. Infinity is refused here, but NaN compares false and goes on, so each `accept` has
  // to deal with NaN itself.
  if (!value || std::fabs(*value) > static_cast<double>(std::numeric_limits<float>::max())) return std::nullopt;
  const float rounded = static_cast<float>(*value);
  // Judging the rounded value means that the number tested is the number stored: 1.00000001
  // becomes 1.0f and passes as a volume.
  if (!accept(rounded)) return std::nullopt;
  return rounded;
}

// Exact comparison works because each step is a binary fraction that float holds without error. A
// value between steps, such as 1.25, is refused and not moved to the nearest step. A new step must
// also be exactly representable, or text parsed as double and then rounded must give the same
// float.
bool IsResolutionStep(float value) {
  static constexpr float kSteps[] = {0.0f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 2.25f, 3.0f, 4.0f, 4.5f, 6.0f, 8.0f};
  for (const float step : kSteps) {
    if (value == step) return true;
  }
  return false;
}

// NaN fails both comparisons, so it is refused along with values outside 0 to 1.
bool IsVolume(float value) { return value >= 0.0f && value <= 1.0f; }
// Single has already refused infinities, so what this stops in practice is NaN. Zero and negative
// numbers pass.
bool IsFinite(float value) { return std::isfinite(value); }

// An out-of-range volume is not clamped: 1.5 leaves the field unset, and the reader's default
// applies instead of full volume.
std::optional<float> Volume(const toml::value& doc, std::string_view key) { return Single(doc, "audio", key, IsVolume); }

// Pieces that are empty after trimming are dropped, so doubled or trailing separators in a list
// never yield an empty root. The text is copied into the vector, which lets callers pass views of
// temporary strings.
void AppendTrimmed(std::vector<std::string>& roots, std::string_view piece) {
  piece = Trim(piece);
  if (!piece.empty()) roots.emplace_back(piece);
}

// Every string-valued key of a section, for the free-form binding tables.
void CollectStrings(const toml::value& doc, std::string_view section, std::map<std::string, std::string>& into,
                    std::string_view prefix = {}) {
  if (!doc.is_table()) return;
  const toml::table& root = doc.as_table();
  const auto it = root.find(std::string(section));
  if (it == root.end() || !it->second.is_table()) return;
  for (const auto& [key, value] : it->second.as_table()) {
    // With the default empty prefix the comparison covers no characters and every key matches. A
    // key shorter than the prefix compares unequal and is skipped. Values that are not strings are
    // passed over without affecting the rest of the section.
    if (key.compare(0, prefix.size(), prefix) != 0 || !value.is_string()) continue;
    // The key is stored whole, prefix included, so "expr_a" is found later as "expr_a" and not as
    // "a".
    into[key] = value.as_string().str;
  }
}
}  // namespace

template <typename T>
std::optional<T> RuntimeConfigFile::FindConfigValue(const RuntimeConfigDocument& document, std::string_view section,
                                                    std::string_view key) {
  // Absence and a wrong type both end as nullopt, so callers cannot tell a missing key from a
  // mistyped one.
  const toml::value* entry = FindEntry(document, section, key);
  if (entry == nullptr) return std::nullopt;
  if constexpr (std::is_same_v<T, bool>) {
    if (entry->is_boolean()) return entry->as_boolean();
  } else if constexpr (std::is_same_v<T, int64_t>) {
    if (entry->is_integer()) return entry->as_integer();
  } else if constexpr (std::is_same_v<T, double>) {
    // Integers are not widened here; Single adds that fallback for the fields that want it.
    if (entry->is_floating()) return entry->as_floating();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (entry->is_string()) return entry->as_string().str;
  } else {
    // The condition depends on T, so it is checked only when this branch is instantiated. Asking
    // for an unsupported type fails to compile instead of returning nullopt at run time.
    static_assert(std::is_same_v<T, std::vector<std::string>>, "no TOML lookup for this type");
    if (!entry->is_array()) return std::nullopt;
    std::vector<std::string> texts;
    for (const toml::value& element : entry->as_array()) {
      // One element of another type rejects the whole array, so a caller never receives a list
      // with entries silently missing.
      if (!element.is_string()) return std::nullopt;
      texts.push_back(element.as_string().str);
    }
    // An empty array gives a present but empty vector, which differs from a missing key.
    return texts;
  }
  return std::nullopt;
}

// These definitions pair with the `extern template` declarations in the header, which let other
// sources use the lookup without the TOML headers. A new type needs a branch above, a line here
// and a declaration there, or its callers will not link.
template std::optional<bool> RuntimeConfigFile::FindConfigValue<bool>(const RuntimeConfigDocument&, std::string_view,
                                                                      std::string_view);
template std::optional<int64_t> RuntimeConfigFile::FindConfigValue<int64_t>(const RuntimeConfigDocument&,
                                                                            std::string_view, std::string_view);
template std::optional<double> RuntimeConfigFile::FindConfigValue<double>(const RuntimeConfigDocument&,
                                                                          std::string_view, std::string_view);
template std::optional<std::string> RuntimeConfigFile::FindConfigValue<std::string>(const RuntimeConfigDocument&,
                                                                                    std::string_view,
                                                                                    std::string_view);
template std::optional<std::vector<std::string>> RuntimeConfigFile::FindConfigValue<std::vector<std::string>>(
    const RuntimeConfigDocument&, std::string_view, std::string_view);

// Splits at ";" and appends to what `overlay_roots` already holds; nothing is cleared first. For
// "a; b" the first separator is at 1, giving "a"; the search resumes at 2, finds no other, and the
// remainder " b" is trimmed to "b".
void RuntimeConfigFile::AppendOverlayRoots(RuntimeUserConfig& config, std::string_view list) {
  size_t start = 0;
  while (true) {
    const size_t end = list.find(';', start);
    AppendTrimmed(config.overlay_roots, list.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    // After a trailing ";" this equals the list's length. That is still a valid start for substr,
    // which yields an empty piece that is dropped before the loop ends.
    start = end + 1;
  }
}

// Starts from a record with everything unset and fills each field independently, so one bad value
// costs only its own setting. The names in quotes are the file's format: changing one makes
// existing files lose that setting, and the setters must write the same section and key.
RuntimeUserConfig RuntimeConfigFile::ParseConfigDocument(const RuntimeConfigDocument& doc) {
  RuntimeUserConfig config;
  // The index ties the two arrays together: `controller_buttons[4]` holds the binding for "start".
  // Reordering the key list changes which button each stored slot means.
  for (size_t i = 0; i < kControllerButtonKeys.size(); ++i) {
    config.controller_buttons[i] = Text(doc, "controller", kControllerButtonKeys[i]);
  }
  config.rumble = Bool(doc, "controller", "rumble");
  config.mute_key = FullRange<int32_t>(doc, "audio", "mute_key");
  CollectStrings(doc, "controller", config.controller_expressions, "expr_");
  CollectStrings(doc, "keyboard", config.keyboard_bindings);
  CollectStrings(doc, "gamepad", config.gamepad_bindings);

  config.widescreen = Bool(doc, "video", "widescreen");
  config.force_16_9 = Bool(doc, "video", "force_16_9");
  config.aspect_mode = Integer<int32_t>(doc, "video", "aspect_mode", 0, 3);
  config.gpu_compat = Integer<int32_t>(doc, "video", "gpu_compat", 0, 2);
  config.window_x = FullRange<int32_t>(doc, "video", "window_x");
  config.window_y = FullRange<int32_t>(doc, "video", "window_y");
  // The lower bound of 1 refuses a zero or negative size, which would otherwise wrap to a huge
  // unsigned number.
  config.window_width = Integer<uint32_t>(doc, "video", "window_width", 1, std::numeric_limits<uint32_t>::max());
  config.window_height = Integer<uint32_t>(doc, "video", "window_height", 1, std::numeric_limits<uint32_t>::max());
  config.resolution_multiplier = Single(doc, "video", "resolution_multiplier", IsResolutionStep);
  if (std::optional<std::string> api = Text(doc, "video", "graphics_api")) {
    // The match is case-sensitive, so "Vulkan" is refused. This is the one field whose rejected
    // value is reported; the others are left unset silently.
    if (*api == "auto" || *api == "d3d12" || *api == "vulkan") {
      config.graphics_api = std::move(api);
    } else {
      std::fprintf(stderr, "[runtime] Unknown video.graphics_api=\"%s\", using the automatic backend\n", api->c_str());
    }
  }
  // Any text is kept: the overlay starts windowed for every text but
  // "borderless" and "exclusive", and only a missing key means borderless.
  config.display_mode = Text(doc, "video", "display_mode");
  if (const std::optional<int64_t> fps = FindConfigValue<int64_t>(doc, "video", "frame_interpolation_fps")) {
    if (*fps == 0 || *fps == 120 || *fps == 180) config.frame_interpolation_fps = static_cast<uint32_t>(*fps);
    // 240 is accepted in the file but stored as 180, the highest rate the record holds. Other
    // values, such as 60, leave the field unset.
    if (*fps == 240) config.frame_interpolation_fps = 180u;
  }
  config.metalfx_spatial_upscaling = Bool(doc, "video", "metalfx_spatial_upscaling");
  config.skip_unready_pipelines = Bool(doc, "video", "skip_unready_pipelines");
  config.disable_copy_filter = Bool(doc, "video", "disable_copy_filter");
  config.show_fps = Bool(doc, "video", "show_fps");
  config.skip_intro = Bool(doc, "video", "skip_intro");
  config.fps60 = Bool(doc, "video", "fps60");
  if (const std::optional<int64_t> msaa = FindConfigValue<int64_t>(doc, "video", "msaa")) {
    // Comparing the 64-bit value with the allowed counts keeps negative and oversized numbers away
    // from the cast.
    if (*msaa == 1 || *msaa == 2 || *msaa == 4 || *msaa == 8) config.msaa = static_cast<uint32_t>(*msaa);
  }
  config.spinning_coins = Bool(doc, "video", "spinning_coins");
  config.frame_graph = Bool(doc, "video", "frame_graph");
  config.vsync = Bool(doc, "video", "vsync");
  config.hdr = Bool(doc, "video", "hdr");
  // No range is imposed on the two brightness values beyond being finite, so their readers must
  // cope with zero or negative numbers.
  config.hdr_paper_white_nits = Single(doc, "video", "hdr_paper_white_nits", IsFinite);
  config.hdr_peak_nits = Single(doc, "video", "hdr_peak_nits", IsFinite);
  config.texture_replacements = Bool(doc, "video", "texture_replacements");
  config.texture_dumps = Bool(doc, "video", "texture_dumps");
  if (const std::optional<int64_t> mask = FindConfigValue<int64_t>(doc, "video", "disabled_post_processing_paths")) {
    // Only the bloom path (bit 4) can be switched off.
    if (*mask == 0 || *mask == 16) config.disabled_post_processing_paths = static_cast<uint32_t>(*mask);
  }

  config.volume = Volume(doc, "volume");
  config.music_volume = Volume(doc, "music_volume");
  config.sound_effects_volume = Volume(doc, "sound_effects_volume");
  config.ui_volume = Volume(doc, "ui_volume");
  config.voices_volume = Volume(doc, "voices_volume");
  config.muted = Bool(doc, "audio", "muted");
  config.mix_worker = Bool(doc, "audio", "mix_worker");
  config.attenuate_music_when_media_plays = Bool(doc, "audio", "attenuate_music_when_media_plays");

  config.wii_remotes = Bool(doc, "controller", "wii_remotes");
  config.wii_continuous_scan = Bool(doc, "controller", "wii_continuous_scan");
  config.wii_accel_offset_x = FindConfigValue<double>(doc, "controller", "wii_accel_offset_x");
  config.wii_accel_offset_y = FindConfigValue<double>(doc, "controller", "wii_accel_offset_y");
  config.wii_accel_offset_z = FindConfigValue<double>(doc, "controller", "wii_accel_offset_z");
  config.wii_accel_trace = Bool(doc, "controller", "wii_accel_trace");

  config.network_enabled = Bool(doc, "network", "enabled");
  config.discord_enabled = Bool(doc, "discord", "enabled");
  config.client_id = Text(doc, "discord", "client_id");
  config.nand_root = Text(doc, "paths", "nand_root");
  config.dvd_root = Text(doc, "paths", "dvd_root");
  config.rustwheel_root = Text(doc, "paths", "rustwheel_root");
  // Both values are kept as raw text, with no check here that they are hexadecimal or of the right
  // length. The second one's key in the file lacks the "es_" that its field name carries.
  config.es_identity = Text(doc, "wii", "es_identity");
  config.es_ap_private_key = Text(doc, "wii", "ap_private_key");
  // Two spellings are accepted. Array elements are taken whole, so a path containing ";" needs the
  // array form; a single string is split at each ";". Either way the written order is kept.
  if (const auto roots = FindConfigValue<std::vector<std::string>>(doc, "paths", "overlay_roots")) {
    for (const std::string& root : *roots) AppendTrimmed(config.overlay_roots, root);
  } else if (const auto list = Text(doc, "paths", "overlay_roots")) {
    AppendOverlayRoots(config, *list);
  }
  return config;
}

RuntimeUserConfig RuntimeConfigFile::ParseConfig(std::istream& in, const std::string& fileName) {
  // Reading, parsing and field extraction share one handler, so the caller gets either a record
  // from a fully parsed document or one with everything unset, never a half-filled one.
  try {
    // Read the stream ourselves: the TOML reader measures its input by seeking,
    // which not every stream supports.
    std::string text;
    // The last block is usually short: read() then reports failure although gcount() is above
    // zero, which is why the loop tests both. A 5000-byte file arrives as 4096 and then 904 bytes;
    // the next read gets none and ends the loop.
    char chunk[4096];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) text.append(chunk, static_cast<size_t>(in.gcount()));
    // The loop ends the same way at the end of the file and on a read error. Without this check a
    // file cut off midway could parse as a valid but shorter configuration.
    if (in.bad()) throw std::runtime_error("the file could not be read");
    // Some editors put a UTF-8 byte order mark at the start of a file. It is removed so that the
    // parser's input begins with the first real character.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    const toml::value document = runtime_config_text::ParseToml(text, fileName);
    return ParseConfigDocument(document);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "[runtime-config] Invalid TOML; using built-in defaults: %s\n", error.what());
    return RuntimeUserConfig{};
  }
}
