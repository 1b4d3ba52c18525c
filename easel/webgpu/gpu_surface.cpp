// Presentation target, swapchain and render targets.
#include "easel/config.h"
#include "easel/gfx/gfx.h"
#include "easel/gx/gx.h"
#include "easel/log.h"
#include "easel/vi/vi.h"
#include "easel/webgpu/gpu.h"
#include "easel/window/sdl.h"
#include "easel/window/window.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace easel::webgpu {
namespace {

const Module Log{"easel::gpu"};

// Limit per side, applied along with the adapter's own limit in clamp_render_size.
constexpr uint32_t kMaxFramebufferDimension = 8192;
constexpr uint64_t kMaxFramebufferPixels = 33'177'600;  // 7680 x 4320

// The requested HDR values are read when continue_initialize runs, so a later request has no
// effect on the running swapchain by itself.
std::atomic<bool> g_hdrRequested{false};
std::atomic<float> g_hdrPaperWhiteNits{200.0f};
std::atomic<float> g_hdrPeakNits{1000.0f};
// Whether the present pipeline was built for RGBA16Float. resize_swapchain follows it when
// choosing the swapchain format, so the two must agree.
bool g_hdrActive = false;
std::atomic<bool> g_vsyncEnabled{false};
// Pending V-Sync change: -1 for none, 0 for off, 1 for on. take_vsync_change consumes it.
std::atomic<int32_t> g_vsyncRequest{-1};

// The window's native surface.
class WindowSurface final : public PresentationTarget {
 public:
  explicit WindowSurface(Surface surface) : surface_(std::move(surface)) {}
  bool headless() const override { return false; }
  WGPUSurface surface() const override { return surface_.get(); }

  // Copies the capability lists into vectors owned by the caller. On failure `out` is left
  // untouched.
  WGPUStatus get_capabilities(WGPUAdapter adapter, SurfaceCapabilities& out) override {
    WGPUSurfaceCapabilities caps{};
    const WGPUStatus status = wgpuSurfaceGetCapabilities(surface_.get(), adapter, &caps);
    if (status != WGPUStatus_Success) {
      return status;
    }
    out.usages = caps.usages;
    out.formats.assign(caps.formats, caps.formats + caps.formatCount);
    out.presentModes.assign(caps.presentModes, caps.presentModes + caps.presentModeCount);
    out.alphaModes.assign(caps.alphaModes, caps.alphaModes + caps.alphaModeCount);
    // The arrays belong to the WebGPU implementation and are gone after this call, so the copies
    // above have to come first.
    wgpuSurfaceCapabilitiesFreeMembers(caps);
    return status;
  }
  void configure(const WGPUSurfaceConfiguration& config) override {
    wgpuSurfaceConfigure(surface_.get(), &config);
    configured_ = true;
  }
  void unconfigure() override {
    // Makes repeated calls harmless and skips a surface that was never configured, as when
    // release_surface runs right after creation.
    if (configured_) {
      wgpuSurfaceUnconfigure(surface_.get());
      configured_ = false;
    }
  }
  WGPUSurfaceTexture get_current_texture() override {
    WGPUSurfaceTexture texture{};
    wgpuSurfaceGetCurrentTexture(surface_.get(), &texture);
    return texture;
  }
  void present() override { wgpuSurfacePresent(surface_.get()); }

