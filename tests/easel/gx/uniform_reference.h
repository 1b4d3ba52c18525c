// The shader analysis and the uniform block as they were before their speed
// work: the reference of the differential test.
#pragma once

#include "easel/gx/shader_info.h"
#include "easel/gx/uniform.h"

namespace uniform_reference {

namespace analysis {
easel::gx::ShaderInfo reference_shader_info(const easel::gx::ShaderConfig& config);
}  // namespace analysis

namespace block {
easel::gx::UniformResult reference_uniform(const easel::gx::ShaderInfo& info, uint32_t vtxStart,
                                           const easel::gx::BindGroupRanges& ranges,
                                           const easel::gx::FrameInterpolationDrawIdentity& identity,
                                           bool recordForInterpolation, uint16_t pnMtxMask);
easel::gx::Light reference_prepare_shader_light(const easel::gx::Light& light);
}  // namespace block

}  // namespace uniform_reference
