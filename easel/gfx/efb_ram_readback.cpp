// The WebGPU side of the EFB readback: buffers, copies, maps and timed
// waits on the renderer's device. Callers hold the device turn
// (webgpu/device_thread.h) as every device call does: the frame hooks run
// under the GPU mutex, the flushes too, and a map callback runs inside a
// device call of the thread that holds the turn.
#include "easel/gfx/efb_ram_copy.h"

#include "easel/webgpu/gpu.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace easel::gfx::efb_ram {
namespace {

// Cap in bytes on the message map_and_wait copies into a MapResult. map_async applies no such cap
// and hands its callback the whole text.
constexpr size_t kMapMessageLimit = 512;

class WebGpuBuffer final : public ReadbackBuffer {
 public:
  explicit WebGpuBuffer(webgpu::Buffer adopted) : buffer(std::move(adopted)) {}
  webgpu::Buffer buffer;
};

// The downcast is unchecked, so the buffer has to be a WebGpuBuffer, which is what create_buffer
// returns. Any other ReadbackBuffer subclass passed here is undefined behaviour.
WGPUBuffer handle(ReadbackBuffer& buffer) { return static_cast<WebGpuBuffer&>(buffer).buffer.get(); }

// What an asynchronous map hands its callback.
struct AsyncCall {
  MapCallback callback;
  void* userdata;
};

// A steady clock, so that setting the system time can neither stretch nor cut short a deadline
// computed from it.
int64_t steady_nanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class WebGpuReadbackDevice final : public ReadbackDevice {
 public:
  std::shared_ptr<ReadbackBuffer> create_buffer(const char* label, uint64_t size) override {
    // No device, a zero size and a failed creation all give the same null, so a caller needs a
    // single check before it uses the buffer.
    if (!webgpu::g_device || size == 0) {
      return nullptr;
    }
    WGPUBufferDescriptor descriptor{};
    descriptor.label = webgpu::string_view(label);
    // WebGPU lets MapRead be combined with CopyDst and nothing else, so the GPU can fill this
    // buffer by copies but cannot bind it in a shader.
    descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    descriptor.size = size;
    descriptor.mappedAtCreation = 0;
    webgpu::Buffer buffer = webgpu::Buffer::adopt(wgpuDeviceCreateBuffer(webgpu::g_device.get(), &descriptor));
    if (!buffer) {
      return nullptr;
    }
    return std::make_shared<WebGpuBuffer>(std::move(buffer));
  }

  void copy_texture_to_buffer(WGPUCommandEncoder encoder, const TextureRef& source, ReadbackBuffer& buffer,
                              uint32_t bytesPerRow) override {
    WGPUTexelCopyTextureInfo from{};
    from.texture = source.texture.get();
    from.mipLevel = 0;
    from.origin = {0, 0, 0};
    from.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferInfo to{};
    to.buffer = handle(buffer);
    to.layout.offset = 0;
    // Passed on as given. WebGPU wants a multiple of 256 here, so the caller does the rounding: a
    // 100 pixel row of 4 byte texels is 400 bytes and needs 512.
    to.layout.bytesPerRow = bytesPerRow;
    to.layout.rowsPerImage = source.size.height;
    const WGPUExtent3D extent{source.size.width, source.size.height, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder, &from, &to, &extent);
  }

  void blit(WGPUCommandEncoder encoder, const tex_copy_conv::ConvRequest& request) override {
    tex_copy_conv::blit(encoder, request);
  }

  void map_async(ReadbackBuffer& buffer, uint64_t size, MapCallback callback, void* userdata) override {
    WGPUBufferMapCallbackInfo info{};
    // The callback may run at any moment, even inside an unrelated device call, so it must not
    // count on anyone waiting for it.
    info.mode = WGPUCallbackMode_AllowSpontaneous;
    info.callback = [](WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1, void*) {
      // Takes back ownership of the AsyncCall allocated below and frees it once the callback has
      // returned. A map reports once, so there is one delete for each new.
      const std::unique_ptr<AsyncCall> call(static_cast<AsyncCall*>(userdata1));
      call->callback(status, webgpu::message_text(message), call->userdata);
    };
    info.userdata1 = new AsyncCall{callback, userdata};
    wgpuBufferMapAsync(handle(buffer), WGPUMapMode_Read, 0, static_cast<size_t>(size), info);
  }

  WGPUWaitStatus map_and_wait(ReadbackBuffer& buffer, uint64_t size, uint64_t timeoutNanos,
                              MapResult& result) override {
    struct Shared {
      MapResult result;
    };
    // The callback writes here and not into the caller's result, because after a timeout it can
    // still fire when this method has returned and the result is gone. The callback holds its own
    // reference to keep the state alive.
    const auto shared = std::make_shared<Shared>();
    WGPUBufferMapCallbackInfo info{};
    // The callback runs only inside a wait on this future, so processing events in the fallback
    // loop cannot deliver it; the zero-timeout waits there do.
    info.mode = WGPUCallbackMode_WaitAnyOnly;
    info.callback = [](WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1, void*) {
      const std::shared_ptr<Shared> state = webgpu::take_from_callback<Shared>(userdata1);
      std::lock_guard lock(state->result.mutex);
      state->result.status = status;
      if (message.data != nullptr) {
        std::string_view text = webgpu::message_text(message).substr(0, kMapMessageLimit);
        // Cuts at the first NUL. Without one, find returns npos, the largest value, and min keeps
        // the whole text.
        text = text.substr(0, std::min(text.size(), text.find('\0')));
        state->result.message.assign(text);
      }
    };
    info.userdata1 = webgpu::share_with_callback(shared);
    const WGPUFuture future = wgpuBufferMapAsync(handle(buffer), WGPUMapMode_Read, 0, static_cast<size_t>(size), info);
    // Stays Error when there is no instance to wait on, although the map itself has been requested
    // by then.
    WGPUWaitStatus waited = WGPUWaitStatus_Error;
    if (webgpu::g_instance) {
      waited = wait_with_deadline([future](uint64_t timeout) { return webgpu::wait_for(future, timeout); },
                                  [] { webgpu::process_events(); }, timeoutNanos, steady_nanos);
    }
    // The copy is made whatever the wait returned. After a timeout the status is still the one a
    // fresh MapResult starts with, so the returned wait status has to be looked at first.
    std::lock_guard lock(shared->result.mutex);
    std::lock_guard out(result.mutex);
    result.status = shared->result.status;
    result.message = shared->result.message;
    return waited;
  }

  const uint8_t* mapped_range(ReadbackBuffer& buffer, uint64_t size) override {
    return static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(handle(buffer), 0, static_cast<size_t>(size)));
  }