 private:
  Surface surface_;
  bool configured_ = false;
};

WGPUStringView label(const char* text) { return string_view(text); }

// Linear filtering smooths a picture drawn at another size, and clamping keeps its edges from
// blending with the opposite side.
Sampler create_render_sampler(const char* name) {
  WGPUSamplerDescriptor descriptor{};
  descriptor.label = label(name);
  descriptor.addressModeU = WGPUAddressMode_ClampToEdge;
  descriptor.addressModeV = WGPUAddressMode_ClampToEdge;
  descriptor.addressModeW = WGPUAddressMode_ClampToEdge;
  descriptor.magFilter = WGPUFilterMode_Linear;
  descriptor.minFilter = WGPUFilterMode_Linear;
  descriptor.mipmapFilter = WGPUMipmapFilterMode_Linear;
  descriptor.lodMinClamp = 0.0f;
  descriptor.lodMaxClamp = 1000.0f;
  descriptor.compare = WGPUCompareFunction_Undefined;
  descriptor.maxAnisotropy = 1;
  return Sampler::adopt(wgpuDeviceCreateSampler(g_device.get(), &descriptor));
}

// Scales w x h down to fit max per side, keeping the aspect.
void clamp_to_max(uint32_t& w, uint32_t& h, uint32_t max) {
  // Both 0 and 0xFFFFFFFF mean that there is no limit.
  if (max == 0 || max == 0xFFFFFFFFu) {
    return;
  }
  if (w > max) {
    // The product is formed in 64 bits because two 32-bit sizes can overflow, and the floor of 1
    // keeps very thin pictures from vanishing. With a limit of 4096, 8000x6000 becomes 4096x3072.
    h = static_cast<uint32_t>(std::max<uint64_t>(static_cast<uint64_t>(h) * max / w, 1));
    w = max;
  }
  // Tests the height after the first step may have reduced it. With a limit of 4096, 5000x6000
  // first becomes 4096x4915 and then 3413x4096.
  if (h > max) {
    w = static_cast<uint32_t>(std::max<uint64_t>(static_cast<uint64_t>(w) * max / h, 1));
    h = max;
  }
}

// Size and sample count have to match g_frameBuffer, since the attachments of one render pass must
// agree in both. The same clamp as in create_render_texture keeps the sizes equal.
TextureWithSampler create_depth_buffer(uint32_t width, uint32_t height) {
  clamp_to_max(width, height, g_graphicsConfig.maxTextureDimension);
  TextureWithSampler depth;
  WGPUTextureDescriptor descriptor{};
  descriptor.label = label("Depth texture");
  // CopySrc: depth copies read the depth through a buffer, because the
  // compatibility level cannot load from a depth texture in a shader.
  descriptor.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  descriptor.dimension = WGPUTextureDimension_2D;
  descriptor.size = {width, height, 1};
  descriptor.format = g_graphicsConfig.depthFormat;
  descriptor.mipLevelCount = 1;
  descriptor.sampleCount = g_graphicsConfig.msaa;
  depth.texture = Texture::adopt(wgpuDeviceCreateTexture(g_device.get(), &descriptor));
  WGPUTextureViewDescriptor view{};
  view.label = label("Depth texture view");
  view.format = descriptor.format;
  view.dimension = WGPUTextureViewDimension_2D;
  view.mipLevelCount = WGPU_MIP_LEVEL_COUNT_UNDEFINED;
  view.arrayLayerCount = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
  view.aspect = WGPUTextureAspect_All;
  depth.view = TextureView::adopt(wgpuTextureCreateView(depth.texture.get(), &view));
  depth.size = descriptor.size;
  depth.format = descriptor.format;
  depth.sampler = create_render_sampler("Depth sampler");
  return depth;
}

}  // namespace

// Has the configured MSAA sample count, while g_frameBufferResolved has one sample.
// resize_swapchain replaces both together with the depth buffer.
TextureWithSampler g_frameBuffer;
TextureWithSampler g_frameBufferResolved;
TextureWithSampler g_depthBuffer;

// Used for log messages; a format without its own case reads "Other".
std::string_view texture_format_name(WGPUTextureFormat format) {
  switch (format) {
    case WGPUTextureFormat_Undefined:
      return "Undefined";
    case WGPUTextureFormat_R8Unorm:
      return "R8Unorm";
    case WGPUTextureFormat_RG8Unorm:
      return "RG8Unorm";
    case WGPUTextureFormat_RGBA8Unorm:
      return "RGBA8Unorm";
    case WGPUTextureFormat_RGBA8UnormSrgb:
      return "RGBA8UnormSrgb";
    case WGPUTextureFormat_BGRA8Unorm:
      return "BGRA8Unorm";
    case WGPUTextureFormat_BGRA8UnormSrgb:
      return "BGRA8UnormSrgb";
    case WGPUTextureFormat_RGB10A2Unorm:
      return "RGB10A2Unorm";
    case WGPUTextureFormat_RGBA16Float:
      return "RGBA16Float";
    case WGPUTextureFormat_Depth24Plus:
      return "Depth24Plus";
    case WGPUTextureFormat_Depth32Float:
      return "Depth32Float";
    default:
      return "Other";
  }
}

std::string_view present_mode_name(WGPUPresentMode mode) {
  switch (mode) {
    case WGPUPresentMode_Fifo:
      return "Fifo";
    case WGPUPresentMode_FifoRelaxed:
      return "FifoRelaxed";
    case WGPUPresentMode_Immediate:
      return "Immediate";
    case WGPUPresentMode_Mailbox:
      return "Mailbox";
    default:
      return "Undefined";
  }
}

// The list has no RGBA16Float, so an HDR request stays SDR on this target.
WGPUStatus HeadlessTarget::get_capabilities(WGPUAdapter, SurfaceCapabilities& out) {
  // What an X11 surface on llvmpipe offers, so the choices below come out
  // the same with and without a window.
  out.usages = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst |
               WGPUTextureUsage_TextureBinding;
  out.formats = {WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_RGBA8UnormSrgb};
  out.presentModes = {WGPUPresentMode_Fifo, WGPUPresentMode_Immediate, WGPUPresentMode_Mailbox};
  out.alphaModes = {WGPUCompositeAlphaMode_Opaque};
  return WGPUStatus_Success;
}

