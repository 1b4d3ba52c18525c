/*
 * Logs how a draw looks under the current GX state and saves some of the compressed textures bound
 * for it to files. The dump entry point runs the extent step first, then the vertex lines for
 * triangle lists or the traced draw, then a strip or quad branch that may be followed by the TEV
 * lines; the extent step can also be called by itself. State is read from the global GX state at
 * the moment of the call, so a call has to come while that state still belongs to the draw.
 * File-wide counters and lists of texture addresses limit the output across draws; no lock guards
 * them, so calls must not overlap.
 */
#include "easel/gx/fifo/dump.h"

#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/fifo/format.h"
#include "easel/gx/fifo/host_ranges.h"
#include "easel/gx/fifo/raw_draw.h"
#include "easel/gx/fifo/record.h"
#include "easel/gx/fifo/stats.h"
#include "easel/gx/fifo/xf.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"
#include "easel/gx/tex_buffer_size.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace easel::gx::fifo {
namespace {

// The dump runs for calls whose counter was at most this before the call;
// the extent step and the clip, state and strip lines count the same way.
constexpr uint32_t kCallLimit = 6000;
// The clip and state lines run while their counter is at most this.
constexpr uint32_t kClipLimit = 5999;
// Counts strips, not lines: each counted strip writes four array lines, so 30 strips give 120.
constexpr uint32_t kArrayDraws = 30;
// Counts lines, one for each vertex slot shown. A large strip of eight or more vertices uses
// eight, so 50 such strips exhaust it.
constexpr uint32_t kBigLines = 400;
constexpr uint32_t kTexLineDraws = 4;
constexpr uint32_t kWhiteLines = 6;
constexpr size_t kStageDumps = 40;
constexpr size_t kQuadDumps = 8;
constexpr uint32_t kQuadDumpWidth = 256;
constexpr uint32_t kWhiteScanEntries = 4000;
constexpr uint32_t kClipVertices = 64;
constexpr uint32_t kColourVertices = 12;
constexpr uint64_t kVertexBytes = 96;
constexpr uint64_t kTracedVertexBytes = 8192;
constexpr uint32_t kRasterColour = 10;  // TEV colour input: the rasterised colour
constexpr uint32_t kNoMap = 0xFF;
constexpr uint8_t kTriangles = 0x90;
// Compared with the whole opcode byte, whose low three bits are the vertex format, so 0x99 (a
// strip of format 1) does not match. kTriangles is compared after masking with 0xF8 and matches
// all formats.
constexpr uint8_t kStripFormat0 = 0x98;
constexpr uint32_t kMipLevels = 10;

// The process-lifetime counters of the dump and of its extent step, named
// as the lines they limit.
struct Counters {
  // n and logged advance on every call, even one the limit turns away; the other counters advance
  // only when their own step runs. Since the old value is tested with "greater than", values 0 to
  // 6000 pass, which is 6001 calls. The clip step tests against 5999 and so runs for 6000 strips.
  uint32_t n = 0;
  uint32_t logged = 0;
  uint32_t rawLogged = 0;
  uint32_t arrLogged = 0;
  uint32_t clipLogged = 0;
  uint32_t bigLogged = 0;
  uint32_t stLogged = 0;
  uint32_t tev98Logged = 0;
};
Counters g_counters;
// Texture data already dumped: by the strips' stage dumps, by the quads'.
std::vector<const void*> g_stageDumped;
std::vector<const void*> g_quadDumped;
// Empty means that files are named relative to the working directory.
std::string g_folder;

// Besides printing a bool as 0 or 1, this lets conditions be added up directly, as the white-entry
// and non-zero-byte counts do.
uint32_t flag(bool value) { return value ? 1u : 0u; }

std::string hex(const uint8_t* p, uint64_t n) {
  std::string text;
  text.reserve(n * 2);
  for (uint64_t i = 0; i < n; ++i) {
    fmt::format_to(std::back_inserter(text), "{:02x}", p[i]);
  }
  return text;
}

std::string rgba(const Vec4<float>& c) { return fmt::format("{:.2f},{:.2f},{:.2f},{:.2f}", c.x, c.y, c.z, c.w); }

// length bytes at offset of an array; null unless all of them lie inside it.
const uint8_t* array_bytes(const ArrayState& array, uint64_t offset, uint64_t length) {
  // The offset is compared first so that the subtraction cannot wrap, and no sum of offset and
  // length is formed that could overflow. With size 100, offset 98 and length 4, only 2 bytes
  // remain and the result is null.
  if (array.data == nullptr || offset > array.size || length > array.size - offset) {
    return nullptr;
  }
  return static_cast<const uint8_t*>(array.data) + offset;
}

bool indexed(GXAttrType type) { return type == GX_INDEX8 || type == GX_INDEX16; }

// Any type other than GX_INDEX16 is read as a single byte, so callers check indexed() first.
uint32_t read_index(const uint8_t* p, GXAttrType type, bool bigEndian) {
  return type == GX_INDEX16 ? read_u16(p, bigEndian) : p[0];
}

// Bytes of one position component, 0 for a type the GX does not have.
uint32_t component_bytes(GXCompType type) {
  // Relies on the component types being numbered 0 to 4 in the order u8, s8, u16, s16, f32. The
  // comparison keeps larger values from indexing past the table, and callers treat the resulting 0
  // as "do not read".
  constexpr uint32_t kBytes[] = {1, 1, 2, 2, 4};
  return type <= GX_F32 ? kBytes[type] : 0;
}

float read_component(const uint8_t* p, GXCompType type, uint32_t frac, bool bigEndian) {
  // Fixed-point values are divided by 2 to the power of frac, done as a negative exponent for
  // ldexp. A signed 16-bit 0x0180 with frac 8 is 384 / 256 = 1.5. The mask keeps the exponent
  // within 0 to 31.
  const int shift = -static_cast<int>(frac & 31u);
  switch (type) {
    case GX_U8:
      return std::ldexp(static_cast<float>(p[0]), shift);
    case GX_S8:
      return std::ldexp(static_cast<float>(static_cast<int8_t>(p[0])), shift);
    case GX_U16:
      return std::ldexp(static_cast<float>(read_u16(p, bigEndian)), shift);
    case GX_S16:
      return std::ldexp(static_cast<float>(static_cast<int16_t>(read_u16(p, bigEndian))), shift);
    default:
      // Floats ignore frac. Unknown types would land here too and read four bytes, which is why
      // log_vertices rules them out beforehand through component_bytes.
      return read_f32(p, bigEndian);
  }
}

// Texture map 0 or 1 as the draw samples it.
struct MapView {
  // Points into the global state, not at a copy, so the view describes the draw only until another
  // texture is loaded into that map.
  const GXTexObj* obj = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t format = 0;
  bool mipmap = false;
  // The texture's own bytes: its levels, as its mipmap flag says.
  uint64_t bytes = 0;
};

MapView map_view(size_t map) {
  const GXTexObj& obj = g_gxState.loadedTexObjs[map];
  MapView view;
  view.obj = &obj;
  view.width = obj.derived_width();
  view.height = obj.derived_height();
  view.format = static_cast<uint32_t>(obj.derived_format());
  view.mipmap = (obj.flags & 1) != 0;
  view.bytes = tex_buffer_bytes(view.width, view.height, view.format, view.mipmap, kMipLevels);
  return view;
}

// The first length bytes of the map's data; null unless they lie inside the
// texture's own bytes and the readable host memory.
const uint8_t* map_bytes(const MapView& view, uint64_t length) {
  const void* data = view.obj->data;
  // The length is held against the texture's own size before the host memory is asked about, so
  // memory that is readable but belongs to something behind the texture is refused as well.
  if (data == nullptr || length > view.bytes || !host_range_readable(data, length)) {
    return nullptr;
  }
  return static_cast<const uint8_t*>(data);
}

// Writes length bytes to name in the dump folder; a file that cannot be
// opened is skipped.
void write_file(const std::string& name, const uint8_t* data, uint64_t length) {
  const std::string path = g_folder.empty() ? name : g_folder + "/" + name;
  // Binary mode keeps the bytes unchanged on platforms that translate line ends. An existing file
  // of the same name is replaced.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return;
  }
  std::fwrite(data, 1, length, file);
  std::fclose(file);
}

