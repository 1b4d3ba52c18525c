// The WebGPU layer: instance, adapter, device and queue; the presentation
// target (window surface or headless) and the render targets; the copy and
// present pipelines.
//
// Start-up and shutdown run on the main thread. The device-lost and logging
// callbacks may run on any Dawn thread.
#pragma once

#include "easel/easel.h"
#include "easel/webgpu/webgpu.h"
#include "easel/webgpu/wgpu_ref.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace easel::webgpu {

struct AdapterInformation {
  std::string vendor;
  std::string architecture;
  std::string device;
  std::string description;
  WGPUBackendType backendType = WGPUBackendType_Undefined;
  WGPUAdapterType adapterType = WGPUAdapterType_Unknown;
  uint32_t vendorID = 0;
  uint32_t deviceID = 0;
};

struct GraphicsConfig {
  WGPUSurfaceConfiguration surfaceConfiguration{};
  WGPUTextureFormat depthFormat = WGPUTextureFormat_Undefined;
  uint32_t msaa = 1;
  uint16_t textureAnisotropy = 16;
  uint32_t maxTextureDimension = 0;
};

struct TextureWithSampler {
  Texture texture;
  TextureView view;
  WGPUExtent3D size{0, 1, 1};
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  Sampler sampler;
};

struct SurfaceCapabilities {
  WGPUTextureUsage usages = 0;
  std::vector<WGPUTextureFormat> formats;
  std::vector<WGPUPresentMode> presentModes;
  std::vector<WGPUCompositeAlphaMode> alphaModes;
};

// Where presented pictures go: the window's surface, or, without a native
// window, a set of textures of our own that behaves like a surface of the
// same size and format, so that everything after device start-up is the same.
class PresentationTarget {
 public:
  virtual ~PresentationTarget() = default;
  virtual bool headless() const = 0;
  // The native surface, for the adapter request (null when headless).
  virtual WGPUSurface surface() const = 0;
  virtual WGPUStatus get_capabilities(WGPUAdapter adapter, SurfaceCapabilities& out) = 0;
  virtual void configure(const WGPUSurfaceConfiguration& config) = 0;
  virtual void unconfigure() = 0;
  // The texture to draw the next picture into; the caller owns the reference.
  virtual WGPUSurfaceTexture get_current_texture() = 0;
  virtual void present() = 0;
};

// The headless target keeps what was presented last, for tests and captures.
class HeadlessTarget final : public PresentationTarget {
 public:
  bool headless() const override { return true; }
  WGPUSurface surface() const override { return nullptr; }
  WGPUStatus get_capabilities(WGPUAdapter adapter, SurfaceCapabilities& out) override;
  void configure(const WGPUSurfaceConfiguration& config) override;
  void unconfigure() override;
  WGPUSurfaceTexture get_current_texture() override;
  void present() override;
  const Texture& last_presented() const { return presented_; }
  // The image handed out last, presented or not.
  Texture last_acquired() const { return acquired_ >= 0 ? images_[acquired_] : Texture{}; }
  // Tests: the next acquisition answers with this status instead (a
  // suboptimal answer still hands out a texture, the others none).
  void answer_next_acquisition(WGPUSurfaceGetCurrentTextureStatus status) { forcedStatus_ = status; }

 private:
  static constexpr int kImageCount = 3;
  std::atomic<WGPUSurfaceGetCurrentTextureStatus> forcedStatus_{WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal};
  Texture images_[kImageCount];
  int next_ = 0;
  int acquired_ = -1;
  Texture presented_;
  bool configured_ = false;
};

struct Viewport {
  float left = 0;
  float top = 0;
  float width = 0;
  float height = 0;
  float znear = 0;
  float zfar = 0;
};

struct PresentSource {
  BindGroup bindGroup;
  Texture texture;
  WGPUExtent3D size{0, 1, 1};
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
};

// Shared state.
extern Instance g_instance;

