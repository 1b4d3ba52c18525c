// Texture sampling of a GX module's fragment stage: coordinates in the
// console's fixed point (texels x 128, sign-extended from 24 bits), the
// indirect stages, each TEV stage's indirect offset, wrap and accumulation,
// and the one sample a TEV stage may take.
#include "easel/gx/wgsl/shader_sections.h"
#include "easel/log.h"

#include <fmt/format.h>

#include <array>
#include <iterator>
#include <optional>

namespace easel::gx {
namespace {

const Module Log{"easel::gfx::gx"};

constexpr uint32_t kMaxIndirectScale = 8;
constexpr uint32_t kMaxIndirectFormat = 3;
// Wrap 1-5: 256, 128, 64, 32, 16 texels in fixed point, as masks.
constexpr std::array<uint32_t, 5> kWrapMasks{32767, 16383, 8191, 4095, 2047};

template <typename... Args>
void line(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
  out += "\n    ";
  fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
}

// The coordinate a stage reads: its own when the generator exists, else 0;
// none without generators.
std::optional<uint32_t> stage_coord(uint32_t texCoordId, uint32_t numTexGens) {
  if (numTexGens == 0) {
    return std::nullopt;
  }
  // The bound of 8 keeps the result valid for the eight-bit declared set and the uniform names.
  // Coordinate 5 with three generators reads coordinate 0.
  return texCoordId < numTexGens && texCoordId < 8 ? texCoordId : 0;
}

// Writes the indirect texturing text and remembers which fixed-point coordinates that text already
// declares. One object must serve the whole section, and the config and the string must outlive
// it, since it holds references.
class Sampler {
 public:
  Sampler(const ShaderConfig& config, std::string& out) : config_(config), out_(out) {}

  // The fixed-point name of the coordinate, declared the first time.
  std::string fixed(std::optional<uint32_t> coord) {
    if (!coord) {
      return "vec2i(0)";
    }
    const uint32_t n = *coord;
    // A second let of the same name in one scope is an error in WGSL, so the declaration is
    // written on first use and later calls return just the name.
    if ((declared_ & (1u << n)) == 0) {
      declared_ |= 1u << n;
      // A coordinate of 0.5 with scale 64 gives 4096, which is 32 texels at 128 steps each.
      line(out_, "let tex{0}_fixed_uv = vec2i(tex{0}_uv * ubuf.texcoord{0}_scale.xy * 128.0);", n);
    }
    return fmt::format("tex{}_fixed_uv", n);
  }

  // Declares t_IndTexCoord for stage s, which indirect_offset reads by name, so it must run before
  // the TEV stages that use it.
  void indirect_stage(uint32_t s) {
    const IndStageConfig& stage = config_.indStages[s];
    if (stage.scaleS > kMaxIndirectScale) {
      Log.fatal("unhandled indirect scale {}", stage.scaleS);
    }
    if (stage.scaleT > kMaxIndirectScale) {
      Log.fatal("unhandled indirect scale {}", stage.scaleT);
    }
    const std::string coord = fixed(stage_coord(stage.texCoordId, config_.numTexGens));
    line(out_, "// Indirect stage {}", s);
    if (stage.texMapId >= 8) {
      // No texture to read: the offsets come out as zero.
      line(out_, "let t_IndTexCoord{} = vec3i(0);", s);
      return;
    }
    const uint32_t m = stage.texMapId;
    // The scale is a shift: 2 divides the coordinate by 4.
    line(out_, "let ind{0}_sample_fixed = {1} >> vec2u({2}u, {3}u);", s, coord, stage.scaleS, stage.scaleT);
    // The swizzle makes alpha the first offset component, blue the second and green the third.
    line(out_,
         "let t_IndTexCoord{0} = tev_byte_vec3f(textureSampleBias(tex{1}, tex{1}_samp, vec2f(ind{0}_sample_fixed) / "
         "(ubuf.tex{1}_size_bias.xy * 128.0), ubuf.tex{1}_size_bias.z).abg);",
         s, m);
  }

