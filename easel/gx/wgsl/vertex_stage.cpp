// The vertex entry point of a GX module: attributes pulled from storage,
// position and normal through the GX matrix memory, lines and points
// expanded into screen-aligned quads (one instance each, corners 0-3),
// depth freeze, the pixel-centre offset, both colour channels and the
// texture-coordinate generators.
#include "easel/gx/wgsl/lighting.h"
#include "easel/gx/wgsl/shader_sections.h"
#include "easel/gx/wgsl/vertex_fetch.h"
#include "easel/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <string_view>

namespace easel::gx {
namespace {

const Module Log{"easel::gfx::gx"};

// Post matrices are numbered by rows from 64, three rows each, so 64 is slot 0, 70 is slot 2 and
// 121 is slot 19. The value 125 means that no post matrix is applied.
constexpr uint32_t kIdentityPostMatrix = 125;
constexpr uint32_t kFirstPostMatrix = 64;
// Matrix 60 is the identity; 61 to 63 name rows past the twenty matrices of
// the block and are read as the identity too (the uniform builder's entry
// after the last texture matrix), not as an index the module cannot compile.
constexpr uint32_t kBlockMatrices = 20;

enum PrimitiveClass : uint8_t { kTriangles = 0, kLines = 1, kLineStrip = 2, kPoints = 3 };

bool has_attr(const ShaderConfig& config, GXAttr attr) { return config.attrs[attr].attrType != GX_NONE; }

// The text is an fmt format string, so a literal brace in the WGSL has to be doubled.
template <typename... Args>
void line(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
  out += "\n    ";
  fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
}

// Step 1 for lines and points: the primitive's vertices from the instance.
void expand_primitive(const ShaderConfig& config, uint8_t primitive, ShaderSections& s) {
  // Each primitive is one instance, so the instance index selects the data and vidx only tells the
  // corners apart: bit 0 picks the side, and vidx >= 2 picks the second end of a line or the upper
  // half of a point.
  s.vertexParams += ",\n    @builtin(instance_index) iidx: u32";
  s.uniform(UniformGroup::Line) +=
      "\n    line_width: f32,\n    line_aspect_y: f32,\n    line_tex_offset: f32,\n    line_texcoord_mask: u32,";
  std::string& p = s.vertexPrologue;
  if (primitive == kPoints) {
    // in_pos and in_pnmtxidx are the names vtx_attr returns, and in_vidx is the index
    // build_vertex_stage passes on, so points and lines both have to declare all three.
    line(p, "let in_vidx = iidx;");
    line(p, "let in_pos = {};", attr_load(config, GX_VA_POS, "in_vidx"));
    line(p, "let in_pnmtxidx = {};", attr_load(config, GX_VA_PNMTXIDX, "in_vidx"));
    // WGSL evaluates vec4f * mat3x4f as a dot product with each of the three columns, so each GX
    // matrix row is held as a column and the result is a vec3f.
    line(p, "let mv_pos = vec4f(in_pos, 1.0) * ubuf.postex_mtx[in_pnmtxidx];");
    return;
  }
  // A list has two vertices per line, a strip shares each with the next.
  line(p, "let use_b = vidx >= 2u;");
  // Instance 3 covers vertices 6 and 7 of a list, but vertices 3 and 4 of a strip.
  line(p, "let vidx_a = iidx * {}u;", primitive == kLines ? 2 : 1);
  line(p, "let vidx_b = vidx_a + 1u;");
  line(p, "let in_vidx = select(vidx_a, vidx_b, use_b);");
  // Both ends are loaded at every corner, because position needs the whole line to clip it and to
  // find its direction.
  line(p, "let pos_a = {};", attr_load(config, GX_VA_POS, "vidx_a"));
  line(p, "let pos_b = {};", attr_load(config, GX_VA_POS, "vidx_b"));
  line(p, "let in_pos = select(pos_a, pos_b, use_b);");
  line(p, "let pnmtxidx_a = {};", attr_load(config, GX_VA_PNMTXIDX, "vidx_a"));
  line(p, "let pnmtxidx_b = {};", attr_load(config, GX_VA_PNMTXIDX, "vidx_b"));
  line(p, "let in_pnmtxidx = select(pnmtxidx_a, pnmtxidx_b, use_b);");
  line(p, "let mv_pos_a = vec4f(pos_a, 1.0) * ubuf.postex_mtx[pnmtxidx_a];");
  line(p, "let mv_pos_b = vec4f(pos_b, 1.0) * ubuf.postex_mtx[pnmtxidx_b];");
  line(p, "let mv_pos = select(mv_pos_a, mv_pos_b, use_b);");
}

// Step 3: the clip-space position; lines and points offset each corner by
// half the width in render pixels.
void position(uint8_t primitive, ShaderSections& s) {
  std::string& p = s.vertexPrologue;
  // Only triangles compute mv_pos here; expand_primitive has already declared it for the other
  // classes.
  if (primitive == kTriangles) {
    line(p, "let mv_pos = vec4f(in_pos, 1.0) * ubuf.postex_mtx[in_pnmtxidx];");
    line(p, "out.pos = vec4f(mv_pos, 1.0) * ubuf.proj;");
    return;
  }
  if (primitive == kPoints) {
    line(p, "let clip = vec4f(mv_pos, 1.0) * ubuf.proj;");
    // The size is scaled by the smaller of the two axis ratios, so a point stays square: rendering
    // 1280x960 for a logical 640x480 doubles it. The max avoids a division by zero when the
    // logical viewport is empty.
    line(p, "let viewport_scale = ubuf.render_viewport_size / max(ubuf.logical_viewport_size, vec2f(1.0, 1.0));");
    line(p, "let point_size = ubuf.line_width * min(viewport_scale.x, viewport_scale.y);");
    line(p, "let x_sign = select(-1.0, 1.0, (vidx & 1u) != 0u);");
    line(p, "let y_sign = select(-1.0, 1.0, vidx >= 2u);");
    line(p, "let offset_px = vec2f(x_sign, y_sign) * point_size / 2.0;");
    line(p, "let offset_ndc = offset_px * 2.0 / ubuf.render_viewport_size;");
    // Multiplying by w cancels the later perspective divide, so the offset keeps its size in
    // pixels at any depth.
    line(p, "out.pos = vec4f(clip.xy + offset_ndc * clip.w, clip.zw);");
    return;
  }
  // An end behind the near limit is moved along the line onto it; a line
  // with both ends behind becomes a quad that produces no pixels.
  line(p, "var clip_a = vec4f(mv_pos_a, 1.0) * ubuf.proj;");
  line(p, "var clip_b = vec4f(mv_pos_b, 1.0) * ubuf.proj;");
  line(p, "let near_w = 1e-5;");
  line(p, "if (clip_a.w < near_w && clip_b.w < near_w) {{");
  line(p, "    clip_a = vec4f(0.0, 0.0, 0.0, -1.0);");
  line(p, "    clip_b = vec4f(0.0, 0.0, 0.0, -1.0);");
  line(p, "}} else if (clip_a.w < near_w) {{");
  // Clip space is linear along the line: with w of -1 at this end and 3 at the other, the factor
  // is about 0.25 and the result lands on near_w. This has to precede the division by w below,
  // which would mirror a point behind the eye.
  line(p, "    clip_a = mix(clip_a, clip_b, (near_w - clip_a.w) / (clip_b.w - clip_a.w));");
  line(p, "}} else if (clip_b.w < near_w) {{");
  line(p, "    clip_b = mix(clip_b, clip_a, (near_w - clip_b.w) / (clip_a.w - clip_b.w));");
  line(p, "}}");
  line(p, "let ndc_a = clip_a.xy / clip_a.w;");
  line(p, "let ndc_b = clip_b.xy / clip_b.w;");
  line(p, "let viewport_scale = ubuf.render_viewport_size / max(ubuf.logical_viewport_size, vec2f(1.0, 1.0));");
  // The direction is measured in pixels because an NDC unit has a different length on each axis
  // unless the viewport is square, and a perpendicular taken in NDC would come out skewed.
  line(p, "let delta_px = (ndc_b - ndc_a) / 2.0 * ubuf.render_viewport_size;");
  // A line of no length has no direction: it is widened as a horizontal one.
  line(p, "var dir_px = vec2f(1.0, 0.0);");
  line(p, "if (dot(delta_px, delta_px) > 1e-10) {{ dir_px = normalize(delta_px); }}");
  line(p, "let perp_px = vec2f(-dir_px.y, dir_px.x);");
  line(p, "let line_w = ubuf.line_width * min(viewport_scale.x, viewport_scale.y);");
  line(p, "let offset_px = perp_px * line_w / 2.0 * select(-1.0, 1.0, (vidx & 1u) != 0u);");
  line(p, "let offset_ndc = offset_px * 2.0 / ubuf.render_viewport_size;");
  line(p, "let line_base = select(clip_a, clip_b, use_b);");
  line(p, "out.pos = vec4f(line_base.xy + offset_ndc * line_base.w, line_base.zw);");
}

// Emits the sampled colour channels; colour n takes its alpha settings from entry n + 2. A skipped
// channel uses no location, so the numbers stay dense and tex_coords carries on from the count
// left here.
void color_channels(const ShaderConfig& config, const ShaderInfo& info, uint32_t& location, ShaderSections& s) {
  for (uint8_t n = 0; n < 2; ++n) {
    if (!info.sampledColorChannels.test(n)) {
      continue;
    }
    const ColorChannelConfig& color = config.colorChannels[n];
    const ColorChannelConfig& alpha = config.colorChannels[n + 2];
    std::string& members = s.uniform(UniformGroup::Channels);
    // A uniform member is declared only where the channel reads its colour from there: the ambient
    // one needs lighting enabled and source 0, the material one only source 0.
    if (color.lightingEnabled && color.ambSrc == 0) {
      fmt::format_to(std::back_inserter(members), "\n    cc{}_amb: vec4f,", n);
    }
    if (color.matSrc == 0) {
      fmt::format_to(std::back_inserter(members), "\n    cc{}_mat: vec4f,", n);
    }
    if (alpha.lightingEnabled && alpha.ambSrc == 0) {
      fmt::format_to(std::back_inserter(members), "\n    cc{}a_amb: vec4f,", n);
    }
    if (alpha.matSrc == 0) {
      fmt::format_to(std::back_inserter(members), "\n    cc{}a_mat: vec4f,", n);
    }
    fmt::format_to(std::back_inserter(s.vertexOutputs), "\n    @location({}) cc{}: vec4f,", location++, n);
    s.vertexBody += lighting_func(config, color, n, false);
    s.vertexBody += lighting_func(config, alpha, n, true);
    line(s.fragmentInputs, "var rast{0} = in.cc{0};", n);
  }
}

// Step 9.2: "var tc{i} = vec4f(...);" from the generator's source.
std::string tex_gen_source(const ShaderConfig& config, uint32_t i, const TexGenConfig& tcg,
                           std::string_view vertexIndex) {
  const uint32_t source = tcg.source;
  // Sources 4 to 11 name texture coordinates 0 to 7, so source 6 reads GX_VA_TEX2. Source 21 takes
  // the coordinate with the generator's own number.
  if ((source >= 4 && source <= 11) || source == 21) {
    const uint32_t coord = source == 21 ? i : source - 4;
    return fmt::format("var tc{} = vec4f({}, 1.0, 1.0);", i, vtx_attr(config, static_cast<GXAttr>(GX_VA_TEX0 + coord)));
  }
  switch (source) {
    case 0:
      if (!has_attr(config, GX_VA_POS)) {
        Log.fatal("unmapped vtx attr {}", static_cast<uint32_t>(GX_VA_POS));
      }
      return fmt::format("var tc{} = vec4f({}, 1.0);", i, vtx_attr(config, GX_VA_POS));
    case 1:
      return fmt::format("var tc{} = vec4f({}, 1.0);", i, vtx_attr(config, GX_VA_NRM));
    case 2:
    case 3:
      // Source 2 becomes part 1, the binormal, and source 3 becomes part 2, the tangent. They are
      // fetched here because the prologue declares only the normal of the group.
      return fmt::format("var tc{} = vec4f({}, 1.0);", i,
                         normal_group_load(config, static_cast<uint8_t>(source - 1), vertexIndex));
    case 19:
    case 20: {
      const auto attr = static_cast<GXAttr>(GX_VA_CLR0 + (source - 19));
      return fmt::format("var tc{} = vec4f({}.rgb, 1.0);", i, vtx_attr(config, attr));
    }
    default:
      Log.fatal("unhandled tcg src {}", source);
  }
}

// Step 9.4: "var tc{i}_tmp" (a vec3f) through the generator's matrix.
void tex_gen_matrix(const ShaderInfo& info, uint32_t i, const TexGenConfig& tcg, ShaderSections& s) {
  std::string& b = s.vertexBody;
  if (tcg.type == 0 || tcg.type == 1) {
    // A per-vertex matrix index wins over the configured matrix. It counts rows, hence the
    // division by 3, and indexes the array directly, whereas a configured matrix is translated to
    // its slot by postexSlotOf.
    if (info.indexedAttrs.test(GX_VA_TEX0MTXIDX + i)) {
      line(b, "var tc{0}_tmp = tc{0} * ubuf.postex_mtx[in_texmtxidx{0} / 3u];", i);
    } else if (tcg.matrix / 3 >= kBlockMatrices) {
      // tcg.matrix counts rows too: 57 is matrix 19, the last in the block, while 60 gives 20 and
      // passes xyz through unchanged.
      line(b, "var tc{0}_tmp = tc{0}.xyz;", i);
    } else {
      const uint32_t matrix = tcg.matrix / 3;
      line(b, "var tc{0}_tmp = tc{0} * ubuf.postex_mtx[{1}];", i, info.postexSlotOf[matrix]);
    }
    if (tcg.type == 1) {
      // Type 1 yields two coordinates, so the third is set to 1, which is what the post matrix and
      // the zero test in tex_coords then see.
      line(b, "tc{0}_tmp.z = 1.0f;", i);
    }
    return;
  }
  // Type 10 passes the coordinate through; the bump types (2-9) and values
  // the GX does not have are drawn the same way rather than as a module
  // that does not compile.
  if (tcg.type != 10 && std::find(s.substitutedTexGenTypes.begin(), s.substitutedTexGenTypes.end(), tcg.type) ==
                            s.substitutedTexGenTypes.end()) {
    // Remembering the type limits the warning to one per type for these sections, even when
    // several generators share it.
    s.substitutedTexGenTypes.push_back(tcg.type);
    Log.warn("Texture coordinate generator type {} is drawn as type 10 (the source coordinate)", tcg.type);
  }
  line(b, "var tc{0}_tmp = vec3f(tc{0}.xy, 1.0f);", i);
}

void tex_coords(const ShaderConfig& config, const ShaderInfo& info, uint8_t primitive, std::string_view vertexIndex,
                uint32_t& location, ShaderSections& s) {
  // Without this flag the normalise and post-matrix settings are ignored and the _proj value is a
  // plain copy.
  const bool dualTexTran = (config.shaderFlags & kDualTexTranFlag) != 0;
  std::string& b = s.vertexBody;
  for (uint32_t i = 0; i < 8; ++i) {
    if (!info.sampledTexCoords.test(i)) {
      continue;
    }
    const TexGenConfig& tcg = config.tcgs[i];
    // Type 0 passes its third component on and divides in the fragment stage, because a quotient
    // taken at the vertices would not interpolate correctly across the primitive.
    const bool projective = tcg.type == 0;
    fmt::format_to(std::back_inserter(s.vertexOutputs), "\n    @location({}) tex{}_{}: {},", location++, i,
                   projective ? "uvw" : "uv", projective ? "vec3f" : "vec2f");
    line(b, "{}", tex_gen_source(config, i, tcg, vertexIndex));
    if (tcg.ab11) {
      line(b, "tc{}.z = 1.0;", i);
    }
    tex_gen_matrix(info, i, tcg, s);
    if (dualTexTran) {
      // Normalising comes first, so the post matrix works on the unit vector.
      if (tcg.normalize) {
        line(b, "tc{0}_tmp = normalize(tc{0}_tmp);", i);
      }
      if (tcg.postMatrix != kIdentityPostMatrix) {
        line(b, "var tc{0}_proj = vec4f(tc{0}_tmp.xyz, 1.0) * ubuf.postmtx[{1}];", i,
             (tcg.postMatrix - kFirstPostMatrix) / 3);
      } else {
        line(b, "var tc{0}_proj = tc{0}_tmp;", i);
      }
    } else {
      line(b, "var tc{0}_proj = tc{0}_tmp;", i);
    }
    if (tcg.type == 0 || tcg.type == 1) {
      // No division by a q of zero: the coordinate is halved and clamped.
      line(b, "if (tc{0}_proj.z == 0.0) {{", i);
      line(b, "    tc{0}_proj = vec3f(clamp(tc{0}_proj.xy / 2.0, vec2f(-1.0), vec2f(1.0)), tc{0}_proj.z);", i);
      line(b, "}}");
    }
    // The offset is added at the corners where bit 0 or vidx >= 2 is set, so the coordinate grows
    // by line_tex_offset across the point on each axis. Bit i of the mask enables this for
    // coordinate i: coordinate 3 tests 8u. Lines, below, move only y, and only across their width.
    if (primitive == kPoints) {
      line(b, "if ((ubuf.line_texcoord_mask & {}u) != 0u) {{", 1u << i);
      line(b, "    tc{0}_proj.x += select(0.0, ubuf.line_tex_offset, (vidx & 1u) != 0u);", i);
      line(b, "    tc{0}_proj.y += select(0.0, ubuf.line_tex_offset, vidx >= 2u);", i);
      line(b, "}}");
    } else if (primitive != kTriangles) {
      line(b, "if ((ubuf.line_texcoord_mask & {}u) != 0u) {{", 1u << i);
      line(b, "    tc{0}_proj.y += select(0.0, ubuf.line_tex_offset, (vidx & 1u) != 0u);", i);
      line(b, "}}");
    }
    if (projective) {
      line(b, "out.tex{0}_uvw = tc{0}_proj.xyz;", i);
      line(s.fragmentInputs,
           "var tex{0}_uv = select(in.tex{0}_uvw.xy, in.tex{0}_uvw.xy / in.tex{0}_uvw.z, in.tex{0}_uvw.z != 0.0);",
           i);
    } else {
      line(b, "out.tex{0}_uv = tc{0}_proj.xy;", i);
      line(s.fragmentInputs, "var tex{0}_uv = in.tex{0}_uv.xy;", i);
    }
  }
  if (info.usedPostMtxs.any()) {
    s.uniform(UniformGroup::PostMtx) += "\n    postmtx: array<mat3x4f, 20>,";
  }
}

}  // namespace

// The order of steps matters: the primitive's own vertices, then the remaining attributes, then
// the position, then the adjustments that read out.pos. Colour channels and texture coordinates
// come last and share one location counter.
void build_vertex_stage(const ShaderConfig& config, const ShaderInfo& info, ShaderSections& s) {
  const uint8_t primitive = config.shaderFlags & kPrimitiveClassMask;
  std::string& p = s.vertexPrologue;
  std::string_view vertexIndex = "vidx";
  if (primitive != kTriangles) {
    expand_primitive(config, primitive, s);
    vertexIndex = "in_vidx";
  } else {
    if (!has_attr(config, GX_VA_POS)) {
      Log.fatal("unmapped vtx attr {}", static_cast<uint32_t>(GX_VA_POS));
    }
    if (!has_attr(config, GX_VA_PNMTXIDX)) {
      // The loop below declares only attributes that are present, yet the position and normal
      // transforms index with in_pnmtxidx in either case.
      line(p, "let in_pnmtxidx = ubuf.current_pnmtx;");
    }
  }
  for (uint32_t a = GX_VA_PNMTXIDX; a <= GX_VA_TEX7; ++a) {
    const auto attr = static_cast<GXAttr>(a);
    // expand_primitive has already declared these two, and WGSL rejects a second declaration of a
    // name in the same scope.
    if (!has_attr(config, attr) || (primitive != kTriangles && (attr == GX_VA_PNMTXIDX || attr == GX_VA_POS))) {
      continue;
    }
    line(p, "let {} = {};", vtx_attr(config, attr), attr_load(config, attr, vertexIndex));
  }
  position(primitive, s);
  if ((config.shaderFlags & kZFreezeFlag) != 0) {
    // The plane is evaluated at the position before the pixel-centre shift, then multiplied by w
    // so that the perspective divide gives the plane's depth back.
    line(p, "let zf_ndc = out.pos.xy / out.pos.w;");
    line(p,
         "out.pos.z = (ubuf.zfreeze_plane.x * zf_ndc.x + ubuf.zfreeze_plane.y * zf_ndc.y + ubuf.zfreeze_plane.z) * "
         "out.pos.w;");
    s.uniform(UniformGroup::ZFreeze) += "\n    zfreeze_plane: vec4f,";
  }
  // The GX samples pixels a sixth of a pixel off the centre WebGPU uses.
  line(p, "let pixel_centre = vec2f(-1.0, 1.0) / (6.0 * max(abs(ubuf.render_viewport_size), vec2f(1.0, 1.0)));");
  // At 640 pixels wide the x shift is 1/3840 in NDC, to the left, and the y shift goes up. Scaling
  // by out.pos.w lets the shift survive the perspective divide.
  line(p, "out.pos = vec4f(out.pos.xy + out.pos.w * pixel_centre, out.pos.zw);");
  // With w = 0 the fourth element of each matrix row has no effect on the normal. vtx_attr gives a
  // constant when the normal is absent, so this line holds either way.
  line(p, "let nrm_tmp = vec4f({}, 0.0) * ubuf.nrm_mtx[in_pnmtxidx];", vtx_attr(config, GX_VA_NRM));
  // A normal of no length stays as it is instead of dividing by zero.
  line(p, "var mv_nrm = nrm_tmp;");
  line(p, "if (dot(nrm_tmp, nrm_tmp) > 1e-10) {{ mv_nrm = normalize(nrm_tmp); }}");

  // The lengths come from info and have to cover the slots that postexSlotOf hands out, since
  // tex_gen_matrix writes those slots into the module as constants.
  fmt::format_to(std::back_inserter(s.uniform(UniformGroup::Matrices)),
                 "\n    proj: mat4x4f,\n    postex_mtx: array<mat3x4f, {}>,\n    nrm_mtx: array<mat3x4f, {}>,",
                 info.postexCount, info.nrmCount);

  uint32_t location = 0;
  color_channels(config, info, location, s);
  tex_coords(config, info, primitive, vertexIndex, location, s);
}

}  // namespace easel::gx