bool dumped(const std::vector<const void*>& set, const void* data) {
  // A texture is known by its address alone: new contents at an address already dumped are not
  // dumped again. A linear search is enough because the lists stop at 40 and 8 entries.
  return std::find(set.begin(), set.end(), data) != set.end();
}

// Where the colour-0 index lies in a vertex whose position and normal are
// indexed or absent: after the matrix indices and their indices.
uint32_t colour_index_offset(uint32_t format) {
  const GXState& s = g_gxState;
  const auto size = [](GXAttrType type, uint32_t n) { return type == GX_INDEX8 ? n : type == GX_INDEX16 ? 2 * n : 0; };
  const bool nbt3 = s.vtxFmts[format][GX_VA_NRM].compCount == GX_NRM_NBT3;
  // A normal with NBT3 carries three separate indices, otherwise one. With a one-byte matrix
  // prefix, a 16-bit position index and 8-bit NBT3 normals, the offset is 1 + 2 + 3 = 6. Direct
  // attributes count as 0 here, so the caller must have excluded them.
  return matrix_index_prefix_size(format) + size(s.vtxDesc[GX_VA_POS], 1) + size(s.vtxDesc[GX_VA_NRM], nbt3 ? 3 : 1);
}

// The colour check of the extent step: a draw coloured only by its vertex
// colours, whose first colour-0 index names an entry of the colour array.
void log_colour_check(uint32_t format, const uint8_t* data, uint32_t count, uint32_t vertexSize, bool bigEndian) {
  const GXState& s = g_gxState;
  const TevStage& stage0 = s.tevStages[0];
  const GXAttrType colourType = s.vtxDesc[GX_VA_CLR0];
  // Only stage 0 is examined: its last colour input must be the rasterised colour and it must have
  // no texture map, or the vertex colour would not be what decides the result.
  if (stage0.colorPass.d != kRasterColour || stage0.texMapId != kNoMap || !indexed(colourType)) {
    return;
  }
  if (s.vtxDesc[GX_VA_POS] == GX_DIRECT || s.vtxDesc[GX_VA_NRM] == GX_DIRECT) {
    return;  // the index's place in the vertex is not known
  }
  const ArrayState& array = s.arrays[GX_VA_CLR0];
  const uint32_t offset = colour_index_offset(format);
  const uint32_t indexBytes = colourType == GX_INDEX16 ? 2 : 1;
  // The sum is widened to 64 bits before the comparison, and the index must lie wholly inside the
  // first vertex, since only that vertex is read.
  if (array.data == nullptr || count == 0 || uint64_t{offset} + indexBytes > vertexSize) {
    return;
  }
  const uint32_t index = read_index(data + offset, colourType, bigEndian);
  const uint64_t entryOffset = uint64_t{index} * array.stride;
  const uint8_t* entry = array_bytes(array, entryOffset, 3);
  if (entry == nullptr) {
    return;  // past the array: not read
  }
  // Three bytes are enough to judge the colour, so an entry at the very end of the array is still
  // accepted. The fourth byte is then reported as 0.
  std::array<uint8_t, 4> bytes{entry[0], entry[1], entry[2], 0};
  if (const uint8_t* four = array_bytes(array, entryOffset, 4); four != nullptr) {
    bytes[3] = four[3];
  }
  const bool white = bytes[0] == 0xFF && bytes[1] == 0xFF && bytes[2] == 0xFF;
  // A stride of 0 would divide by zero, so it yields no entries to scan. The cap bounds the cost
  // of walking a large array on each examined draw.
  const uint32_t entries = array.stride == 0 ? 0 : std::min(array.size / array.stride, kWhiteScanEntries);
  uint32_t whites = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    // With a stride below 3 the last entry may not have three bytes left: size 4 and stride 2 give
    // two entries, and the second has only 2 bytes. It counts as not white.
    const uint8_t* e = array_bytes(array, uint64_t{i} * array.stride, 3);
    whites += flag(e != nullptr && e[0] == 0xFF && e[1] == 0xFF && e[2] == 0xFF);
  }
  if (white && g_counters.rawLogged < kWhiteLines) {
    ++g_counters.rawLogged;
    std::string table;
    for (uint32_t i = 0; i < 8; ++i) {
      // Entries past the end are left out, so a short array gives fewer than eight groups in the
      // table.
      if (const uint8_t* e = array_bytes(array, uint64_t{i} * array.stride, 4); e != nullptr) {
        table += fmt::format("{:02x}{:02x}{:02x}{:02x} ", e[0], e[1], e[2], e[3]);
      }
    }
    Log.warn("[qlnraw] desc p{} n{} c{} t{} vsz {} off {} table[0..7] {} verts {}",
             static_cast<uint32_t>(s.vtxDesc[GX_VA_POS]), static_cast<uint32_t>(s.vtxDesc[GX_VA_NRM]),
             static_cast<uint32_t>(colourType), static_cast<uint32_t>(s.vtxDesc[GX_VA_TEX0]), vertexSize, offset, table,
             hex(data, std::min<uint64_t>(uint64_t{count} * vertexSize, kVertexBytes)));
  }
  const Vec4<float>& k0 = s.kcolors[0];
  // Entry 0 of the colour registers is the one log_tev prints as prev, so c0 is entry 1.
  const Vec4<float>& c0 = s.colorRegs[1];
  const Vec4<float>& mat = s.colorChannelState[0].matColor;
  // pos: where the examined entry starts in the array.
  Log.warn("[qlnclr] clr0 idx {} stride {} le {} bytes {:02x} {:02x} {:02x} {:02x} | arr {} size {} white {}/{} pos {} "
           "| k0 {:.2f},{:.2f},{:.2f},{:.2f} c0 {:.2f},{:.2f},{:.2f},{:.2f} mat {:.2f},{:.2f},{:.2f},{:.2f}",
           index, array.stride, flag(array.littleEndian), bytes[0], bytes[1], bytes[2], bytes[3], fmt::ptr(array.data),
           array.size, whites, entries, entryOffset, k0.x, k0.y, k0.z, k0.w, c0.x, c0.y, c0.z, c0.w, mat.x, mat.y,
           mat.z, mat.w);
}