// Replaces the images and restarts the rotation, forgetting an image that was acquired but not
// presented. presented_ is not touched, so the last picture outlives a reconfigure.
void HeadlessTarget::configure(const WGPUSurfaceConfiguration& config) {
  WGPUTextureDescriptor descriptor{};
  descriptor.label = label("Headless presentation image");
  // Copy source always: the last picture is read back from here.
  descriptor.usage = config.usage | WGPUTextureUsage_CopySrc;
  descriptor.dimension = WGPUTextureDimension_2D;
  descriptor.size = {config.width, config.height, 1};
  descriptor.format = config.format;
  descriptor.mipLevelCount = 1;
  descriptor.sampleCount = 1;
  for (Texture& image : images_) {
    image = Texture::adopt(wgpuDeviceCreateTexture(config.device, &descriptor));
  }
  next_ = 0;
  acquired_ = -1;
  configured_ = true;
}

// Also drops the last presented picture. Until the next configure, get_current_texture reports an
// error.
void HeadlessTarget::unconfigure() {
  for (Texture& image : images_) {
    image.reset();
  }
  presented_.reset();
  acquired_ = -1;
  configured_ = false;
}

WGPUSurfaceTexture HeadlessTarget::get_current_texture() {
  WGPUSurfaceTexture out{};
  if (!configured_) {
    out.status = WGPUSurfaceGetCurrentTextureStatus_Error;
    return out;
  }
  // A forced status applies to one call: the exchange puts SuccessOptimal back. The check above
  // returns earlier, so an unconfigured target does not use it up.
  out.status = forcedStatus_.exchange(WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal);
  if (out.status != WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal &&
      out.status != WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal) {
    return out;
  }
  // next_ advances in present, so acquiring twice without presenting yields the same image.
  acquired_ = next_;
  out.texture = images_[acquired_].get();
  // The caller receives a reference of its own, which acquire_present_image adopts and later
  // releases. Without this, that release would take away the reference held by images_.
  wgpuTextureAddRef(out.texture);
  return out;
}

// Does nothing unless an image was acquired since the last present or configure.
void HeadlessTarget::present() {
  if (acquired_ < 0) {
    return;
  }
  // Keeps a handle to the finished picture while the rotation moves on to the next image.
  presented_ = images_[acquired_];
  acquired_ = -1;
  next_ = (next_ + 1) % kImageCount;
}

// The first 8-bit RGBA or BGRA entry in list order decides, and an sRGB entry selects its plain
// Unorm counterpart. For RGBA16Float, BGRA8UnormSrgb, RGBA8Unorm the result is BGRA8Unorm. With no
// such entry the first format is used, and an empty list gives Undefined.
WGPUTextureFormat best_surface_format(const std::vector<WGPUTextureFormat>& formats) {
  for (WGPUTextureFormat format : formats) {
    if (format == WGPUTextureFormat_RGBA8Unorm || format == WGPUTextureFormat_RGBA8UnormSrgb) {
      return WGPUTextureFormat_RGBA8Unorm;
    }
    if (format == WGPUTextureFormat_BGRA8Unorm || format == WGPUTextureFormat_BGRA8UnormSrgb) {
      return WGPUTextureFormat_BGRA8Unorm;
    }
  }
  return formats.empty() ? WGPUTextureFormat_Undefined : formats.front();
}

// V-Sync takes Fifo if listed. Otherwise Mailbox is preferred, except on Metal, then Immediate,
// with Fifo as the last resort. For the headless list on a backend other than Metal, V-Sync on
// gives Fifo and off gives Mailbox.
WGPUPresentMode best_present_mode(const std::vector<WGPUPresentMode>& modes, bool vsync, WGPUBackendType backend) {
  const auto listed = [&](WGPUPresentMode mode) { return std::find(modes.begin(), modes.end(), mode) != modes.end(); };
  if (vsync && listed(WGPUPresentMode_Fifo)) {
    return WGPUPresentMode_Fifo;
  }
  if (backend != WGPUBackendType_Metal && listed(WGPUPresentMode_Mailbox)) {
    return WGPUPresentMode_Mailbox;
  }
  if (listed(WGPUPresentMode_Immediate)) {
    return WGPUPresentMode_Immediate;
  }
  Log.warn(
      "Surface supports neither Immediate nor Mailbox; falling back to Fifo. Presentation is capped at the display "
      "refresh rate, so the game may run slower than its own pace and frame interpolation cannot exceed the refresh "
      "rate.");
  return WGPUPresentMode_Fifo;
}

