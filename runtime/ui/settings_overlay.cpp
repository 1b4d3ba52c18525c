// The overlay's settings: seeded from the cached configuration, applied once
// at start, changed by the setters (each applies and writes its key), and
// the counters of the start-up screen.
#include "runtime/ui/settings_overlay.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "easel/gfx/pipeline_cache.h"
#include "easel/gx/frame_buffer.h"
#include "easel/input/pad.h"
#include "easel/window/sdl.h"
#include "runtime/audio/audio_backend.h"
#include "runtime/audio/music_attenuation.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/config/runtime_game_graphics_options.h"
#include "runtime/input/controller_mapping_wizard.h"
#include "runtime/input/input_bindings.h"
#include "runtime/input/pad_hle.h"
#include "runtime/ui/controller_mappings.h"
#include "runtime/ui/settings_overlay_state.h"
#include "runtime/video/display_settings.h"

namespace settings_overlay {

// Holds the overlay's settings in namespace variables and carries them between the configuration,
// the engine and the overlay. EnsureSeeded copies the cached configuration into them once, and
// InitializeRuntimeSettings then pushes many of them to input, audio and video. Afterwards a
// setter updates its variable where it has one, tells the engine where needed and stores the key,
// while getters just read. The functions in g_overlayServices, where set, replace the clock, the
// display mode calls and the final delay. The start-up screen's visibility rests on three atomics
// that work apart from the settings.
constinit OverlayServices g_overlayServices{};

// The controller port that a new rebind is started for. It is not a stored setting, so seeding
// leaves it alone.
int32_t g_controllerPort = 0;
// SeedSettings falls back to the same 49 when the configuration has no key; change both together.
int32_t g_muteHotkey = 49;
bool g_spinningCoins = true;

// The initial values here match the fallbacks in SeedSettings, so an empty configuration changes
// nothing.
bool g_rumbleEnabled = true;
float g_resolutionScale = 1.0f;
int32_t g_audioVolumePercent = 100;
int32_t g_musicVolumePercent = 100;
int32_t g_soundEffectsVolumePercent = 100;
int32_t g_uiVolumePercent = 100;
int32_t g_voicesVolumePercent = 100;
bool g_audioMuted = false;
bool g_audioMixWorker = true;
bool g_attenuateMusicWhenMediaPlays = false;
// An index into kFrameInterpolationTargetFps, not a frame rate; it must stay within that table.
int32_t g_frameInterpolationMode = 0;
int32_t g_displayMode = EASEL_DISPLAY_BORDERLESS;
bool g_skipUnreadyPipelines = true;
bool g_disableCopyFilter = true;
bool g_showFps = false;
bool g_frameGraph = false;
std::atomic<bool> g_vsync{false};
uint32_t g_disabledPostProcessingPaths = 0;
bool g_wiiRemotesEnabled = true;
bool g_wiiContinuousScan = false;

// Starting at 0, 1 and 0, these three keep the start-up screen hidden.
std::atomic<uint64_t> g_presentedFrame{0};
std::atomic<uint8_t> g_strapInputAccepted{1};
std::atomic<uint64_t> g_startupDismissFrame{0};

std::chrono::steady_clock::time_point g_lastMouseActivity{};
bool g_topBarVisible = false;
bool g_exitPromptOpen = false;
bool g_cursorHidden = false;
std::array<float, kFrameTimeSamples> g_frameTimes{};
size_t g_frameTimeNext = 0;

namespace {

constexpr float kScaleTolerance = 0.001f;
constexpr float kInterpolationFallbackScale = 4.0f;
constexpr uint32_t kReleaseWaitMilliseconds = 120;

// A stored volume (0 to 1) as a whole percent; 100 when unset.
int32_t VolumePercent(const std::optional<float>& volume) {
  // NaN needs its own test because std::clamp lets it through and std::lround has no defined
  // result for it. Otherwise 0.456 becomes 46 and 1.7 becomes 100.
  if (!volume.has_value() || std::isnan(*volume)) return 100;
  return static_cast<int32_t>(std::lround(std::clamp(*volume, 0.0f, 1.0f) * 100.0f));
}

// Only exactly 120 and 180 select a mode; an unset value compares unequal to both and gives 0, as
// does 60.
int32_t InterpolationMode(const std::optional<uint32_t>& fps) {
  if (fps == 120u) return 1;
  if (fps == 180u) return 2;
  return 0;
}

// Unset and unrecognised differ: no value means borderless, but text other than the two names
// tested gives windowed.
int32_t DisplayModeFromConfig(const std::optional<std::string>& text) {
  if (!text.has_value()) return EASEL_DISPLAY_BORDERLESS;
  if (*text == "exclusive") return EASEL_DISPLAY_EXCLUSIVE;
  if (*text == "borderless") return EASEL_DISPLAY_BORDERLESS;
  return EASEL_DISPLAY_WINDOWED;
}

// Allows for a scale that is not stored exactly: 5.9995 counts as 6, while 6.01 does not.
bool NearScale(float scale, float preset) { return std::fabs(scale - preset) <= kScaleTolerance; }

std::once_flag g_seedOnce;

}  // namespace

// Only fills the variables; nothing is applied to the engine or written back. A direct call
// overwrites them again, as the once-only guard sits in EnsureSeeded.
void SeedSettings(const RuntimeUserConfig& config) {
  g_rumbleEnabled = config.rumble.value_or(true);
  const float scale = config.resolution_multiplier.value_or(1.0f);
  // Below zero (and NaN) means the screen size, like 0.
  g_resolutionScale = scale >= 0.0f ? scale : 0.0f;
  g_audioVolumePercent = VolumePercent(config.volume);
  g_musicVolumePercent = VolumePercent(config.music_volume);
  g_soundEffectsVolumePercent = VolumePercent(config.sound_effects_volume);
  g_uiVolumePercent = VolumePercent(config.ui_volume);
  g_voicesVolumePercent = VolumePercent(config.voices_volume);
  g_audioMuted = config.muted.value_or(false);
  g_muteHotkey = config.mute_key.value_or(49);
  g_audioMixWorker = config.mix_worker.value_or(true);
  g_attenuateMusicWhenMediaPlays = config.attenuate_music_when_media_plays.value_or(false);
  g_frameInterpolationMode = InterpolationMode(config.frame_interpolation_fps);
  g_displayMode = DisplayModeFromConfig(config.display_mode);
  g_skipUnreadyPipelines = config.skip_unready_pipelines.value_or(true);
  g_disableCopyFilter = config.disable_copy_filter.value_or(true);
  g_showFps = config.show_fps.value_or(false);
  g_frameGraph = config.frame_graph.value_or(false);
  g_vsync.store(config.vsync.value_or(false));
  // The mask drops every stored bit except the bloom path's.
  g_disabledPostProcessingPaths = config.disabled_post_processing_paths.value_or(0) & kBloomPathBit;
  g_wiiRemotesEnabled = config.wii_remotes.value_or(true);
  g_wiiContinuousScan = config.wii_continuous_scan.value_or(false);
  g_spinningCoins = config.spinning_coins.value_or(true);
  // Idle time of the mouse counts from seeding, not from the clock's zero.
  g_lastMouseActivity = Now();
}

void EnsureSeeded() {
  // Threads that arrive during the first seeding wait for it to finish. If it throws, the flag
  // stays unset and the next call tries again.
  std::call_once(g_seedOnce, [] { SeedSettings(RuntimeConfigFile::Get()); });
}

// Clears the overlay's interaction state, but leaves the setting values as they are.
void ResetInteractionStateForTesting() {
  std::call_once(g_seedOnce, [] {});  // a test's seed is final
  g_presentedFrame = 0;
  g_strapInputAccepted = 1;
  g_startupDismissFrame = 0;
  g_topBarVisible = false;
  g_exitPromptOpen = false;
  g_cursorHidden = false;
  g_frameTimes.fill(0.0f);
  g_frameTimeNext = 0;
  g_controllerPort = 0;
}

// The member pointer lets one function serve any optional boolean field. The field, section and
// key have to name the same setting; nothing here checks that they do.
void WriteBooleanSetting(std::optional<bool> RuntimeUserConfig::*field, std::string_view section,
                         std::string_view key, bool value) {
  (void)RuntimeConfigFile::Get();  // the first use loads the file; the write keeps every other key
  RuntimeConfigFile::SetBoolean(field, section, key, value);
}

std::string_view DisplayModeConfigName(int32_t mode) {
  // An index outside the table gives an empty view, so callers can pass an unchecked mode.
  if (mode < 0 || mode >= static_cast<int32_t>(kDisplayModeConfigNames.size())) return {};
  return kDisplayModeConfigNames[static_cast<size_t>(mode)];
}

// With interpolation in mode 1 or 2, a scale of 8 or 6 drops to 4; other scales stay. The new
// scale is also stored, so switching interpolation off later does not bring the old one back.
void ApplyInterpolationResolutionRule() {
  if (g_frameInterpolationMode != 1 && g_frameInterpolationMode != 2) return;
  if (!NearScale(g_resolutionScale, 8.0f) && !NearScale(g_resolutionScale, 6.0f)) return;
  g_resolutionScale = kInterpolationFallbackScale;
  DisplaySettings::Settings settings = DisplaySettings::Latest();
  settings.scale = kInterpolationFallbackScale;
  DisplaySettings::Request(settings);
  RuntimeConfigFile::SetResolutionMultiplier(kInterpolationFallbackScale);
}

std::chrono::steady_clock::time_point Now() {
  return g_overlayServices.now != nullptr ? g_overlayServices.now() : std::chrono::steady_clock::now();
}

void SetDisplayModeNow(int32_t mode) {
  if (g_overlayServices.setDisplayMode != nullptr) {
    g_overlayServices.setDisplayMode(mode);
  } else {
    easel_set_display_mode(static_cast<EaselDisplayMode>(mode));
  }
}

int32_t DisplayModeNow() {
  return g_overlayServices.displayMode != nullptr ? g_overlayServices.displayMode() : easel_get_display_mode();
}

void InitializeRuntimeSettings() {
  // Must come first, as the calls below read the seeded variables.
  EnsureSeeded();
  PAD_HLE_SetRumbleEnabled(g_rumbleEnabled);

  InputBindings::Reload();
  controller_mapping_wizard::LoadPersistedMappings();
  ApplyConfiguredMappings();

  AudioBackend& audio = AudioBackend::Instance();
  // Volumes are kept as whole percents and the audio side gets a fraction: 46 becomes 0.46.
  audio.SetMasterVolume(static_cast<float>(g_audioVolumePercent) * 0.01f);
  audio.SetMuted(g_audioMuted);
  MusicAttenuation::SetMusicVolume(static_cast<float>(g_musicVolumePercent) * 0.01f);
  MusicAttenuation::SetSoundEffectsVolume(static_cast<float>(g_soundEffectsVolumePercent) * 0.01f);
  MusicAttenuation::SetUiVolume(static_cast<float>(g_uiVolumePercent) * 0.01f);
  MusicAttenuation::SetVoicesVolume(static_cast<float>(g_voicesVolumePercent) * 0.01f);
  MusicAttenuation::SetEnabled(g_attenuateMusicWhenMediaPlays);

  RuntimeGameGraphicsOptions::SetDisabledPostProcessingPaths(g_disabledPostProcessingPaths);

  // Mode 0, 1 or 2 picks the entry; InterpolationMode yields no other value.
  const uint32_t targetFps = kFrameInterpolationTargetFps[static_cast<size_t>(g_frameInterpolationMode)];
  // Runs before the frame rate is set, so the lower scale is requested before interpolation
  // starts.
  ApplyInterpolationResolutionRule();
  easel_set_frame_interpolation_fps(targetFps);

  // Unset counts as on, the same fallback as in SeedSettings.
  const std::optional<bool>& coins = RuntimeConfigFile::Get().spinning_coins;
  EaselSetTexturePatches(!coins.has_value() || *coins);
  easel_set_vsync(g_vsync.load());

  // The renderer may refuse a mode; the one in force is what the overlay shows.
  SetDisplayModeNow(g_displayMode);
  g_displayMode = DisplayModeNow();

  easel_set_disable_copy_filter(g_disableCopyFilter);
  easel_set_skip_unready_pipelines(g_skipUnreadyPipelines);

  // This product shows no start-up screen.
  g_strapInputAccepted = 1;
  g_startupDismissFrame = 0;

  // Input has two separate blocks, one for the pads and one for the bindings, and both are lifted
  // once set-up is done.
  PADBlockInput(false);
  InputBindings::SetInputBlocked(false);
}

void ReleaseControllers() noexcept {
  // The function is noexcept, so an exception leaving it would end the process through
  // std::terminate.
  try {
    bool anyGamepad = false;
    for (uint32_t port = 0; port < 4; ++port) {
      const int32_t index = PADGetIndexForPort(port);
      // A negative index means that the port has no controller.
      if (index < 0) continue;
      easel::sdl::Gamepad* gamepad = PADGetSDLGamepadForIndex(static_cast<uint32_t>(index));
      if (gamepad == nullptr) continue;
      easel::sdl::SetGamepadLED(gamepad, 0, 0, 0);
      anyGamepad = true;
    }
    const uint32_t stopHard[4] = {PAD_MOTOR_STOP_HARD, PAD_MOTOR_STOP_HARD, PAD_MOTOR_STOP_HARD,
                                  PAD_MOTOR_STOP_HARD};
    // The stop goes to all four ports, even when no gamepad was found above.
    PADControlAllMotors(stopHard);
    // Without a gamepad no LED command was sent, so the exit is not held up by the wait.
    if (!anyGamepad) return;
    // The LED and motor commands go out asynchronously; give them time to
    // reach the devices before the process ends.
    if (g_overlayServices.sleepMilliseconds != nullptr) {
      g_overlayServices.sleepMilliseconds(kReleaseWaitMilliseconds);
    } else {
      SDL_Delay(kReleaseWaitMilliseconds);
    }
  } catch (...) {
    // The process is ending; a controller left lit is not worth a crash.
  }
}

// ---- Setters.

void SetSpinningCoins(bool enabled) {
  // Seeding has to precede the assignment here and in the setters below: if the first seeding came
  // later, it would overwrite the new value with the configured one.
  EnsureSeeded();
  g_spinningCoins = enabled;
  EaselSetTexturePatches(enabled);
  WriteBooleanSetting(&RuntimeUserConfig::spinning_coins, "video", "spinning_coins", enabled);
}

bool SpinningCoins() {
  EnsureSeeded();
  return g_spinningCoins;
}

void SetShowFps(bool enabled) {
  EnsureSeeded();
  // There is no engine call to make; the change is the flag and its stored key.
  g_showFps = enabled;
  WriteBooleanSetting(&RuntimeUserConfig::show_fps, "video", "show_fps", enabled);
}

bool ShowFps() {
  EnsureSeeded();
  return g_showFps;
}

void SetVSync(bool enabled) {
  EnsureSeeded();
  g_vsync.exchange(enabled);
  easel_set_vsync(enabled);
  WriteBooleanSetting(&RuntimeUserConfig::vsync, "video", "vsync", enabled);
}

bool VSync() {
  EnsureSeeded();
  return g_vsync.load();
}

void SetFrameGraph(bool enabled) {
  EnsureSeeded();
  g_frameGraph = enabled;
  WriteBooleanSetting(&RuntimeUserConfig::frame_graph, "video", "frame_graph", enabled);
}

bool FrameGraph() {
  EnsureSeeded();
  return g_frameGraph;
}

// Starts from the latest display settings and replaces only the scale, so the aspect is kept. The
// variable, the request and the stored key must all get the same value.
void SetRenderScale(float scale) {
  EnsureSeeded();
  g_resolutionScale = scale;
  DisplaySettings::Settings settings = DisplaySettings::Latest();
  settings.scale = scale;
  DisplaySettings::Request(settings);
  RuntimeConfigFile::SetResolutionMultiplier(scale);
}

float RenderScale() {
  EnsureSeeded();
  return g_resolutionScale;
}

// The aspect has no variable here: DisplaySettings holds it and Aspect reads it from there, so
// neither needs seeding.
void SetAspect(int32_t aspect) {
  DisplaySettings::Settings settings = DisplaySettings::Latest();
  settings.aspect = aspect;
  DisplaySettings::Request(settings);
  RuntimeConfigFile::SetAspectMode(aspect);
}

int32_t Aspect() { return DisplaySettings::Latest().aspect; }

// ---- Start-up screen counters.

bool StartupScreenVisible() {
  // The screen stays up in two phases: while no input has been accepted, then until the frame
  // counter reaches the dismissal frame. Equal counters already hide it.
  return g_strapInputAccepted.load() != 1 || g_presentedFrame.load() < g_startupDismissFrame.load();
}

// Call once per presented frame; the dismissal delay is measured in these counts, not in time.
void AdvancePresentedFrame() { g_presentedFrame.fetch_add(1); }

void NotifyStrapInputAccepted() {
  // The expected value for the exchange, which overwrites it on failure, so it has to be a local.
  uint8_t waiting = 0;
  // Only the change from 0 to 1 sets the dismissal frame, so further presses do not prolong the
  // screen. An input accepted at frame 500 hides it at 500 + kStartupDismissFrames.
  if (g_strapInputAccepted.compare_exchange_strong(waiting, 1)) {
    g_startupDismissFrame = g_presentedFrame.load() + kStartupDismissFrames;
  }
}

}  // namespace settings_overlay
