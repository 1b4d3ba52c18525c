// The bind-group and sampler caches on the CPU device: keys, expiry by frame
// number, retirement on a render-target change, samplers.
#include "easel/gfx/bind_group_cache.h"
#include "easel/gfx/gfx.h"
#include "easel/gfx/gfx_testing.h"
#include "easel/webgpu/gpu.h"
#include "tests/easel/gfx/renderer_session.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdint>
#include <cstring>

namespace {

using namespace easel::gfx;
using easel::webgpu::BindGroupLayout;
using easel::webgpu::Sampler;

// These tests request bind groups and samplers from the caches and compare keys, handles and cache
// sizes. The fixture makes one layout and two differing samplers on a started renderer, and its
// descriptor helper turns them into requests. A request returns a key, which is then used to look
// up the group. Expiry is driven by setting the frame number by hand, retirement by clearing the
// caches and sealing a frame. The key test at the end needs no device and recomputes the hash
// itself.
class BindGroupCache : public easel_test::RendererSession {
 protected:
  void SetUp() override {
    // Comes first, because the objects below are created on the device it starts.
    RendererSession::SetUp();
    WGPUBindGroupLayoutEntry entry{};
    entry.binding = 0;
    entry.visibility = WGPUShaderStage_Fragment;
    entry.sampler.type = WGPUSamplerBindingType_Filtering;
    WGPUBindGroupLayoutDescriptor layout{};
    layout.entryCount = 1;
    layout.entries = &entry;
    layout_ = BindGroupLayout::adopt(wgpuDeviceCreateBindGroupLayout(easel::webgpu::g_device.get(), &layout));
    WGPUSamplerDescriptor sampler = sampler_descriptor("first");
    samplers_[0] = Sampler::adopt(wgpuDeviceCreateSampler(easel::webgpu::g_device.get(), &sampler));
    // The magnification filter is the only difference between the two samplers; it is enough to
    // give two separate handles to bind.
    sampler.magFilter = WGPUFilterMode_Linear;
    samplers_[1] = Sampler::adopt(wgpuDeviceCreateSampler(easel::webgpu::g_device.get(), &sampler));
  }

  static WGPUSamplerDescriptor sampler_descriptor(const char* label) {
    WGPUSamplerDescriptor descriptor{};
    descriptor.label = easel::webgpu::string_view(label);
    descriptor.addressModeU = WGPUAddressMode_Repeat;
    descriptor.addressModeV = WGPUAddressMode_Repeat;
    descriptor.addressModeW = WGPUAddressMode_ClampToEdge;
    descriptor.magFilter = WGPUFilterMode_Nearest;
    descriptor.minFilter = WGPUFilterMode_Nearest;
    descriptor.mipmapFilter = WGPUMipmapFilterMode_Nearest;
    descriptor.lodMinClamp = 0.0f;
    descriptor.lodMaxClamp = 32.0f;
    descriptor.compare = WGPUCompareFunction_Undefined;
    descriptor.maxAnisotropy = 1;
    return descriptor;
  }

  // A descriptor binding sampler i; the entry is zeroed whole, padding too.
  WGPUBindGroupDescriptor descriptor(int i, const char* label) {
    // The key hashes the raw bytes of the entry, so stray padding would give equal bindings
    // different keys.
    std::memset(&entry_, 0, sizeof(entry_));
    entry_.binding = 0;
    entry_.sampler = samplers_[i].get();
    WGPUBindGroupDescriptor d{};
    d.label = easel::webgpu::string_view(label);
    d.layout = layout_.get();
    d.entryCount = 1;
    d.entries = &entry_;
    // The result points into the fixture's entry_, so it is good only until the next call, which
    // overwrites that entry. Use each descriptor before asking for another.
    return d;
  }

