/*
 * Builds WGSL text that loads one vertex attribute, either from bytes packed in the vertex stream
 * or from an element of an indexed array. attr_load and normal_group_load work out a byte address
 * and a buffer name, then hand both to fetch_attr or fetch_color_attr, which pick the library
 * function for the component type. An attribute missing from the configuration goes to vtx_attr
 * instead, which supplies a constant or a uniform. vtx_attr also gives the names under which the
 * vertex stage declares the loaded values and reads them later, so both uses have to keep going
 * through it.
 */
#include "easel/gx/wgsl/vertex_fetch.h"

#include "easel/gx/gx_names.h"
#include "easel/log.h"
#include "easel/webgpu/gpu.h"

#include <fmt/format.h>

namespace easel::gx {
namespace {

const Module Log{"easel::gfx::gx"};

// The attributes the stream can carry: matrix indices, position, normal,
// colours and texture coordinates.
constexpr uint32_t kLastStreamAttr = GX_VA_TEX7;

// The result is a byte address: with vtxSize 20 and offset 12, vertex 2 is at vtx_start + 52.
// vertexIndex is pasted in front of the multiplication without parentheses, so it must be a single
// name or bind as tightly as one.
std::string vertex_base(const ShaderConfig& config, const AttrConfig& attr, std::string_view vertexIndex) {
  return fmt::format("ubuf.vtx_start + {} * {}u + {}u", vertexIndex, config.vtxSize, attr.offset);
}

uint32_t attr_comp_type_size(uint8_t compType) {
  switch (compType) {
    case GX_U8:
    case GX_S8:
      return 1;
    case GX_U16:
    case GX_S16:
      return 2;
    case GX_F32:
      return 4;
    default:
      Log.fatal("attr_comp_type_size: Unimplemented {}", static_cast<GXCompType>(compType));
  }
}

}  // namespace

// Four starts share one vec4u, so k splits into vector and component: k = 5 gives
// ubuf.array_start[1][1].
std::string array_start_element(uint32_t k) { return fmt::format("ubuf.array_start[{}][{}]", k / 4, k % 4); }

std::string attr_load(const ShaderConfig& config, GXAttr attr, std::string_view vertexIndex) {
  // Checked before the key is read: attrs holds the GX's attributes only.
  if (attr >= config.attrs.size()) {
    Log.fatal("attr_load: Unimplemented {}", attr);
  }
  const AttrConfig& cfg = config.attrs[attr];
  // An absent attribute has no address, so its default is returned before any offset is used.
  if (cfg.attrType == GX_NONE) {
    return vtx_attr(config, attr);
  }
  const std::string base = vertex_base(config, cfg, vertexIndex);
  std::string address;
  std::string_view buffer = "abuf";
  bool le = cfg.littleEndian != 0;
  // Indices in the stream are big-endian; the array element they select is
  // in the array's own byte order.
  const uint32_t array = static_cast<uint32_t>(attr) - GX_VA_POS;
  // The stream holds an element number, which the stride turns into a byte offset from the array's
  // start: index 7 with stride 12 reads at start + 84. Array numbers count from the position, so
  // GX_VA_TEX1 uses array 5.
  if (cfg.attrType == GX_INDEX16) {
    address = fmt::format("{} + raw_fetch_u16_1(&vbuf, {}, false) * {}u", array_start_element(array), base,
                          cfg.stride);
  } else if (cfg.attrType == GX_INDEX8) {
    address = fmt::format("{} + raw_fetch_u8_1(&vbuf, {}) * {}u", array_start_element(array), base, cfg.stride);
  } else {
    // Direct data sits in the stream itself, so the array's byte order does not apply and the load
    // is big-endian.
    address = base;
    buffer = "vbuf";
    le = false;
  }
  switch (attr) {
    case GX_VA_PNMTXIDX:
      // The stream holds the matrix's first row; matrices are three rows.
      return fmt::format("(raw_fetch_u8_1(&{}, {}) / 3u)", buffer, address);
    // Unlike the position index above, these values stay undivided; tex_gen_matrix divides them by
    // 3 where it indexes the matrices.
    case GX_VA_TEX0MTXIDX:
    case GX_VA_TEX1MTXIDX:
    case GX_VA_TEX2MTXIDX:
    case GX_VA_TEX3MTXIDX:
    case GX_VA_TEX4MTXIDX:
    case GX_VA_TEX5MTXIDX:
    case GX_VA_TEX6MTXIDX:
    case GX_VA_TEX7MTXIDX:
      return fmt::format("raw_fetch_u8_1(&{}, {})", buffer, address);
    case GX_VA_POS: {
      std::string load = fetch_attr(cfg, buffer, address, le, 0);
      return cfg.compCount == 2 ? fmt::format("vec3f({}, 0.0)", load) : load;
    }
    case GX_VA_NRM:
      // A normal group yields only its normal here.
      return fetch_attr(cfg, buffer, address, le, cfg.compCount == 9 ? 3 : 0);
    case GX_VA_CLR0:
    case GX_VA_CLR1:
      return fetch_color_attr(cfg, buffer, address, le);
    default:
      if (attr >= GX_VA_TEX0 && attr <= kLastStreamAttr) {
        std::string load = fetch_attr(cfg, buffer, address, le, 0);
        // A lone s coordinate gets t = 0, because readers of the coordinate expect a vec2f.
        return cfg.compCount == 1 ? fmt::format("vec2f({}, 0.0)", load) : load;
      }
      Log.fatal("attr_load: Unimplemented {}", attr);
  }
}

std::string normal_group_load(const ShaderConfig& config, uint8_t part, std::string_view vertexIndex) {
  const AttrConfig& nrm = config.attrs[GX_VA_NRM];
  if (nrm.attrType == GX_NONE || nrm.compCount != 9) {
    return attr_load(config, GX_VA_NRM, vertexIndex);
  }
  const std::string base = vertex_base(config, nrm, vertexIndex);
  // With three indices, the indices lie one after another in the stream and part moves the address
  // of the index. With one index or direct data, part moves the address of the vector instead: for
  // GX_S16 components, part 2 starts 2 * 3 * 2 = 12 bytes in.
  const bool separate = nrm.indexCount == 3;
  const bool indexed = nrm.attrType == GX_INDEX8 || nrm.attrType == GX_INDEX16;
  // With one index per vector each vector is an element of its own.
  const uint32_t offset = separate && indexed ? 0u : part * 3u * attr_comp_type_size(nrm.compType);
  std::string address;
  std::string_view buffer = "abuf";
  bool le = nrm.littleEndian != 0;
  if (nrm.attrType == GX_INDEX16) {
    // Each index takes two bytes, so part 2 reads its index at base + 4.
    const std::string index = separate && part != 0 ? fmt::format("({} + {}u)", base, part * 2) : base;
    address = fmt::format("{} + raw_fetch_u16_1(&vbuf, {}, false) * {}u + {}u", array_start_element(1), index,
                          nrm.stride, offset);
  } else if (nrm.attrType == GX_INDEX8) {
    const std::string index = separate && part != 0 ? fmt::format("({} + {}u)", base, part) : base;
    address = fmt::format("{} + raw_fetch_u8_1(&vbuf, {}) * {}u + {}u", array_start_element(1), index, nrm.stride,
                          offset);
  } else {
    address = offset != 0 ? fmt::format("({} + {}u)", base, offset) : base;
    buffer = "vbuf";
    le = false;
  }
  // The count is given explicitly because compCount is 9 here, while each part is a single vec3f.
  return fetch_attr(nrm, buffer, address, le, 3);
}

std::string vtx_attr(const ShaderConfig& config, GXAttr attr) {
  // Beyond the key's attributes there is nothing to map.
  if (attr >= config.attrs.size()) {
    Log.fatal("unmapped vtx attr {}", static_cast<uint32_t>(attr));
  }
  const uint32_t a = attr;
  if (config.attrs[attr].attrType != GX_NONE) {
    if (a == GX_VA_PNMTXIDX) {
      return "in_pnmtxidx";
    }
    if (a >= GX_VA_TEX0MTXIDX && a <= GX_VA_TEX7MTXIDX) {
      return fmt::format("in_texmtxidx{}", a - GX_VA_TEX0MTXIDX);
    }
    if (a == GX_VA_POS) {
      return "in_pos";
    }
    if (a == GX_VA_NRM) {
      return "in_nrm";
    }
    if (a == GX_VA_CLR0 || a == GX_VA_CLR1) {
      return fmt::format("in_clr{}", a - GX_VA_CLR0);
    }
    if (a >= GX_VA_TEX0 && a <= kLastStreamAttr) {
      return fmt::format("in_tex{}_uv", a - GX_VA_TEX0);
    }
    Log.fatal("unhandled vtx attr {}", a);
  }
  // Only absent attributes reach this point. Position and the texture matrix indices have no
  // default and run on to the fatal call at the end.
  if (a == GX_VA_PNMTXIDX) {
    return "ubuf.current_pnmtx";
  }
  if (a == GX_VA_NRM) {
    return "vec3f(1.0, 0.0, 0.0)";
  }
  if (a == GX_VA_CLR0 || a == GX_VA_CLR1) {
    return "vec4f(1.0)";
  }
  if (a >= GX_VA_TEX0 && a <= kLastStreamAttr) {
    return "vec2f(0.0, 0.0)";
  }
  Log.fatal("unmapped vtx attr {}", a);
}

std::string fetch_attr(const AttrConfig& config, std::string_view buffer, std::string_view address, bool le,
                       uint8_t count) {
  const uint8_t n = count != 0 ? count : config.compCount;
  const bool scalar = webgpu::g_safeVertexFetch && n >= 2 && n <= 4;
  std::string_view name;
  uint32_t size = 0;
  switch (config.compType) {
    case GX_U8:
      name = "fetch_u8";
      size = 1;
      break;
    case GX_S8:
      name = "fetch_s8";
      size = 1;
      break;
    case GX_U16:
      name = "fetch_u16";
      size = 2;
      break;
    case GX_S16:
      name = "fetch_s16";
      size = 2;
      break;
    case GX_F32:
      // Floats have no fraction bits, so this case leaves config.frac out of the arguments and
      // returns early. fmt prints le as true or false, which are also the WGSL literals.
      if (scalar) {
        return fetch_scalar_components("fetch_f32", 4, n, buffer, address, fmt::format(", {}", le));
      }
      return fmt::format("fetch_f32_{}(&{}, {}, {})", n, buffer, address, le);
    case 5:
      // Four bytes normalised, the first in x, whatever the count and order.
      return fmt::format("unpack4x8unorm(load_u32_raw(&{}, {}))", buffer, address);
    default:
      Log.fatal("fetch_attr: Unimplemented {}", static_cast<GXCompType>(config.compType));
  }
  if (scalar) {
    return fetch_scalar_components(name, size, n, buffer, address, fmt::format(", {}, {}", config.frac, le));
  }
  return fmt::format("{}_{}(&{}, {}, {}, {})", name, n, buffer, address, config.frac, le);
}

// count must be 2 to 4, since WGSL has no vec1f. With name fetch_f32, elementSize 4, count 2 and
// suffix ", false", an address A in abuf gives vec2f(fetch_f32_1(&abuf, (A) + 0u, false),
// fetch_f32_1(&abuf, (A) + 4u, false)). The suffix brings its own leading comma.
std::string fetch_scalar_components(std::string_view name, uint32_t elementSize, uint8_t count,
                                    std::string_view buffer, std::string_view address, std::string_view suffix) {
  std::string parts;
  for (uint32_t k = 0; k < count; ++k) {
    fmt::format_to(std::back_inserter(parts), "{}{}_1(&{}, ({}) + {}u{})", k == 0 ? "" : ", ", name, buffer, address,
                   k * elementSize, suffix);
  }
  return fmt::format("vec{}f({})", count, parts);
}

std::string fetch_color_attr(const AttrConfig& config, std::string_view buffer, std::string_view address, bool le) {
  std::string_view function;
  switch (config.compType) {
    case GX_RGB565:
      function = "fetch_rgb565";
      break;
    case GX_RGB8:
      function = "fetch_rgb8";
      break;
    case GX_RGBX8:
      function = "fetch_rgbx8";
      break;
    case GX_RGBA4:
      function = "fetch_rgba4";
      break;
    case GX_RGBA6:
      function = "fetch_rgba6";
      break;
    case GX_RGBA8:
      function = "fetch_rgba8";
      break;
    default:
      Log.fatal("fetch_color_attr: Unimplemented {}", static_cast<GXCompType>(config.compType));
  }
  return fmt::format("{}(&{}, {}, {})", function, buffer, address, le);
}

}  // namespace easel::gx
