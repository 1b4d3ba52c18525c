// Random guest display lists and the roads a list can take to the renderer,
// for the differential test (display_list_roads_test.cpp) and the
// display_list_call fuzz target.
//
// The generator writes lists as a game builds them: state packets (BP, XF
// matrix loads, indexed XF loads from the position- and texture-matrix
// arrays, the matrix-index CP register), vertex descriptor and format
// writes, position-array base writes, nested calls (lists that call further
// lists, up to three levels) and draws, whose vertices it sizes by its own
// model of the layout tables below. Each scene also has the pipe bytes that
// set the layout and arrays before the list and a pipe draw after it, sized
// by the layout the list leaves, with a BP write behind it.
//
// Every road starts from the same fresh bridge and renderer and gives an
// Outcome: the renderer's matrices, depth mode and vertex layout, the
// bridge's shadow, the bytes the pipe still holds, and every vertex the
// renderer staged, decoded with its indices resolved against the arrays
// bound at the time (forwarded lists stage indices, interpreted ones
// values). All roads must give the same outcome.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "easel/gx/fifo/buffer.h"
#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/gx_api.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"
#include "easel/gx/shadow.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/display_list_call.h"
#include "runtime/video/display_list_interpret.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "runtime/video/gx_texture_binding.h"
#include "runtime/video/hle_gx_state.h"

namespace dl_roads {

// Guest memory of the scenes (inside the first 4 MiB of MEM1).
constexpr uint32_t kListBase = 0x80200000;
constexpr uint32_t kListStride = 0x2000;
constexpr uint32_t kMaxLists = 8;
constexpr uint32_t kPositionArrays[2] = {0x80280000, 0x80281000};
constexpr uint32_t kColorArray = 0x80282000;
constexpr uint32_t kMatrixArray = 0x80283000;     // attribute 21, position matrices
constexpr uint32_t kTexMatrixArray = 0x80284000;  // attribute 23, texture matrices
constexpr uint32_t kElements = 16;                // elements of every array an index reaches
constexpr uint32_t kMatrixStride = 48;

inline uint32_t ListAddress(uint32_t k) { return kListBase + k * kListStride; }

// Vertex descriptors (CP 0x50): position always present.
struct Descriptor {
  uint32_t pnMtx, pos, clr0;  // GXAttrType of the matrix index, position, colour 0
  uint32_t Value() const { return pnMtx | pos << 9 | clr0 << 13; }
};
inline constexpr Descriptor kDescriptors[] = {
    {0, 1, 0}, {0, 1, 1}, {0, 2, 1}, {1, 1, 2}, {0, 3, 3}, {1, 2, 0},
};

// Vertex formats (CP 0x70 + format): position count, type, frac; colour 0
// count and type.
struct Format {
  uint32_t posCount, posType, posFrac, clrCount, clrType;
  uint32_t Value() const { return posCount | posType << 1 | posFrac << 4 | clrCount << 13 | clrType << 14; }
};
inline constexpr Format kFormats[] = {
    {1, 4, 0, 1, 5}, {1, 3, 8, 0, 1}, {0, 0, 2, 1, 3}, {1, 1, 6, 0, 0}, {0, 2, 0, 1, 4}, {1, 4, 0, 0, 2},
};

inline uint32_t ComponentBytes(uint32_t type) { return type == 4 ? 4 : type >= 2 ? 2 : 1; }
inline uint32_t ColorBytes(uint32_t type) {
  constexpr uint32_t kBytes[] = {2, 3, 4, 2, 3, 4};
  return kBytes[type];
}
inline uint32_t IndexBytes(uint32_t type) { return type == 3 ? 2 : 1; }

// The generator's model of the layout: the descriptor and formats 0 and 1.
struct Model {
  uint32_t descriptor = 0;
  uint32_t formats[2] = {};
};

struct Scene {
  std::vector<uint8_t> setup;                // pipe bytes before the list
  std::vector<std::vector<uint8_t>> lists;   // lists[0] is called; lists[k] lies at ListAddress(k)
  std::vector<uint8_t> trailer;              // pipe bytes after it
  uint32_t draws = 0;                        // draws in the lists
};

// Draws its choices from a source with uint32_t Below(uint32_t n), which
// answers a value below n (n at most 65536).
template <typename Choices>
class Generator {
 public:
  explicit Generator(Choices& choices) : c_(choices) {}

