// Sampled-texture resolution: once per recorded draw, the texture objects
// loaded into the GX texture maps the draw samples become GPU textures,
// stored with a copy of the object into the GX state's textures slots, where
// the bind-group builder takes them.
//
// Sources, in the order tried for one map: the map's memo (nothing changed
// since it was last resolved), the identity cache (the same object resolved
// before on any map), the map's static-source memo, an EFB copy at the
// object's address, then guest memory through the texture caches
// (texture_cache.h); colour-indexed copies are expanded through their
// palette on the GPU.
//
// Debug switches, read once: HALVQ_NO_TEXMEMO (no memo or identity cache),
// QLN_TEX_NOCACHE (no static caches), HALVQ_TEX_PROBE or a "texprobe.txt" in
// the working directory (probe lines on standard error).
//
// Game thread only, under the renderer's GPU mutex held by the command
// processor.
#pragma once

#include "easel/gx/shader_info.h"

namespace easel::gx {

// Fills textures[i] for every map i the draw samples; other slots keep what
// they hold. An unresolvable map gets no texture and format 6, counted in
// the audit record's nohandle (when it has data), texnull and palnull (when
// colour-indexed).
void resolve_sampled_textures(const ShaderInfo& info);

}  // namespace easel::gx
