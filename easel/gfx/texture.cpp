/*
 * Creates host textures and fills them with texel data. The creation functions differ in usage
 * flags, host format and whether they offer an attachment view, and meet in make_texture.
 * new_static_texture_2d and write_texture first convert GX data, fall back to the given bytes when
 * the conversion yields none, and pass the result to upload_levels, which queues one write per mip
 * level and reports where the bytes ran out. format_info supplies the block sizes behind both the
 * uploads and calc_texture_size. Creation and upload use the global device and queue, which must
 * exist by then.
 */
#include "easel/gfx/texture.h"

#include "easel/gfx/texture_convert.h"
#include "easel/gfx/texture_testing.h"
#include "easel/log.h"
#include "easel/webgpu/gpu.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

namespace easel::gfx {
namespace {

const Module Log{"easel::gfx"};

// As a gxFormat, marks data already in the host layout: conversion is skipped and the bytes are
// uploaded as given. host_format maps it to RGBA8Unorm.
constexpr uint32_t kHostBytes = 0xFFFFFFFFu;
// Stands in while the configured limit is still 0.
constexpr uint32_t kDimensionWithoutDevice = 8192;

// Tests read sampled textures back; see texture_testing.h.
bool s_sampledTexturesReadable = false;

std::string format_name(WGPUTextureFormat format) {
  const std::string_view name = webgpu::texture_format_name(format);
  // "Other" is the name for formats the lookup does not know; those are shown by number, so value
  // 26 prints as TextureFormat(0x1a).
  if (name != "Other") {
    return std::string(name);
  }
  return fmt::format("TextureFormat({:#x})", static_cast<uint32_t>(format));
}

// Side of mip level `level`: max(1, side >> level).
constexpr uint32_t mip_side(uint32_t side, uint32_t level) { return level < 32 ? std::max(1u, side >> level) : 1; }

WGPUStringView label_view(std::string_view text) { return {text.data(), text.size()}; }

// Keeps the count between 1 and what the size allows, as WebGPU rejects a texture with more levels
// or none. A count of 0 becomes 1 and is logged like any other change.
uint32_t clamp_mip_count(std::string_view label, uint32_t width, uint32_t height, uint32_t mipCount) {
  const uint32_t clamped = mipCount == 0 ? 1 : std::min(mipCount, max_mip_count(width, height));
  if (clamped != mipCount) {
    Log.warn("{}: clamping mip count {} to {} for {}x{} texture", label, mipCount, clamped, width, height);
  }
  return clamped;
}

// Makes the texture and one view over all its levels. A render attachment view must cover a single
// level, so callers that set attachment pass a mipCount of 1 and include RenderAttachment in
// usage.
std::shared_ptr<TextureRef> make_texture(uint32_t width, uint32_t height, uint32_t mipCount, uint32_t gxFormat,
                                         WGPUTextureFormat format, WGPUTextureUsage usage, bool attachment,
                                         std::string_view label) {
  WGPUTextureDescriptor descriptor{};
  descriptor.label = label_view(label);
  descriptor.usage = usage;
  descriptor.dimension = WGPUTextureDimension_2D;
  descriptor.size = {width, height, 1};
  descriptor.format = format;
  descriptor.mipLevelCount = mipCount;
  descriptor.sampleCount = 1;
  auto ref = std::make_shared<TextureRef>();
  ref->texture = webgpu::Texture::adopt(wgpuDeviceCreateTexture(webgpu::g_device.get(), &descriptor));
  const std::string viewLabel = fmt::format("{} view", label);
  WGPUTextureViewDescriptor view{};
  view.label = label_view(viewLabel);
  view.format = format;
  view.dimension = WGPUTextureViewDimension_2D;
  view.baseMipLevel = 0;
  view.mipLevelCount = mipCount;
  view.baseArrayLayer = 0;
  view.arrayLayerCount = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
  view.aspect = WGPUTextureAspect_All;
  ref->view = webgpu::TextureView::adopt(wgpuTextureCreateView(ref->texture.get(), &view));
  if (attachment) {
    // Shares the sampling view by taking another reference, not by making a second view.
    ref->attachmentView = ref->view;
  }
  ref->size = descriptor.size;
  ref->format = format;
  ref->mipCount = mipCount;
  ref->gxFormat = gxFormat;
  return ref;
}

// Where an upload ran out of bytes: the level and the bytes it needed.
struct UploadStop {
  uint32_t level;
  // Counted from the start of the data, earlier levels included, so it compares directly with the
  // source's size in the warnings.
  uint64_t needed;
};

// used counts the bytes of the levels written. stop is empty when each requested level was
// written.
struct Upload {
  uint64_t used = 0;
  std::optional<UploadStop> stop;
};

// Writes levels 0 to mipCount - 1 from bytes laid out back to back, stopping
// at the first level the bytes do not fully hold.
Upload upload_levels(const TextureRef& ref, uint32_t mipCount, ArrayRef<uint8_t> bytes) {
  const FormatInfo info = format_info(ref.format);
  Upload upload;
  for (uint32_t level = 0; level < mipCount; ++level) {
    const uint32_t levelWidth = mip_side(ref.size.width, level);
    const uint32_t levelHeight = mip_side(ref.size.height, level);
    // Rounds up to whole blocks, since a partly filled block is still stored in full. A BC1 level
    // 6 texels wide takes (6 + 3) / 4 = 2 blocks, a row of 16 bytes; a 1x1 level still takes one
    // block of 8.
    const uint32_t blocksWide = (levelWidth + info.blockWidth - 1) / info.blockWidth;
    const uint32_t blocksHigh = (levelHeight + info.blockHeight - 1) / info.blockHeight;
    const uint64_t rowPitch = uint64_t{blocksWide} * info.blockSize;
    const uint64_t levelSize = uint64_t{ref.size.depthOrArrayLayers} * blocksHigh * rowPitch;
    // used never exceeds the byte count, so this cannot wrap.
    if (levelSize > bytes.size() - upload.used) {
      // Levels already written stay written; this one and the later ones are left as they were.
      upload.stop = UploadStop{level, upload.used + levelSize};
      return upload;
    }
    WGPUTexelCopyTextureInfo destination{};
    destination.texture = ref.texture.get();
    destination.mipLevel = level;
    destination.origin = {0, 0, 0};
    destination.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferLayout layout{};
    layout.offset = 0;
    // Rows are tightly packed. Queue writes are free of the 256-byte row alignment that
    // buffer-to-texture copies demand.
    layout.bytesPerRow = static_cast<uint32_t>(rowPitch);
    layout.rowsPerImage = blocksHigh;
    // Compressed copies must span whole blocks, so a 2x2 BC1 level is written with a 4x4 extent.
    const WGPUExtent3D extent{blocksWide * info.blockWidth, blocksHigh * info.blockHeight, 1};
    // The queue takes its own copy of the bytes before returning, so callers may free a converted
    // buffer straight afterwards.
    wgpuQueueWriteTexture(webgpu::g_queue.get(), &destination, bytes.data() + upload.used,
                          static_cast<size_t>(levelSize), &layout, &extent);
    upload.used += levelSize;
  }
  return upload;
}

}  // namespace

// Gives block width, block height and bytes per block. Uncompressed formats count as 1x1 blocks,
// so the same arithmetic serves both kinds.
FormatInfo format_info(WGPUTextureFormat format) {
  switch (format) {
    case WGPUTextureFormat_R8Unorm:
      return {1, 1, 1};
    case WGPUTextureFormat_R16Sint:
    case WGPUTextureFormat_RG8Unorm:
      return {1, 1, 2};
    case WGPUTextureFormat_R32Float:
    case WGPUTextureFormat_RGBA8Unorm:
    case WGPUTextureFormat_BGRA8Unorm:
      return {1, 1, 4};
    case WGPUTextureFormat_BC1RGBAUnorm:
      return {4, 4, 8};
    case WGPUTextureFormat_BC3RGBAUnorm:
    case WGPUTextureFormat_BC5RGUnorm:
    case WGPUTextureFormat_BC7RGBAUnorm:
      return {4, 4, 16};
    default:
      // No value is returned after this, so the function relies on fatal not returning. A format
      // that is to be uploaded or measured needs a case above.
      Log.fatal("unimplemented texture format {}", format_name(format));
  }
}

// Adds up the levels as upload_levels lays them out, for one layer. RGBA8Unorm at 4x4 with 3
// levels is 64 + 16 + 4 = 84 bytes. mipCount is not clamped: levels past the last real one count
// as 1x1, and a count of 0 gives 0.
uint64_t calc_texture_size(WGPUTextureFormat format, uint32_t width, uint32_t height, uint32_t mipCount) {
  const FormatInfo info = format_info(format);
  uint64_t total = 0;
  for (uint32_t level = 0; level < mipCount; ++level) {
    // Widened to 64 bits before the addition, so a side close to the 32-bit limit cannot wrap.
    const uint64_t blocksWide = (uint64_t{mip_side(width, level)} + info.blockWidth - 1) / info.blockWidth;
    const uint64_t blocksHigh = (uint64_t{mip_side(height, level)} + info.blockHeight - 1) / info.blockHeight;
    uint64_t blocks = 0;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(blocksWide, blocksHigh, &blocks) ||
        __builtin_mul_overflow(blocks, uint64_t{info.blockSize}, &bytes) ||
        __builtin_add_overflow(total, bytes, &total)) {
      // An overflowing size saturates, so it compares as larger than a real buffer instead of
      // wrapping to a small number.
      return UINT64_MAX;
    }
  }
  return total;
}

