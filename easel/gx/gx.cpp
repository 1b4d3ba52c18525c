// The GX layer's start-up and shutdown, its fixed GPU objects (the texture
// bind-group layout, the pipeline layout, the empty texture and sampler)
// and each draw's texture bind group.
#include "easel/gx/gx.h"

#include "easel/easel.h"
#include "easel/gfx/bind_group_cache.h"
#include "easel/gfx/gfx.h"
#include "easel/gfx/staging.h"
#include "easel/gx/copy_texture_cache.h"
#include "easel/gx/fifo/record.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/shader_info.h"
#include "easel/gx/texture_cache.h"
#include "easel/webgpu/gpu.h"

#include <xxhash.h>

#include <array>
#include <cstring>

namespace easel::gx {

namespace detail {
std::atomic<uint32_t> g_frameInterpolationFps{0};
}  // namespace detail

webgpu::BindGroup g_emptyTextureBindGroup;

namespace {

constexpr uint32_t kTextureMaps = 8;

webgpu::BindGroupLayout sTextureBindGroupLayout;
webgpu::Sampler sEmptySampler;
webgpu::Texture sEmptyTexture;
webgpu::TextureView sEmptyTextureView;
webgpu::PipelineLayout sPipelineLayout;

// What picks a draw's bind group: the sampled-map masks, then per map its
// view, sampler words and mip traits; zero for maps not bound.
struct BindGroupKey {
  uint64_t sampledTextures = 0;
  uint64_t indStageTextures = 0;
  std::array<uint64_t, kTextureMaps> views{};
  std::array<uint32_t, kTextureMaps> mode0{};
  std::array<uint32_t, kTextureMaps> mode1{};
  std::array<uint32_t, kTextureMaps> traits{};
};
static_assert(sizeof(BindGroupKey) == 176 && std::has_unique_object_representations_v<BindGroupKey>);

// Reuses a bind group within one frame without building its descriptor;
// entries of other frames never match.
struct BindGroupMemoEntry {
  bool valid = false;
  uint32_t frame = 0;
  uint64_t hash = 0;
  BindGroupKey key;
  TextureBindGroup result{0, nullptr};
};
constexpr size_t kMemoEntries = 1024;
std::array<BindGroupMemoEntry, kMemoEntries> g_bindGroupMemo;

// The memo entry of the previous draw's answer. Draws mostly follow one with
// the same textures and sampler words, and for them the key's bytes are
// compared, not hashed. An entry answers only for its own key, whatever was
// stored in it since.
const BindGroupMemoEntry* g_lastBindGroup = nullptr;

// Byte equality of two keys in 32-byte steps: the key is too long for the
// compiler to expand memcmp, and the library's call costs more than this.
bool same_key(const BindGroupKey& a, const BindGroupKey& b) {
  using Words = uint64_t __attribute__((vector_size(32)));
  static_assert(sizeof(BindGroupKey) % 16 == 0);
  const auto* x = reinterpret_cast<const uint8_t*>(&a);
  const auto* y = reinterpret_cast<const uint8_t*>(&b);
  Words diff{};
  size_t i = 0;
  for (; i + 32 <= sizeof(BindGroupKey); i += 32) {
    Words u;
    Words v;
    std::memcpy(&u, x + i, sizeof(u));
    std::memcpy(&v, y + i, sizeof(v));
    diff |= u ^ v;
  }
  uint64_t rest = 0;
  for (; i < sizeof(BindGroupKey); i += 8) {
    uint64_t u = 0;
    uint64_t v = 0;
    std::memcpy(&u, x + i, sizeof(u));
    std::memcpy(&v, y + i, sizeof(v));
    rest |= u ^ v;
  }
  return (diff[0] | diff[1] | diff[2] | diff[3] | rest) == 0;
}

WGPUSamplerDescriptor empty_sampler_descriptor() {
  WGPUSamplerDescriptor descriptor{};
  descriptor.label = webgpu::string_view("Empty sampler");
  descriptor.lodMinClamp = 0.0f;
  descriptor.lodMaxClamp = 32.0f;
  descriptor.maxAnisotropy = 1;
  return descriptor;
}

// The maps a draw samples through its TEV or indirect stages.
uint32_t sampled_maps(const ShaderInfo& info) {
  return static_cast<uint32_t>((info.sampledTextures.bits | info.indStageTextures.bits) & 0xFF);
}

// The group of the sampled maps' views and samplers, the rest bound empty,
// from the bind-group cache.
TextureBindGroup make_bind_group(uint32_t sampled) {
  // Zeroed whole: the bind-group cache hashes the entries' bytes.
  std::array<WGPUBindGroupEntry, 2 * kTextureMaps> entries;
  std::memset(entries.data(), 0, sizeof(entries));
  for (uint32_t i = 0; i < kTextureMaps; ++i) {
    const gfx::TextureBind& bind = g_gxState.textures[i];
    entries[2 * i].binding = 2 * i;
    entries[2 * i + 1].binding = 2 * i + 1;
    if ((sampled >> i & 1) != 0 && bind.texture) {
      entries[2 * i].textureView = bind.texture->view.get();
      entries[2 * i + 1].sampler = gfx::sampler_ref(bind.get_descriptor()).get();
    } else {
      entries[2 * i].textureView = sEmptyTextureView.get();
      entries[2 * i + 1].sampler = sEmptySampler.get();
    }
  }
  WGPUBindGroupDescriptor descriptor{};
  descriptor.label = webgpu::string_view("GX Texture Bind Group");
  descriptor.layout = sTextureBindGroupLayout.get();
  descriptor.entryCount = entries.size();
  descriptor.entries = entries.data();
  const uint64_t ref = gfx::bind_group_ref(descriptor);
  return {ref, gfx::find_bind_group(ref).get()};
}

}  // namespace

void initialize() {
  WGPUDevice device = webgpu::g_device.get();
  std::array<WGPUBindGroupLayoutEntry, 2 * kTextureMaps> entries{};
  for (uint32_t i = 0; i < kTextureMaps; ++i) {
    WGPUBindGroupLayoutEntry& texture = entries[2 * i];
    texture.binding = 2 * i;
    texture.visibility = WGPUShaderStage_Fragment;
    texture.texture.sampleType = WGPUTextureSampleType_Float;
    texture.texture.viewDimension = WGPUTextureViewDimension_2D;
    texture.texture.multisampled = 0;
    WGPUBindGroupLayoutEntry& sampler = entries[2 * i + 1];
    sampler.binding = 2 * i + 1;
    sampler.visibility = WGPUShaderStage_Fragment;
    sampler.sampler.type = WGPUSamplerBindingType_Filtering;
  }
  WGPUBindGroupLayoutDescriptor layout{};
  layout.label = webgpu::string_view("GX Texture Bind Group Layout");
  layout.entryCount = entries.size();
  layout.entries = entries.data();
  sTextureBindGroupLayout = webgpu::BindGroupLayout::adopt(wgpuDeviceCreateBindGroupLayout(device, &layout));

  sEmptySampler = gfx::sampler_ref(empty_sampler_descriptor());

  WGPUTextureDescriptor texture{};
  texture.label = webgpu::string_view("Empty texture");
  texture.usage = WGPUTextureUsage_TextureBinding;
  texture.dimension = WGPUTextureDimension_2D;
  texture.size = {1, 1, 1};
  texture.format = WGPUTextureFormat_RGBA8Unorm;
  texture.mipLevelCount = 1;
  texture.sampleCount = 1;
  sEmptyTexture = webgpu::Texture::adopt(wgpuDeviceCreateTexture(device, &texture));
  sEmptyTextureView = webgpu::TextureView::adopt(wgpuTextureCreateView(sEmptyTexture.get(), nullptr));

  std::array<WGPUBindGroupEntry, 2 * kTextureMaps> bindings{};
  for (uint32_t i = 0; i < kTextureMaps; ++i) {
    bindings[2 * i].binding = 2 * i;
    bindings[2 * i].textureView = sEmptyTextureView.get();
    bindings[2 * i + 1].binding = 2 * i + 1;
    bindings[2 * i + 1].sampler = sEmptySampler.get();
  }
  WGPUBindGroupDescriptor group{};
  group.label = webgpu::string_view("GX Empty Texture Bind Group");
  group.layout = sTextureBindGroupLayout.get();
  group.entryCount = bindings.size();
  group.entries = bindings.data();
  g_emptyTextureBindGroup = webgpu::BindGroup::adopt(wgpuDeviceCreateBindGroup(device, &group));

  const std::array<WGPUBindGroupLayout, 3> groups{gfx::g_staticBindGroupLayout.get(),
                                                  gfx::g_uniformBindGroupLayout.get(), sTextureBindGroupLayout.get()};
  WGPUPipelineLayoutDescriptor pipelineLayout{};
  pipelineLayout.label = webgpu::string_view("GX Pipeline Layout");
  pipelineLayout.bindGroupLayoutCount = groups.size();
  pipelineLayout.bindGroupLayouts = groups.data();
  sPipelineLayout = webgpu::PipelineLayout::adopt(wgpuDeviceCreatePipelineLayout(device, &pipelineLayout));
}

void shutdown() {
  sTextureBindGroupLayout.reset();
  for (gfx::TextureBind& bind : g_gxState.textures) {
    bind.texture.reset();
  }
  clear_static_texture_caches();
  reset_texture_state();
  clear_copy_texture_cache();
  fifo::forget_pipeline_states();
  // The objects of this device go with it: a later start-up makes them
  // again on its own device, and none is left to be released after the
  // device at process exit.
  g_emptyTextureBindGroup.reset();
  sEmptySampler.reset();
  sEmptyTextureView.reset();
  sEmptyTexture.reset();
  sPipelineLayout.reset();
  for (BindGroupMemoEntry& entry : g_bindGroupMemo) {
    entry.valid = false;
  }
  g_lastBindGroup = nullptr;
}

WGPUPipelineLayout pipeline_layout() { return sPipelineLayout.get(); }

TextureBindGroup build_bind_groups(const ShaderInfo& info) {
  const uint32_t sampled = sampled_maps(info);
  if (sampled == 0) {
    return {0, nullptr};
  }
  BindGroupKey key;
  key.sampledTextures = info.sampledTextures.bits;
  key.indStageTextures = info.indStageTextures.bits;
  for (uint32_t i = 0; i < kTextureMaps; ++i) {
    const gfx::TextureBind& bind = g_gxState.textures[i];
    if ((sampled >> i & 1) == 0 || !bind.texture) {
      continue;
    }
    key.views[i] = reinterpret_cast<uintptr_t>(bind.texture->view.get());
    key.mode0[i] = bind.texObj.mode0;
    key.mode1[i] = bind.texObj.mode1;
    key.traits[i] = (bind.texture->isReplacement ? 1u : 0u) | (bind.texture->hasArbitraryMips ? 2u : 0u) |
                    bind.texture->mipCount << 8;
  }
  const uint32_t frame = gfx::current_frame();
  const BindGroupMemoEntry* last = g_lastBindGroup;
  if (last != nullptr && last->valid && last->frame == frame && same_key(last->key, key)) {
    return last->result;
  }
  const uint64_t hash = XXH3_64bits(&key, sizeof(key));
  BindGroupMemoEntry& memo = g_bindGroupMemo[hash & (kMemoEntries - 1)];
  if (memo.valid && memo.frame == frame && memo.hash == hash && same_key(memo.key, key)) {
    g_lastBindGroup = &memo;
    return memo.result;
  }

  const TextureBindGroup result = make_bind_group(sampled);
  memo.valid = true;
  memo.frame = frame;
  memo.hash = hash;
  memo.key = key;
  memo.result = result;
  g_lastBindGroup = &memo;
  return result;
}

namespace bind_group_test_seams {
TextureBindGroup bind_group_without_memo(const ShaderInfo& info) {
  const uint32_t sampled = sampled_maps(info);
  return sampled == 0 ? TextureBindGroup{0, nullptr} : make_bind_group(sampled);
}
}  // namespace bind_group_test_seams

}  // namespace easel::gx

extern "C" uint32_t easel_get_frame_interpolation_fps(void) {
  return easel::gx::detail::g_frameInterpolationFps.load(std::memory_order_relaxed);
}