// The vertex lines: the vertex bytes, the descriptor and the vertex colours of
// triangle lists and of the traced draw.
void log_vertices(const char* origin, uint8_t command, uint32_t format, uint32_t count, uint32_t vertexSize,
                  const uint8_t* data, bool bigEndian, bool traced) {
  const GXState& s = g_gxState;
  const uint64_t total = uint64_t{count} * vertexSize;
  // The cut is made in bytes, not vertices: 30 vertices of 10 bytes show 96 of 300 bytes, that is
  // nine whole vertices and 6 bytes of the tenth. The traced draw gets far more room.
  const uint64_t shown = std::min(total, traced ? kTracedVertexBytes : kVertexBytes);
  std::string bytes;
  for (uint64_t i = 0; i < shown; ++i) {
    // A space closes each vertex so that the text splits into vertices. The remainder needs a
    // non-zero vertexSize, which the caller guarantees.
    fmt::format_to(std::back_inserter(bytes), "{:02x}{}", data[i], (i + 1) % vertexSize == 0 ? " " : "");
  }
  std::string desc;
  for (uint32_t attr = GX_VA_PNMTXIDX; attr <= GX_VA_TEX7; ++attr) {
    if (s.vtxDesc[attr] == GX_NONE) {
      continue;
    }
    const VertexAttrFormat& f = s.vtxFmts[format][attr];
    // Reads as attribute=descriptor/count, type, fraction. " a9=3/c1t3f8" is attribute 9 with
    // descriptor 3, component count 1, type 3 and frac 8.
    desc += fmt::format(" a{}={}/c{}t{}f{}", attr, static_cast<uint32_t>(s.vtxDesc[attr]),
                        static_cast<uint32_t>(f.compCount), static_cast<uint32_t>(f.compType), f.frac);
  }
  const ArrayState& colours = s.arrays[GX_VA_CLR0];
  std::string colourText;
  if (s.vtxDesc[GX_VA_CLR0] == GX_INDEX8 && colours.data != nullptr && vertexSize >= 3) {
    for (uint32_t v = 0; v < std::min(count, kColourVertices); ++v) {
      const uint32_t index = data[uint64_t{v} * vertexSize + 2];
      if (const uint8_t* e = array_bytes(colours, uint64_t{index} * colours.stride, 4); e != nullptr) {
        colourText += fmt::format(" {:02x}{:02x}{:02x}{:02x}", e[0], e[1], e[2], e[3]);
      }
    }
  }
  if (traced) {
    const ArrayState& positions = s.arrays[GX_VA_POS];
    const GXAttrType type = s.vtxDesc[GX_VA_POS];
    const VertexAttrFormat& f = s.vtxFmts[format][GX_VA_POS];
    const uint32_t prefix = matrix_index_prefix_size(format);
    const uint32_t size = component_bytes(f.compType);
    const uint32_t components = f.compCount == GX_POS_XYZ ? 3 : 2;
    const uint32_t indexBytes = type == GX_INDEX16 ? 2 : 1;
    std::string referenced;
    uint32_t largest = 0;
    // Direct positions, unknown component types and an index that would reach past the vertex are
    // all skipped; the position line is then still written, with maxIdx 0 and no entries.
    if (indexed(type) && size != 0 && prefix + indexBytes <= vertexSize) {
      // Only whole vertices among the shown bytes are followed: at 100 bytes a vertex, 8192 / 100
      // gives 81.
      for (uint64_t v = 0; v < shown / vertexSize; ++v) {
        const uint32_t index = read_index(data + v * vertexSize + prefix, type, bigEndian);
        // Taken before the bounds check so that maxIdx also reveals an index that lies past the
        // array.
        largest = std::max(largest, index);
        const uint8_t* p = array_bytes(positions, uint64_t{index} * positions.stride, components * size);
        if (p == nullptr) {
          referenced += fmt::format(" [{} OOB]", index);
          continue;
        }
        // Starts at zero, so a position with only two components prints 0.0 for z.
        std::array<float, 3> c{};
        for (uint32_t k = 0; k < components; ++k) {
          // Indices follow the byte order of the draw's data, but array entries follow the array's
          // own flag; the two can differ within one draw.
          c[k] = read_component(p + k * size, f.compType, f.frac, !positions.littleEndian);
        }
        referenced += fmt::format(" {}:{:.1f},{:.1f},{:.1f}", index, c[0], c[1], c[2]);
      }
    }
    Log.warn("[gloampos] pos stride {} size {} maxIdx {} data {}{}", positions.stride, positions.size, largest,
             fmt::ptr(positions.data), referenced);
  }
  // Entry 2 is printed as alpha0, whereas the colour half of channel 0 is entry 0, which log_tev
  // prints as chan0.
  const ColorChannelConfig& alpha0 = s.colorChannelConfig[2];
  Log.warn("[gloamvtx] alpha0 mat {} amb {} lit {} | clr0 stride {} size {} le {}:{}", alpha0.matSrc, alpha0.ambSrc,
           flag(alpha0.lightingEnabled), colours.stride, colours.size, flag(colours.littleEndian), colourText);
  Log.warn("[gloamvtx] {} prim {:#x} n {} vsz {} be {} desc{} bytes {}", origin, command, count, vertexSize,
           flag(bigEndian), desc, bytes);
}

