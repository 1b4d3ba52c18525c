/*
 * Turns the user's settings into the values the renderer starts with, filling in a default for
 * each absent setting, and formats the log lines that report the outcome.
 * BuildRendererStartupRecord gathers texts and numbers into one record; Config() then gives the
 * renderer a copy with pointers into that record. The report functions take the results back once
 * the renderer runs, so a backend or window size that differs from the request shows up in the
 * log. No state is kept between calls.
 */
#include "runtime/app/startup_settings.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

EaselBackend RequestedGraphicsBackend(const std::optional<std::string>& graphicsApi) {
  if (!graphicsApi) return EASEL_BACKEND_AUTO;
  for (const GraphicsBackendRow& row : kGraphicsBackends) {
    // Compares the characters, case included: "vulkan" selects Vulkan, while "Vulkan" matches no
    // row and ends as automatic.
    if (*graphicsApi == row.name) return row.backend;
  }
  return EASEL_BACKEND_AUTO;
}

// Also names the two OpenGL backends, which no graphics_api text can request but which may be the
// one running after an automatic choice or a fallback.
const char* GraphicsBackendReportName(EaselBackend backend) {
  switch (backend) {
    case EASEL_BACKEND_AUTO:
      return "auto";
    case EASEL_BACKEND_D3D12:
      return "d3d12";
    case EASEL_BACKEND_VULKAN:
      return "vulkan";
    // The backends the renderer runs on here.
    case EASEL_BACKEND_OPENGL:
      return "opengl";
    case EASEL_BACKEND_OPENGLES:
      return "opengles";
    default:
      return "unknown";
  }
}

std::string GraphicsBackendReportLine(std::string_view configuredText, EaselBackend requested, EaselBackend running) {
  std::string line;
  // An automatic request accepts whatever runs, so it is not reported as a fallback. An
  // unrecognised text was already turned into automatic and takes the plain line too. With
  // "vulkan" configured and D3D12 running, the line names both.
  if (requested != EASEL_BACKEND_AUTO && running != requested) {
    line = "graphics_api=\"";
    line += configuredText;
    line += "\" is not available on this system; easel fell back to \"";
    line += GraphicsBackendReportName(running);
    line += "\". See the [easel::gpu] lines above for the reason.";
  } else {
    line = "graphics backend: ";
    line += GraphicsBackendReportName(running);
  }
  return line;
}

DisplaySettings::Settings BootDisplaySettings(const RuntimeUserConfig& config) {
  DisplaySettings::Settings settings;
  if (config.aspect_mode) {
    settings.aspect = *config.aspect_mode;
  } else if (config.force_16_9.value_or(false)) {
    // The numbers are indices into kAspectNames. With force_16_9 true and widescreen false the
    // result is 1, since widescreen is read only when force_16_9 is absent or false.
    settings.aspect = 1;
  } else {
    settings.aspect = config.widescreen.value_or(true) ? 2 : 0;
  }
  settings.scale = std::max(config.resolution_multiplier.value_or(2.25f), 0.0f);
  return settings;
}

HdrSettings HdrSettingsFromConfig(const RuntimeUserConfig& config) {
  HdrSettings hdr;
  hdr.enabled = config.hdr.value_or(false);
  // Out-of-range values move to the nearest limit rather than back to the default: 50 becomes 80,
  // not 200.
  hdr.paperWhiteNits = std::clamp(config.hdr_paper_white_nits.value_or(200.0f), 80.0f, 1000.0f);
  // The upper limit first, then the lower.
  hdr.peakNits = std::max(std::min(config.hdr_peak_nits.value_or(1000.0f), 10000.0f), 80.0f);
  return hdr;
}