  BindGroupLayout layout_;
  Sampler samplers_[2];
  WGPUBindGroupEntry entry_{};
};

TEST_F(BindGroupCache, DescriptorsThatDifferOnlyInTheirLabelShareOneGroup) {
  const uint64_t a = bind_group_ref(descriptor(0, "first label"));
  const WGPUBindGroup group = find_bind_group(a).get();
  const uint64_t b = bind_group_ref(descriptor(0, "another label"));
  EXPECT_EQ(a, b);
  EXPECT_EQ(find_bind_group(b).get(), group);
  EXPECT_EQ(test_seams::cached_bind_group_count(), 1u);
  // Same label but the other sampler: the binding decides, so a second group appears.
  const uint64_t other = bind_group_ref(descriptor(1, "first label"));
  EXPECT_NE(other, a);
  EXPECT_EQ(test_seams::cached_bind_group_count(), 2u);
}

TEST_F(BindGroupCache, AGroupExpiresAfter33FramesAtTheNextRunEvery16Frames) {
  struct Step {
    uint32_t frame;
    size_t cached;
    const char* why;
  };
  test_seams::set_frame_index_for_testing(100);
  bind_group_ref(descriptor(0, "used at 100"));
  // Expiry runs at 112, 128 and 144, which are 7, 8 and 9 times 16. At 143 the group is 43 frames
  // old and past the limit, yet it stays until the run at 144.
  const Step steps[] = {
      {112, 1, "age 12"},
      {128, 1, "age 28 is kept"},
      {143, 1, "no run between multiples of 16"},
      {144, 0, "age 44 is dropped"},
  };
  for (const Step& step : steps) {
    test_seams::set_frame_index_for_testing(step.frame);
    expire_bind_group_cache();
    EXPECT_EQ(test_seams::cached_bind_group_count(), step.cached) << step.why;
  }

  // The cache is empty by now, so moving the frame number backwards leaves no group with a later
  // frame than the current one.
  test_seams::set_frame_index_for_testing(0);
  bind_group_ref(descriptor(1, "used at 0"));
  expire_bind_group_cache();
  EXPECT_EQ(test_seams::cached_bind_group_count(), 1u) << "frame 0 runs but drops nothing younger than 33";
}

TEST_F(BindGroupCache, ARetiredCacheMakesNewGroupsAndReleasesTheOldAtTheNextSeal) {
  const uint64_t key = bind_group_ref(descriptor(0, "group"));
  // A bare handle, which owns nothing. The retired list keeps the group alive, so its address
  // cannot be reused and the comparison below is meaningful.
  const WGPUBindGroup old = find_bind_group(key).get();
  clear_caches();
  EXPECT_EQ(test_seams::cached_bind_group_count(), 0u);
  EXPECT_EQ(test_seams::retired_bind_group_count(), 1u);

  // The key depends on the layout and entry, which have not changed, so it survives the clearing
  // although the group does not.
  EXPECT_EQ(bind_group_ref(descriptor(0, "group")), key);
  EXPECT_NE(find_bind_group(key).get(), old) << "a new group while the old one is still alive";
  SealedFrame frame;
  // Sealing lets go of the retired group only; the new one stays cached.
  seal_frame(frame);
  EXPECT_EQ(test_seams::retired_bind_group_count(), 0u);
  EXPECT_EQ(test_seams::cached_bind_group_count(), 1u);
}

TEST_F(BindGroupCache, SamplersAreKeyedByTheirStateNotTheirLabel) {
  // The GX layer's empty sampler is made at start-up.
  const size_t before = test_seams::cached_sampler_count();
  const WGPUSamplerDescriptor plain = sampler_descriptor("plain");
  const WGPUSampler first = sampler_ref(plain).get();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(sampler_ref(sampler_descriptor("renamed")).get(), first);

  WGPUSamplerDescriptor anisotropic = sampler_descriptor("plain");
  // WebGPU allows anisotropy above 1 only when all three filters are linear.
  anisotropic.magFilter = WGPUFilterMode_Linear;
  anisotropic.minFilter = WGPUFilterMode_Linear;
  anisotropic.mipmapFilter = WGPUMipmapFilterMode_Linear;
  anisotropic.maxAnisotropy = 4;
  const WGPUSampler four = sampler_ref(anisotropic).get();
  anisotropic.maxAnisotropy = 16;
  const WGPUSampler sixteen = sampler_ref(anisotropic).get();
  EXPECT_NE(four, sixteen);
  EXPECT_NE(four, first);
  // Three new states: plain, anisotropy 4 and anisotropy 16. The renamed request added none.
  EXPECT_EQ(test_seams::cached_sampler_count(), before + 3);
  EXPECT_NE(sampler_key(anisotropic), sampler_key(plain));
}

TEST(BindGroupKey, MixesTheLayoutAndCountWithTheEntriesBytes) {
  WGPUBindGroupEntry entries[2];
  std::memset(entries, 0, sizeof(entries));
  entries[0].binding = 0;
  entries[1].binding = 1;
  WGPUBindGroupDescriptor d{};
  // Not a real layout. Only the pointer's bits enter the hash, so it is never dereferenced and no
  // device is needed.
  d.layout = reinterpret_cast<WGPUBindGroupLayout>(uintptr_t{0x1000});
  d.entryCount = 2;
  d.entries = entries;
  const uint64_t key = bind_group_key(d);

  // The mix, spelled out once: h1 over layout and count, h2 over 112 bytes.
  uint8_t head[16];
  const uint64_t layout = 0x1000;
  const uint64_t count = 2;
  std::memcpy(head, &layout, 8);
  std::memcpy(head + 8, &count, 8);
  const uint64_t h1 = XXH3_64bits(head, 16);
  // Two entries of 56 bytes each, hashed as they lie in memory on a 64-bit platform.
  const uint64_t h2 = XXH3_64bits(entries, 112);
  // h1 and h2 play different parts in the mix, so swapping them would give another key. The shifts
  // and the multiplication that follow spread the high bits into the low ones.
  const uint64_t c = h1 ^ ((h1 << 6) + (h1 >> 2) + 0x9E3779B97F4A7C15ull + h2);
  const uint64_t m = (c ^ (c >> 33)) * 0xFF51AFD7ED558CCDull;
  EXPECT_EQ(key, m ^ (m >> 29));

  d.entryCount = 1;
  EXPECT_NE(bind_group_key(d), key) << "the count is part of the key";
  // Put back to two, so that the padding byte is the only difference from the first key.
  d.entryCount = 2;
  // The chain pointer takes bytes 0 to 7 and the binding 8 to 11, so byte 12 belongs to no field.
  // Callers must therefore zero entries whole to get cache hits.
  reinterpret_cast<uint8_t*>(&entries[1])[12] = 1;  // a padding byte between binding and buffer
  EXPECT_NE(bind_group_key(d), key) << "every byte of an entry counts";
}

}  // namespace