// The first 16 bytes of an array when it holds more than 15.
std::string array_head(const ArrayState& array) {
  const uint8_t* p = array.size > 15 ? array_bytes(array, 0, 16) : nullptr;
  return p != nullptr ? hex(p, 16) : std::string();
}

// The strip's clip lines: the first vertices of a strip whose positions are
// signed 16-bit entries of the position array, through the current matrix
// and the projection; then the state, the stage texture dump and the summary.
void log_clip(const char* origin, uint32_t format, uint32_t count, uint32_t vertexSize, const uint8_t* data,
              bool bigEndian) {
  const GXState& s = g_gxState;
  const ArrayState& positions = s.arrays[GX_VA_POS];
  const VertexAttrFormat& f = s.vtxFmts[format][GX_VA_POS];
  const uint32_t prefix = matrix_index_prefix_size(format);
  // Returning before the counter advances means that strips this step cannot read do not use up
  // its limit. The last test ensures that the two index bytes after the matrix prefix fit in the
  // vertex.
  if (s.vtxDesc[GX_VA_POS] != GX_INDEX16 || positions.data == nullptr || f.compType != GX_S16 ||
      uint64_t{prefix} + 2 > vertexSize) {
    return;
  }
  ++g_counters.clipLogged;
  const uint32_t components = f.compCount == GX_POS_XYZ ? 3 : 2;
  struct Slot {
    uint32_t index = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
  };
  // Vertex v is kept in slot v & 7, so slots are reused once more than eight vertices are
  // examined: after ten, slots 0 and 1 hold vertices 8 and 9. Slots not written stay zero.
  std::array<Slot, 8> slots{};
  // These start values mean "nothing projected yet". If no vertex gets that far, high minus low is
  // hugely negative, the size test below fails, and the later lines show the 1e9 values
  // themselves.
  std::array<float, 3> low{1e9f, 1e9f, 1e9f};
  std::array<float, 3> high{-1e9f, -1e9f, -1e9f};
  uint32_t outOfBounds = 0;
  // The clamp keeps the lookup within matrices 0 to 9. This one matrix is applied to all vertices;
  // a matrix index in the vertex prefix is skipped over, not followed.
  const Mat3x4<float>& m = s.pnMtx[std::min<uint32_t>(s.currentPnMtx, 9)].pos;
  // The caller passes a count of 0 when there is no vertex data, so data is not touched in that
  // case even if it is null.
  for (uint32_t v = 0; v < std::min(count, kClipVertices); ++v) {
    const uint32_t index = read_u16(data + uint64_t{v} * vertexSize + prefix, bigEndian);
    const uint8_t* p = array_bytes(positions, uint64_t{index} * positions.stride, components * 2);
    if (p == nullptr) {
      ++outOfBounds;
      continue;
    }
    // The fourth value is 1 so that the matrix's translation column takes effect, and z stays 0
    // for two-component positions.
    std::array<float, 4> model{0.0f, 0.0f, 0.0f, 1.0f};
    for (uint32_t k = 0; k < components; ++k) {
      model[k] = read_component(p + 2 * k, GX_S16, f.frac, !positions.littleEndian);
    }
    const auto dot3 = [&model](const Vec4<float>& r) {
      return r.x * model[0] + r.y * model[1] + r.z * model[2] + r.w * model[3];
    };
    const std::array<float, 4> eye{dot3(m.m[0]), dot3(m.m[1]), dot3(m.m[2]), 1.0f};
    const auto dot4 = [&eye](const Vec4<float>& r) {
      return r.x * eye[0] + r.y * eye[1] + r.z * eye[2] + r.w * eye[3];
    };
    const float w = dot4(s.proj.m[3]);
    Slot& slot = slots[v & 7];
    // Stored before the division so that a vertex with w of 0 still leaves its index and w behind,
    // with zero coordinates, while staying out of the extents.
    slot = Slot{index, 0.0f, 0.0f, 0.0f, w};
    if (w == 0.0f) {
      continue;  // no point in normalised coordinates
    }
    // Division by w turns clip coordinates into normalised ones: a clip x of 3 with w 6 gives 0.5.
    slot.x = dot4(s.proj.m[0]) / w;
    slot.y = dot4(s.proj.m[1]) / w;
    slot.z = dot4(s.proj.m[2]) / w;
    const std::array<float, 3> ndc{slot.x, slot.y, slot.z};
    for (size_t k = 0; k < 3; ++k) {
      low[k] = std::min(low[k], ndc[k]);
      high[k] = std::max(high[k], ndc[k]);
    }
  }
  // Normalised coordinates span 2 across the viewport, so this picks strips covering more than a
  // quarter of its width and 15 percent of its height.
  if (high[0] - low[0] > 0.5f && high[1] - low[1] > 0.3f) {
    for (uint32_t k = 0; k < std::min(count, 8u) && g_counters.bigLogged < kBigLines; ++k) {
      ++g_counters.bigLogged;
      const Slot& slot = slots[k];
      Log.warn("[qlnbig] v{} idx {} ndc {:.3f} {:.3f} {:.4f} w {:.2f} cull {} n {}", k, slot.index, slot.x, slot.y,
               slot.z, slot.w, s.cullMode, count);
    }
  }
  if (g_counters.stLogged <= kClipLimit) {
    ++g_counters.stLogged;
    const webgpu::Viewport& vp = s.logicalViewport;
    const gfx::ClipRect& sc = s.logicalScissor;
    Log.warn("[qlnst] {} be {} frz {} {:.4f},{:.4f},{:.4f},{} cu {} au {} zc {} zf {} zu {} blend {} lop {} pn {} vp "
             "{:.0f},{:.0f} {:.0f}x{:.0f} z {:.2f}-{:.2f} sc {},{} {}x{} chans {} tg {} tev {} bbox "
             "{:.2f},{:.2f}..{:.2f},{:.2f}",
             origin, flag(bigEndian), flag(s.zFreeze), s.zFreezeRef[0], s.zFreezeRef[1], s.zFreezeRef[2],
             s.zFreezeRef[3], flag(s.colorUpdate), flag(s.alphaUpdate), flag(s.depthCompare), s.depthFunc,
             flag(s.depthUpdate), s.blendMode, s.logicOp, s.currentPnMtx, vp.left, vp.top, vp.width, vp.height,
             vp.znear, vp.zfar, sc.x, sc.y, sc.width, sc.height, s.numChans, s.numTexGens, s.numTevStages, low[0],
             low[1], high[0], high[1]);
  }
  const MapView map0 = map_view(0);
  const void* texture = map0.obj->data;
  // A compressed texel takes half a byte, and a full mip chain adds about a third, which gives
  // width * height * 2 / 3, plus 64 bytes of margin. For 64x64 that is 8192 / 3 = 2730, plus 64 =
  // 2794, before the limit to the texture's own bytes.
  if (map0.format == GX_TF_CMPR && texture != nullptr && g_stageDumped.size() < kStageDumps &&
      !dumped(g_stageDumped, texture)) {
    // The texture's own bytes bound the dump: without mipmaps the longer
    // length would run into whatever follows the texture.
    const uint64_t length =
        std::min<uint64_t>(((uint64_t{map0.width} * map0.height * 2) & ~uint64_t{3}) / 3 + 64, map0.bytes);
    if (const uint8_t* bytes = map_bytes(map0, length); bytes != nullptr) {
      const size_t number = g_stageDumped.size();
      // Recorded before the file is written, so a file that cannot be opened is not tried again. A
      // texture whose memory was not readable is not recorded, and a later strip may still dump
      // it.
      g_stageDumped.push_back(texture);
      write_file(fmt::format("qlntex_{:02}_{}x{}_m{}.bin", number, map0.width, map0.height, (map0.obj->mode0 >> 4) & 7),
                 bytes, length);
      Log.warn("[qlntexdump] {} mode0 {:08x} mode1 {:08x} image0 {:08x}", number, map0.obj->mode0, map0.obj->mode1,
               map0.obj->image0);
    }
  }
  uint32_t sum = 0;
  uint32_t nonZero = 0;
  // Gives a quick hint whether the texture holds data: up to 64 leading bytes are summed and the
  // non-zero ones counted. Both stay 0 when the bytes cannot be read, so zeros do not prove an
  // empty texture.
  if (const uint8_t* head = map_bytes(map0, std::min<uint64_t>(64, map0.bytes)); head != nullptr) {
    for (uint64_t i = 0; i < std::min<uint64_t>(64, map0.bytes); ++i) {
      sum += head[i];
      nonZero += flag(head[i] != 0);
    }
  }
  Log.warn("[qlnq] n {} oob {} ndc {:.3f} {:.3f} {:.3f} {:.3f} z {:.4f} {:.4f} tex {} {}x{} f{} sum {} nz {} tlut {} "
           "zu {}",
           count, outOfBounds, low[0], low[1], high[0], high[1], low[2], high[2], fmt::ptr(texture), map0.width,
           map0.height, map0.format, sum, nonZero, map0.obj->tlut, flag(s.depthUpdate));
}

