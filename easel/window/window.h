// The window layer: the one SDL window, the renderer's event records, the
// pause state, display modes and the frame-buffer size policy.
//
// Start-up, polling and the setters run on the main thread. The frame worker
// and presenter threads may read the window size and the resize state; the
// policy values are single-word atomics for that reason.
#pragma once

#include "easel/easel.h"

#include <cstdint>
#include <utility>

struct SDL_Window;
struct SDL_Renderer;

namespace easel::window {

// Offsets added to g_sdlCustomEventsStart.
enum class CustomEvent : uint32_t {
  FrameBufferResize = 0,
};

// Frame-buffer policy values and the sizes they are applied to.
struct FrameBufferPolicy {
  float lines = 0.0f;        // line target, 0 = none
  float scale = 0.0f;        // scale, 0 = automatic
  float fixedAspect = 0.0f;  // width / height, 0 = none
  bool aspectFit = true;
};

// The render frame-buffer size for a window of pw x ph pixels, a configured
// frame buffer fw x fh with visible height vh, under the given policy.
std::pair<uint32_t, uint32_t> derive_frame_buffer_size(uint32_t pw, uint32_t ph, uint32_t fw, uint32_t fh,
                                                       uint32_t vh, const FrameBufferPolicy& policy);
// The window size that creation asks for given the configured size.
std::pair<int, int> initial_window_size(uint32_t width, uint32_t height);

bool initialize();
bool create_window(EaselBackend backend);
bool create_renderer();
bool initialize_event_watch();
void show_window();
void shutdown();
void destroy_window();

const EaselEvent* poll_events();
bool is_paused();
void pump_events();
bool push_custom_event(CustomEvent event);

void set_title(const char* title);
void set_window_size(uint32_t width, uint32_t height);
void set_window_position(uint32_t x, uint32_t y);
void center_window();
void set_display_mode(EaselDisplayMode mode);
EaselDisplayMode get_display_mode();
void set_fullscreen(bool fullscreen);
bool get_fullscreen();
bool set_background_input(bool enabled);
SDL_Window* get_sdl_window();
SDL_Renderer* get_sdl_renderer();

void set_frame_buffer_scale(float scale);
void set_frame_buffer_lines(float lines);
void set_fixed_aspect(float aspect);
void set_frame_buffer_aspect_fit(bool fit);
void request_frame_buffer_resize();
bool frame_buffer_line_target();
FrameBufferPolicy frame_buffer_policy();
void set_present_surface_fill(bool fill);
void lock_present_aspect_ratio(int32_t width, int32_t height);
void unlock_present_aspect_ratio();
bool get_present_aspect_ratio(float& out);

EaselWindowSize get_window_size();
void sync_frame_buffer_size();
bool native_resize_pending();
bool native_window_size_matches(uint32_t width, uint32_t height);
bool is_presentable();
void set_surface_ready(bool ready);

using RenderTargetResizedCallback = void (*)();
void set_render_target_resized_callback(RenderTargetResizedCallback callback);
// Calls the installed callback, if any (after every render-target change).
void notify_render_target_resized();

// Held around surface work by the frame begin, the presenter and the WebGPU
// start-up. X11 needs no lock around it, so it does nothing here.
struct SurfaceLock {
  SurfaceLock() {}
  ~SurfaceLock() {}
  SurfaceLock(const SurfaceLock&) = delete;
  SurfaceLock& operator=(const SurfaceLock&) = delete;
};

}  // namespace easel::window