uint32_t max_texture_dimension() {
  const uint32_t limit = webgpu::g_graphicsConfig.maxTextureDimension;
  return limit != 0 ? limit : kDimensionWithoutDevice;
}

WGPUTextureFormat host_format(uint32_t gxFormat) {
  switch (gxFormat) {
    case GX_TF_C4:
    case GX_TF_C8:
    case GX_TF_C14X2:
      // Palette indices stay integers, two bytes each, so they are not normalised or filtered.
      // This is the signed-integer kind that variant 0 of the palette conversion requires.
      return WGPUTextureFormat_R16Sint;
    default:
      return WGPUTextureFormat_RGBA8Unorm;
  }
}

std::shared_ptr<TextureRef> new_dynamic_texture_2d(uint32_t width, uint32_t height, uint32_t mipCount,
                                                   uint32_t gxFormat, std::string_view label) {
  const uint32_t mips = clamp_mip_count(label, width, height, mipCount);
  // CopyDst is what lets upload_levels write here later; the new texture holds no data yet.
  WGPUTextureUsage usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
  if (s_sampledTexturesReadable) {
    usage |= WGPUTextureUsage_CopySrc;
  }
  return make_texture(width, height, mips, gxFormat, host_format(gxFormat), usage, false, label);
}

std::shared_ptr<TextureRef> new_static_texture_2d(uint32_t width, uint32_t height, uint32_t mipCount,
                                                  uint32_t gxFormat, ArrayRef<uint8_t> data, bool tlut,
                                                  std::string_view label) {
  // Clamped once here, so the warning is logged once.
  const uint32_t mips = clamp_mip_count(label, width, height, mipCount);
  std::shared_ptr<TextureRef> ref = new_dynamic_texture_2d(width, height, mips, gxFormat, label);
  ConvertedTexture converted;
  if (ref->gxFormat != kHostBytes) {
    const auto format = static_cast<GXTexFmt>(gxFormat);
    // A palette is converted from its width alone, as its number of entries; height and mips
    // matter just for images.
    converted = tlut ? convert_tlut(format, width, data) : convert_texture(format, width, height, mips, data);
  }
  ArrayRef<uint8_t> source = data;
  if (!converted.data.empty()) {
    // source now points into converted, which therefore has to live until the upload is done.
    source = {converted.data.data(), converted.data.size()};
    ref->hasArbitraryMips = converted.hasArbitraryMips;
  }
  const Upload upload = upload_levels(*ref, mips, source);
  if (upload.stop) {
    // The texture is still returned. WebGPU makes levels that were never written read as zero.
    Log.warn("new_static_texture_2d[{}]: stopping at mip {}: expected at least {} bytes, got {}", label,
             upload.stop->level, upload.stop->needed, source.size());
  } else if (source.size() != ArrayRef<uint8_t>::kUnknownLength && upload.used < source.size()) {
    // Spare bytes are reported but harmless to the upload; a source of unknown length has no size
    // to compare.
    Log.warn("new_static_texture_2d[{}]: texture used {} bytes, but given {} bytes", label, upload.used,
             source.size());
  }
  return ref;
}