// Triangle strips of vertex format 0. Returns whether the texture
// lines were written (the TEV lines follow them).
bool log_strip(const char* origin, uint32_t format, uint32_t count, uint32_t vertexSize, const uint8_t* data,
               bool bigEndian) {
  const GXState& s = g_gxState;
  // The array, clip and texture steps have separate limits, so the array and clip steps come
  // before the early return that ends the texture lines.
  if (g_counters.arrLogged < kArrayDraws) {
    ++g_counters.arrLogged;
    for (const uint32_t attr : {GX_VA_POS, GX_VA_NRM, GX_VA_CLR0, GX_VA_TEX0}) {
      const VertexAttrFormat& f = s.vtxFmts[format][attr];
      const ArrayState& array = s.arrays[attr];
      Log.warn("[qlnarr] attr {} desc {} fmt cnt {} type {} frac {} array size {} stride {} le {} first16 {}", attr,
               static_cast<uint32_t>(s.vtxDesc[attr]), static_cast<uint32_t>(f.compCount),
               static_cast<uint32_t>(f.compType), f.frac, array.size, array.stride, flag(array.littleEndian),
               array_head(array));
    }
  }
  if (g_counters.clipLogged <= kClipLimit) {
    log_clip(origin, format, count, vertexSize, data, bigEndian);
  }
  // After four strips the texture lines stop, and returning false stops the TEV lines for strips
  // along with them.
  if (g_counters.tev98Logged >= kTexLineDraws) {
    return false;
  }
  ++g_counters.tev98Logged;
  const AlphaCompareConfig& ac = s.alphaCompare;
  Log.warn("[qlntex] alpha comp0 {} ref0 {} op {} comp1 {} ref1 {} blend {} src {} dst {}", ac.comp0, ac.ref0, ac.op,
           ac.comp1, ac.ref1, s.blendMode, s.blendFacSrc, s.blendFacDst);
  for (size_t map = 0; map < 2; ++map) {
    const MapView view = map_view(map);
    // A texture smaller than 16 bytes is shown up to its end; asking for more would make map_bytes
    // refuse it entirely.
    const uint64_t length = std::min<uint64_t>(16, view.bytes);
    const uint8_t* head = map_bytes(view, length);
    Log.warn("[qlntex] map{} {}x{} fmt {} data {} wrap {} {} tlut {} first16 {}", map, view.width, view.height,
             view.format, fmt::ptr(view.obj->data), view.obj->mode0 & 3, (view.obj->mode0 >> 2) & 3, view.obj->tlut,
             head != nullptr ? hex(head, length) : std::string());
  }
  return true;
}