  // Steps 5.2 to 5.5: "ind{i}_offset_fixed", when the stage has one.
  bool indirect_offset(uint32_t i, const TevStage& stage, std::optional<uint32_t> coord) {
    // False tells the caller to add nothing, as no offset variable was declared.
    if (stage.indTexMtxId == 0 || stage.indTexStage >= config_.numIndStages) {
      return false;
    }
    const uint32_t format = stage.indTexFormat;
    if (format > kMaxIndirectFormat) {
      Log.fatal("unhandled indirect format {}", format);
    }
    if (format == 0) {
      line(out_, "var ind{0}_coord = t_IndTexCoord{1};", i, stage.indTexStage);
    } else {
      line(out_, "var ind{0}_coord = t_IndTexCoord{1} >> vec3u({2}u);", i, stage.indTexStage,
           format + 2);  // 5, 4 or 3 bits of 8
    }
    const uint32_t b = stage.indTexBiasSel;
    if (b != 0) {
      // The selector is a bit set: 1 for the first component, 2 for the second, 4 for the third. A
      // value of 5 biases the first and third.
      const bool s = b == 1 || b == 3 || b == 5 || b == 7;
      const bool t = b == 2 || b == 3 || b == 6 || b == 7;
      const bool u = b >= 4 && b <= 7;
      // With full 8-bit values the bias of -128 centres 0..255 on zero; the shorter formats add 1
      // instead.
      line(out_, "ind{0}_coord = ind{0}_coord + vec3i({1}, {2}, {3}) * {4};", i, s ? 1 : 0, t ? 1 : 0, u ? 1 : 0,
           format == 0 ? "-128" : "1");
    }
    const uint32_t mtx = stage.indTexMtxId;
    uint32_t m = 0;
    // Each matrix takes two vectors: the first holds columns one and two, the second holds column
    // three in xy and the shift in z. An entry of 1024 times a coordinate of 10, shifted right by
    // 3, is 1280, or 10 texels in fixed point.
    if (mtx >= 1 && mtx <= 3) {
      m = mtx - 1;
      line(out_,
           "var ind{0}_offset_fixed = vec2i((ubuf.ind_mtx[{1}].x * ind{0}_coord.x + ubuf.ind_mtx[{1}].z * "
           "ind{0}_coord.y + ubuf.ind_mtx[{2}].x * ind{0}_coord.z) >> 3u, (ubuf.ind_mtx[{1}].y * ind{0}_coord.x + "
           "ubuf.ind_mtx[{1}].w * ind{0}_coord.y + ubuf.ind_mtx[{2}].y * ind{0}_coord.z) >> 3u);",
           i, 2 * m, 2 * m + 1);
    } else if ((mtx >= 5 && mtx <= 7) || (mtx >= 9 && mtx <= 11)) {
      if (!coord) {
        return false;
      }
      // Ids 5-7 and 9-11 name the same three matrices, here just for their shift; the two ranges
      // differ in which component scales the coordinate.
      m = mtx <= 7 ? mtx - 5 : mtx - 9;
      // The offset is the regular coordinate times the component over 256. fixed may append a
      // declaration, and as an argument it runs before line writes, so the declaration lands ahead
      // of this statement.
      line(out_, "var ind{0}_offset_fixed = ({1} * vec2i(ind{0}_coord.{2})) >> vec2u(8u);", i, fixed(coord),
           mtx <= 7 ? 'x' : 'y');
    } else {
      return false;
    }
    line(out_, "let ind{0}_shift = ubuf.ind_mtx[{1}].z;", i, 2 * m + 1);
    // A negative shift scales the offset up.
    line(out_,
         "ind{0}_offset_fixed = select(ind{0}_offset_fixed << vec2u(u32(-ind{0}_shift)), ind{0}_offset_fixed >> "
         "vec2u(u32(ind{0}_shift)), ind{0}_shift >= 0);",
         i);
    return true;
  }