// Event processing and waits on g_instance (without one: nothing, and a
// wait fails). Dawn does not make its context current for these, and they
// may create fences on it: they make it current first when the calling
// thread holds the device turn.
void process_events();
WGPUWaitStatus wait_for(WGPUFuture future, uint64_t timeoutNs);
extern Adapter g_adapter;
extern Device g_device;
extern Queue g_queue;
extern std::unique_ptr<PresentationTarget> g_surface;
extern WGPUBackendType g_backendType;
extern AdapterInformation g_adapterInfo;
extern std::string g_adapterName;
extern GraphicsConfig g_graphicsConfig;
extern SurfaceCapabilities g_surfaceCapabilities;
extern std::vector<std::string> g_gfxFlags;
extern uint32_t g_shaderDebug;
extern bool g_safeVertexFetch;
extern bool g_bcTexturesSupported;
extern bool g_logValidationErrors;
extern bool g_initialized;
extern TextureWithSampler g_frameBuffer;
extern TextureWithSampler g_frameBufferResolved;
extern TextureWithSampler g_depthBuffer;
extern BindGroupLayout g_CopyBindGroupLayout;
extern RenderPipeline g_CopyPipeline;
extern RenderPipeline g_PresentPipeline;
extern BindGroup g_CopyBindGroup;

// Device start-up and shutdown.
bool initialize(EaselBackend backend);
void shutdown();
void fail_if_device_lost();
void serialize_pipeline_caches();
const char* adapter_name();

// Pieces of start-up with rules of their own.
WGPUBackendType backend_type_for(EaselBackend backend);
std::string_view backend_name(WGPUBackendType type);
// The text of a WebGPU string: empty for none, up to its terminator when its
// length is WGPU_STRLEN.
std::string_view message_text(WGPUStringView view);
// The names a wait's and a buffer map's answers are logged with ("" for an
// unknown one).
std::string_view wait_status_name(WGPUWaitStatus status);
std::string_view map_status_name(WGPUMapAsyncStatus status);
std::string_view adapter_type_name(WGPUAdapterType type);
std::string_view texture_format_name(WGPUTextureFormat format);
std::string_view present_mode_name(WGPUPresentMode mode);
// Comma-separated tokens, trimmed of spaces, empty ones dropped.
std::vector<std::string> parse_gfx_flags(std::string_view text);
bool has_gfx_flag(const std::vector<std::string>& flags, std::string_view token);
struct DeviceToggles {
  std::vector<std::string> enabled;
  std::vector<std::string> disabled;
};
DeviceToggles device_toggles(const std::vector<std::string>& flags, WGPUBackendType backend);
struct VertexFetchChoice {
  bool enabled;
  std::string label;
};
VertexFetchChoice choose_vertex_fetch(const std::vector<std::string>& flags, uint32_t setting,
                                      const AdapterInformation& adapter);
// The limits the device asks for, given the adapter's.
WGPULimits required_limits(const WGPULimits& adapter);

// Device loss: the callback's record and the text that ends the program.
void record_device_lost(WGPUDeviceLostReason reason, std::string_view message);
bool device_lost();
std::string device_lost_text();
void clear_device_lost();
// Uncaptured errors: how many were logged under "validate".
uint32_t logged_validation_errors();
void report_uncaptured_error(WGPUErrorType type, std::string_view message);