// Applies the adapter limit, the side limit and the pixel budget, scaling both sides by one factor
// to keep the aspect. 8192x8192 passes the side limit but has 67,108,864 pixels; the factor is
// 0.703125 and the result 5760x5760, exactly the budget. Width and height are expected to be
// non-zero, which resize_swapchain checks beforehand.
ClampedSize clamp_render_size(uint32_t width, uint32_t height, uint32_t maxDimension) {
  uint32_t w = width;
  uint32_t h = height;
  clamp_to_max(w, h, maxDimension);
  const bool noLimit = maxDimension == 0 || maxDimension == 0xFFFFFFFFu;
  const double limit = noLimit ? kMaxFramebufferDimension : std::min(maxDimension, kMaxFramebufferDimension);
  double u = std::min({1.0, limit / w, limit / h});
  const uint64_t pixels = static_cast<uint64_t>(w) * h;
  if (pixels > kMaxFramebufferPixels) {
    // The pixel count changes with the square of the factor, hence the square root.
    u = std::min(u, std::sqrt(static_cast<double>(kMaxFramebufferPixels) / static_cast<double>(pixels)));
  }
  if (u < 1.0) {
    // Rounding down keeps the result within the budget; rounding up could exceed it again. The
    // floor of 1 protects extreme aspects.
    w = std::max<uint32_t>(static_cast<uint32_t>(std::floor(w * u)), 1);
    h = std::max<uint32_t>(static_cast<uint32_t>(std::floor(h * u)), 1);
  }
  // Compared with the original arguments, so a reduction by clamp_to_max alone is reported too.
  return {w, h, w != width || h != height};
}

// Replaces g_surface with a window surface, or with a headless target if SDL runs without a native
// window. The new surface is not configured yet; resize_swapchain does that.
bool create_surface() {
  SDL_Window* window = easel::window::get_sdl_window();
  if (window == nullptr) {
    Log.error("Failed to create surface: no window");
    return false;
  }
  const std::shared_ptr<WGPUSurfaceSourceXlibWindow> source = utils::SetupWindowAndGetSurfaceDescriptor(window);
  if (!source) {
    const std::string_view driver = sdl::GetCurrentVideoDriver();
    if (driver != "offscreen" && driver != "dummy") {
      Log.error("Failed to create surface descriptor for current window");
      return false;
    }
    // SDL's offscreen and dummy video drivers have no native window (tests,
    // CI, captures): present into textures of our own instead.
    release_surface();
    Log.info("No native surface on the {} video driver; presenting to a headless target", driver);
    g_surface = std::make_unique<HeadlessTarget>();
    return true;
  }
  // The old surface is released before the new one is created, so the window does not have two at
  // once. If creation then fails, g_surface stays empty.
  release_surface();
  WGPUSurfaceDescriptor descriptor{};
  // The descriptor refers to `source`, which this function keeps alive past the create call.
  descriptor.nextInChain = &source->chain;
  descriptor.label = label("Surface");
  Surface surface = Surface::adopt(wgpuInstanceCreateSurface(g_instance.get(), &descriptor));
  if (!surface) {
    Log.error("Failed to create surface");
    return false;
  }
  g_surface = std::make_unique<WindowSurface>(std::move(surface));
  return true;
}

