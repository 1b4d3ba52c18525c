// A heavy synthetic frame, generated in code: what a GameCube title's frame
// asks of the program, at scale. The frame benchmark (bench/title) and the
// title's heavy mode (tests/title) send it through the same guest road: pipe
// stores, display-list call packets, the GX replacements at their game
// addresses (texture objects, TLUTs, arrays, fog, blend and depth modes, the
// texture copy and the display copy) and the data-cache flush after guest
// writes.
//
// At its default size, 2,000 draws of 8 to 24 vertices, every attribute
// indexed from guest arrays (positions, normals, colours, texture
// coordinates), in 120 batches over 12 materials (1 to 4 TEV stages, half of
// them lit by 2 lights, fog on), with 300 binds of 48 textures (CMPR,
// RGB5A3, I8 and C8 with its TLUT; 64 to 256 texels). Each draw loads its
// own position matrix (and normal matrix when lit). Three batches in five
// call display lists (six draws to a list, the matrix loads inside): most
// lists are built once and called every frame, one batch in eight calls an
// outer list that calls its lists, one in eight rewrites its lists every
// frame first. Half-way through, a marker quad is copied out of the EFB
// into a texture (GX__CopyTex) that the last draw of the frame samples; the
// display copy ends the frame. Other sizes scale the batches, binds and
// lists with the draws; the materials and textures stay.
//
// Churn, for long runs: every kChurnPeriod frames a tenth of the textures
// are rewritten by the guest (new texels, then DCFlushRange, then
// GXInvalidateTexAll) and every material moves to the next of its four TEV
// variants: new pipelines at the first three churns, then the same set of
// pipelines over and over.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "generated/translated.h"
#include "tests/title/synthetic_title.h"
#include "tests/title/title_guest_calls.h"
#include "tests/title/title_gx_stream.h"

namespace synthetic_title::heavy {

inline constexpr uint32_t kDefaultDraws = 2000;
inline constexpr uint32_t kMaterialCount = 12;
inline constexpr uint32_t kTextureCount = 48;
inline constexpr uint32_t kTlutCount = 4;
inline constexpr uint32_t kVariantCount = 4;
inline constexpr uint32_t kPoolVertices = 8192;
inline constexpr uint32_t kColourCount = 256;
inline constexpr uint32_t kDrawsPerList = 6;
inline constexpr uint32_t kMaxVertices = 24;
inline constexpr uint32_t kChurnPeriod = 100;
inline constexpr uint32_t kChurnTextures = kTextureCount / 10 + 1;  // a tenth, rounded up

// The texture copy: the marker quad's square at the EFB's top left, copied
// out and sampled by the last draw in the bottom right corner.
inline constexpr uint32_t kCopySize = 128;
inline constexpr uint32_t kMarkerColour = 0x30E060FF;  // RGBA
inline constexpr uint32_t kHudLeft = kEfbWidth - kCopySize - 16;
inline constexpr uint32_t kHudTop = kEfbHeight - kCopySize - 16;

// ---- Guest memory, above the title's frame buffer.
inline constexpr uint32_t kBase = 0x80400000;
inline constexpr uint32_t kPositions = kBase;                // f32 xyz
inline constexpr uint32_t kNormals = kBase + 0x18000;        // f32 xyz
inline constexpr uint32_t kColours = kBase + 0x30000;        // RGBA8
inline constexpr uint32_t kTexCoords = kBase + 0x31000;      // f32 st
inline constexpr uint32_t kTexObjs = kBase + 0x41000;        // 32 bytes each; the copy's last
inline constexpr uint32_t kTlutObjs = kBase + 0x41800;       // 16 bytes each
inline constexpr uint32_t kFogColour = kBase + 0x41A00;
inline constexpr uint32_t kTluts = kBase + 0x42000;          // 256 RGB565 entries each
inline constexpr uint32_t kTextures = kBase + 0x44000;       // 1 KiB each
inline constexpr uint32_t kCopyTexture = kBase + 0x50000;    // RGBA8, kCopySize square
inline constexpr uint32_t kLists = kBase + 0x60000;
inline constexpr uint32_t kListsEnd = 0x81000000;
static_assert(kBase >= kFrameBuffer + kEfbWidth * kEfbHeight * 2);
static_assert(kCopyTexture + kCopySize * kCopySize * 4 <= kLists);

// ---- GX values.
inline constexpr uint32_t kFormatList = 1;    // indexed scene vertices
inline constexpr uint32_t kFormatDirect = 2;  // the marker and the copy's quad
inline constexpr uint32_t kTfI8 = 1, kTfRgb5a3 = 5, kTfRgba8 = 6, kTfC8 = 9, kTfCmpr = 0xE;
inline constexpr uint8_t kQuads = 0x80, kTriangles = 0x90, kStrip = 0x98, kFan = 0xA0;

// ---- The game addresses of the replaced routines the frame calls.
inline constexpr uint32_t kGXSetArray = 0x800FD914;
inline constexpr uint32_t kGXInitTexObj = 0x800FFB98;
inline constexpr uint32_t kGXInitTexObjCI = 0x800FFE0C;
inline constexpr uint32_t kGXLoadTexObj = 0x8010020C;
inline constexpr uint32_t kGXInitTlutObj = 0x80100260;
inline constexpr uint32_t kGXLoadTlut = 0x801002A8;
inline constexpr uint32_t kGXInvalidateTexAll = 0x801005B8;
inline constexpr uint32_t kGXSetFog = 0x80101B7C;
inline constexpr uint32_t kGXSetBlendMode = 0x80101E2C;
inline constexpr uint32_t kGXSetZMode = 0x80101FB0;
inline constexpr uint32_t kGXSetTexCopySrc = 0x800FE6A4;
inline constexpr uint32_t kGXSetTexCopyDst = 0x800FE7A8;
inline constexpr uint32_t kGXCopyTex = 0x800FEEB0;
inline constexpr uint32_t kGXCopyDisp = 0x800FED40;
inline constexpr uint32_t kDCFlushRange = 0x80104C80;
// Where the heavy frame's calls return to: the title's heavy-frame code.
inline constexpr uint32_t kReturnAddress = 0x80016BC0;

// ---- Small helpers.
inline uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}
struct Vec3 {
  float x, y, z;
};

