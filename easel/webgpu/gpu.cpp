// Instance, adapter and device.
#include "easel/webgpu/gpu.h"

#include "easel/config.h"
#include "easel/log.h"
#include "easel/webgpu/device_thread.h"
#include "easel/webgpu/gpu_cache.h"
#include "easel/window/sdl.h"
#include "easel/window/window.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace easel::webgpu {
namespace {

const Module Log{"easel::gpu"};

// Five seconds in nanoseconds. The adapter and the device request each get the full time, so one
// attempt can spend up to ten seconds in these two waits.
constexpr uint64_t kStartupTimeoutNs = 5'000'000'000ull;
constexpr uint32_t kMaxLoggedValidationErrors = 200;

// Stored last, with release order, after the reason and the text below are written. A thread that
// sees it true through device_lost() therefore sees both of them filled in.
std::atomic<bool> g_deviceLost{false};
WGPUDeviceLostReason g_deviceLostReason = WGPUDeviceLostReason_Unknown;
char g_deviceLostMessage[256] = {};
// Keeps counting past the logging limit; each try_initialize that reaches the flag setup starts it
// again at 0.
std::atomic<uint32_t> g_validationErrorCount{0};

std::string to_string(WGPUStringView view) { return std::string(message_text(view)); }

std::string_view device_lost_reason_name(WGPUDeviceLostReason reason) {
  switch (reason) {
    case WGPUDeviceLostReason_Destroyed:
      return "Destroyed";
    case WGPUDeviceLostReason_CallbackCancelled:
      return "CallbackCancelled";
    case WGPUDeviceLostReason_FailedCreation:
      return "FailedCreation";
    default:
      return "Unknown";
  }
}

// Ignores case by lowering both sides of each comparison. The casts matter: tolower is undefined
// for negative values, which a plain char can hold for bytes above 127.
bool contains_ci(std::string_view text, std::string_view needle) {
  auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it != text.end();
}

// The failure text of a request, cut to 512 characters.
std::string cut_message(std::string_view message) { return std::string(message.substr(0, 512)); }

// Result slot shared between try_initialize and its callback, so the callback still writes to live
// memory if it runs after the wait has timed out.
struct AdapterRequest {
  Adapter adapter;
};

// Runs inside the wait of try_initialize. On success the slot takes over the adapter reference;
// otherwise the slot stays empty, which is how try_initialize learns of the failure, and the
// reason goes to the log and to SDL's error text.
void on_adapter(WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message, void* userdata1,
                void*) {
  const std::shared_ptr<AdapterRequest> request = take_from_callback<AdapterRequest>(userdata1);
  if (status == WGPURequestAdapterStatus_Success && adapter != nullptr) {
    request->adapter = Adapter::adopt(adapter);
    return;
  }
  // A handle that came with a failed status is still a reference owned here, so it is released
  // rather than leaked.
  if (adapter != nullptr) {
    wgpuAdapterRelease(adapter);
  }
  const std::string text = to_string(message);
  Log.warn("Adapter request failed: {}", text);
  sdl::SetError(("Graphics adapter unavailable: " + cut_message(text)).c_str());
}

struct DeviceRequest {
  Device device;
};

// Works like on_adapter, but here the log line and the SDL error are the whole report of a failed
// request: try_initialize adds nothing when it finds the slot empty.
void on_device(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* userdata1, void*) {
  const std::shared_ptr<DeviceRequest> request = take_from_callback<DeviceRequest>(userdata1);
  if (status == WGPURequestDeviceStatus_Success && device != nullptr) {
    request->device = Device::adopt(device);
    return;
  }
  if (device != nullptr) {
    wgpuDeviceRelease(device);
  }
  const std::string text = to_string(message);
  Log.warn("Device request failed: {}", text);
  sdl::SetError(("Graphics device unavailable: " + cut_message(text)).c_str());
}

void on_uncaptured_error(WGPUDevice const*, WGPUErrorType type, WGPUStringView message, void*, void*) {
  report_uncaptured_error(type, to_string(message));
}

void on_device_lost(WGPUDevice const*, WGPUDeviceLostReason reason, WGPUStringView message, void*, void*) {
  record_device_lost(reason, to_string(message));
}

void on_log(WGPULoggingType type, WGPUStringView message, void*, void*) {
  // Shifts the WebGPU types, which start at 1, onto log levels 0 to 3: type 1 becomes level 0 and
  // type 4 level 3. Anything outside, such as 0 (level -1) or 5 (level 4), is reported as fatal.
  const int level = static_cast<int>(type) - 1;
  const EaselLogLevel easelLevel = (level >= 0 && level <= 3) ? static_cast<EaselLogLevel>(level) : EASEL_LOG_FATAL;
  Log.report(easelLevel, "WebGPU message: {}", to_string(message));
}

// Copies every string out before the info's members are freed, since the views point into memory
// that the free call releases. If the query fails, the default-constructed information is
// returned.
AdapterInformation read_adapter_info(WGPUAdapter adapter) {
  WGPUAdapterInfo info{};
  AdapterInformation out;
  if (wgpuAdapterGetInfo(adapter, &info) != WGPUStatus_Success) {
    return out;
  }
  out.vendor = to_string(info.vendor);
  out.architecture = to_string(info.architecture);
  out.device = to_string(info.device);
  out.description = to_string(info.description);
  out.backendType = info.backendType;
  out.adapterType = info.adapterType;
  out.vendorID = info.vendorID;
  out.deviceID = info.deviceID;
  wgpuAdapterInfoFreeMembers(info);
  return out;
}

}  // namespace