  Scene Make() {
    Scene scene;
    model_.descriptor = c_.Below(std::size(kDescriptors));
    model_.formats[0] = c_.Below(std::size(kFormats));
    model_.formats[1] = c_.Below(std::size(kFormats));
    Bytes setup(scene.setup);
    setup.Cp(0x50, kDescriptors[model_.descriptor].Value()).Cp(0x60, 0);
    setup.Cp(0x70, kFormats[model_.formats[0]].Value()).Cp(0x71, kFormats[model_.formats[1]].Value());
    setup.Cp(0xA0, kPositionArrays[0]).Cp(0xB0, 12).Cp(0xA2, kColorArray).Cp(0xB2, 4);
    setup.Cp(0xAC, kMatrixArray).Cp(0xBC, kMatrixStride).Cp(0xAE, kTexMatrixArray).Cp(0xBE, kMatrixStride);
    setup.Cp(0x30, 0).Bp(0x40000017);
    lists_ = &scene.lists;
    scene_ = &scene;
    List(0);
    Bytes trailer(scene.trailer);
    Draw(trailer, 0x90, 0, 3);
    trailer.Bp(0x40000000u | c_.Below(32));
    return scene;
  }

 private:
  // Appends big-endian fields.
  struct Bytes {
    std::vector<uint8_t>& out;
    explicit Bytes(std::vector<uint8_t>& o) : out(o) {}
    Bytes& U8(uint32_t v) {
      out.push_back(static_cast<uint8_t>(v));
      return *this;
    }
    Bytes& U16(uint32_t v) { return U8(v >> 8).U8(v); }
    Bytes& U32(uint32_t v) { return U16(v >> 16).U16(v); }
    Bytes& Cp(uint8_t reg, uint32_t value) { return U8(0x08).U8(reg).U32(value); }
    Bytes& Bp(uint32_t word) { return U8(0x61).U32(word); }
  };

  float SmallFloat() { return static_cast<float>(static_cast<int32_t>(c_.Below(65)) - 32) * 0.25f; }

  // Generates list k (and the lists it calls) as the lists run: each nested
  // list is made where it is called, under the layout of that moment.
  uint32_t List(uint32_t depth) {
    const auto k = static_cast<uint32_t>(lists_->size());
    lists_->emplace_back();
    std::vector<uint8_t> list;
    Bytes out(list);
    for (uint32_t packet = 0; packet < 10; ++packet) {
      switch (c_.Below(13)) {
        case 0:
          packet = 10;
          break;
        case 1:
          out.Bp(0x40000000u | c_.Below(32));
          break;
        case 2: {
          const uint32_t slot = c_.Below(20);
          out.U8(0x10).U16(11).U16(12 * slot);
          for (int i = 0; i < 12; ++i) out.U32(std::bit_cast<uint32_t>(SmallFloat()));
          break;
        }
        case 3:
          out.U8(c_.Below(2) != 0 ? 0x30 : 0x20).U32(c_.Below(kElements) << 16 | 0xB000u | 12 * c_.Below(20));
          break;
        case 4:
          out.Cp(0x30, 3 * c_.Below(10));
          break;
        case 5:
          model_.descriptor = c_.Below(std::size(kDescriptors));
          out.Cp(0x50, kDescriptors[model_.descriptor].Value());
          break;
        case 6: {
          const uint32_t format = c_.Below(2);
          model_.formats[format] = c_.Below(std::size(kFormats));
          out.Cp(static_cast<uint8_t>(0x70 + format), kFormats[model_.formats[format]].Value());
          break;
        }
        case 7:
          out.Cp(0xA0, kPositionArrays[c_.Below(2)]);
          break;
        case 8:
          if (depth < 3 && lists_->size() < kMaxLists) {
            const uint32_t nested = List(depth + 1);
            out.U8(0x40).U32(ListAddress(nested)).U32(static_cast<uint32_t>((*lists_)[nested].size()));
          } else {
            out.U8(0x40).U32(0).U32(0);
          }
          break;
        case 9:
          out.U8(c_.Below(2) != 0 ? 0x48 : 0x00);
          break;
        default: {
          constexpr uint8_t kPrimitives[] = {0x90, 0x98, 0xA0, 0x80};
          const uint8_t primitive = kPrimitives[c_.Below(4)];
          const uint32_t count = primitive == 0x80 ? 4 * (1 + c_.Below(2))
                                 : primitive == 0x90 ? 3 * (1 + c_.Below(2))
                                                     : 3 + c_.Below(4);
          Draw(out, primitive, c_.Below(2), count);
          ++scene_->draws;
          break;
        }
      }
    }
    (*lists_)[k] = std::move(list);
    return k;
  }