// ---- The geometry every draw indexes.
inline Vec3 PoolPosition(uint32_t i) {
  const float angle = static_cast<float>(i) * 0.9f;
  const float radius = 0.6f + 0.04f * static_cast<float>((i * 37u) % 11u);
  return {radius * std::cos(angle), radius * std::sin(angle), 0.3f * std::sin(3.0f * angle)};
}
inline Vec3 PoolNormal(uint32_t i) {
  const Vec3 p = PoolPosition(i);
  const float length = std::sqrt(p.x * p.x + p.y * p.y + 1.0f);
  return {p.x / length, p.y / length, 1.0f / length};
}
inline std::array<float, 2> PoolTexCoord(uint32_t i) {
  const Vec3 p = PoolPosition(i);
  return {1.0f + p.x, 1.0f + p.y};
}
// RGBA, alpha 160 and up.
inline uint32_t PoolColour(uint32_t i) { return (Hash(i + 0x51) & 0xFFFFFF00u) | (160u + Hash(i) % 96u); }

// ---- Materials.
struct Material {
  uint32_t stages = 1;
  bool lit = false;
  bool blended = false;
  uint32_t colour = 0;   // TEV register 0, RGBA
  uint32_t variant = 0;  // what the last stage does with the one before
};
inline Material MaterialOf(uint32_t m, uint32_t variant) {
  constexpr uint32_t kStages[kMaterialCount] = {1, 2, 3, 4, 2, 1, 4, 3, 3, 4, 1, 2};
  return {kStages[m % kMaterialCount], m % 2 == 0, m % 3 == 2, Hash(m + 900) | 0xFF, variant % kVariantCount};
}

// ---- Textures.
inline uint32_t TextureFormat(uint32_t t) {
  constexpr uint32_t kFormats[4] = {kTfCmpr, kTfRgb5a3, kTfI8, kTfC8};
  return kFormats[t % 4];
}
inline uint32_t TextureWidth(uint32_t t) { return (t / 4) % 3 == 0 ? 8 : 16; }
inline uint32_t TextureHeight(uint32_t t) { return (t / 4) % 3 == 2 ? 16 : 8; }
inline uint32_t TextureBytes(uint32_t t) {
  const uint32_t texels = TextureWidth(t) * TextureHeight(t);
  switch (TextureFormat(t)) {
    case kTfCmpr: return texels / 2;
    case kTfRgb5a3: return texels * 2;
    default: return texels;
  }
}
inline uint32_t TextureAddress(uint32_t t) { return kTextures + 0x400 * t; }
inline uint32_t TextureTlut(uint32_t t) { return (t / 4) % kTlutCount; }
inline uint32_t TexObjAddress(uint32_t t) { return kTexObjs + 32 * t; }
inline constexpr uint32_t kCopyTexObj = kTexObjs + 32 * kTextureCount;
// Byte i of texture t's texels in the version `seed` writes.
inline uint8_t TextureByte(uint32_t t, uint32_t seed, uint32_t i) {
  const uint32_t h = Hash(t * 0x10001u + seed * 0x9E37u + (i / 2));
  if (TextureFormat(t) == kTfRgb5a3 && i % 2 == 0) return static_cast<uint8_t>(0x80 | (h & 0x7F));  // opaque
  return static_cast<uint8_t>(h >> (8 * (i % 2)));
}

