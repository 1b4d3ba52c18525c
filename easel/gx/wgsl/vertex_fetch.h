// Vertex attribute fetch expressions of the WGSL generator. GX modules have
// no vertex buffers: the vertex stage pulls every attribute from two storage
// buffers, "vbuf" (the draw's vertex stream as the game wrote it, big-endian,
// attributes packed in GXAttr order) and "abuf" (the indexed arrays, array k
// starting at the uniform block's array_start element k). These functions
// return, for one attribute of one named vertex, the WGSL expression that
// loads and converts it; the fetch functions they call are the module's
// fixed library.
//
// Pure text functions of their arguments and the read-only
// webgpu::g_safeVertexFetch; any thread. Unsupported attributes and types
// end the program on the log module "easel::gfx::gx".
#pragma once

#include "easel/gx/shader_config.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace easel::gx {

// Element k of array_start. A uniform array needs a 16-byte element stride,
// so the module declares array_start as array<vec4u, 3> over the same
// twelve u32 the uniform builder writes: "ubuf.array_start[k / 4][k % 4]".
std::string array_start_element(uint32_t k);

// Attribute attr of the vertex whose index is the WGSL expression
// vertexIndex; an absent attribute gives its default (vtx_attr).
std::string attr_load(const ShaderConfig& config, GXAttr attr, std::string_view vertexIndex);

// The binormal (part 1) or tangent (part 2) of the vertex's normal group;
// the plain normal when the normal has no binormal and tangent.
std::string normal_group_load(const ShaderConfig& config, uint8_t part, std::string_view vertexIndex);

// The WGSL variable of a present attribute, or the default value of an
// absent one.
std::string vtx_attr(const ShaderConfig& config, GXAttr attr);

// A non-colour attribute's load; count 0 means its own compCount. With safe
// vertex fetch, vectors of 2-4 components load each component on its own.
std::string fetch_attr(const AttrConfig& config, std::string_view buffer, std::string_view address, bool le,
                       uint8_t count);

// "vec{count}f(...)" of count one-component loads "{name}_1(&buffer,
// (address) + {k * elementSize}u{suffix})".
std::string fetch_scalar_components(std::string_view name, uint32_t elementSize, uint8_t count,
                                    std::string_view buffer, std::string_view address, std::string_view suffix);

// A colour attribute's load (a vec4f) by its packed colour layout.
std::string fetch_color_attr(const AttrConfig& config, std::string_view buffer, std::string_view address, bool le);

}  // namespace easel::gx
