// The shared GPU texture record and one resolved GX texture map.
#pragma once

#include "easel/gx/gx_api.h"
#include "easel/webgpu/webgpu.h"
#include "easel/webgpu/wgpu_ref.h"

#include <cstdint>
#include <memory>

namespace easel::gfx {

// A GPU texture with its views, shared through a std::shared_ptr by the
// texture caches, EFB copies, passes and replacements; releasing the last
// reference releases the texture and both views. Made by the texture layer.
struct TextureRef {
  webgpu::Texture texture;
  // Over all mip levels and array layers, for sampling.
  webgpu::TextureView view;
  // Drawn into by render and conversion passes (the same view as above for
  // render targets); none for sampled-only textures.
  webgpu::TextureView attachmentView;
  WGPUExtent3D size{0, 1, 1};
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  uint32_t mipCount = 1;
  // The format whose data the texture holds; 0xFFFFFFFF when the bytes given
  // to it were already in the host format.
  uint32_t gxFormat = 0xFFFFFFFFu;
  // The mip levels are not plain reductions of level 0: filter linearly
  // between them.
  bool hasArbitraryMips = false;
  // A replacement texture: linear minification over the whole mip chain.
  bool isReplacement = false;
};

// One texture map of the GX state: the GPU texture it resolved to (may be
// empty) and a copy of the loaded texture object whose format field holds
// the resolved format.
struct TextureBind {
  std::shared_ptr<TextureRef> texture;
  GXTexObj texObj;

  // The sampler of this map (built by the GX texture bind groups).
  WGPUSamplerDescriptor get_descriptor() const;
};

}  // namespace easel::gfx