// ---- The plan of one frame.
enum class BatchKind : uint8_t { kPipe, kList, kNestedList, kRewrittenList };

struct Draw {
  uint8_t opcode = kStrip;
  uint8_t count = 0;
  uint16_t first = 0;  // its vertices are pool entries first .. first + count - 1
};
struct List {
  uint32_t address = 0;
  uint32_t size = 0;
  uint32_t firstDraw = 0;
  uint32_t drawCount = 0;
};
struct Batch {
  uint32_t material = 0;
  uint32_t textures[4] = {};  // one per TEV stage
  uint32_t firstDraw = 0;
  uint32_t drawCount = 0;
  BatchKind kind = BatchKind::kPipe;
  uint32_t firstList = 0;  // its lists in Plan::lists
  uint32_t listCount = 0;
  List outer;              // a nested batch's list of calls
};
struct Plan {
  uint32_t drawCount = 0;
  std::vector<Draw> draws;
  std::vector<Batch> batches;
  std::vector<List> lists;
  uint32_t copyAfterBatch = 0;  // the texture copy follows this batch
  uint32_t textureBinds = 0;    // per frame, the copy's not counted
  uint32_t listDraws = 0;
};

inline Draw DrawOf(uint32_t d) {
  constexpr uint8_t kOpcodes[4] = {kStrip, kQuads, kTriangles, kFan};
  Draw draw;
  draw.opcode = kOpcodes[d % 4];
  uint32_t count = 8 + (d * 5) % 17;  // 8-24
  if (draw.opcode == kQuads) count -= count % 4;
  if (draw.opcode == kTriangles) count = std::max(9u, count - count % 3);
  draw.count = static_cast<uint8_t>(count);
  draw.first = static_cast<uint16_t>((d * 131u) % (kPoolVertices - kMaxVertices));
  return draw;
}

// Bytes of one list draw: its matrix loads and the draw with its indices.
inline uint32_t ListDrawBytes(const Draw& draw, bool lit) {
  return 5 + 4 * 12 + (lit ? 5 + 4 * 9 : 0) + 3 + draw.count * (lit ? 7u : 5u);
}
inline uint32_t RoundUp32(uint32_t n) { return (n + 31) & ~31u; }

inline Plan MakePlan(uint32_t drawCount) {
  Plan plan;
  plan.drawCount = drawCount;
  for (uint32_t d = 0; d < drawCount; ++d) plan.draws.push_back(DrawOf(d));
  const uint32_t batchCount = std::max(1u, drawCount * 3 / 50);
  plan.copyAfterBatch = batchCount / 2;
  uint32_t listAddress = kLists;
  for (uint32_t b = 0; b < batchCount; ++b) {
    Batch batch;
    batch.material = b % kMaterialCount;
    const Material material = MaterialOf(batch.material, 0);
    for (uint32_t i = 0; i < material.stages; ++i) batch.textures[i] = (b * 7 + i * 13 + b / 12) % kTextureCount;
    plan.textureBinds += material.stages;
    batch.firstDraw = static_cast<uint32_t>(uint64_t{b} * drawCount / batchCount);
    batch.drawCount = static_cast<uint32_t>(uint64_t{b + 1} * drawCount / batchCount) - batch.firstDraw;
    if (b % 5 < 3) {
      switch ((b / 5) % 8) {
        case 1: batch.kind = BatchKind::kNestedList; break;
        case 5: batch.kind = BatchKind::kRewrittenList; break;
        default: batch.kind = BatchKind::kList; break;
      }
      plan.listDraws += batch.drawCount;
      batch.firstList = static_cast<uint32_t>(plan.lists.size());
      for (uint32_t first = 0; first < batch.drawCount; first += kDrawsPerList) {
        List list;
        list.firstDraw = batch.firstDraw + first;
        list.drawCount = std::min(kDrawsPerList, batch.drawCount - first);
        uint32_t bytes = 0;
        for (uint32_t d = 0; d < list.drawCount; ++d) bytes += ListDrawBytes(plan.draws[list.firstDraw + d], material.lit);
        list.address = listAddress;
        list.size = RoundUp32(bytes);
        listAddress += list.size;
        plan.lists.push_back(list);
        ++batch.listCount;
      }
      if (batch.kind == BatchKind::kNestedList) {
        batch.outer.address = listAddress;
        batch.outer.size = RoundUp32(9 * batch.listCount);
        listAddress += batch.outer.size;
      }
    }
    plan.batches.push_back(batch);
  }
  return plan;
}

