// What the frame benchmarks of the synthetic title share: the renderer
// headless on the CPU device, started as RuntimeMain starts it for the
// game (the registry published, guest writes reported, guest memory
// readable by the renderer, the pipe's sink), the title's video set-up, and
// the byte order of a raw vertex colour.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "easel/easel.h"
#include "easel/webgpu/gpu.h"
#include "runtime/cpu/det_clock.h"
#include "runtime/cpu/gx_pipe.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/registry.h"
#include "runtime/os/os_hooks.h"
#include "runtime/video/display_settings.h"
#include "runtime/video/efb_copies.h"
#include "runtime/video/guest_readable_ranges.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "runtime/video/gx_guest_write.h"
#include "runtime/video/vi_testing.h"
#include "tests/title/synthetic_title.h"
#include "tests/title/title_gx_stream.h"

namespace title_bench {

// The renderer and the title's video, with `folder` as its configuration
// and cache folder; false (with the reason on standard error) when the
// renderer does not start.
inline bool StartTitleVideo(const char* appName, const std::string& folder, EaselLogCallback log = nullptr) {
  setenv("EGL_PLATFORM", "surfaceless", 0);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("LP_NUM_THREADS", "2", 0);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
  Memory::Init(Memory::Config::WiiDefaults());
  TranslatedFunctionRegistry::Finalize();
  g_osHooks.GxNotifyGuestRamDmaWrite = &GxNotifyGuestRamDmaWrite;
  DetClock::Enable();  // the title's deterministic timing: no pacing to the retrace clock
  ViTesting::SkipStallWatchdog();
  ViTesting::ResetRetraceClock();
  ViTesting::ResetPresentation();
  GxFifoPipeTesting::Reset();

  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  EaselInitConfig config{};
  config.appName = appName;
  config.msaa = 1;
  config.configPath = folder.c_str();
  config.cachePath = folder.c_str();
  config.basePath = folder.c_str();
  config.windowWidth = synthetic_title::kEfbWidth;
  config.windowHeight = synthetic_title::kEfbHeight;
  config.logLevel = EASEL_LOG_WARNING;
  config.logCallback = log;
  const EaselInitResult result = easel_initialize(0, nullptr, &config);
  if (result.failed != 0) {
    std::fprintf(stderr, "renderer start-up failed: %s\n", result.error != nullptr ? result.error : "?");
    return false;
  }
  GxGuestWrite::InstallEaselHooks();
  GxBridge::RegisterGuestReadableRanges();
  DisplaySettings::OnFrameBoundary(synthetic_title::kEfbWidth, synthetic_title::kEfbHeight);
  easel_update();
  GxPipe::SetSink(&GxFifoPipe::Sink());
  EnsureEaselFrameActive();
  GX__SetDispCopySrc(0, 0, synthetic_title::kEfbWidth, synthetic_title::kEfbHeight);
  GX__SetDispCopyDst(synthetic_title::kEfbWidth, synthetic_title::kEfbHeight);
  synthetic_title::StoreVideoState();
  return true;
}

inline void StopTitleVideo() {
  GxPipe::SetSink(nullptr);
  easel_shutdown();
}

// An RGBA colour word as the bytes R, G, B, A in memory, whatever the host's
// byte order.
inline uint32_t RawColour(uint32_t rgba) {
  uint32_t out = 0;
  auto* bytes = reinterpret_cast<uint8_t*>(&out);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(rgba >> (24 - 8 * i));
  return out;
}

// The raw loops' shader module of WGSL code, on the renderer's device.
inline easel::webgpu::ShaderModule RawShaderModule(std::string_view code) {
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = WGPUStringView{code.data(), code.size()};
  WGPUShaderModuleDescriptor descriptor{};
  descriptor.nextInChain = &wgsl.chain;
  return easel::webgpu::ShaderModule::adopt(wgpuDeviceCreateShaderModule(easel::webgpu::g_device.get(), &descriptor));
}

}  // namespace title_bench