// Quads, with the copy texture their map 0 selects and a dump of
// wide compressed textures.
void log_quad() {
  const GXState& s = g_gxState;
  const MapView map0 = map_view(0);
  const bool copy = g_gxServices.find_copy_texture_for_texobj(*map0.obj) != nullptr;
  // Has no counter of its own: it is written for each quad draw that the dump's call limit lets
  // through.
  Log.warn("[qlnquadtex] map0 {} {}x{} fmt {} copy {} c0 {} c1 {}", fmt::ptr(map0.obj->data), map0.width, map0.height,
           map0.format, flag(copy), rgba(s.colorRegs[1]), rgba(s.colorRegs[2]));
  const void* texture = map0.obj->data;
  if (map0.format != GX_TF_CMPR || map0.width < kQuadDumpWidth || texture == nullptr ||
      g_quadDumped.size() >= kQuadDumps || dumped(g_quadDumped, texture)) {
    return;
  }
  // Half a byte per texel, top level only: 256x128 gives 16384 bytes. Mip levels are not saved,
  // unlike in the strips' dump.
  const uint64_t length = uint64_t{map0.width} * map0.height / 2;
  if (const uint8_t* bytes = map_bytes(map0, length); bytes != nullptr) {
    const size_t number = g_quadDumped.size();
    g_quadDumped.push_back(texture);
    write_file(fmt::format("qlnquad_{:02}_{}x{}.bin", number, map0.width, map0.height), bytes, length);
  }
}