// ---- Transforms: the camera looks down -z; the draws sit on a grid that
// fills the view, each turned by its own angle.
inline constexpr float kNear = 1.0f;
inline constexpr float kFar = 100.0f;
inline constexpr float kTanHalfFovY = 0.57735027f;  // 60 degrees
inline constexpr float kAspect = static_cast<float>(kEfbWidth) / static_cast<float>(kEfbHeight);

// GX projection parameters p0-p5 of the perspective.
inline std::array<float, 6> Perspective() {
  const float cot = 1.0f / kTanHalfFovY;
  return {cot / kAspect, 0.0f, cot, 0.0f, -kNear / (kFar - kNear), -(kFar * kNear) / (kFar - kNear)};
}

// Whether a batch's matrices follow the frame: pipe draws and rewritten
// lists; the lists built once keep frame 0's.
inline bool Animated(const Batch& batch) {
  return batch.kind == BatchKind::kPipe || batch.kind == BatchKind::kRewrittenList;
}

// The 3x4 row-major position matrix of draw d at `frame` (frame 0 for the
// lists built once), and the 3x3 normal matrix.
struct DrawMatrices {
  float position[12];
  float normal[9];
};
inline DrawMatrices MatricesOf(uint32_t d, uint32_t drawCount, uint32_t frame) {
  const auto columns = static_cast<uint32_t>(std::ceil(std::sqrt(static_cast<double>(drawCount) * 1.25)));
  const uint32_t rows = (drawCount + columns - 1) / columns;
  const float z = -12.0f - static_cast<float>((d * 7u) % 5u);
  const float halfHeight = -z * kTanHalfFovY;
  const float halfWidth = halfHeight * kAspect;
  const float x = ((static_cast<float>(d % columns) + 0.5f) / static_cast<float>(columns) * 2.0f - 1.0f) * halfWidth;
  const float y = ((static_cast<float>(d / columns) + 0.5f) / static_cast<float>(rows) * 2.0f - 1.0f) * halfHeight;
  const float scale = halfWidth * 2.0f / static_cast<float>(columns) * 0.6f;
  const float a = static_cast<float>(d) * 0.37f + static_cast<float>(frame) * 0.05f;
  const float ca = std::cos(a), sa = std::sin(a);
  constexpr float cb = 0.8253356f, sb = 0.5646425f;  // a tilt of 0.6 about x
  // Rz(a) * Rx(0.6)
  const float r[9] = {ca, -sa * cb, sa * sb, sa, ca * cb, -ca * sb, 0.0f, sb, cb};
  DrawMatrices m{};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      m.position[4 * row + column] = r[3 * row + column] * scale;
      m.normal[3 * row + column] = r[3 * row + column];
    }
  }
  m.position[3] = x;
  m.position[7] = y;
  m.position[11] = z;
  return m;
}

// ---- The frame's stores.
class HeavyFrame {
 public:
  explicit HeavyFrame(uint32_t drawCount = kDefaultDraws) : plan_(MakePlan(drawCount)) {
    for (uint32_t m = 0; m < kMaterialCount; ++m) variants_[m] = m % kVariantCount;
  }

  const Plan& plan() const { return plan_; }
  uint32_t variant(uint32_t material) const { return variants_[material]; }
  uint32_t textureSeed(uint32_t t) const { return seeds_[t]; }

