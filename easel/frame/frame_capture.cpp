// Frame capture to a BMP file, and flushing EFB copies to guest memory on
// demand.
#include "easel/frame/frame_capture.h"

#include "easel/frame/submission_worker.h"
#include "easel/frame_worker.h"
#include "easel/gfx/gfx.h"
#include "easel/gfx/texture_services.h"
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/frame_interpolation.h"
#include "easel/log.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace easel {
namespace {

// Two jobs live here. A host request leaves a frame number and a path; while that frame is
// encoded, prepare_frame_capture takes the request and records a texture-to-buffer copy, and once
// the encoder has been submitted complete_frame_capture maps the buffer and writes a bitmap. The
// EFB entries instead interrupt the frame being recorded: they wait for the worker, submit what
// has been recorded so far, collect the downloads and resume the frame.
const Module Log{"easel"};

constexpr uint32_t kBitmapHeaderSize = 54;
constexpr uint64_t kReadbackTimeoutNanos = 5'000'000'000ull;

// Guards the two fields below. They are set together by the requester and taken together by the
// encoding thread, so a frame number is not paired with another request's path.
std::mutex g_captureMutex;
uint32_t g_captureFrame = kNoFrameCapture;
std::string g_captureOutputPath;

void put16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Low byte first whatever the host's byte order: 54 goes out as 36 00 00 00 in hex.
void put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) {
    out[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// The capture's view of a texture format: readable as 4 bytes a pixel, and
// in which order; false for every other format.
bool readable_format(WGPUTextureFormat format, bool& bgra) {
  switch (format) {
    case WGPUTextureFormat_RGBA8Unorm:
    case WGPUTextureFormat_RGBA8UnormSrgb:
      bgra = false;
      return true;
    case WGPUTextureFormat_BGRA8Unorm:
    case WGPUTextureFormat_BGRA8UnormSrgb:
      bgra = true;
      return true;
    default:
      return false;
  }
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Binary mode: the pixels go out untranslated.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first in the condition so the file is closed even after a short write. Its own
  // result counts because buffered bytes may reach the disk only there.
  return std::fclose(file) == 0 && written;
}

// Returns false before anything is encoded when prepare_downloads declines. Past that point, true
// needs both the downloads completed and the frame resumed. A null destination comes from the
// entry that flushes without naming one.
bool flush_efb_copies(const void* destination, const char* encoderLabel, const char* commandsLabel) {
  wait_for_frame_worker_phase(FrameWorkerPhase::Complete);
  // seal_frame_locked asks about replay safety later. When it is refused, encode_sealed_frame
  // shows the finished picture again for the extra pictures instead of replaying the frame.
  gx::mark_frame_interpolation_replay_unsafe();
  // Commands still queued must be recorded before the render below, or the copies would miss draws
  // issued ahead of this call.
  gx::fifo::drain();
  // The worker is idle: this is the frame's only recorder until it returns.
  std::lock_guard gpu(renderer_gpu_mutex());
  if (!gfx::efb_ram::prepare_downloads(destination)) {
    return false;
  }
  WGPUCommandEncoderDescriptor encoderDescriptor{};
  encoderDescriptor.label = webgpu::string_view(encoderLabel);
  webgpu::CommandEncoder encoder =
      webgpu::CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(webgpu::g_device.get(), &encoderDescriptor));
  gfx::end_batch(encoder.get());
  gfx::render(encoder.get(), -1, true);
  gfx::efb_ram::encode_downloads(encoder.get(), destination);
  WGPUCommandBufferDescriptor commandsDescriptor{};
  commandsDescriptor.label = webgpu::string_view(commandsLabel);
  const webgpu::CommandBuffer commands =
      webgpu::CommandBuffer::adopt(wgpuCommandEncoderFinish(encoder.get(), &commandsDescriptor));
  submit_staging_commands(commands.get());
  const bool completed = gfx::efb_ram::complete_downloads();
  gfx::after_submit();
  // Runs whatever complete_downloads returned, because the interrupted frame has to go on even if
  // the copies failed.
  const bool resumed = gfx::resume_frame();
  return completed && resumed;
}

}  // namespace