// Can be called with no surface or before the device exists, as each part checks what it needs.
void release_surface() {
  if (g_surface) {
    g_surface->unconfigure();
    g_surface.reset();
  }
  // Gives submitted work up to one second to finish. The result is ignored, so a timeout does not
  // stop the release.
  if (g_instance && g_device && g_queue) {
    (void)wait_for_queue(1'000'000'000ull);
  }
}

// Brings the surface in line with the window: drops it while the window is not presentable,
// creates it when missing or when asked to, then reconfigures. Format and present mode are taken
// from the stored configuration and not chosen again here.
bool refresh_surface(bool recreate) {
  if (!g_instance || !g_device) {
    return false;
  }
  if (!easel::window::is_presentable()) {
    release_surface();
    return false;
  }
  if (recreate || !g_surface) {
    if (!create_surface()) {
      return false;
    }
  }
  // Without an SDL window, the last configured surface size serves for both the render targets and
  // the surface.
  uint32_t fbw = g_graphicsConfig.surfaceConfiguration.width;
  uint32_t fbh = g_graphicsConfig.surfaceConfiguration.height;
  uint32_t sw = fbw;
  uint32_t sh = fbh;
  if (easel::window::get_sdl_window() != nullptr) {
    const EaselWindowSize size = easel::window::get_window_size();
    fbw = size.fbWidth;
    fbh = size.fbHeight;
    sw = size.pixelWidth;
    sh = size.pixelHeight;
  }
  if (fbw != 0 && fbh != 0) {
    // Forced because a newly created surface needs configuring even when no size has changed.
    resize_swapchain(fbw, fbh, sw, sh, true);
  }
  return true;
}

// Chooses format and present mode, fills the shared configuration, builds the pipelines and
// finally creates the render targets through resize_swapchain. That order matters: the targets
// read format, depth format and sample count from the configuration, and their bind group needs
// the layout made with the first pipeline. g_surface, the adapter and the device must already
// exist.
bool continue_initialize() {
  g_surfaceCapabilities = SurfaceCapabilities{};
  const WGPUStatus status = g_surface->get_capabilities(g_adapter.get(), g_surfaceCapabilities);
  if (status != WGPUStatus_Success) {
    Log.error("Failed to get surface capabilities: {}", status == WGPUStatus_Error ? "Error" : "Unknown");
    return false;
  }
  if (g_surfaceCapabilities.formats.empty()) {
    Log.error("Surface has no formats");
    return false;
  }
  if (g_surfaceCapabilities.presentModes.empty()) {
    Log.error("Surface has no present modes");
    return false;
  }
  const WGPUTextureFormat format = best_surface_format(g_surfaceCapabilities.formats);
  const WGPUPresentMode presentMode =
      best_present_mode(g_surfaceCapabilities.presentModes, g_vsyncEnabled.load(), g_backendType);
  Log.info("Using surface format {}, present mode {}", texture_format_name(format), present_mode_name(presentMode));

  const EaselWindowSize size = easel::window::get_window_size();
  WGPUSurfaceConfiguration& config = g_graphicsConfig.surfaceConfiguration;
  config = WGPUSurfaceConfiguration{};
  config.device = g_device.get();
  config.format = format;
  config.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  // Where offered, a picture of the surface's size and format is copied
  // onto it instead of drawn.
  config.usage |= g_surfaceCapabilities.usages & WGPUTextureUsage_CopyDst;
  config.width = size.pixelWidth;
  config.height = size.pixelHeight;
  config.viewFormatCount = 0;
  config.viewFormats = nullptr;
  config.alphaMode = WGPUCompositeAlphaMode_Auto;
  config.presentMode = presentMode;
  g_graphicsConfig.depthFormat = WGPUTextureFormat_Depth32Float;
  // Zero in the settings means unset: it becomes 1 sample here and an anisotropy of 16 below.
  g_graphicsConfig.msaa = g_config.msaa != 0 ? g_config.msaa : 1;
  g_graphicsConfig.textureAnisotropy = g_config.maxTextureAnisotropy != 0 ? g_config.maxTextureAnisotropy : 16;

  // Alpha is forced to 1, so whatever alpha the frame buffer holds does not reach the output.
  g_CopyPipeline = create_copy_pipeline(format, "return vec4(color.rgb, 1.0);");
  g_PresentPipeline = g_CopyPipeline;
  g_hdrActive = false;
  if (g_hdrRequested.load()) {
    const auto& formats = g_surfaceCapabilities.formats;
    if (std::find(formats.begin(), formats.end(), WGPUTextureFormat_RGBA16Float) != formats.end()) {
      // The lower bounds keep the HDR shader's numbers sensible: paper white is at least 80 nits,
      // so the scale is at least 1, and a peak no lower than paper white keeps the highlight boost
      // from going negative.
      const float paper = std::max(g_hdrPaperWhiteNits.load(), 80.0f);
      const float peak = std::max(g_hdrPeakNits.load(), paper);
      g_PresentPipeline = create_copy_pipeline(WGPUTextureFormat_RGBA16Float, hdr_fragment_tail(paper, peak));
      g_hdrActive = true;
      Log.info("HDR output on: scRGB float16 swapchain, paper white {} nits, peak {} nits", paper, peak);
    } else {
      Log.warn("HDR requested but the surface offers no RGBA16Float format; staying SDR");
    }
  }
  if (!g_CopyPipeline || !g_PresentPipeline) {
    return false;
  }
  easel::window::SurfaceLock lock;
  // Forced because the configuration already holds the surface size from above. Without it,
  // unchanged render targets would make the call return before configuring the surface.
  resize_swapchain(size.fbWidth, size.fbHeight, size.pixelWidth, size.pixelHeight, true);
  return true;
}

// The first pair sizes the render targets, the second the presented surface; the two may differ,
// and presenting scales between them. A zero in either pair, as well as a missing surface or
// device, leaves everything as it was.
void resize_swapchain(uint32_t width, uint32_t height, uint32_t surfaceWidth, uint32_t surfaceHeight, bool force) {
  if (!g_surface || !g_device || width == 0 || height == 0 || surfaceWidth == 0 || surfaceHeight == 0) {
    return;
  }
  const auto [configuredWidth, configuredHeight] = easel::vi::configured_fb_size();
  // Render targets are at least as large as the size configured in vi, unless the line target is
  // in use. A window of 640x480 with a configured 1280x960 gets 1280x960 targets.
  if (configuredWidth != 0 && configuredHeight != 0 && !easel::window::frame_buffer_line_target()) {
    width = std::max(width, configuredWidth);
    height = std::max(height, configuredHeight);
  }
  const uint32_t maxDimension = g_graphicsConfig.maxTextureDimension;
  // Clamping comes before the comparison below, since g_frameBuffer.size holds a clamped size.
  // Comparing the raw request would make an oversized one look like a change on each call.
  const ClampedSize clamped = clamp_render_size(width, height, maxDimension);
  if (clamped.clamped) {
    Log.warn(
        "Render target {}x{} exceeds the safe framebuffer budget (adapter max {}, practical max {} / {} pixels); "
        "clamping to {}x{}",
        width, height, maxDimension, kMaxFramebufferDimension, kMaxFramebufferPixels, clamped.width, clamped.height);
  }
  width = clamped.width;
  height = clamped.height;

  WGPUSurfaceConfiguration& config = g_graphicsConfig.surfaceConfiguration;
  const bool sameSurface = config.width == surfaceWidth && config.height == surfaceHeight;
  const bool sameTargets = g_frameBuffer.texture && g_frameBuffer.size.width == width &&
                           g_frameBuffer.size.height == height;
  if (sameSurface && sameTargets && !force) {
    return;
  }
  const bool targetsChange = !sameTargets;
  if (!sameSurface || targetsChange) {
    // What was drawn for the old swapchain goes with it, the render targets
    // only when their size changes.
    easel::gx::clear_display_copy_cache();
    easel::gfx::clear_caches();
    // An override chosen before the resize would otherwise go on being presented in place of the
    // new frame buffer.
    clear_present_source_override();
    Log.info("Render target {}x{} for a {}x{} surface", width, height, surfaceWidth, surfaceHeight);
  }
  config.width = surfaceWidth;
  config.height = surfaceHeight;
  // The HDR format goes into this copy alone. The shared configuration keeps the SDR format, which
  // create_render_texture uses for the render targets and g_CopyPipeline was built for.
  WGPUSurfaceConfiguration copy = config;
  copy.device = g_device.get();
  if (g_hdrActive) {
    copy.format = WGPUTextureFormat_RGBA16Float;
  }
  g_surface->configure(copy);

  if (targetsChange) {
    g_frameBuffer = create_render_texture(width, height, true);
    g_frameBufferResolved = create_render_texture(width, height, false);
    g_depthBuffer = create_depth_buffer(width, height);
    // The old bind group still refers to the previous texture's view, so it is rebuilt once the
    // new targets are in place.
    g_CopyBindGroup = create_copy_bind_group(present_source());
    // Sent last, so whoever reacts to it finds the new targets and bind group.
    easel::window::notify_render_target_resized();
  }
}

// Takes its format from the surface configuration, which must therefore be filled in first.
// `multisampled` selects the configured sample count, so with MSAA at 1 both variants have a
// single sample.
TextureWithSampler create_render_texture(uint32_t width, uint32_t height, bool multisampled) {
  const WGPUTextureFormat format = g_graphicsConfig.surfaceConfiguration.format;
  clamp_to_max(width, height, g_graphicsConfig.maxTextureDimension);
  // The clamp does not turn a non-zero side into zero, so a zero here came from the caller.
  if (width == 0 || height == 0) {
    Log.fatal("Invalid render texture size! {}x{}, multisampled {}, format {}", width, height, multisampled,
              texture_format_name(format));
  }
  TextureWithSampler target;
  WGPUTextureDescriptor descriptor{};
  descriptor.label = label("Render texture");
  descriptor.usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding |
                     WGPUTextureUsage_RenderAttachment;
  descriptor.dimension = WGPUTextureDimension_2D;
  descriptor.size = {width, height, 1};
  descriptor.format = format;
  descriptor.mipLevelCount = 1;
  descriptor.sampleCount = multisampled ? g_graphicsConfig.msaa : 1;
  target.texture = Texture::adopt(wgpuDeviceCreateTexture(g_device.get(), &descriptor));
  WGPUTextureViewDescriptor view{};
  view.label = label("Render texture view");
  view.format = format;
  view.dimension = WGPUTextureViewDimension_2D;
  view.mipLevelCount = WGPU_MIP_LEVEL_COUNT_UNDEFINED;
  view.arrayLayerCount = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
  view.aspect = WGPUTextureAspect_All;
  target.view = TextureView::adopt(wgpuTextureCreateView(target.texture.get(), &view));
  target.size = descriptor.size;
  target.format = format;
  target.sampler = create_render_sampler("Render sampler");
  return target;
}

// Only records the wish; continue_initialize later applies it if the surface offers RGBA16Float.
// hdr_active tells whether that happened.
void request_hdr(bool enabled, float paperWhiteNits, float peakNits) {
  g_hdrRequested.store(enabled);
  g_hdrPaperWhiteNits.exchange(paperWhiteNits);
  g_hdrPeakNits.exchange(peakNits);
}

void requested_hdr(bool& enabled, float& paperWhiteNits, float& peakNits) {
  enabled = g_hdrRequested.load();
  paperWhiteNits = g_hdrPaperWhiteNits.load();
  peakNits = g_hdrPeakNits.load();
}

// Before initialisation the value is stored directly, and continue_initialize uses it when
// choosing the present mode. Afterwards it is left as a request for take_vsync_change; a newer
// request replaces one not yet taken.
void request_vsync(bool enabled) {
  if (!g_initialized) {
    g_vsyncEnabled.store(enabled);
    return;
  }
  g_vsyncRequest.store(enabled ? 1 : 0);
}

bool vsync_enabled() { return g_vsyncEnabled.load(); }
bool vsync_change_pending() { return g_vsyncRequest.load() >= 0; }

// Returns true if the present mode in the shared configuration changed. The surface itself is not
// touched here, so the caller has to get it reconfigured, for instance by a forced
// resize_swapchain.
bool take_vsync_change() {
  // Reading and clearing in one atomic step means that a request is handled once and one arriving
  // meanwhile is not lost.
  const int32_t request = g_vsyncRequest.exchange(-1);
  if (request < 0) {
    return false;
  }
  // Stored even without a surface, so a later continue_initialize still honours the choice.
  g_vsyncEnabled.store(request == 1);
  if (!g_surface || !g_device) {
    return false;
  }
  const WGPUPresentMode mode = best_present_mode(g_surfaceCapabilities.presentModes, request == 1, g_backendType);
  // Different settings can lead to the same mode: on a surface offering just Fifo, switching
  // V-Sync off still gives Fifo, and no reconfigure is needed.
  if (mode == g_graphicsConfig.surfaceConfiguration.presentMode) {
    return false;
  }
  Log.info("Present mode {} (V-Sync {})", present_mode_name(mode), request == 1 ? "on" : "off");
  g_graphicsConfig.surfaceConfiguration.presentMode = mode;
  return true;
}

bool hdr_active() { return g_hdrActive; }
bool headless() { return g_surface && g_surface->headless(); }

// On success the image owns the texture and a view of it. On failure it is left empty, and the
// frame cannot be drawn to the surface.
bool acquire_present_image(PresentImage& image) {
  image = PresentImage{};
  if (!g_surface) {
    return false;
  }
  const WGPUSurfaceTexture current = g_surface->get_current_texture();
  if (current.status != WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal &&
      current.status != WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal) {
    // A texture can accompany a failed status and still carries a reference, which would leak if
    // it were not released.
    if (current.texture != nullptr) {
      wgpuTextureRelease(current.texture);
    }
    return false;
  }
  // Takes over the reference that came with get_current_texture, so no extra one is added.
  image.texture = Texture::adopt(current.texture);
  image.view = TextureView::adopt(wgpuTextureCreateView(current.texture, nullptr));
  // Size is read from the texture actually received, not from the configuration.
  image.width = wgpuTextureGetWidth(current.texture);
  image.height = wgpuTextureGetHeight(current.texture);
  return true;
}

// The work that draws the image has to be submitted before this call.
void present_image() {
  if (g_surface) {
    g_surface->present();
  }
}

// Blocks until the work submitted so far has finished or the timeout in nanoseconds runs out.
// Returns false without an instance or queue, on timeout, and when the queue reports anything but
// success.
bool wait_for_queue(uint64_t timeoutNs) {
  if (!g_instance || !g_queue) {
    return false;
  }
  struct Done {
    bool ok = false;
  };
  // The result is shared with the callback instead of living on the stack, because a wait that
  // times out returns while the callback may still be outstanding.
  const auto done = std::make_shared<Done>();
  WGPUQueueWorkDoneCallbackInfo info{};
  info.mode = WGPUCallbackMode_WaitAnyOnly;
  info.callback = [](WGPUQueueWorkDoneStatus status, WGPUStringView, void* userdata1, void*) {
    take_from_callback<Done>(userdata1)->ok = status == WGPUQueueWorkDoneStatus_Success;
  };
  info.userdata1 = share_with_callback(done);
  const WGPUFuture future = wgpuQueueOnSubmittedWorkDone(g_queue.get(), info);
  return wait_for(future, timeoutNs) == WGPUWaitStatus_Success && done->ok;
}

// Copies the texture into a mappable buffer, waits, and packs the rows tightly into `out`. Bytes
// keep the texture's own channel order, so a BGRA texture yields BGRA. The texture needs four
// bytes per texel, a single sample and copy-source usage. On failure `out` is unchanged.
bool read_texture_rgba8(WGPUTexture texture, uint32_t width, uint32_t height, std::vector<uint8_t>& out) {
  if (texture == nullptr || width == 0 || height == 0 || !g_device) {
    return false;
  }
  // Texture-to-buffer copies require row strides that are multiples of 256 bytes. A width of 100
  // has 400 bytes of pixels and gets a stride of 512.
  const uint32_t bytesPerRow = (width * 4 + 255) & ~255u;
  const uint64_t size = static_cast<uint64_t>(bytesPerRow) * height;
  WGPUBufferDescriptor bufferDescriptor{};
  bufferDescriptor.label = label("Read-back buffer");
  bufferDescriptor.usage = WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead;
  bufferDescriptor.size = size;
  Buffer buffer = Buffer::adopt(wgpuDeviceCreateBuffer(g_device.get(), &bufferDescriptor));
  CommandEncoder encoder = CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(g_device.get(), nullptr));
  WGPUTexelCopyTextureInfo source{};
  source.texture = texture;
  source.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo destination{};
  destination.buffer = buffer.get();
  destination.layout.bytesPerRow = bytesPerRow;
  destination.layout.rowsPerImage = height;
  const WGPUExtent3D extent{width, height, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &extent);
  CommandBuffer commands = CommandBuffer::adopt(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  WGPUCommandBuffer list[] = {commands.get()};
  // Submitted before the map request, so the mapping completes after the copy has written the
  // buffer.
  wgpuQueueSubmit(g_queue.get(), 1, list);

  struct Mapped {
    bool ok = false;
  };
  const auto mapped = std::make_shared<Mapped>();
  WGPUBufferMapCallbackInfo info{};
  info.mode = WGPUCallbackMode_WaitAnyOnly;
  info.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* userdata1, void*) {
    take_from_callback<Mapped>(userdata1)->ok = status == WGPUMapAsyncStatus_Success;
  };
  info.userdata1 = share_with_callback(mapped);
  const WGPUFuture future = wgpuBufferMapAsync(buffer.get(), WGPUMapMode_Read, 0, static_cast<size_t>(size), info);
  // Waits up to ten seconds; both the wait and the mapping itself must succeed.
  if (wait_for(future, 10'000'000'000ull) != WGPUWaitStatus_Success || !mapped->ok) {
    return false;
  }
  const auto* data = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(buffer.get(), 0, static_cast<size_t>(size)));
  if (data == nullptr) {
    return false;
  }
  out.resize(static_cast<size_t>(width) * height * 4);
  for (uint32_t row = 0; row < height; ++row) {
    // Drops the padding at the end of each row: with a width of 100, 400 bytes are taken from each
    // 512-byte stride.
    std::memcpy(out.data() + static_cast<size_t>(row) * width * 4, data + static_cast<size_t>(row) * bytesPerRow,
                static_cast<size_t>(width) * 4);
  }
  // The mapped pointer becomes invalid here, so the rows have to be copied out before.
  wgpuBufferUnmap(buffer.get());
  return true;
}

namespace utils {

// A null result means that the window has no X11 handles; create_surface then checks the video
// driver to decide between the headless target and an error.
std::shared_ptr<WGPUSurfaceSourceXlibWindow> SetupWindowAndGetSurfaceDescriptor(SDL_Window* window) {
  const std::optional<sdl::X11Handles> handles = sdl::GetX11Handles(window);
  if (!handles) {
    return nullptr;
  }
  auto source = std::make_shared<WGPUSurfaceSourceXlibWindow>();
  // Clears the chain's next pointer along with the rest, so the structure ends the descriptor
  // chain.
  std::memset(source.get(), 0, sizeof(*source));
  source->chain.sType = WGPUSType_SurfaceSourceXlibWindow;
  source->display = handles->display;
  source->window = handles->window;
  return source;
}

}  // namespace utils

}  // namespace easel::webgpu