Instance g_instance;
Adapter g_adapter;
Device g_device;
Queue g_queue;
std::unique_ptr<PresentationTarget> g_surface;
WGPUBackendType g_backendType = WGPUBackendType_Undefined;
AdapterInformation g_adapterInfo;
std::string g_adapterName = "Unknown";
GraphicsConfig g_graphicsConfig;
SurfaceCapabilities g_surfaceCapabilities;
std::vector<std::string> g_gfxFlags;
uint32_t g_shaderDebug = 0;
bool g_safeVertexFetch = false;
bool g_bcTexturesSupported = false;
bool g_logValidationErrors = false;
// True only between a completed try_initialize and shutdown. report_uncaptured_error reads it to
// decide whether an error ends the program or is just a warning.
bool g_initialized = false;

void process_events() {
  if (g_instance) {
    ensure_device_context();
    wgpuInstanceProcessEvents(g_instance.get());
  }
}

// Waits for one future. A non-zero timeout works only because try_initialize creates the instance
// with timed waits enabled. Without an instance it returns Error at once instead of waiting.
WGPUWaitStatus wait_for(WGPUFuture future, uint64_t timeoutNs) {
  if (!g_instance) {
    return WGPUWaitStatus_Error;
  }
  WGPUFutureWaitInfo wait{};
  wait.future = future;
  ensure_device_context();
  return wgpuInstanceWaitAny(g_instance.get(), 1, &wait, timeoutNs);
}

// A value without its own case maps to the Null backend, not to Undefined, so the adapter request
// is never left free to pick a backend by itself.
WGPUBackendType backend_type_for(EaselBackend backend) {
  switch (backend) {
    case EASEL_BACKEND_D3D11:
      return WGPUBackendType_D3D11;
    case EASEL_BACKEND_D3D12:
      return WGPUBackendType_D3D12;
    case EASEL_BACKEND_METAL:
      return WGPUBackendType_Metal;
    case EASEL_BACKEND_VULKAN:
      return WGPUBackendType_Vulkan;
    case EASEL_BACKEND_OPENGL:
      return WGPUBackendType_OpenGL;
    case EASEL_BACKEND_OPENGLES:
      return WGPUBackendType_OpenGLES;
    case EASEL_BACKEND_WEBGPU:
      return WGPUBackendType_WebGPU;
    default:
      return WGPUBackendType_Null;
  }
}

std::string_view backend_name(WGPUBackendType type) {
  switch (type) {
    case WGPUBackendType_Null:
      return "Null";
    case WGPUBackendType_WebGPU:
      return "WebGPU";
    case WGPUBackendType_D3D11:
      return "D3D11";
    case WGPUBackendType_D3D12:
      return "D3D12";
    case WGPUBackendType_Metal:
      return "Metal";
    case WGPUBackendType_Vulkan:
      return "Vulkan";
    case WGPUBackendType_OpenGL:
      return "OpenGL";
    case WGPUBackendType_OpenGLES:
      return "OpenGLES";
    default:
      return "Undefined";
  }
}

