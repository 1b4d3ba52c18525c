// What the start-up makes of the settings record before it starts the
// renderer: the graphics backend and its report, the boot display settings,
// the HDR request, the renderer's start-up record and the display report.
// Pure functions of the record, apart from the cache folder they create.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "easel/easel.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/video/display_settings.h"

struct GraphicsBackendRow {
  const char* name;
  EaselBackend backend;
};
// The values `graphics_api` may name, compared exactly.
inline constexpr GraphicsBackendRow kGraphicsBackends[] = {
    {"auto", EASEL_BACKEND_AUTO}, {"d3d12", EASEL_BACKEND_D3D12}, {"vulkan", EASEL_BACKEND_VULKAN}};

// Indexed by the display aspect mode.
inline constexpr const char* kAspectNames[] = {"original 4:3", "16:9", "fill", "cinematic 2.39:1"};

// The backend a `graphics_api` text asks for: its row's value on an exact
// match, automatic otherwise.
EaselBackend RequestedGraphicsBackend(const std::optional<std::string>& graphicsApi);
// "auto", "d3d12", "vulkan", "opengl", "opengles", or "unknown" for any
// other backend.
const char* GraphicsBackendReportName(EaselBackend backend);
// The line (after "[runtime] ") that tells which backend runs: the fallback
// line when a backend was asked for and another runs.
std::string GraphicsBackendReportLine(std::string_view configuredText, EaselBackend requested, EaselBackend running);

// `aspect_mode`; else 16:9 for `force_16_9`; else fill unless `widescreen`
// is false (4:3). The scale: `resolution_multiplier`, else 2.25, never below 0.
DisplaySettings::Settings BootDisplaySettings(const RuntimeUserConfig& config);

struct HdrSettings {
  bool enabled;
  float paperWhiteNits;  // 80 to 1000, default 200
  float peakNits;        // 80 to 10000, default 1000
};
HdrSettings HdrSettingsFromConfig(const RuntimeUserConfig& config);

// The renderer's start-up record together with the texts it points at.
// Config() hands out the record with its pointers set; it stays valid as
// long as this object does.
struct RendererStartupRecord {
  std::string appName;
  std::string configPath;
  std::string cachePath;
  std::optional<std::string> basePath;
  EaselInitConfig settings{};  // every field but the texts

  EaselInitConfig Config() const;
};

// Fills the record from the settings. The default window width is 854 when
// the game booted widescreen, else 640; the log callback is `logCallback`.
RendererStartupRecord BuildRendererStartupRecord(const RuntimeUserConfig& config, bool gameWidescreen,
                                                 std::string_view productTitle,
                                                 const std::filesystem::path& userDataDirectory,
                                                 const std::optional<std::filesystem::path>& executableDirectory,
                                                 EaselLogCallback logCallback);

// Creates the folder with its missing parents; a failure is logged and
// start-up goes on without it.
void CreateRendererCacheDirectory(const std::filesystem::path& directory);

// The display report, "[runtime-config] display aspect=..." without a line end.
std::string DisplayReportLine(const DisplaySettings::Settings& settings, bool gameWidescreen,
                              const EaselInitResult& renderer);
