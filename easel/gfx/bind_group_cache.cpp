/*
 * Maps descriptor hashes to WebGPU bind groups and samplers, so equal descriptors share one
 * object. Recording calls bind_group_ref, which creates the group or refreshes its frame stamp and
 * returns the key; encoding passes that key to find_bind_group. Groups leave the map by age or by
 * moving to the retired list, which keeps their handles alive until it is released. The maps carry
 * no lock of their own and rely on the caller's.
 */
#include "easel/gfx/bind_group_cache.h"

#include "easel/gfx/gfx.h"
#include "easel/log.h"
#include "easel/webgpu/gpu.h"

#include <absl/container/flat_hash_map.h>
#include <xxhash.h>

#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace easel::gfx {
namespace {

const Module Log{"easel::gfx"};

struct CachedBindGroup {
  webgpu::BindGroup bindGroup;
  uint32_t lastUsedFrame = 0;
};

constexpr uint32_t kExpiryPeriod = 16;
constexpr uint32_t kExpiryAge = 33;

absl::flat_hash_map<uint64_t, CachedBindGroup> g_cachedBindGroups;
std::vector<CachedBindGroup> g_retiredBindGroups;
absl::flat_hash_map<uint64_t, webgpu::Sampler> g_cachedSamplers;

// The key hashes the entries' whole C records, padding included.
static_assert(sizeof(WGPUBindGroupEntry) == 56);
constexpr size_t kSamplerKeyBegin = offsetof(WGPUSamplerDescriptor, addressModeU);
// Ends right after the two bytes of maxAnisotropy, so the padding that follows them cannot make
// equal samplers hash differently.
constexpr size_t kSamplerKeyEnd = offsetof(WGPUSamplerDescriptor, maxAnisotropy) + sizeof(uint16_t);
static_assert(kSamplerKeyEnd - kSamplerKeyBegin == 38);

}  // namespace

uint64_t bind_group_key(const WGPUBindGroupDescriptor& descriptor) {
  uint8_t head[16];
  const WGPUBindGroupLayout layout = descriptor.layout;
  const uint64_t count = descriptor.entryCount;
  static_assert(sizeof(layout) == 8);
  std::memcpy(head, &layout, 8);
  std::memcpy(head + 8, &count, 8);
  const uint64_t h1 = XXH3_64bits(head, sizeof(head));
  const uint64_t h2 = XXH3_64bits(descriptor.entries, descriptor.entryCount * sizeof(WGPUBindGroupEntry));
  // Order matters in this mix: the hash of layout and count is shifted into itself and the
  // entries' hash added, so the two are not interchangeable. The multiply and shifts then spread
  // the bits over the whole key.
  const uint64_t c = h1 ^ ((h1 << 6) + (h1 >> 2) + 0x9E3779B97F4A7C15ull + h2);
  const uint64_t d = (c ^ (c >> 33)) * 0xFF51AFD7ED558CCDull;
  return d ^ (d >> 29);
}

uint64_t sampler_key(const WGPUSamplerDescriptor& descriptor) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&descriptor);
  return XXH3_64bits(bytes + kSamplerKeyBegin, kSamplerKeyEnd - kSamplerKeyBegin);
}

uint64_t bind_group_ref(const WGPUBindGroupDescriptor& descriptor) {
  const uint64_t key = bind_group_key(descriptor);
  const uint32_t frame = current_frame();
  const auto found = g_cachedBindGroups.find(key);
  if (found != g_cachedBindGroups.end()) {
    found->second.lastUsedFrame = frame;
    return key;
  }
  webgpu::BindGroup created =
      webgpu::BindGroup::adopt(wgpuDeviceCreateBindGroup(webgpu::g_device.get(), &descriptor));
  // Keeps an entry that appeared meanwhile; the new group is then released.
  g_cachedBindGroups.try_emplace(key, CachedBindGroup{std::move(created), frame});
  return key;
}

const webgpu::BindGroup& find_bind_group(uint64_t key) {
  const auto found = g_cachedBindGroups.find(key);
  if (found == g_cachedBindGroups.end()) {
    Log.fatal("Unknown bind group {:x}", key);
  }
  return found->second.bindGroup;
}

const webgpu::Sampler& sampler_ref(const WGPUSamplerDescriptor& descriptor) {
  const uint64_t key = sampler_key(descriptor);
  const auto found = g_cachedSamplers.find(key);
  if (found != g_cachedSamplers.end()) {
    return found->second;
  }
  webgpu::Sampler created = webgpu::Sampler::adopt(wgpuDeviceCreateSampler(webgpu::g_device.get(), &descriptor));
  return g_cachedSamplers.try_emplace(key, std::move(created)).first->second;
}

void expire_bind_group_cache() {
  const uint32_t frame = current_frame();
  if (g_cachedBindGroups.empty() || frame % kExpiryPeriod != 0) {
    return;
  }
  absl::erase_if(g_cachedBindGroups, [frame](const auto& entry) {
    // Unsigned subtraction gives the right age even after the frame counter wraps. A group last
    // used in frame 10 has age 22 at the check in frame 32 and stays; at frame 48 its age is 38
    // and it goes.
    return static_cast<uint32_t>(frame - entry.second.lastUsedFrame) >= kExpiryAge;
  });
}

void release_retired_bind_groups() { g_retiredBindGroups.clear(); }

void retire_bind_groups() {
  // Appends to what is already retired, so two target changes before a release keep both sets
  // alive.
  g_retiredBindGroups.reserve(g_retiredBindGroups.size() + g_cachedBindGroups.size());
  for (auto& [key, entry] : g_cachedBindGroups) {
    g_retiredBindGroups.push_back(std::move(entry));
  }
  g_cachedBindGroups.clear();
}

void clear_bind_group_caches() {
  g_cachedBindGroups.clear();
  g_retiredBindGroups.clear();
  // clear() keeps the vector's capacity; this asks for the memory back as well.
  g_retiredBindGroups.shrink_to_fit();
  g_cachedSamplers.clear();
}

namespace test_seams {
size_t cached_bind_group_count() { return g_cachedBindGroups.size(); }
size_t retired_bind_group_count() { return g_retiredBindGroups.size(); }
size_t cached_sampler_count() { return g_cachedSamplers.size(); }
}  // namespace test_seams

}  // namespace easel::gfx