  // Guest data (arrays, texels, TLUTs, texture objects, the lists built
  // once), the vertex formats and the arrays; after the title's video set-up.
  void SetUp(CpuContext* ctx) {
    for (uint32_t i = 0; i < kPoolVertices; ++i) {
      const Vec3 p = PoolPosition(i);
      const Vec3 n = PoolNormal(i);
      const auto st = PoolTexCoord(i);
      StoreFloats(kPositions + 12 * i, {p.x, p.y, p.z});
      StoreFloats(kNormals + 12 * i, {n.x, n.y, n.z});
      StoreFloats(kTexCoords + 8 * i, {st[0], st[1]});
    }
    for (uint32_t i = 0; i < kColourCount; ++i) Xlat::Store32(kColours + 4 * i, PoolColour(i));
    for (uint32_t k = 0; k < kTlutCount; ++k) {
      for (uint32_t e = 0; e < 256; ++e) Xlat::Store16(kTluts + 512 * k + 2 * e, Hash(k * 256 + e) & 0xFFFF);
      Call<kGXInitTlutObj>(ctx, kReturnAddress, kTlutObjs + 16 * k, kTluts + 512 * k, 1 /* RGB565 */, 256);
    }
    for (uint32_t t = 0; t < kTextureCount; ++t) WriteTexels(t, 0);
    Xlat::Store32(kFogColour, 0x8090A0FFu);
    Flush(ctx, kBase, kLists - kBase);
    for (uint32_t t = 0; t < kTextureCount; ++t) {
      const uint32_t format = TextureFormat(t);
      if (format == kTfC8) {
        CallWithStackWords<kGXInitTexObjCI>(ctx, kReturnAddress,
                                            {TexObjAddress(t), TextureAddress(t), TextureWidth(t), TextureHeight(t),
                                             format, 1 /* repeat */, 1, 0},
                                            {TextureTlut(t)});
      } else {
        Call<kGXInitTexObj>(ctx, kReturnAddress, TexObjAddress(t), TextureAddress(t), TextureWidth(t),
                            TextureHeight(t), format, 1, 1, 0);
      }
    }
    Call<kGXInitTexObj>(ctx, kReturnAddress, kCopyTexObj, kCopyTexture, kCopySize, kCopySize, kTfRgba8, 0, 0, 0);

    // Vertex format 1: f32 positions and normals, RGBA8 colour, f32 st;
    // format 2 the same without normals.
    const uint32_t vatA = 1u | (4u << 1) | (4u << 10) | (1u << 13) | (5u << 14) | (1u << 21) | (4u << 22) | (1u << 30);
    for (uint32_t format : {kFormatList, kFormatDirect}) {
      LoadCp(0x70 + format, vatA);
      LoadCp(0x80 + format, 0x80000000u);
      LoadCp(0x90 + format, 0);
    }
    Call<kGXSetArray>(ctx, kReturnAddress, 9, kPositions, 12);
    Call<kGXSetArray>(ctx, kReturnAddress, 10, kNormals, 12);
    Call<kGXSetArray>(ctx, kReturnAddress, 11, kColours, 4);
    Call<kGXSetArray>(ctx, kReturnAddress, 13, kTexCoords, 8);
    // The identity texture matrix (GX_IDENTITY, row 60) and texture
    // coordinate 0 from the vertex's, through it.
    LoadXf(0x00F0, {Bits(1), 0, 0, 0, 0, Bits(1), 0, 0, 0, 0, Bits(1), 0});
    for (const Batch& batch : plan_.batches) {
      if (batch.kind == BatchKind::kPipe) continue;
      for (uint32_t l = 0; l < batch.listCount; ++l) WriteList(plan_.lists[batch.firstList + l], batch, 0);
      if (batch.kind == BatchKind::kNestedList) WriteOuterList(batch);
    }
    Flush(ctx, kLists, kListsEnd - kLists);
  }

  // One frame, through its display copy.
  void StoreFrame(CpuContext* ctx, uint32_t frame) {
    StoreFrameState(ctx);
    for (uint32_t b = 0; b < plan_.batches.size(); ++b) {
      StoreBatch(ctx, plan_.batches[b], frame);
      if (b == plan_.copyAfterBatch) StoreTextureCopy(ctx);
    }
    StoreCopySample(ctx);
    Call<kGXCopyDisp>(ctx, kReturnAddress, kFrameBuffer, 1);
  }

  // At every kChurnPeriod-th frame: a tenth of the textures get new texels
  // and every material its next variant.
  void Churn(CpuContext* ctx, uint32_t frame) {
    if (frame == 0 || frame % kChurnPeriod != 0) return;
    const uint32_t step = frame / kChurnPeriod;
    for (uint32_t j = 0; j < kChurnTextures; ++j) {
      const uint32_t t = (step * kChurnTextures + j) % kTextureCount;
      WriteTexels(t, ++seeds_[t]);
      Flush(ctx, TextureAddress(t), TextureBytes(t));
    }
    for (uint32_t m = 0; m < kMaterialCount; ++m) variants_[m] = (m + step) % kVariantCount;
    Call<kGXInvalidateTexAll>(ctx, kReturnAddress);
  }

 private:
  static void StoreFloats(uint32_t address, std::initializer_list<float> values) {
    for (float value : values) {
      Xlat::Store32(address, Bits(value));
      address += 4;
    }
  }
  static void Flush(CpuContext* ctx, uint32_t address, uint32_t length) {
    Call<kDCFlushRange>(ctx, kReturnAddress, address, length);
  }