std::vector<uint8_t> capture_bitmap(uint32_t width, uint32_t height, const uint8_t* rows, uint32_t bytesPerRow,
                                    bool bgra) {
  // Widened before multiplying, so the product does not wrap at 32 bits. At 4 bytes a pixel a row
  // is already a multiple of four bytes, so the file needs no row padding.
  const uint64_t pixelBytes = static_cast<uint64_t>(width) * 4 * height;
  std::vector<uint8_t> out(kBitmapHeaderSize + pixelBytes, 0);
  out[0] = 'B';
  out[1] = 'M';
  put32(out, 2, static_cast<uint32_t>(pixelBytes + kBitmapHeaderSize));
  put32(out, 10, kBitmapHeaderSize);
  put32(out, 14, 40);
  put32(out, 18, width);
  put32(out, 22, height);  // positive: rows bottom-up
  put16(out, 26, 1);
  put16(out, 28, 32);
  put32(out, 34, static_cast<uint32_t>(pixelBytes));
  put32(out, 38, 2835);
  put32(out, 42, 2835);
  uint8_t* target = out.data() + kBitmapHeaderSize;
  for (uint32_t row = height; row-- > 0;) {
    // Each row starts from its own offset because source rows may end in padding: a capture 100
    // pixels wide has 512 bytes a row, of which 400 are pixels.
    const uint8_t* source = rows + static_cast<size_t>(row) * bytesPerRow;
    for (uint32_t x = 0; x < width; ++x, source += 4, target += 4) {
      target[0] = bgra ? source[0] : source[2];
      target[1] = source[1];
      target[2] = bgra ? source[2] : source[0];
      target[3] = source[3];
    }
  }
  return out;
}

uint32_t requested_frame_capture() {
  std::lock_guard lock(g_captureMutex);
  return g_captureFrame;
}

std::optional<PendingFrameCapture> prepare_frame_capture(WGPUCommandEncoder encoder,
                                                         const webgpu::PresentSource& source) {
  const uint32_t frame = gfx::current_frame();
  std::string path;
  {
    std::lock_guard lock(g_captureMutex);
    // A request for a later frame stays in place. Asked for 120, frame 118 leaves it alone and 120
    // captures; if 121 is the first to look after that, it logs a miss.
    if (g_captureFrame == kNoFrameCapture || frame < g_captureFrame) {
      return std::nullopt;
    }
    // Cleared before the checks that follow, so a request gets one attempt and a failed one is not
    // repeated on the next frame.
    const uint32_t requested = std::exchange(g_captureFrame, kNoFrameCapture);
    if (frame != requested) {
      Log.error("Missed requested frame capture {} (current frame {})", requested, frame);
      return std::nullopt;
    }
    path = g_captureOutputPath;
  }
  if (!source.texture || source.size.width == 0 || source.size.height == 0) {
    Log.error("Frame {} capture has no present-source texture", frame);
    return std::nullopt;
  }
  bool bgra = false;
  if (!readable_format(source.format, bgra)) {
    const std::string_view name = webgpu::texture_format_name(source.format);
    Log.error("Frame {} capture does not support texture format {}", frame, name == "Other" ? "" : name);
    return std::nullopt;
  }
  PendingFrameCapture capture;
  capture.width = source.size.width;
  capture.height = source.size.height;
  // WebGPU wants the buffer rows of a texture copy aligned to 256 bytes: 100 pixels are 400 bytes,
  // 400 + 255 = 655, and clearing the low eight bits gives 512.
  capture.bytesPerRow = (capture.width * 4 + 255) & ~255u;
  capture.size = static_cast<uint64_t>(capture.bytesPerRow) * capture.height;
  capture.bgra = bgra;
  capture.path = std::move(path);
  WGPUBufferDescriptor descriptor{};
  descriptor.label = webgpu::string_view("Visual validation frame capture");
  descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  descriptor.size = capture.size;
  capture.buffer = webgpu::Buffer::adopt(wgpuDeviceCreateBuffer(webgpu::g_device.get(), &descriptor));
  WGPUTexelCopyTextureInfo from{};
  from.texture = source.texture.get();
  from.mipLevel = 0;
  from.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo to{};
  to.buffer = capture.buffer.get();
  to.layout.bytesPerRow = capture.bytesPerRow;
  to.layout.rowsPerImage = capture.height;
  const WGPUExtent3D extent{capture.width, capture.height, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder, &from, &to, &extent);
  return capture;
}