std::string_view adapter_type_name(WGPUAdapterType type) {
  switch (type) {
    case WGPUAdapterType_DiscreteGPU:
      return "DiscreteGPU";
    case WGPUAdapterType_IntegratedGPU:
      return "IntegratedGPU";
    case WGPUAdapterType_CPU:
      return "CPU";
    default:
      return "Unknown";
  }
}

// Splits at commas, trims spaces and drops empty tokens, so "+a, ,nobc" gives "+a" and "nobc". The
// last token ends at text.size(), which moves start one past it and ends the loop; an empty text
// makes one pass and yields nothing.
std::vector<std::string> parse_gfx_flags(std::string_view text) {
  std::vector<std::string> tokens;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view token = text.substr(start, end - start);
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    if (!token.empty()) {
      tokens.emplace_back(token);
    }
    start = end + 1;
  }
  return tokens;
}

// Compares whole tokens, with case and any sign: "nobc" matches neither "+nobc" nor "NOBC".
bool has_gfx_flag(const std::vector<std::string>& flags, std::string_view token) {
  return std::find(flags.begin(), flags.end(), token) != flags.end();
}

// Builds the Dawn toggle lists from fixed defaults plus the flags. "+name" goes to the enabled
// list and "-name" to the disabled one, without the sign; tokens with no sign, such as "nobc", are
// meant for other readers of the flags and are passed over.
DeviceToggles device_toggles(const std::vector<std::string>& flags, WGPUBackendType backend) {
  DeviceToggles toggles;
  toggles.enabled = {"use_dxc", "use_user_defined_labels_in_backend", "disable_symbol_renaming",
                     "enable_immediate_error_handling"};
  // Validation and robustness stay on: shader indices, strides and array
  // offsets come from game data and mods, and on a CPU device an
  // out-of-bounds read reaches host memory. "+skip_validation" and
  // "+disable_robustness" still switch them off for measurements.
  if (backend == WGPUBackendType_Vulkan && !has_gfx_flag(flags, "nomono")) {
    toggles.enabled.emplace_back("vulkan_monolithic_pipeline_cache");
  }
  for (const std::string& token : flags) {
    // A lone "+" or "-" would otherwise become a toggle with an empty name.
    if (token.size() < 2) {
      continue;
    }
    if (token[0] == '+') {
      toggles.enabled.push_back(token.substr(1));
    } else if (token[0] == '-') {
      toggles.disabled.push_back(token.substr(1));
    }
  }
  return toggles;
}

// The first match decides: debug flags, then the setting (1 on, 2 off), then the adapter. With
// both flags given, "nosafefetch" wins because it is tested first. Any other setting value, 0 for
// one, means automatic. The label is only for the log line.
VertexFetchChoice choose_vertex_fetch(const std::vector<std::string>& flags, uint32_t setting,
                                      const AdapterInformation& adapter) {
  if (has_gfx_flag(flags, "nosafefetch")) {
    return {false, "off (debug flag)"};
  }
  if (has_gfx_flag(flags, "safefetch")) {
    return {true, "on (debug flag)"};
  }
  if (setting == 1) {
    return {true, "on (setting)"};
  }
  if (setting == 2) {
    return {false, "off (setting)"};
  }
  // One match is enough, because drivers fill these fields differently and read_adapter_info
  // leaves them at their defaults when its query fails.
  const bool adreno = contains_ci(adapter.vendor, "qualcomm") || contains_ci(adapter.device, "adreno") ||
                      contains_ci(adapter.description, "qualcomm") || adapter.vendorID == 0x5143;
  return adreno ? VertexFetchChoice{true, "on (auto: Qualcomm Adreno)"} : VertexFetchChoice{false, "off (auto)"};
}