// The TEV lines: the stages in use (at most four) and the colour registers.
void log_tev() {
  const GXState& s = g_gxState;
  // With no stages in use the loop writes nothing, but the register line below still appears.
  for (uint32_t i = 0; i < std::min<uint32_t>(4, s.numTevStages); ++i) {
    const TevStage& t = s.tevStages[i];
    Log.warn("[qlntev] st{} c {} {} {} {} op {} out {} cl {} sc {} | a {} {} {} {} op {} out {} | kc {} ka {} map {} "
             "coord {} chan {}",
             i, t.colorPass.a, t.colorPass.b, t.colorPass.c, t.colorPass.d, t.colorOp.op, t.colorOp.outReg,
             flag(t.colorOp.clamp), t.colorOp.scale, t.alphaPass.a, t.alphaPass.b, t.alphaPass.c, t.alphaPass.d,
             t.alphaOp.op, t.alphaOp.outReg, t.kcSel, t.kaSel, t.texMapId, t.texCoordId, t.channelId);
  }
  const ColorChannelConfig& chan0 = s.colorChannelConfig[0];
  const ColorChannelState& state0 = s.colorChannelState[0];
  Log.warn("[qlntev] regs prev {} r0 {} r1 {} r2 {} k0 {} k1 {} mat {} amb {} chan0 mat {} amb {} lit {}",
           rgba(s.colorRegs[0]), rgba(s.colorRegs[1]), rgba(s.colorRegs[2]), rgba(s.colorRegs[3]), rgba(s.kcolors[0]),
           rgba(s.kcolors[1]), rgba(state0.matColor), rgba(state0.ambColor), chan0.matSrc, chan0.ambSrc,
           flag(chan0.lightingEnabled));
}

}  // namespace