  void WriteTexels(uint32_t t, uint32_t seed) const {
    const uint32_t bytes = TextureBytes(t);
    for (uint32_t i = 0; i < bytes; ++i) Xlat::Store8(TextureAddress(t) + i, TextureByte(t, seed, i));
  }

  // ---- Display lists.
  class ListWriter {
   public:
    explicit ListWriter(uint32_t address) : at_(address) {}
    void Put8(uint32_t v) { Xlat::Store8(at_++, v & 0xFF); }
    void Put16(uint32_t v) {
      Xlat::Store16(at_, v & 0xFFFF);
      at_ += 2;
    }
    void Put32(uint32_t v) {
      Xlat::Store32(at_, v);
      at_ += 4;
    }
    void PadTo(uint32_t end) {
      while (at_ < end) Put8(0);
    }

   private:
    uint32_t at_;
  };

  void WriteList(const List& list, const Batch& batch, uint32_t frame) const {
    const bool lit = MaterialOf(batch.material, 0).lit;
    ListWriter out(list.address);
    for (uint32_t d = list.firstDraw; d < list.firstDraw + list.drawCount; ++d) {
      const DrawMatrices m = MatricesOf(d, plan_.drawCount, frame);
      out.Put8(0x10);
      out.Put32((11u << 16) | 0x0000);
      for (float value : m.position) out.Put32(Bits(value));
      if (lit) {
        out.Put8(0x10);
        out.Put32((8u << 16) | 0x0400);
        for (float value : m.normal) out.Put32(Bits(value));
      }
      const Draw& draw = plan_.draws[d];
      out.Put8(draw.opcode | kFormatList);
      out.Put16(draw.count);
      for (uint32_t v = 0; v < draw.count; ++v) {
        const uint32_t i = draw.first + v;
        out.Put16(i);
        if (lit) out.Put16(i);
        out.Put8(i % kColourCount);
        out.Put16(i);
      }
    }
    out.PadTo(list.address + list.size);
  }

  void WriteOuterList(const Batch& batch) const {
    ListWriter out(batch.outer.address);
    for (uint32_t l = 0; l < batch.listCount; ++l) {
      const List& list = plan_.lists[batch.firstList + l];
      out.Put8(0x40);
      out.Put32(list.address);
      out.Put32(list.size);
    }
    out.PadTo(batch.outer.address + batch.outer.size);
  }

  static void CallList(uint32_t address, uint32_t size) {
    Xlat::PipeStore8(0x40);
    Xlat::PipeStore32(address);
    Xlat::PipeStore32(size);
  }

  // ---- State.
  static void StorePerspective() {
    const std::array<float, 6> p = Perspective();
    LoadXf(0x1020, {Bits(p[0]), Bits(p[1]), Bits(p[2]), Bits(p[3]), Bits(p[4]), Bits(p[5]), 0});
  }
  static void StoreOrthographic() {
    const float w = kEfbWidth;
    const float h = kEfbHeight;
    LoadXf(0x1020, {Bits(2 / w), Bits(-1), Bits(-2 / h), Bits(1), Bits(-1), Bits(-1), 1});
  }

  void StoreFrameState(CpuContext* ctx) {
    LoadCp(0x30, 60u << 6);
    LoadXf(0x1018, {60u << 6});
    StorePerspective();
    const float w = kEfbWidth;
    const float h = kEfbHeight;
    LoadXf(0x101A, {Bits(w / 2), Bits(-h / 2), Bits(16777215), Bits(w / 2), Bits(h / 2), Bits(16777215)});
    // Two lights: colour, angle and distance attenuation, position, direction.
    for (uint32_t light = 0; light < 2; ++light) {
      const float x = light == 0 ? -20.0f : 30.0f;
      LoadXf(0x0600 + 16 * light + 3, {light == 0 ? 0xFFE0C0FFu : 0x6080FFFFu, Bits(1), 0, 0, Bits(1), 0, 0, Bits(x),
                                       Bits(20), Bits(10), 0, 0, Bits(-1)});
    }
    // One texture coordinate from the vertex's, through the identity.
    LoadXf(0x103F, {1});
    LoadXf(0x1040, {5u << 7});
    LoadXf(0x1050, {61});
    LoadXf(0x1009, {1});
    LoadXf(0x100A, {0x404040FFu});
    LoadBp(0xF3, (7u << 16) | (7u << 19));
    LoadBp(0x43, 0);
    CallWithFloats<kGXSetFog>(ctx, kReturnAddress, {2 /* perspective linear */, kFogColour},
                              {8.0f, 30.0f, kNear, kFar});
    for (uint32_t k = 0; k < kTlutCount; ++k) Call<kGXLoadTlut>(ctx, kReturnAddress, kTlutObjs + 16 * k, k);
    lit_ = -1;
  }

