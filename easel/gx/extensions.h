// The renderer's own GX functions for drawing at another resolution and
// aspect than the console's: the viewport policy and the window settings it
// drives, render, picture and surface sizes, viewports and scissors in
// render-target pixels (also inside a centred safe area), a texture-copy
// source in render pixels, off-screen frame buffers, and debug groups and
// markers in the recorded GPU commands.
//
// Viewports, scissors and labels travel as Easel commands in the FIFO, so
// they take effect in stream order; policy and off-screen changes drain the
// FIFO first. Game thread only.
#pragma once

#include <cstdint>

extern "C" {

// 0 fit the console frame's aspect into the window, 1 fill the surface,
// 2 neither (logical and render coordinates are the same), 3 a fixed aspect
// (16:9 unless EaselSetViewportFixedAspect gave another); others as 2.
void EaselSetViewportPolicy(uint32_t policy);
void EaselSetViewportFixedAspect(float aspect);
// Null outputs are skipped.
void EaselGetRenderSize(uint32_t* width, uint32_t* height);
void EaselGetPictureSize(uint32_t* width, uint32_t* height);
void EaselGetSurfaceSize(uint32_t* width, uint32_t* height);

void GXSetViewportRender(float left, float top, float width, float height, float nearZ, float farZ);
void GXSetScissorRender(int32_t left, int32_t top, int32_t width, int32_t height);
// The logical viewport and scissor squeezed into the centred area of that
// aspect; nothing without a render-target size or for an aspect <= 0.
void GXSetViewportScissorRenderSafeArea(float aspect);
void GXRestoreViewportScissorRender(void);
void GXSetTexCopySrcRender(uint16_t left, uint16_t top, uint16_t width, uint16_t height);
void GXCreateFrameBuffer(uint32_t width, uint32_t height);
void GXRestoreFrameBuffer(void);
// Labels longer than 65,535 bytes are cut there, with a warning.
void GXPushDebugGroup(const char* label);
void GXPopDebugGroup(void);
void GXInsertDebugMarker(const char* label);

}  // extern "C"

namespace easel::gx {

// Records the current texture-copy destination's size and format in the
// ring of recent copies (g_recentCopies); the pointer is not used.
void note_tex_copy_dest(const void* destination);

}  // namespace easel::gx