 private:
  const ShaderConfig& config_;
  std::string& out_;
  uint32_t declared_ = 0;
};

// Wrap 3 is 64 texels, 64 * 128 = 8192 steps, so the mask is 8191. Masking also brings negative
// coordinates into range: -1 becomes 8191. Codes above 5 give a constant 0.
std::string wrapped(const std::string& coord, char axis, uint32_t wrap) {
  if (wrap == 0) {
    return fmt::format("{}.{}", coord, axis);
  }
  if (wrap <= kWrapMasks.size()) {
    return fmt::format("({}.{} & {})", coord, axis, kWrapMasks[wrap - 1]);
  }
  return "0";
}

// Colour inputs 8 and 9 and alpha input 4 are the ones that read the stage's texture.
bool uses_texture(const TevStage& stage) {
  const TevPass& c = stage.colorPass;
  const TevPass& a = stage.alphaPass;
  for (const uint32_t input : {c.a, c.b, c.c, c.d}) {
    if (input == 8 || input == 9) {
      return true;
    }
  }
  for (const uint32_t input : {a.a, a.b, a.c, a.d}) {
    if (input == 4) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Finds the last stage with a texture map, whose sample serves as the Z texture; -1 when the Z
// texture is off or no stage has a map.
int32_t ztex_stage(const ShaderConfig& config) {
  if (((config.zTex >> 26) & 3) == 0) {
    return -1;
  }
  const uint32_t stages = std::min<uint32_t>(config.numTevStages, static_cast<uint32_t>(config.tevStages.size()));
  // Testing before the decrement lets the unsigned index reach 0 without wrapping.
  for (uint32_t i = stages; i-- > 0;) {
    if (config.tevStages[i].texMapId < 8) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

// Emits the indirect samples first, then each TEV stage's coordinate and sample in stage order,
// because t_TexCoord carries over from one stage to the next.
void build_texture_sampling(const ShaderConfig& config, const ShaderInfo& info, ShaderSections& sections) {
  std::string& out = sections.fragmentSampling;
  Sampler sampler(config, out);
  for (uint32_t s = 0; s < 4; ++s) {
    if (info.usedIndStages.test(s)) {
      sampler.indirect_stage(s);
    }
  }
  const uint32_t stages = config.numTevStages;
  const auto indirect_active = [&](uint32_t i) {
    const TevStage& stage = config.tevStages[i];
    // If stage 1 adds the previous coordinate, stage 0 must store its own in t_TexCoord even when
    // it has no indirect settings.
    const bool nextAddsPrevious = i + 1 < stages && config.tevStages[i + 1].indTexAddPrev;
    return stage.indTexMtxId != 0 || stage.indTexWrapS != 0 || stage.indTexWrapT != 0 || stage.indTexAddPrev ||
           nextAddsPrevious;
  };
  // One shared variable is declared ahead of the stages, and left out when no stage needs it.
  for (uint32_t i = 0; i < stages; ++i) {
    if (indirect_active(i)) {
      line(out, "var t_TexCoord = vec2i(0);");
      break;
    }
  }
  const int32_t zStage = ztex_stage(config);
  for (uint32_t i = 0; i < stages; ++i) {
    const TevStage& stage = config.tevStages[i];
    const bool active = indirect_active(i);
    // The Z texture's stage is sampled even when its combiner ignores the texture, since the pixel
    // stage reads that sample by name.
    const bool needsSample = (uses_texture(stage) || static_cast<int32_t>(i) == zStage) && stage.texMapId < 8;
    if (!active && !needsSample) {
      continue;
    }
    const std::optional<uint32_t> coord = stage_coord(stage.texCoordId, config.numTexGens);
    std::string sampleCoord;
    if (active) {
      line(out, "// TEV stage {} indirect", i);
      const bool offset = sampler.indirect_offset(i, stage, coord);
      const std::string fixed = sampler.fixed(coord);
      std::string base = fmt::format("vec2i({}, {})", wrapped(fixed, 'x', stage.indTexWrapS),
                                     wrapped(fixed, 'y', stage.indTexWrapT));
      if (offset) {
        base = fmt::format("{} + (ind{}_offset_fixed)", base, i);
      }
      // Adding the previous coordinate turns the assignment into +=. The 24-bit wrap on the next
      // line applies after the sum.
      line(out, "t_TexCoord {}= {};", stage.indTexAddPrev ? "+" : "", base);
      line(out, "t_TexCoord = tev_s24_fixed_vec2i(t_TexCoord);");
      if (needsSample) {
        // Dividing by the size times 128 undoes the fixed point and returns to normalised
        // coordinates.
        line(out, "var ind{0}_uv = vec2f(t_TexCoord) / (ubuf.tex{1}_size_bias.xy * 128.0);", i, stage.texMapId);
        sampleCoord = fmt::format("ind{}_uv", i);
      }
    } else {
      sampleCoord = fmt::format("vec2f(tev_s24_fixed_vec2i({0})) / (ubuf.tex{1}_size_bias.xy * 128.0)",
                                sampler.fixed(coord), stage.texMapId);
    }
    if (needsSample) {
      line(out, "var sampled{0} = textureSampleBias(tex{1}, tex{1}_samp, {2}, ubuf.tex{1}_size_bias.z);", i,
           stage.texMapId, sampleCoord);
    }
  }
  // Six vectors hold three matrices of two each.
  if (info.usedIndMtxs.any()) {
    sections.uniform(UniformGroup::IndMtx) += "\n    ind_mtx: array<vec4i, 6>,";
  }
  for (uint32_t n = 0; n < 8; ++n) {
    // These scales are read by the declarations that fixed writes, so the set must include each
    // coordinate used there, whether for an indirect stage or a TEV stage.
    if (info.sampledTexCoords.test(n)) {
      fmt::format_to(std::back_inserter(sections.uniform(UniformGroup::TexCoordScale)),
                     "\n    texcoord{}_scale: vec4f,", n);
    }
  }
}

}  // namespace easel::gx