  void Draw(Bytes& out, uint8_t primitive, uint32_t format, uint32_t count) {
    out.U8(primitive | format).U16(count);
    const Descriptor& d = kDescriptors[model_.descriptor];
    const Format& f = kFormats[model_.formats[format]];
    for (uint32_t v = 0; v < count; ++v) {
      if (d.pnMtx == 1) out.U8(3 * c_.Below(10));
      if (d.pos == 1) {
        for (uint32_t i = 0; i < (f.posCount == 1 ? 3u : 2u); ++i) {
          if (f.posType == 4) {
            out.U32(std::bit_cast<uint32_t>(SmallFloat()));
          } else if (ComponentBytes(f.posType) == 2) {
            out.U16(c_.Below(65536));
          } else {
            out.U8(c_.Below(256));
          }
        }
      } else if (d.pos >= 2) {
        IndexBytes(d.pos) == 2 ? out.U16(c_.Below(kElements)) : out.U8(c_.Below(kElements));
      }
      if (d.clr0 == 1) {
        for (uint32_t i = 0; i < ColorBytes(f.clrType); ++i) out.U8(c_.Below(256));
      } else if (d.clr0 >= 2) {
        IndexBytes(d.clr0) == 2 ? out.U16(c_.Below(kElements)) : out.U8(c_.Below(kElements));
      }
    }
  }

  Choices& c_;
  Model model_;
  std::vector<std::vector<uint8_t>>* lists_ = nullptr;
  Scene* scene_ = nullptr;
};

// Choices from a seeded generator (the test).
class RandomChoices {
 public:
  explicit RandomChoices(uint32_t seed) : rng_(seed) {}
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

 private:
  std::mt19937 rng_;
};

// The arrays' contents: positions as small floats (every component type
// reads some value from them), colours, and matrices of distinct values.
inline void WriteArrays() {
  for (uint32_t a = 0; a < 2; ++a) {
    for (uint32_t i = 0; i < 3 * kElements; ++i) {
      Memory::Write32(kPositionArrays[a] + 4 * i, std::bit_cast<uint32_t>(0.5f * static_cast<float>(i) - 3.0f * a));
    }
  }
  for (uint32_t i = 0; i < kElements; ++i) Memory::Write32(kColorArray + 4 * i, 0x12345678u * (i + 1));
  for (uint32_t i = 0; i < 12 * kElements; ++i) {
    Memory::Write32(kMatrixArray + 4 * i, std::bit_cast<uint32_t>(1.0f + static_cast<float>(i)));
    Memory::Write32(kTexMatrixArray + 4 * i, std::bit_cast<uint32_t>(-1.0f - static_cast<float>(i)));
  }
}

inline void WriteLists(const Scene& scene) {
  for (size_t k = 0; k < scene.lists.size(); ++k) {
    if (scene.lists[k].empty()) continue;
    uint8_t* at = Memory::GetPointer(ListAddress(static_cast<uint32_t>(k)), kListStride);
    std::memcpy(at, scene.lists[k].data(), scene.lists[k].size());
  }
}

// Every vertex the renderer stages, as the values it stands for: the
// staged bytes decoded by the renderer's layout of the moment, indices
// resolved against its arrays. A value it cannot decode is a marker that no
// road's right answer holds.
class StagedVertices {
 public:
  static constexpr uint32_t kUndecodable = 0xDEADBEEF;