WGPULimits required_limits(const WGPULimits& adapter) {
  // Every limit the adapter offers: compatibility mode's defaults are lower
  // than what llvmpipe and real GPUs give (no storage buffers in the vertex
  // stage, for one).
  WGPULimits limits = adapter;
  // The copied pointer leads to the caller's own chained struct. It is cut here, and
  // try_initialize links a fresh one when the adapter knows it.
  limits.nextInChain = nullptr;
  // Alignments are limits where larger means less demanding, so raising them still asks for no
  // more than the adapter offers. An adapter value of 32 becomes 64 here, while 256 stays 256; the
  // storage alignment works the same way with 16.
  limits.minUniformBufferOffsetAlignment = std::max<uint32_t>(adapter.minUniformBufferOffsetAlignment, 64);
  limits.minStorageBufferOffsetAlignment = std::max<uint32_t>(adapter.minStorageBufferOffsetAlignment, 16);
  return limits;
}

// Keeps the reason and text for device_lost_text and raises the flag. "Destroyed" is ignored
// because it is the normal result of shutdown destroying the device, not a failure.
void record_device_lost(WGPUDeviceLostReason reason, std::string_view message) {
  if (reason == WGPUDeviceLostReason_Destroyed) {
    return;
  }
  // Leaves one byte for the terminator: a 300-character message is cut to 255.
  const size_t length = std::min<size_t>(message.size(), sizeof(g_deviceLostMessage) - 1);
  std::memcpy(g_deviceLostMessage, message.data(), length);
  g_deviceLostMessage[length] = '\0';
  g_deviceLostReason = reason;
  g_deviceLost.store(true, std::memory_order_release);
}

bool device_lost() { return g_deviceLost.load(std::memory_order_acquire); }

std::string device_lost_text() {
  const std::string_view reason = device_lost_reason_name(g_deviceLostReason);
  if (g_deviceLostMessage[0] == '\0') {
    return fmt::format("WebGPU device was lost ({}). Rendering cannot continue safely; restart the application.",
                       reason);
  }
  return fmt::format("WebGPU device was lost ({}: {}). Rendering cannot continue safely; restart the application.",
                     reason, g_deviceLostMessage);
}

void clear_device_lost() {
  g_deviceLost.store(false);
  g_deviceLostReason = WGPUDeviceLostReason_Unknown;
  g_deviceLostMessage[0] = '\0';
}

// Meant to be called from whichever thread notices the loss; it costs one atomic load while the
// device is fine. The mutex lets threads that notice together report one after the other.
void fail_if_device_lost() {
  if (!device_lost()) {
    return;
  }
  static std::mutex reportMutex;
  std::lock_guard lock(reportMutex);
  Log.fatal_text(device_lost_text());
}

// The counter runs on past the limit, so it is clamped to the number really logged: after 250
// errors this returns 200.
uint32_t logged_validation_errors() { return std::min(g_validationErrorCount.load(), kMaxLoggedValidationErrors); }

// Has three outcomes. With the "validate" flag, errors are logged up to the limit and the program
// goes on. Without it, errors before start-up has finished are warnings, so that another backend
// can still be tried, and later ones are fatal.
void report_uncaptured_error(WGPUErrorType type, std::string_view message) {
  if (g_logValidationErrors) {
    // fetch_add returns the count before this error: the 200th sees 199 and is logged, the 201st
    // sees 200 and is dropped silently.
    if (g_validationErrorCount.fetch_add(1) < kMaxLoggedValidationErrors) {
      Log.error("WebGPU error {}: {}", static_cast<uint32_t>(type), message);
    }
    return;
  }
  if (!g_initialized) {
    Log.warn("WebGPU error {}: {}", static_cast<uint32_t>(type), message);
    return;
  }
  Log.fatal("WebGPU error {}: {}", static_cast<uint32_t>(type), message);
}

void serialize_pipeline_caches() {
  // Dawn's idle tasks only matter for its Vulkan pipeline cache, which this
  // platform does not run.
}

// The pointer belongs to g_adapterName and goes stale when try_initialize or shutdown assigns a
// new name, so callers should not keep it.
const char* adapter_name() { return g_adapterName.c_str(); }