std::shared_ptr<TextureRef> new_render_texture(uint32_t width, uint32_t height, uint32_t gxFormat,
                                               std::string_view label) {
  // Takes the surface's format whatever gxFormat says; gxFormat is merely recorded on the texture.
  return make_texture(width, height, 1, gxFormat, webgpu::g_graphicsConfig.surfaceConfiguration.format,
                      WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding |
                          WGPUTextureUsage_RenderAttachment,
                      true, label);
}

std::shared_ptr<TextureRef> new_conv_texture(uint32_t width, uint32_t height, uint32_t gxFormat,
                                             std::string_view label) {
  // Unlike a render texture it uses the GX format's host format, so index formats become R16Sint.
  // Without CopyDst it can be filled by a render pass but not by write_texture.
  return make_texture(width, height, 1, gxFormat, host_format(gxFormat),
                      WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment,
                      true, label);
}

// Replaces the contents in place, using the size, format and mip count stored in ref, so existing
// views stay valid. The texture must have been made with CopyDst.
void write_texture(TextureRef& ref, ArrayRef<uint8_t> data) {
  ConvertedTexture converted;
  if (ref.gxFormat != kHostBytes) {
    converted = convert_texture(static_cast<GXTexFmt>(ref.gxFormat), ref.size.width, ref.size.height, ref.mipCount,
                                data);
  }
  // Follows the conversion even when nothing was converted, which clears it.
  ref.hasArbitraryMips = converted.hasArbitraryMips;
  const ArrayRef<uint8_t> source =
      converted.data.empty() ? data : ArrayRef<uint8_t>{converted.data.data(), converted.data.size()};
  const Upload upload = upload_levels(ref, ref.mipCount, source);
  if (upload.stop) {
    // After a short upload the remaining levels keep their previous contents, so old and new
    // levels may be mixed.
    Log.warn("write_texture: stopping at mip {}: expected at least {} bytes, got {}", upload.stop->level,
             upload.stop->needed, source.size());
  } else if (source.size() != ArrayRef<uint8_t>::kUnknownLength && upload.used < source.size()) {
    Log.warn("write_texture: texture used {} bytes, but given {} bytes", upload.used, source.size());
  }
}

namespace test_seams {
// Read when a texture is created, so textures that already exist keep their usage.
void set_sampled_textures_readable_for_testing(bool readable) { s_sampledTexturesReadable = readable; }
}  // namespace test_seams

}  // namespace easel::gfx