  StagedVertices() : saved_(easel::gx::g_gxServices) {
    active_ = this;
    easel::gx::Services replacement = saved_;
    replacement.push_verts = &Push;
    scope_.emplace(replacement);
  }
  ~StagedVertices() {
    scope_.reset();
    active_ = nullptr;
  }
  StagedVertices(const StagedVertices&) = delete;
  StagedVertices& operator=(const StagedVertices&) = delete;

  std::vector<uint32_t> values;

 private:
  static uint32_t Be(const uint8_t* p, uint32_t n, bool bigEndian) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v = bigEndian ? v << 8 | p[i] : v | uint32_t{p[i]} << (8 * i);
    return v;
  }
  static float Component(const uint8_t* p, uint32_t type, uint32_t frac, bool bigEndian) {
    const uint32_t bits = Be(p, ComponentBytes(type), bigEndian);
    float value = 0.0f;
    switch (type) {
      case 0: value = static_cast<float>(bits); break;
      case 1: value = static_cast<float>(static_cast<int8_t>(bits)); break;
      case 2: value = static_cast<float>(bits); break;
      case 3: value = static_cast<float>(static_cast<int16_t>(bits)); break;
      default: return std::bit_cast<float>(bits);
    }
    return std::ldexp(value, -static_cast<int>(frac));
  }
  static uint32_t Color(const uint8_t* p, uint32_t type, uint32_t count) {
    uint32_t r = 0, g = 0, b = 0, a = 255;
    switch (type) {
      case 0: r = (p[0] >> 3) * 255 / 31; g = ((p[0] & 7) << 3 | p[1] >> 5) * 255 / 63; b = (p[1] & 31) * 255 / 31; break;
      case 1: case 2: r = p[0]; g = p[1]; b = p[2]; break;
      case 3: r = (p[0] >> 4) * 17; g = (p[0] & 15) * 17; b = (p[1] >> 4) * 17; a = (p[1] & 15) * 17; break;
      case 4:
        r = (p[0] >> 2) * 255 / 63;
        g = ((p[0] & 3) << 4 | p[1] >> 4) * 255 / 63;
        b = ((p[1] & 15) << 2 | p[2] >> 6) * 255 / 63;
        a = (p[2] & 63) * 255 / 63;
        break;
      default: r = p[0]; g = p[1]; b = p[2]; a = p[3]; break;
    }
    if (count == 0) a = 255;
    return r << 24 | g << 16 | b << 8 | a;
  }
  // Where an attribute's value of `bytes` bytes is read from: the vertex,
  // or for an index the element of its array (null outside the array); at
  // moves past what the vertex holds.
  static const uint8_t* Source(uint32_t attr, const uint8_t*& at, GXAttrType type, uint32_t bytes,
                               bool& bigEndian) {
    bigEndian = true;
    if (type == GX_DIRECT) {
      const uint8_t* p = at;
      at += bytes;
      return p;
    }
    const easel::gx::ArrayState& array = easel::gx::g_gxState.arrays[attr];
    const uint32_t index = Be(at, IndexBytes(type), true);
    at += IndexBytes(type);
    bigEndian = !array.littleEndian;
    const uint64_t offset = uint64_t{index} * array.stride;
    if (array.data == nullptr || offset + bytes > array.size) return nullptr;
    return static_cast<const uint8_t*>(array.data) + offset;
  }