  void unmap(ReadbackBuffer& buffer) override { wgpuBufferUnmap(handle(buffer)); }

  void process_events() override { webgpu::process_events(); }

  bool has_instance() override { return static_cast<bool>(webgpu::g_instance); }
};

}  // namespace

ReadbackDevice& webgpu_readback_device() {
  static WebGpuReadbackDevice device;
  return device;
}

WGPUWaitStatus wait_with_deadline(const std::function<WGPUWaitStatus(uint64_t timeoutNanos)>& wait,
                                  const std::function<void()>& processEvents, uint64_t timeoutNanos, NanosClock now) {
  // One real timed wait is tried first, and an Error from it is taken to mean that timed waits are
  // not supported. With a timeout of 0 the call was already a plain poll, so its Error is final.
  const WGPUWaitStatus timed = wait(timeoutNanos);
  if (timed != WGPUWaitStatus_Error || timeoutNanos == 0) {
    return timed;
  }
  // No timed waits on this instance: poll until the deadline.
  const int64_t deadline = now() + static_cast<int64_t>(std::min<uint64_t>(timeoutNanos, INT64_MAX / 2));
  // The body runs before the clock is checked, so even a tiny timeout gets at least one poll.
  do {
    const WGPUWaitStatus polled = wait(0);
    // Only TimedOut keeps the loop going: success ends it, and so does an Error, which for a zero
    // timeout is a real failure.
    if (polled != WGPUWaitStatus_TimedOut) {
      return polled;
    }
    processEvents();
    std::this_thread::yield();
  } while (now() < deadline);
  return WGPUWaitStatus_TimedOut;
}

}  // namespace easel::gfx::efb_ram