void qln_log_draw_extent(uint8_t command, uint32_t format, const uint8_t* data, uint32_t count, uint32_t vertexSize,
                         bool bigEndian) {
  // The counter comes first in the condition so that it advances even for calls rejected for their
  // format or missing data. Calls from the dump and direct calls share it.
  if (g_counters.logged++ > kCallLimit || format >= GX_MAX_VTXFMT || data == nullptr) {
    return;
  }
  DrawExtent e{};
  // False means no usable extent, and nothing is logged. On success entries 0 to 3 are printed as
  // the low and high corner, 4 and 5 as the depth range, and 6 as a yes/no flag.
  if (!qln_draw_ndc_extent(format, data, count, vertexSize, bigEndian, e)) {
    return;
  }
  const GXState& s = g_gxState;
  const TexGenConfig& tg0 = s.tcgs[0];
  Log.warn("[qlntcg] tg {} type {} src {} mtx {} norm {} post {} | indStages {} ind0 map {} coord {}", s.numTexGens,
           tg0.type, tg0.source, tg0.matrix, flag(tg0.normalize), tg0.postMatrix, s.numIndStages,
           s.indStages[0].texMapId, s.indStages[0].texCoordId);
  // Indexes the formats table with format, which the range check at the top has already bounded.
  log_colour_check(format, data, count, vertexSize, bigEndian);

  std::string stages;
  for (uint32_t i = 0; i < std::min<uint32_t>(4, s.numTevStages); ++i) {
    const TevStage& t = s.tevStages[i];
    stages += fmt::format(" st{} c {} {} {} {} op {} out {} a {} {} {} {} map {} chan {} k {}", i, t.colorPass.a,
                          t.colorPass.b, t.colorPass.c, t.colorPass.d, t.colorOp.op, t.colorOp.outReg, t.alphaPass.a,
                          t.alphaPass.b, t.alphaPass.c, t.alphaPass.d, t.texMapId, t.channelId, t.kcSel);
  }
  const std::string depth = fmt::format(" z {:.4f} {:.4f} pn {} cur {}", e[4], e[5], e[6] != 0.0f ? 1 : 0,
                                        s.currentPnMtx);
  const MapView map0 = map_view(0);
  const ColorChannelConfig& chan0 = s.colorChannelConfig[0];
  const AlphaCompareConfig& ac = s.alphaCompare;
  // sc: 1 when the draw is exempt from the horizontal widening; draw: the
  // extent call's number; ac: the two alpha comparisons with their references.
  Log.warn("[qlnext] widen {} sc {} idx {} draw {} prim {:#x} fmt {} n {} ndc {:.3f} {:.3f} .. {:.3f} {:.3f}{} proj {} "
           "tex {}x{} f{} blend {} src {} dst {} zc {} tev {}{} chan0 mat {} amb {} lit {} clr0 desc {} type {} ac {} "
           "{} {} {}",
           g_qlnProjWiden, flag(skip_hor_plus_widen()), g_qlnDrawIdx, g_counters.logged - 1, command & 0xF8, format,
           count, e[0], e[1], e[2], e[3], depth, s.projType, map0.width, map0.height, map0.format, s.blendMode,
           s.blendFacSrc, s.blendFacDst, flag(s.depthCompare), s.numTevStages, stages, chan0.matSrc, chan0.ambSrc,
           flag(chan0.lightingEnabled), static_cast<uint32_t>(s.vtxDesc[GX_VA_CLR0]),
           static_cast<uint32_t>(s.vtxFmts[format][GX_VA_CLR0].compType), ac.comp0, ac.ref0, ac.comp1, ac.ref1);
}

void qln_dump_switched_on_draw(const char* origin, uint8_t command, uint32_t format, uint32_t count,
                               uint32_t vertexSize, const uint8_t* data, bool bigEndian) {
  if (g_counters.n++ > kCallLimit || format >= GX_MAX_VTXFMT) {
    return;
  }
  // Runs before the vertex checks below because it does its own test for missing data and keeps
  // its own count.
  qln_log_draw_extent(command, format, data, count, vertexSize, bigEndian);

  const int32_t vtxIdx = switches().vtxIdx;
  // A negative index switches tracing off. The sign is tested before the cast, since -1 would
  // become 4294967295 and could equal a draw number.
  const bool traced = vtxIdx >= 0 && g_qlnDrawIdx == static_cast<uint32_t>(vtxIdx);
  // The vertex lines divide by vertexSize and read data, so all three conditions must hold before
  // they run.
  const bool hasVertices = data != nullptr && count != 0 && vertexSize != 0;
  if (hasVertices && ((command & 0xF8) == kTriangles || traced)) {
    log_vertices(origin, command, format, count, vertexSize, data, bigEndian, traced);
  }

  bool tevLines = false;
  if (command == kStripFormat0) {
    // A strip without vertices still gets its array, state and texture lines, which is why it is
    // passed on with a count of 0 instead of being skipped.
    tevLines = log_strip(origin, format, hasVertices ? count : 0, vertexSize, data, bigEndian);
  } else if ((command & 0xF8) == GX_QUADS) {
    log_quad();
    tevLines = true;
  }
  if (tevLines) {
    log_tev();
  }
}

namespace test_seams {

// The folder has to exist already: opening a file does not create it, and write_file silently
// skips what it cannot open. A slash is added between folder and name.
void set_draw_dump_folder(std::string folder) { g_folder = std::move(folder); }

// Clears the counters and both texture lists but keeps the folder. File numbers restart at 0, so a
// later dump can replace earlier files of the same name.
void reset_draw_dump() {
  g_counters = Counters{};
  g_stageDumped.clear();
  g_quadDumped.clear();
}

}  // namespace test_seams

}  // namespace easel::gx::fifo