namespace {
// Makes one attempt with one backend: surface, adapter, flags and limits, device, queue, then
// continue_initialize. On failure it returns at once and leaves what it made so far in the
// globals; initialize does the clearing. The instance is created on the first attempt and reused
// by later ones.
bool try_initialize(EaselBackend backend) {
  if (!g_instance) {
    Log.info("Creating WebGPU instance");
    WGPUInstanceDescriptor descriptor{};
    descriptor.capabilities.timedWaitAnyEnable = 1;
    descriptor.capabilities.timedWaitAnyMaxCount = 1;
    g_instance = Instance::adopt(wgpuCreateInstance(&descriptor));
    if (!g_instance) {
      Log.error("Failed to create WebGPU instance");
      return false;
    }
  }
  const WGPUBackendType backendType = backend_type_for(backend);
  Log.info("Attempting to initialize {}", backend_name(backendType));

  // Drops what an earlier attempt left, the queue and device before the adapter they came from.
  // The lost state is cleared too, so that a loss recorded then does not count against the new
  // device.
  g_queue.reset();
  g_device.reset();
  g_adapter.reset();
  clear_device_lost();
  g_backendType = WGPUBackendType_Undefined;

  {
    // The lock covers only the surface creation and is released before the adapter wait, which can
    // take seconds.
    easel::window::SurfaceLock lock;
    if (!create_surface()) {
      return false;
    }
  }

  // Dawn runs the GL backends only at the compatibility level here (the
  // core level finds no adapter on llvmpipe).
  WGPURequestAdapterOptions options{};
  options.featureLevel = (backendType == WGPUBackendType_OpenGL || backendType == WGPUBackendType_OpenGLES)
                             ? WGPUFeatureLevel_Compatibility
                             : WGPUFeatureLevel_Core;
  options.powerPreference = WGPUPowerPreference_HighPerformance;
  options.forceFallbackAdapter = 0;
  options.backendType = backendType;
  // This is why the surface is made first: the adapter must be able to present to it.
  options.compatibleSurface = g_surface->surface();
  const auto adapterRequest = std::make_shared<AdapterRequest>();
  WGPURequestAdapterCallbackInfo adapterCallback{};
  // The callback can run only inside the WaitAny call below, on this thread, so the slot is read
  // afterwards without a lock.
  adapterCallback.mode = WGPUCallbackMode_WaitAnyOnly;
  adapterCallback.callback = &on_adapter;
  adapterCallback.userdata1 = share_with_callback(adapterRequest);
  WGPUFutureWaitInfo adapterWait{};
  adapterWait.future = wgpuInstanceRequestAdapter(g_instance.get(), &options, adapterCallback);
  const WGPUWaitStatus adapterStatus = wgpuInstanceWaitAny(g_instance.get(), 1, &adapterWait, kStartupTimeoutNs);
  if (adapterStatus != WGPUWaitStatus_Success) {
    Log.error("Failed to create {} adapter: {}", backend_name(backendType), wait_status_name(adapterStatus));
    sdl::SetError("Graphics adapter request did not complete within its startup deadline");
    return false;
  }
  // A successful wait says only that the request finished. Whether it produced an adapter shows in
  // the slot, which on_adapter leaves empty on failure.
  if (!adapterRequest->adapter) {
    Log.error("No {} adapter is available on this system", backend_name(backendType));
    return false;
  }
  g_adapter = std::move(adapterRequest->adapter);

  g_adapterInfo = read_adapter_info(g_adapter.get());
  // Taken from the adapter itself rather than from the request; the Vulkan toggle in
  // device_toggles depends on this value.
  g_backendType = g_adapterInfo.backendType;
  g_adapterName = g_adapterInfo.device.empty() ? "Unknown" : g_adapterInfo.device;

  g_gfxFlags.clear();
  if (const char* flags = std::getenv("EASEL_GFX_FLAGS")) {
    g_gfxFlags = parse_gfx_flags(flags);
  }
  const VertexFetchChoice fetch = choose_vertex_fetch(g_gfxFlags, g_config.vertexFetchCompat, g_adapterInfo);
  g_safeVertexFetch = fetch.enabled;
  // Packs three flags into bits: "notex" is 1, "uvvis" 2 and "dumpwgsl" 4, so "notex,dumpwgsl"
  // gives 5.
  g_shaderDebug = (has_gfx_flag(g_gfxFlags, "notex") ? 1u : 0u) | (has_gfx_flag(g_gfxFlags, "uvvis") ? 2u : 0u) |
                  (has_gfx_flag(g_gfxFlags, "dumpwgsl") ? 4u : 0u);
  Log.info("GPU compatibility vertex fetch {} on {}", fetch.label, g_adapterName);

  Log.info("Graphics adapter information\n  API: {}\n  Device: {} ({})\n  Driver: {}", backend_name(g_backendType),
           g_adapterName, adapter_type_name(g_adapterInfo.adapterType),
           g_adapterInfo.description.empty() ? "Unknown" : g_adapterInfo.description);

  WGPUCompatibilityModeLimits adapterCompat{};
  adapterCompat.chain.sType = WGPUSType_CompatibilityModeLimits;
  WGPULimits adapterLimits{};
  adapterLimits.nextInChain = &adapterCompat.chain;
  if (wgpuAdapterGetLimits(g_adapter.get(), &adapterLimits) != WGPUStatus_Success) {
    // The Null adapter does not know the compatibility chain.
    adapterLimits = WGPULimits{};
    // Also sets sType back to 0, which tells the check further down that the adapter rejected the
    // chain. The retry then asks for the plain limits alone.
    adapterCompat = WGPUCompatibilityModeLimits{};
    (void)wgpuAdapterGetLimits(g_adapter.get(), &adapterLimits);
  }
  WGPULimits limits = required_limits(adapterLimits);
  WGPUCompatibilityModeLimits compat = adapterCompat;
  compat.chain.next = nullptr;
  compat.chain.sType = WGPUSType_CompatibilityModeLimits;
  // Still set only if the first query succeeded. The compatibility limits are then requested along
  // with the others; otherwise limits stays unchained.
  if (adapterCompat.chain.sType == WGPUSType_CompatibilityModeLimits) {
    limits.nextInChain = &compat.chain;
  }
  Log.info(
      "Using limits:\n  maxTextureDimension1D: {}\n  maxTextureDimension2D: {}\n  maxTextureDimension3D: {}\n"
      "  maxTextureArrayLayers: {}\n  maxDynamicStorageBuffersPerPipelineLayout: {}\n"
      "  maxStorageBuffersPerShaderStage: {}\n  minUniformBufferOffsetAlignment: {}\n"
      "  minStorageBufferOffsetAlignment: {}",
      limits.maxTextureDimension1D, limits.maxTextureDimension2D, limits.maxTextureDimension3D,
      limits.maxTextureArrayLayers, limits.maxDynamicStorageBuffersPerPipelineLayout,
      limits.maxStorageBuffersPerShaderStage, limits.minUniformBufferOffsetAlignment,
      limits.minStorageBufferOffsetAlignment);
  g_graphicsConfig.maxTextureDimension = adapterLimits.maxTextureDimension2D;

  std::vector<WGPUFeatureName> features;
  if (backendType == WGPUBackendType_Metal) {
    const auto a = static_cast<WGPUFeatureName>(0x00050024);
    const auto b = static_cast<WGPUFeatureName>(0x0005002A);
    // Requested as a pair: if the adapter lacks either one, neither is asked for.
    if (wgpuAdapterHasFeature(g_adapter.get(), a) && wgpuAdapterHasFeature(g_adapter.get(), b)) {
      features.push_back(a);
      features.push_back(b);
    }
  }
  g_bcTexturesSupported = false;
  bool implicitSync = false;
  {
    WGPUSupportedFeatures supported{};
    wgpuAdapterGetFeatures(g_adapter.get(), &supported);
    for (size_t i = 0; i < supported.featureCount; ++i) {
      const WGPUFeatureName feature = supported.features[i];
      // Only features found in the adapter's own list are requested, since asking for one it lacks
      // makes device creation fail. "nobc" leaves compression out, and g_bcTexturesSupported then
      // stays false as if the adapter had none.
      if (feature == WGPUFeatureName_TextureCompressionBC && !has_gfx_flag(g_gfxFlags, "nobc")) {
        features.push_back(feature);
        g_bcTexturesSupported = true;
      } else if (feature == WGPUFeatureName_ImplicitDeviceSynchronization) {
        features.push_back(feature);
        implicitSync = true;
      }
    }
    wgpuSupportedFeaturesFreeMembers(supported);
  }
  if (!implicitSync) {
    Log.warn(
        "Adapter does not support ImplicitDeviceSynchronization; multi-threaded presentation is not safe on this "
        "device.");
  }

  const DeviceToggles toggles = device_toggles(g_gfxFlags, g_backendType);
  // Set before the device is requested, so that errors raised while it is being set up already
  // follow the flag.
  g_logValidationErrors = has_gfx_flag(g_gfxFlags, "validate");
  g_validationErrorCount.store(0);
  if (!g_gfxFlags.empty()) {
    Log.info("Graphics debug flags: {}", fmt::join(g_gfxFlags, ","));
  }
  // These arrays hold pointers into the strings of toggles, which must stay alive and unchanged
  // until the device request below has been made.
  std::vector<const char*> enabled;
  std::vector<const char*> disabled;
  for (const std::string& name : toggles.enabled) enabled.push_back(name.c_str());
  for (const std::string& name : toggles.disabled) disabled.push_back(name.c_str());
  WGPUDawnTogglesDescriptor togglesDescriptor{};
  togglesDescriptor.chain.sType = WGPUSType_DawnTogglesDescriptor;
  togglesDescriptor.enabledToggleCount = enabled.size();
  togglesDescriptor.enabledToggles = enabled.data();
  togglesDescriptor.disabledToggleCount = disabled.size();
  togglesDescriptor.disabledToggles = disabled.data();

  // Dawn keeps compiled shaders and pipelines in our blob cache.
  WGPUDawnCacheDeviceDescriptor cacheDescriptor{};
  cacheDescriptor.chain.sType = WGPUSType_DawnCacheDeviceDescriptor;
  cacheDescriptor.isolationKey = WGPUStringView{nullptr, 0};
  cacheDescriptor.loadDataFunction = &load_from_cache;
  cacheDescriptor.storeDataFunction = &store_to_cache;
  // Completes the chain read by the device request: device descriptor, then toggles, then cache.
  // All three are locals and must outlive that call.
  togglesDescriptor.chain.next = &cacheDescriptor.chain;

  WGPUDeviceDescriptor deviceDescriptor{};
  deviceDescriptor.nextInChain = &togglesDescriptor.chain;
  deviceDescriptor.label = no_label();
  deviceDescriptor.requiredFeatureCount = features.size();
  deviceDescriptor.requiredFeatures = features.data();
  deviceDescriptor.requiredLimits = &limits;
  deviceDescriptor.defaultQueue.label = no_label();
  // Lets the loss be reported at any moment and from any thread, not just during a wait, which is
  // why the lost flag is atomic.
  deviceDescriptor.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
  deviceDescriptor.deviceLostCallbackInfo.callback = &on_device_lost;
  deviceDescriptor.uncapturedErrorCallbackInfo.callback = &on_uncaptured_error;

  const auto deviceRequest = std::make_shared<DeviceRequest>();
  WGPURequestDeviceCallbackInfo deviceCallback{};
  deviceCallback.mode = WGPUCallbackMode_WaitAnyOnly;
  deviceCallback.callback = &on_device;
  deviceCallback.userdata1 = share_with_callback(deviceRequest);
  WGPUFutureWaitInfo deviceWait{};
  deviceWait.future = wgpuAdapterRequestDevice(g_adapter.get(), &deviceDescriptor, deviceCallback);
  const WGPUWaitStatus deviceStatus = wgpuInstanceWaitAny(g_instance.get(), 1, &deviceWait, kStartupTimeoutNs);
  if (deviceStatus != WGPUWaitStatus_Success) {
    Log.error("Failed to create device: {}", wait_status_name(deviceStatus));
    sdl::SetError("Graphics device request did not complete within its startup deadline");
    return false;
  }
  if (!deviceRequest->device) {
    return false;
  }
  g_device = std::move(deviceRequest->device);

  WGPULoggingCallbackInfo logging{};
  logging.callback = &on_log;
  wgpuDeviceSetLoggingCallback(g_device.get(), logging);
  g_queue = Queue::adopt(wgpuDeviceGetQueue(g_device.get()));

  // Runs once the device and queue are in their globals. Its failure is the case where initialize
  // has a finished device to throw away.
  if (!continue_initialize()) {
    return false;
  }
  // Set last: from here on an uncaptured error is fatal unless "validate" is on.
  g_initialized = true;
  return true;
}
}  // namespace