// The pointers are taken here, not stored in settings, because copying or moving the record can
// relocate its strings and leave stored pointers dangling. A null basePath means that no
// executable directory was known.
EaselInitConfig RendererStartupRecord::Config() const {
  EaselInitConfig config = settings;
  config.appName = appName.c_str();
  config.configPath = configPath.c_str();
  config.cachePath = cachePath.c_str();
  config.basePath = basePath ? basePath->c_str() : nullptr;
  return config;
}

RendererStartupRecord BuildRendererStartupRecord(const RuntimeUserConfig& config, bool gameWidescreen,
                                                 std::string_view productTitle, const fs::path& userDataDirectory,
                                                 const std::optional<fs::path>& executableDirectory,
                                                 EaselLogCallback logCallback) {
  RendererStartupRecord record;
  record.appName = productTitle;
  record.configPath = RuntimeConfigFile::PathToUtf8(userDataDirectory);
  record.cachePath = RuntimeConfigFile::PathToUtf8(userDataDirectory / "Cache");
  if (executableDirectory && !executableDirectory->empty()) {
    record.basePath = RuntimeConfigFile::PathToUtf8(*executableDirectory);
  }

  EaselInitConfig& out = record.settings;
  out.desiredBackend = RequestedGraphicsBackend(config.graphics_api);
  out.msaa = config.msaa.value_or(1);
  out.maxTextureAnisotropy = 0;
  out.allowJoystickBackgroundEvents = 1;
  out.pauseOnFocusLost = 0;
  const bool replacements = config.texture_replacements.value_or(true);
  out.textureReplacements = replacements ? 1 : 0;
  // Dumps name files after their replacement; without replacements they
  // would only fill the disk.
  out.textureDumps = replacements && config.texture_dumps.value_or(false) ? 1 : 0;
  out.disableCopyFilter = config.disable_copy_filter.value_or(true) ? 1 : 0;
  // A position needs both coordinates; with only one set, windowPosValid keeps the zero from the
  // record's initialisation and the lone value is ignored.
  if (config.window_x && config.window_y) {
    out.windowPosValid = 1;
    out.windowPosX = *config.window_x;
    out.windowPosY = *config.window_y;
  }
  // Paired with the default height of 480, 854 gives about 16:9 and 640 gives 4:3. Width and
  // height default separately, so setting one leaves the other at its default.
  out.windowWidth = config.window_width.value_or(gameWidescreen ? 854u : 640u);
  out.windowHeight = config.window_height.value_or(480u);
  out.logCallback = logCallback;
  out.logLevel = EASEL_LOG_DEBUG;
  out.vertexFetchCompat = static_cast<uint32_t>(config.gpu_compat.value_or(0));
  return record;
}

void CreateRendererCacheDirectory(const fs::path& directory) {
  std::error_code error;
  // The error_code overload reports a failure instead of throwing, and a directory that already
  // exists is no error.
  fs::create_directories(directory, error);
  if (error) {
    std::fprintf(stderr, "[runtime] Unable to create renderer cache directory %s: %s\n",
                 RuntimeConfigFile::PathToUtf8(directory).c_str(), error.message().c_str());
  }
}

std::string DisplayReportLine(const DisplaySettings::Settings& settings, bool gameWidescreen,
                              const EaselInitResult& renderer) {
  // The aspect may come straight from the user's aspect_mode, which is not range-checked on the
  // way, so it is tested before it indexes the table; 4 or -1 prints "unknown".
  const bool known = settings.aspect >= 0 && settings.aspect < static_cast<int32_t>(std::size(kAspectNames));
  std::ostringstream line;
  line << "[runtime-config] display aspect=" << (known ? kAspectNames[settings.aspect] : "unknown")
       << " SCGetAspectRatio=" << (gameWidescreen ? 1 : 0)
       << " render=" << DisplaySettings::LinesForScale(settings.scale) << " lines (" << settings.scale
       << "x) window=" << renderer.windowSize.width << 'x' << renderer.windowSize.height
       << " native=" << renderer.windowSize.pixelWidth << 'x' << renderer.windowSize.pixelHeight;
  return line.str();
}
