// Video-interface shim: keeps the game's last render mode and derives the
// logical frame-buffer size (never below 640 by 528) and the pixel-aspect
// correction used when presenting. Plus the SDK-shaped VI functions.
#pragma once

#include <cstdint>
#include <utility>

// The SDK's render-mode record, copied whole by VIConfigure.
struct GXRenderModeObj {
  uint32_t viTVmode;  // bits 2..4: TV format
  uint16_t fbWidth;
  uint16_t efbHeight;
  uint16_t xfbHeight;
  uint16_t viXOrigin;
  uint16_t viYOrigin;
  uint16_t viWidth;
  uint16_t viHeight;
  uint32_t xFBmode;
  uint8_t field_rendering;
  uint8_t aa;
  uint8_t sample_pattern[12][2];
  uint8_t vfilter[7];
};

namespace easel::vi {

using Size = std::pair<uint32_t, uint32_t>;

// Stores the mode (null forgets it) and its aspect correction; asks the
// window for a frame-buffer resize when a derived size changed.
void configure(const GXRenderModeObj* mode);
// (max(640, fbWidth), max(528, efbHeight)) of the stored mode, else 640x528.
Size configured_fb_size();
Size render_mode_size();
// (fbWidth, efbHeight) of the stored mode unchanged, else 640x528.
Size visible_fb_size();
float present_aspect_correction();

// The correction for one mode: pixel aspect of its TV format over the VI size.
float aspect_correction_for(const GXRenderModeObj& mode);

}  // namespace easel::vi

void VIInit();
void VIConfigure(const GXRenderModeObj* mode);
void VIConfigurePan(uint16_t xOrigin, uint16_t yOrigin, uint16_t width, uint16_t height);
uint32_t VIGetTvFormat();
void VIFlush();
void VISetWindowTitle(const char* title);
void VISetWindowFullscreen(bool fullscreen);
bool VIGetWindowFullscreen();
void VISetWindowSize(uint32_t width, uint32_t height);
void VISetWindowPosition(uint32_t x, uint32_t y);
void VICenterWindow();
void VISetFrameBufferScale(float scale);
void VISetFrameBufferLines(float lines);
void VILockAspectRatio(int32_t width, int32_t height);
void VIUnlockAspectRatio();