  void Decode(const uint8_t* data, uint64_t length) {
    const easel::gx::GXState& s = easel::gx::g_gxState;
    const auto& formats = s.vtxFmts[s.lastVtxFmt & 7];
    const uint8_t* at = data;
    const uint8_t* end = data + length;
    while (at < end) {
      for (uint32_t attr = 0; attr <= kAttrTex7; ++attr) {
        const GXAttrType type = s.vtxDesc[attr];
        if (type == GX_NONE) continue;
        const uint32_t count = formats[attr].compCount;
        const uint32_t compType = formats[attr].compType;
        if (attr == GX_VA_PNMTXIDX && type == GX_DIRECT) {
          values.push_back(*at++);
        } else if (attr == GX_VA_POS) {
          const uint32_t n = count == 1 ? 3 : 2;
          bool bigEndian = true;
          const uint8_t* p = Source(attr, at, type, n * ComponentBytes(compType), bigEndian);
          for (uint32_t i = 0; i < n; ++i) {
            values.push_back(p == nullptr ? kUndecodable
                                          : std::bit_cast<uint32_t>(Component(p + i * ComponentBytes(compType),
                                                                              compType, formats[attr].frac,
                                                                              bigEndian)));
          }
        } else if (attr == GX_VA_CLR0 && compType <= 5) {
          bool bigEndian = true;
          const uint8_t* p = Source(attr, at, type, ColorBytes(compType), bigEndian);
          values.push_back(p == nullptr ? kUndecodable : Color(p, compType, count));
        } else {
          values.push_back(kUndecodable);  // no layout of the scenes
          return;
        }
      }
    }
    if (at != end) values.push_back(kUndecodable);
  }

  static easel::gfx::Range Push(const uint8_t* data, uint64_t length) {
    active_->Decode(data, length);
    return active_->saved_.push_verts(data, length);
  }

  static inline StagedVertices* active_ = nullptr;
  easel::gx::Services saved_;
  std::optional<easel::gx::ScopedServices> scope_;
};

// What a road leaves.
struct Outcome {
  std::vector<uint32_t> vertices;
  uint32_t indices = 0;
  std::vector<uint32_t> matrices;  // position matrices, then texture matrices, as bits
  std::vector<uint32_t> renderer;  // matrix slot, depth mode, descriptor 0-12, formats 0 and 1 of 9-12
  std::vector<uint32_t> shadow;    // descriptor, formats 0 and 1, arrays 9-24
  uint64_t pending = 0;
  bool operator==(const Outcome&) const = default;
};

inline Outcome Take(const easel::gx::RecordingServices& services, const StagedVertices& staged) {
  const easel::gx::GXState& s = easel::gx::g_gxState;
  Outcome o;
  o.vertices = staged.values;
  for (const auto& draw : services.draws) o.indices += draw.indexCount;
  const auto words = [&o](const easel::Mat3x4<float>& m) {
    uint32_t w[12];
    static_assert(sizeof m == sizeof w);
    std::memcpy(w, &m, sizeof w);
    o.matrices.insert(o.matrices.end(), w, w + 12);
  };
  for (const auto& m : s.pnMtx) words(m.pos);
  for (const auto& m : s.texMtxs) words(m);
  o.renderer = {s.currentPnMtx, s.depthFunc, s.depthCompare ? 1u : 0u, s.depthUpdate ? 1u : 0u};
  for (uint32_t a = 0; a <= GX_VA_CLR1; ++a) o.renderer.push_back(static_cast<uint32_t>(s.vtxDesc[a]));
  for (uint32_t f = 0; f < 2; ++f) {
    for (uint32_t a = GX_VA_POS; a <= GX_VA_CLR1; ++a) {
      const easel::gx::VertexAttrFormat& v = s.vtxFmts[f][a];
      o.renderer.insert(o.renderer.end(), {static_cast<uint32_t>(v.compCount), static_cast<uint32_t>(v.compType), uint32_t{v.frac}});
    }
  }
  const HleGxState& h = g_hleGxState;
  o.shadow.assign(h.vtxDesc, h.vtxDesc + kHleAttrCount);
  for (uint32_t f = 0; f < 2; ++f) {
    for (const VtxAttrFmt& v : h.vtxAttr[f]) o.shadow.insert(o.shadow.end(), {v.count, v.type, uint32_t{v.frac}});
  }
  for (uint32_t a = kAttrPos; a < kAttrNbt; ++a) o.shadow.insert(o.shadow.end(), {h.arrays[a].base, h.arrays[a].stride});
  o.pending = h.pending;
  return o;
}