// Tries one backend and, on failure, releases the pipelines before the queue, device and adapter.
// The instance is kept, so the caller can go straight on to another backend.
bool initialize(EaselBackend backend) {
  if (try_initialize(backend)) {
    return true;
  }
  // An attempt that failed after its device was made (no usable surface
  // format, no present pipeline) keeps nothing: the next backend starts
  // clean, and a start-up that fails altogether leaves no device behind.
  g_CopyPipeline.reset();
  g_PresentPipeline.reset();
  g_queue.reset();
  g_device.reset();
  g_adapter.reset();
  g_backendType = WGPUBackendType_Undefined;
  return false;
}

// Tears down in order of dependence: pipelines, bind groups and textures, then the queue and
// surface, then the device and adapter, and the instance last.
void shutdown() {
  serialize_pipeline_caches();
  // Cleared early so that an error raised during the teardown is a warning instead of ending the
  // program.
  g_initialized = false;
  g_CopyBindGroupLayout.reset();
  g_CopyPipeline.reset();
  g_PresentPipeline.reset();
  g_CopyBindGroup.reset();
  clear_present_source_override();
  g_frameBuffer = TextureWithSampler{};
  g_frameBufferResolved = TextureWithSampler{};
  g_depthBuffer = TextureWithSampler{};
  g_queue.reset();
  if (g_surface) {
    // The surface is unconfigured while the device it was configured with still exists.
    g_surface->unconfigure();
    g_surface.reset();
  }
  if (g_device) {
    // Destroying first lets the lost callback run (as "Destroyed") while the
    // instance still exists.
    wgpuDeviceDestroy(g_device.get());
  }
  g_device.reset();
  g_adapter.reset();
  // Gives callbacks still pending after the device's end a chance to run; once the instance is
  // reset, process_events does nothing.
  process_events();
  g_instance.reset();
  g_backendType = WGPUBackendType_Undefined;
  g_adapterName = "Unknown";
  g_adapterInfo = AdapterInformation{};
  g_surfaceCapabilities = SurfaceCapabilities{};
  g_graphicsConfig = GraphicsConfig{};
  clear_device_lost();
  // Last: Dawn may store blobs until the device is gone.
  cache_shutdown();
}