// Surface, swapchain and render targets.
bool continue_initialize();
bool create_surface();
void release_surface();
bool refresh_surface(bool recreate);
void resize_swapchain(uint32_t width, uint32_t height, uint32_t surfaceWidth, uint32_t surfaceHeight, bool force);
TextureWithSampler create_render_texture(uint32_t width, uint32_t height, bool multisampled);
WGPUTextureFormat best_surface_format(const std::vector<WGPUTextureFormat>& formats);
WGPUPresentMode best_present_mode(const std::vector<WGPUPresentMode>& modes, bool vsync, WGPUBackendType backend);
// The render size after the adapter limit and the framebuffer budget.
struct ClampedSize {
  uint32_t width;
  uint32_t height;
  bool clamped;
};
ClampedSize clamp_render_size(uint32_t width, uint32_t height, uint32_t maxDimension);
void request_hdr(bool enabled, float paperWhiteNits, float peakNits);
// What was last requested (200 and 1000 nits until a request).
void requested_hdr(bool& enabled, float& paperWhiteNits, float& peakNits);
void request_vsync(bool enabled);
bool vsync_enabled();
bool vsync_change_pending();
bool take_vsync_change();
bool hdr_active();
bool headless();

// Copy and present pipelines.
std::string copy_module_source(std::string_view fragmentTail);
std::string hdr_fragment_tail(float paperWhiteNits, float peakNits);
RenderPipeline create_copy_pipeline(WGPUTextureFormat format, std::string_view fragmentTail);
BindGroup create_copy_bind_group(WGPUTextureView view, WGPUSampler sampler);
BindGroup create_copy_bind_group(const TextureWithSampler& texture);
const TextureWithSampler& present_source();
PresentSource current_present_source();
void set_present_source_override(BindGroup bindGroup, Texture texture, WGPUExtent3D size, WGPUTextureFormat format);
void clear_present_source_override();
Viewport calculate_present_viewport_for_aspect(uint32_t width, uint32_t height, float aspect);
Viewport calculate_present_viewport(uint32_t width, uint32_t height, uint32_t sourceWidth, uint32_t sourceHeight);

// One presented picture: the target's current texture, drawn into by
// encode_present and handed back by present().
struct PresentImage {
  Texture texture;
  TextureView view;
  uint32_t width = 0;
  uint32_t height = 0;
};
// False when the target has no texture to give (unconfigured, lost, timed out).
bool acquire_present_image(PresentImage& image);
// Clears the image to black and draws the source into the viewport with the
// present pipeline.
void encode_present(WGPUCommandEncoder encoder, const PresentImage& image, WGPUBindGroup source,
                    const Viewport& viewport);
void present_image();
// Encodes a render pass that only clears the view to the colour.
void encode_clear(WGPUCommandEncoder encoder, WGPUTextureView view, WGPUColor color);
// Finishes the encoder and submits its commands to the queue.
void submit(WGPUCommandEncoder encoder);

// What a WebGPU callback fills in for a caller that waits with a deadline.
// The callback runs exactly once, but possibly after the caller has given up
// (at the latest when the instance goes), so the state is shared: the caller
// keeps one reference and hands the callback another, which it takes back.
template <typename T>
void* share_with_callback(const std::shared_ptr<T>& state) {
  return new std::shared_ptr<T>(state);
}
template <typename T>
std::shared_ptr<T> take_from_callback(void* userdata) {
  const std::unique_ptr<std::shared_ptr<T>> holder(static_cast<std::shared_ptr<T>*>(userdata));
  return std::move(*holder);
}

// Waits (up to timeoutNs) until the queue has finished the work submitted so far.
bool wait_for_queue(uint64_t timeoutNs);
// Reads a whole RGBA8/BGRA8 texture back as tightly packed rows of 4 bytes.
bool read_texture_rgba8(WGPUTexture texture, uint32_t width, uint32_t height, std::vector<uint8_t>& out);

namespace utils {
// The native X11 surface source of the window; null without one.
std::shared_ptr<WGPUSurfaceSourceXlibWindow> SetupWindowAndGetSurfaceDescriptor(SDL_Window* window);
}  // namespace utils

namespace metalfx {
struct Size {
  uint32_t width;
  uint32_t height;
};
struct Upscaler;
bool supported(WGPUDevice device, WGPUBackendType backend);
std::shared_ptr<Upscaler> create(WGPUInstance instance, WGPUDevice device, Size size, std::string& error);
}  // namespace metalfx

}  // namespace easel::webgpu
