// Stand-in until the video interface lands (see display_settings.h).
#include "runtime/video/display_settings.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "runtime/cpu/stand_in_log.h"

namespace DisplaySettings {
namespace {
Settings g_settings;
bool g_widescreen = false;
}  // namespace

void Initialize(const Settings& settings) {
  g_settings = settings;
  g_widescreen = settings.aspectMode != 0;
  StandInLog::Record("DisplaySettings::Initialize aspect=" + std::to_string(settings.aspectMode) +
                     " scale=" + std::to_string(settings.renderScale));
}

Settings Current() { return g_settings; }

bool GameWidescreen() { return g_widescreen; }

uint32_t LinesForScale(float scale) {
  // Not `scale <= 0`: NaN must give 0 lines too, not an undefined conversion.
  if (!(scale > 0.0f)) return 0;
  const double lines = std::round(static_cast<double>(scale) * 480.0);
  return lines >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(lines);
}

void OnFrameBoundary(uint32_t width, uint32_t height) {
  StandInLog::Record("DisplaySettings::OnFrameBoundary " + std::to_string(width) + "x" + std::to_string(height));
}

}  // namespace DisplaySettings