// Returns a view into the caller's memory without copying, so it lasts only as long as that text;
// callbacks copy it through to_string. A length of WGPU_STRLEN marks zero-terminated text, whose
// length is then measured, and a null pointer gives an empty view.
std::string_view message_text(WGPUStringView view) {
  if (view.data == nullptr) {
    return {};
  }
  return view.length == WGPU_STRLEN ? std::string_view(view.data) : std::string_view(view.data, view.length);
}

// A status without its own case gives an empty text, so log lines built from it end after the
// colon.
std::string_view wait_status_name(WGPUWaitStatus status) {
  switch (status) {
    case WGPUWaitStatus_Success:
      return "Success";
    case WGPUWaitStatus_TimedOut:
      return "TimedOut";
    case WGPUWaitStatus_Error:
      return "Error";
    default:
      return "";
  }
}

std::string_view map_status_name(WGPUMapAsyncStatus status) {
  switch (status) {
    case WGPUMapAsyncStatus_Success:
      return "Success";
    case WGPUMapAsyncStatus_CallbackCancelled:
      return "CallbackCancelled";
    case WGPUMapAsyncStatus_Error:
      return "Error";
    case WGPUMapAsyncStatus_Aborted:
      return "Aborted";
    default:
      return "";
  }
}

namespace metalfx {

// Empty but complete type, enough for the shared pointer that create returns.
struct Upscaler {};

bool supported(WGPUDevice, WGPUBackendType) { return false; }

// Always fails, with the reason in error, and ignores its other arguments; callers must handle the
// null result.
std::shared_ptr<Upscaler> create(WGPUInstance, WGPUDevice, Size, std::string& error) {
  error = "MetalFX is not available in this build";
  return nullptr;
}

}  // namespace metalfx

}  // namespace easel::webgpu