  // The vertex descriptor of lit (with normals) or unlit indexed vertices,
  // or of the direct ones; stored only when it changes.
  void StoreVertexLayout(int layout) {
    if (layout == lit_) return;
    lit_ = layout;
    if (layout == 2) {
      LoadCp(0x50, (1u << 9) | (1u << 13));
      LoadCp(0x60, 1);
      LoadXf(0x1008, {1u | (1u << 4)});
      return;
    }
    LoadCp(0x50, (3u << 9) | (layout == 1 ? 3u << 11 : 0) | (2u << 13));
    LoadCp(0x60, 3);
    LoadXf(0x1008, {1u | (layout == 1 ? 1u << 2 : 0) | (1u << 4)});
  }

  // TEV stages, orders, colour channel, blend and depth of a material.
  void StoreMaterial(CpuContext* ctx, const Material& m) {
    LoadBp(0x00, 1u | (1u << 4) | ((m.stages - 1) << 10));
    for (uint32_t pair = 0; pair < (m.stages + 1) / 2; ++pair) {
      uint32_t order = 0;
      for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t stage = 2 * pair + k;
        const uint32_t field = stage < m.stages ? stage | (0u << 3) | (1u << 6) : 7u | (7u << 3);
        order |= field << (12 * k);
      }
      LoadBp(0x28 + pair, order);
    }
    for (uint32_t stage = 0; stage < m.stages; ++stage) {
      const uint32_t prev = stage == 0 ? 10 : 0;  // RASC, then CPREV
      uint32_t a = prev, b = 8, c = 2, d = 15, scale = 0;  // lerp(prev, TEXC, C0)
      if (stage + 1 == m.stages) {
        switch (m.variant) {
          case 0: a = 15, c = prev; break;         // TEXC * prev
          case 2: a = 15, c = prev, scale = 1; break;  // the same, doubled
          case 3: a = 15, c = 13, d = prev; break;  // prev + TEXC / 2
          default: break;
        }
      }
      LoadBp(0xC0 + 2 * stage, (1u << 19) | (scale << 20) | (a << 12) | (b << 8) | (c << 4) | d);
      const uint32_t prevAlpha = stage == 0 ? 5 : 0;  // RASA, then APREV
      LoadBp(0xC1 + 2 * stage, (1u << 19) | (7u << 13) | (4u << 10) | (prevAlpha << 7) | (7u << 4));
    }
    const uint32_t c = m.colour;
    LoadBp(0xE2, ((c >> 24) & 0xFF) | ((c & 0xFF) << 12));
    LoadBp(0xE3, ((c >> 8) & 0xFF) | (((c >> 16) & 0xFF) << 12));
    // Colour from the vertex, lit by lights 0 and 1 (clamped diffuse) or not.
    LoadXf(0x100E, {m.lit ? 1u | (1u << 1) | (3u << 2) | (2u << 7) : 1u});
    LoadXf(0x1010, {1});
    if (m.blended) {
      Call<kGXSetBlendMode>(ctx, kReturnAddress, 1, 4, 5, 0);
    } else {
      Call<kGXSetBlendMode>(ctx, kReturnAddress, 0, 1, 0, 0);
    }
    Call<kGXSetZMode>(ctx, kReturnAddress, 1, 3, m.blended ? 0 : 1);
  }

  void StoreBatch(CpuContext* ctx, const Batch& batch, uint32_t frame) {
    const Material m = MaterialOf(batch.material, variants_[batch.material]);
    StoreMaterial(ctx, m);
    for (uint32_t i = 0; i < m.stages; ++i) {
      Call<kGXLoadTexObj>(ctx, kReturnAddress, TexObjAddress(batch.textures[i]), i);
    }
    StoreVertexLayout(m.lit ? 1 : 0);
    switch (batch.kind) {
      case BatchKind::kPipe:
        for (uint32_t d = batch.firstDraw; d < batch.firstDraw + batch.drawCount; ++d) StorePipeDraw(d, m.lit, frame);
        break;
      case BatchKind::kRewrittenList: {
        for (uint32_t l = 0; l < batch.listCount; ++l) WriteList(plan_.lists[batch.firstList + l], batch, frame);
        const List& first = plan_.lists[batch.firstList];
        const List& last = plan_.lists[batch.firstList + batch.listCount - 1];
        Flush(ctx, first.address, last.address + last.size - first.address);
        [[fallthrough]];
      }
      case BatchKind::kList:
        for (uint32_t l = 0; l < batch.listCount; ++l) {
          const List& list = plan_.lists[batch.firstList + l];
          CallList(list.address, list.size);
        }
        break;
      case BatchKind::kNestedList:
        CallList(batch.outer.address, batch.outer.size);
        break;
    }
  }

  // GXLoadPosMtxImm, GXLoadNrmMtxImm, then the draw's opcode, count and
  // indices, as the SDK's inline code stores them.
  void StorePipeDraw(uint32_t d, bool lit, uint32_t frame) const {
    const DrawMatrices m = MatricesOf(d, plan_.drawCount, frame);
    Xlat::PipeStore8(0x10);
    Xlat::PipeStore32((11u << 16) | 0x0000);
    for (float value : m.position) Xlat::PipeStoreSingle(value);
    if (lit) {
      Xlat::PipeStore8(0x10);
      Xlat::PipeStore32((8u << 16) | 0x0400);
      for (float value : m.normal) Xlat::PipeStoreSingle(value);
    }
    const Draw& draw = plan_.draws[d];
    Xlat::PipeStore8(draw.opcode | kFormatList);
    Xlat::PipeStore16(draw.count);
    for (uint32_t v = 0; v < draw.count; ++v) {
      const uint32_t i = draw.first + v;
      Xlat::PipeStore16(i);
      if (lit) Xlat::PipeStore16(i);
      Xlat::PipeStore8(i % kColourCount);
      Xlat::PipeStore16(i);
    }
  }

  // A screen-space quad in direct vertices, one stage: the rasterised colour
  // (the marker) or texture map 0's (the copy's sample), no depth test.
  void StoreFlatQuad(CpuContext* ctx, float left, float top, uint32_t colour, bool textured) {
    StoreOrthographic();
    LoadXf(0x0000, {Bits(1), 0, 0, 0, 0, Bits(1), 0, 0, 0, 0, Bits(1), 0});
    LoadBp(0x00, 1u | (1u << 4));
    LoadBp(0x28, textured ? 0u | (0u << 3) | (1u << 6) : 7u | (7u << 3));
    LoadBp(0xC0, (1u << 19) | (15u << 12) | (15u << 8) | (15u << 4) | (textured ? 8u : 10u));
    LoadBp(0xC1, (1u << 19) | (7u << 13) | (7u << 10) | (7u << 7) | (5u << 4));
    LoadXf(0x100E, {1});
    LoadXf(0x1010, {1});
    Call<kGXSetBlendMode>(ctx, kReturnAddress, 0, 1, 0, 0);
    Call<kGXSetZMode>(ctx, kReturnAddress, 0, 7, 0);
    StoreVertexLayout(2);
    const float size = kCopySize;
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    Xlat::PipeStore8(kQuads | kFormatDirect);
    Xlat::PipeStore16(4);
    for (const auto& corner : corners) {
      Xlat::PipeStoreSingle(left + corner[0] * size);
      Xlat::PipeStoreSingle(top + corner[1] * size);
      Xlat::PipeStoreSingle(-0.5f);
      Xlat::PipeStore32(colour);
      Xlat::PipeStoreSingle(corner[0]);
      Xlat::PipeStoreSingle(corner[1]);
    }
  }

  void StoreTextureCopy(CpuContext* ctx) {
    StoreFlatQuad(ctx, 0, 0, kMarkerColour, false);
    Call<kGXSetTexCopySrc>(ctx, kReturnAddress, 0, 0, kCopySize, kCopySize);
    Call<kGXSetTexCopyDst>(ctx, kReturnAddress, kCopySize, kCopySize, kTfRgba8, 0);
    Call<kGXCopyTex>(ctx, kReturnAddress, kCopyTexture, 0);
    StorePerspective();
  }

  void StoreCopySample(CpuContext* ctx) {
    Call<kGXLoadTexObj>(ctx, kReturnAddress, kCopyTexObj, 0);
    StoreFlatQuad(ctx, kHudLeft, kHudTop, 0xFFFFFFFFu, true);
  }

  Plan plan_;
  std::array<uint32_t, kMaterialCount> variants_{};
  std::array<uint32_t, kTextureCount> seeds_{};
  int lit_ = -1;  // the vertex layout last stored: 0 unlit, 1 lit, 2 direct
};

}  // namespace synthetic_title::heavy
