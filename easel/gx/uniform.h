// The per-draw uniform block: every value a GX draw's generated shader reads
// through its uniform binding, written from g_gxState straight into the
// frame's uniform stream in the member order and packing the WGSL generator
// declares. What the block holds comes from the draw's ShaderInfo, so the
// builder and the generator agree on the layout through the analysis alone.
//
// Layout: an 80-byte header (vtx_start u32, current_pnmtx u32,
// render_viewport_size vec2f, logical_viewport_size vec2f, pad vec2u,
// array_start 12 x u32), then in this order, each only when the analysis
// says so: line parameters (16), proj (64), postex_mtx (48 each), nrm_mtx
// (48 each), tevprev and tevreg0-2 (16 each), lights (640) with four light
// masks, the channel colours cc{0,1}_amb, cc{0,1}_mat, cc{0,1}a_amb,
// cc{0,1}a_mat (16 each), kcolor0-3 (16 each), postmtx (960), fog (96),
// ind_mtx (96), texcoord{n}_scale (16 each), tex{n}_size_bias (16 each),
// zfreeze_plane (16). Every member after the header starts on 16 bytes;
// matrices are stored row after row.
//
// Recording thread, under renderer_gpu_mutex().
#pragma once

#include "easel/gfx/types.h"
#include "easel/gx/frame_interpolation.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/shader_info.h"

#include <array>
#include <cstdint>

namespace easel::gx {

// Where the draw's indexed arrays (GXAttr 9-20: position, normal, colours
// 0-1, texture coordinates 0-7) were uploaded into the storage stream.
struct BindGroupRanges {
  std::array<gfx::Range, 12> vaRanges{};
};

// The block in the uniform stream (its offset is the draw's dynamic uniform
// offset) and the interpolated pictures' copies, all zero unless recorded.
struct UniformResult {
  gfx::Range range;
  InterpolationSlotRanges slotRanges{};
};

// Adds the viewport scale to the LOD bias of textures with arbitrary mip
// levels, so their levels follow the render resolution. On from the start.
extern bool enableLodBias;

// The rows of the identity 3x4 matrix (postex_mtx entry of matrix 20).
inline constexpr Mat3x4<float> kIdentityMtx{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};

// Writes the draw's uniform block: info is the analysis of the draw's key,
// vtxStart the byte offset of its first vertex in the vertex buffer, ranges
// its array uploads. identity and pnMtxMask go to frame interpolation
// unchanged, which records the draw when recordForInterpolation is set and
// interpolation is on. Rebuilds the prepared lights when lightsDirty and
// clears stateDirty. Ends the program on a line or point texture offset
// above 5.
UniformResult build_uniform(const ShaderInfo& info, uint32_t vtxStart, const BindGroupRanges& ranges,
                            const FrameInterpolationDrawIdentity& identity, bool recordForInterpolation,
                            uint16_t pnMtxMask);

// A light as the shader takes it: distance attenuation k0 raised to 1e-5
// when all three factors are (nearly) 0, the direction normalised (0 when
// it has no length or is not a number).
Light prepare_shader_light(const Light& light);

}  // namespace easel::gx