inline std::string Describe(const Outcome& o) {
  std::string text = "vertices";
  for (uint32_t v : o.vertices) text += " " + std::to_string(v);
  text += "\nindices " + std::to_string(o.indices) + "\nrenderer";
  for (uint32_t v : o.renderer) text += " " + std::to_string(v);
  text += "\nshadow";
  for (uint32_t v : o.shadow) text += " " + std::to_string(v);
  text += "\nmatrices";
  for (uint32_t v : o.matrices) text += " " + std::to_string(std::bit_cast<float>(v));
  text += "\npending " + std::to_string(o.pending);
  return text;
}

inline std::string Hex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// The roads: the call as the pipe's call packet makes it (cold, then again
// with the scan cache the first call left), the call with the unchanged
// forward switched off (the scan and flatten, or the interpretation they
// fall back to), the interpretation itself, and the list's bytes through
// the pipe.
enum class Road { kCall, kCallAgain, kScan, kInterpret, kPipe };
inline constexpr Road kRoads[] = {Road::kCall, Road::kCallAgain, Road::kScan, Road::kInterpret, Road::kPipe};
inline const char* Name(Road road) {
  constexpr const char* kNames[] = {"call", "call again", "scan", "interpretation", "pipe"};
  return kNames[static_cast<int>(road)];
}

// A fresh renderer and bridge; the scan cache only when asked.
inline void Fresh(easel::gx::RecordingServices& services, bool keepCache) {
  services.reset();
  GXEnd();
  easel::gx::g_gxState = easel::gx::GXState();
  easel::gx::g_gxState.stateEpoch = easel::gx::next_gx_state_epoch();
  easel::gx::fifo::init();
  easel::gx::reset_shadow();
  easel::gx::g_gxState.stateDirty = false;
  easel::gx::fifo::g_qlnAudit.fill(0);
  GxFifoPipeTesting::Reset();
  g_hleGxState = HleGxState();
  ClearBoundTexMaps();
  if (keepCache) {
    DisplayListVertexStateTesting::Reset();
  } else {
    DisplayListCallTesting::Reset();
  }
}

inline void Store(const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) HleFifoWrite(b, 1);
}

// Runs one road of a scene whose lists and arrays are in guest memory.
inline Outcome Run(const Scene& scene, Road road, easel::gx::RecordingServices& services) {
  Fresh(services, road == Road::kCallAgain);
  StagedVertices staged;
  Store(scene.setup);
  const std::vector<uint8_t>& list = scene.lists[0];
  const auto size = static_cast<uint32_t>(list.size());
  if (size != 0) {
    switch (road) {
      case Road::kCall:
      case Road::kCallAgain:
        GX__CallDisplayList(ListAddress(0), size);
        break;
      case Road::kScan:
        DisplayListCallTesting::SetUnchangedForward(false);
        GX__CallDisplayList(ListAddress(0), size);
        DisplayListCallTesting::SetUnchangedForward(true);
        break;
      case Road::kInterpret:
        InterpretDisplayList(Memory::GetPointer(ListAddress(0), size), size);
        break;
      case Road::kPipe:
        Store(list);
        break;
    }
  }
  Store(scene.trailer);
  GXFlush();
  easel::gx::fifo::drain();
  return Take(services, staged);
}

}  // namespace dl_roads
