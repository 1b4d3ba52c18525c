// The settings overlay's own state, shared by its start-up, event, drawing
// and side-window files; nothing outside runtime/ui (and its tests) includes
// this. Game thread only, apart from the atomics.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "easel/easel.h"
#include "runtime/config/runtime_game_graphics_options.h"

struct RuntimeUserConfig;

namespace settings_overlay {

// ---- Settings (seeded from the cached configuration on first use).
extern bool g_rumbleEnabled;
extern float g_resolutionScale;
extern int32_t g_audioVolumePercent;
extern int32_t g_musicVolumePercent;
extern int32_t g_soundEffectsVolumePercent;
extern int32_t g_uiVolumePercent;
extern int32_t g_voicesVolumePercent;
extern bool g_audioMuted;
extern bool g_audioMixWorker;
extern bool g_attenuateMusicWhenMediaPlays;
extern int32_t g_frameInterpolationMode;  // 0 off, 1 120 FPS, 2 180 FPS
extern int32_t g_displayMode;             // EaselDisplayMode
extern bool g_skipUnreadyPipelines;
extern bool g_disableCopyFilter;
extern bool g_showFps;
extern bool g_frameGraph;
extern std::atomic<bool> g_vsync;
extern uint32_t g_disabledPostProcessingPaths;
extern bool g_wiiRemotesEnabled;
extern bool g_wiiContinuousScan;

// Target rates by g_frameInterpolationMode; config texts by display mode.
inline constexpr std::array<uint32_t, 3> kFrameInterpolationTargetFps = {0, 120, 180};
inline constexpr std::array<std::string_view, 3> kDisplayModeConfigNames = {"windowed", "borderless", "exclusive"};
inline constexpr uint32_t kBloomPathBit = RuntimeGameGraphicsOptions::kBloomPath;

// ---- Start-up screen and presentation counters.
extern std::atomic<uint64_t> g_presentedFrame;
extern std::atomic<uint8_t> g_strapInputAccepted;
extern std::atomic<uint64_t> g_startupDismissFrame;
inline constexpr uint64_t kStartupDismissFrames = 60;

// ---- Interaction state.
extern std::chrono::steady_clock::time_point g_lastMouseActivity;
extern bool g_topBarVisible;
extern bool g_exitPromptOpen;
extern bool g_cursorHidden;
inline constexpr size_t kFrameTimeSamples = 180;
extern std::array<float, kFrameTimeSamples> g_frameTimes;  // ms, 0 = no sample
extern size_t g_frameTimeNext;

// Seeds the settings from the cached configuration once per process; every
// entry point calls it first. Seeding waits for the first use, not for the
// static objects' construction, so that the user-data directory is not
// decided before main (a test moves HOME first).
void EnsureSeeded();
// Every setting from a configuration record, as at the first use; for
// tests, which also reset the interaction state and counters with it.
void SeedSettings(const RuntimeUserConfig& config);
void ResetInteractionStateForTesting();

// Stores a Boolean in the cached configuration and writes it.
void WriteBooleanSetting(std::optional<bool> RuntimeUserConfig::*field, std::string_view section,
                         std::string_view key, bool value);

// While frame interpolation is on, the scales 6 and 8 become 4 (requested
// and written); a no-op otherwise.
void ApplyInterpolationResolutionRule();
// A mode's config text; "" for a value outside 0 to 2.
std::string_view DisplayModeConfigName(int32_t mode);

// The services, through g_overlayServices.
std::chrono::steady_clock::time_point Now();
void SetDisplayModeNow(int32_t mode);
int32_t DisplayModeNow();

}  // namespace settings_overlay