void complete_frame_capture(std::optional<PendingFrameCapture>& capture) {
  if (!capture) {
    return;
  }
  struct Mapped {
    WGPUMapAsyncStatus status = WGPUMapAsyncStatus_CallbackCancelled;
    std::string message;
  };
  // Shared with the callback, which holds its own reference: after a timeout this function can
  // return while a late callback still has valid memory to write to.
  const auto mapped = std::make_shared<Mapped>();
  WGPUBufferMapCallbackInfo info{};
  // In this mode the callback is delivered only from inside a wait, so after a successful wait the
  // status and message are already filled in.
  info.mode = WGPUCallbackMode_WaitAnyOnly;
  info.callback = [](WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1, void*) {
    const std::shared_ptr<Mapped> state = webgpu::take_from_callback<Mapped>(userdata1);
    state->status = status;
    state->message = webgpu::message_text(message);
  };
  info.userdata1 = webgpu::share_with_callback(mapped);
  const WGPUFuture future =
      wgpuBufferMapAsync(capture->buffer.get(), WGPUMapMode_Read, 0, static_cast<size_t>(capture->size), info);
  const WGPUWaitStatus waited = webgpu::wait_for(future, kReadbackTimeoutNanos);
  // A mapping that never reported counts as cancelled.
  const WGPUMapAsyncStatus status =
      waited == WGPUWaitStatus_Success ? mapped->status : WGPUMapAsyncStatus_CallbackCancelled;
  if (waited != WGPUWaitStatus_Success || status != WGPUMapAsyncStatus_Success) {
    Log.error("Frame capture readback failed wait={} map={} message={}", webgpu::wait_status_name(waited),
              webgpu::map_status_name(status), waited == WGPUWaitStatus_Success ? mapped->message : std::string());
    capture.reset();
    return;
  }
  // The mapped pointer is valid only until the unmap below, so the bitmap is built and written
  // first.
  const auto* rows = static_cast<const uint8_t*>(
      wgpuBufferGetConstMappedRange(capture->buffer.get(), 0, static_cast<size_t>(capture->size)));
  const bool written =
      rows != nullptr &&
      write_file(capture->path, capture_bitmap(capture->width, capture->height, rows, capture->bytesPerRow,
                                               capture->bgra));
  if (written) {
    Log.info("Captured rendered frame to '{}' ({}x{})", capture->path, capture->width, capture->height);
  } else {
    Log.error("Failed to write rendered frame capture to '{}'", capture->path);
  }
  wgpuBufferUnmap(capture->buffer.get());
  capture.reset();
}

}  // namespace easel

using namespace easel;

extern "C" void easel_request_frame_capture(uint32_t frame, const char* path) {
  std::lock_guard lock(g_captureMutex);
  g_captureOutputPath = path != nullptr ? path : "frame_capture.bmp";
  g_captureFrame = frame;
}

// Nothing pending counts as success and returns without waiting for the worker.
extern "C" bool easel_flush_efb_copies_to_ram(void) {
  if (!gfx::efb_ram::has_pending(nullptr)) {
    return true;
  }
  return flush_efb_copies(nullptr, "GX CPU-visible EFB copy encoder", "GX CPU-visible EFB copy command buffer");
}

// Here nothing pending is false, so the caller can tell that no copy to this destination was
// completed. Null is refused because it is what the function above passes for its own flush.
extern "C" bool easel_flush_efb_copy_to_ram(const void* destination) {
  if (destination == nullptr || !gfx::efb_ram::has_pending(destination)) {
    return false;
  }
  return flush_efb_copies(destination, "GX demanded EFB copy encoder", "GX demanded EFB copy command buffer");
}
