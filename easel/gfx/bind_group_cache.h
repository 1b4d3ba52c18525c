// The content-addressed cache of texture bind groups and samplers.
//
// Draws ask for a bind group by descriptor and get a 64-bit key; the encoder
// turns the key into the cached handle. Bind groups unused for 33 frames or
// more expire (checked every 16th frame); a render-target change retires the
// whole cache, keeping the groups alive until the next frame is sealed, so
// frames sealed before it can still be encoded. Samplers never expire.
//
// Everything runs under renderer_gpu_mutex(): lookups on the recording
// thread, expiry and the release of retired groups on the frame worker while
// it seals. find_bind_group and sampler_ref return references into hash maps
// whose slots move when they grow: copy the handle at once.
#pragma once

#include "easel/webgpu/webgpu.h"
#include "easel/webgpu/wgpu_ref.h"

#include <cstddef>
#include <cstdint>

namespace easel::gfx {

// The key of a bind-group descriptor: its layout, entry count and the whole
// byte image of its entries, not its label. Callers zero every entry
// completely (padding included) so that equal bindings give equal keys.
uint64_t bind_group_key(const WGPUBindGroupDescriptor& descriptor);
// The key of a sampler descriptor: address modes through maximum anisotropy,
// not the chain pointer or the label.
uint64_t sampler_key(const WGPUSamplerDescriptor& descriptor);

// The descriptor's key, creating its bind group on first use; marks it used
// in the current frame.
uint64_t bind_group_ref(const WGPUBindGroupDescriptor& descriptor);
// The bind group of a key from bind_group_ref in the current frame; any other
// key ends the program ("Unknown bind group {:x}").
const webgpu::BindGroup& find_bind_group(uint64_t key);
// The sampler of a descriptor, created on first use.
const webgpu::Sampler& sampler_ref(const WGPUSamplerDescriptor& descriptor);

// Drops bind groups unused for 33 frames or more (run every 16th frame).
void expire_bind_group_cache();
// Releases the bind groups that a render-target change retired; run when a
// frame is sealed, once no sealed frame can use them any more.
void release_retired_bind_groups();
// Moves every cached bind group to the retired list (render-target change).
void retire_bind_groups();
// Clears the bind-group cache, the retired list and the sampler cache.
void clear_bind_group_caches();

namespace test_seams {
size_t cached_bind_group_count();
size_t retired_bind_group_count();
size_t cached_sampler_count();
}  // namespace test_seams

}  // namespace easel::gfx
