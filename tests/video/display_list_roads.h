// Random guest display lists and the roads a list can take to the renderer,
// for the differential test (display_list_roads_test.cpp) and the
// display_list_call fuzz target.
//
// The generator writes lists as a game builds them, and more: BP writes, XF
// loads of position, texture and normal matrices and of lights, indexed XF
// loads from all four matrix arrays (0x20, 0x28, 0x30, 0x38), the matrix
// index registers (CP 0x30, 0x40 and their XF copies 0x1018, 0x1019), both
// descriptor registers (CP 0x50, 0x60), groups A, B and C of all eight vertex
// formats, base writes of every array and stride writes (values above 255
// included), nested calls (lists that call further lists, up to three
// levels), renderer commands (under all eight opcodes, cut by the list's end,
// unknown ones), bytes no packet starts with, and draws of every primitive
// and format, none or cut by the list's end too, whose vertices carry any mix
// of the matrix indices, position (or none), normal (NBT and NBT3 included),
// both colours and the eight texture coordinates, direct or indexed, sized by
// the generator's own model of the layout registers below. Each scene also
// has the pipe bytes that set the layout and every array before the list
// (some arrays then set again through the SDK with strides of 256 or more)
// and a pipe draw after it, sized by the layout the list leaves, after a
// second call of the list when it leaves the layout it found, with a BP write
// behind it. A quarter of the scenes set descriptor entries through the SDK
// before the list (the matrix and light arrays' half of the time). Between
// the call and that trailer, half of the scenes change the layout and arrays
// through the pipe or the SDK (GX__SetVtxDesc and GX__SetVtxAttrFmt of every
// attribute, the NBT normal and the arrays included, their list forms,
// GX__ClearVtxDesc, GX__SetArray), load matrices, lights and matrix indices
// through the pipe, draw through the pipe (also without a position, which it
// drops), GX__Begin and the sphere, call nested lists made before, load
// texture objects into maps (half of the scenes also load some before the
// list), set the cull mode and the channel, stage and generation counts
// through the SDK, and put the layout (and most arrays) back through either
// road. Lists and the pipe's steps also write the texture maps' sampling
// words and the generation mode. A scene whose lists hold renderer commands
// is also drawn without them.
//
// Every road starts from the same fresh bridge and renderer and gives an
// Outcome: for every draw the renderer decoded, the state it was drawn with
// (primitive, vertex format, the attributes present and their formats, the
// position and normal matrices its vertices use, the texture-matrix indices
// and the matrices they name, the lights, the texture maps' sampling words
// and the generation mode) and its vertices decoded with the indices resolved against the arrays bound at
// the time (forwarded lists stage indices, interpreted ones values: which
// array was bound shows in the values, every array holding its own bytes);
// then the renderer's matrices, depth mode and vertex layout, the bridge's
// shadow and the bytes the pipe still holds, the registers and texels of
// every texture map and the generation mode. All roads must give the same
// outcome.
#pragma once

#include <algorithm>
#include <array>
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
#include "runtime/video/gx_vertex_stream.h"
#include "runtime/video/hle_gx_state.h"
#include "runtime/video/pixel_engine_replacements.h"
#include "runtime/video/tev_channel_replacements.h"
#include "runtime/video/tex_obj_load.h"
#include "runtime/video/vertex_state_replacements.h"

namespace dl_roads {

// Guest memory of the scenes (inside the first 4 MiB of MEM1).
constexpr uint32_t kListBase = 0x80200000;
constexpr uint32_t kListStride = 0x4000;
constexpr uint32_t kMaxLists = 8;
// Two places for each array of attributes 9 to 24, 4 KiB each: array a's
// k-th at ArrayAddress(a, k).
constexpr uint32_t kArrayBase = 0x80280000;
constexpr uint32_t kArrayBytes = 0x1000;
constexpr uint32_t kElements = 16;  // elements an index reaches
constexpr uint32_t kMatrixArrays = 21;

// Where the SDK's descriptor and format lists of a step lie.
constexpr uint32_t kSdkListAddress = 0x80260000;
// Two guest texture objects (64x32 RGBA8 clamped, 32x32 RGB565 repeated),
// which steps load into the maps.
constexpr uint32_t kTexObjects[] = {0x80270000, 0x80270020};

inline uint32_t ListAddress(uint32_t k) { return kListBase + k * kListStride; }
inline uint32_t ArrayAddress(uint32_t attr, uint32_t k) { return kArrayBase + ((attr - 9) * 2 + k) * kArrayBytes; }

// The generator's model of the layout registers: the two descriptor words
// and groups A, B and C of the eight formats, read by the register layouts.
struct Model {
  uint32_t vcdLo = 0;
  uint32_t vcdHi = 0;
  uint32_t vat[8][3] = {};
  // The types of the matrix and light arrays (21-24), which no register
  // holds: only the SDK's descriptor calls store them.
  uint32_t arrayTypes[4] = {};
  bool operator==(const Model&) const = default;

  static uint32_t Bits(uint32_t v, uint32_t low, uint32_t width) { return v >> low & ((1u << width) - 1); }
  uint32_t Type(uint32_t attr) const {
    if (attr <= 8) return Bits(vcdLo, attr, 1);
    if (attr <= 12) return Bits(vcdLo, 9 + 2 * (attr - 9), 2);
    if (attr <= 20) return Bits(vcdHi, 2 * (attr - 13), 2);
    return arrayTypes[attr - 21];
  }
  // Where an attribute of a format lies in groups A, B and C: the count bit
  // and the type's three bits in one group, the fraction's five in another
  // (the normal and colours have none: kNoFrac).
  static constexpr uint32_t kNoFrac = 3;
  struct Field {
    uint32_t group, countBit, typeBit, fracGroup, fracBit;
  };
  static constexpr Field kFields[] = {
      // position, normal, colours
      {0, 0, 1, 0, 4}, {0, 9, 10, kNoFrac, 0}, {0, 13, 14, kNoFrac, 0}, {0, 17, 18, kNoFrac, 0},
      // texture coordinates 0-3, 4-7
      {0, 21, 22, 0, 25}, {1, 0, 1, 1, 4}, {1, 9, 10, 1, 13}, {1, 18, 19, 1, 22},
      {1, 27, 28, 2, 0}, {2, 5, 6, 2, 9}, {2, 14, 15, 2, 18}, {2, 23, 24, 2, 27},
  };
  // Component count code and component type of an attribute of a format.
  void Format(uint32_t format, uint32_t attr, uint32_t& count, uint32_t& type) const {
    const uint32_t* v = vat[format];
    const Field& f = kFields[attr - 9];
    count = Bits(v[f.group], f.countBit, 1);
    type = Bits(v[f.group], f.typeBit, 3);
    if (attr == 10 && Bits(v[0], 31, 1) != 0) count = 2;
  }
  // The fraction of a position or texture coordinate (0 for the others).
  uint32_t Frac(uint32_t format, uint32_t attr) const {
    const Field& f = kFields[attr - 9];
    return f.fracGroup == kNoFrac ? 0 : Bits(vat[format][f.fracGroup], f.fracBit, 5);
  }
  // What the SDK's setters store, as the registers hold it (the NBT
  // normal in the normal's entry).
  void SetType(uint32_t attr, uint32_t type) {
    if (attr == 25) attr = 10;
    type &= attr <= 8 ? 1 : 3;
    if (attr >= 21) {
      arrayTypes[attr - 21] = type;
    } else if (attr <= 8) {
      Put(vcdLo, attr, 1, type);
    } else if (attr <= 12) {
      Put(vcdLo, 9 + 2 * (attr - 9), 2, type);
    } else {
      Put(vcdHi, 2 * (attr - 13), 2, type);
    }
  }
  void SetFormat(uint32_t format, uint32_t attr, uint32_t count, uint32_t type, uint32_t frac) {
    if (attr == 25) attr = 10;
    if (attr > 20) return;  // the arrays' formats size nothing
    uint32_t* v = vat[format];
    const Field& f = kFields[attr - 9];
    Put(v[f.group], f.countBit, 1, count == 0 ? 0 : 1);
    Put(v[f.group], f.typeBit, 3, type);
    if (f.fracGroup != kNoFrac) Put(v[f.fracGroup], f.fracBit, 5, frac);
    if (attr == 10) Put(v[0], 31, 1, count == 2 ? 1 : 0);
  }

 private:
  static void Put(uint32_t& word, uint32_t low, uint32_t width, uint32_t value) {
    const uint32_t mask = ((1u << width) - 1) << low;
    word = (word & ~mask) | (value << low & mask);
  }
};

inline uint32_t ComponentBytes(uint32_t type) { return type == 4 ? 4 : type >= 2 ? 2 : 1; }
inline uint32_t ColorBytes(uint32_t type) {
  constexpr uint32_t kBytes[] = {2, 3, 4, 2, 3, 4};
  return kBytes[type];
}
inline uint32_t IndexBytes(uint32_t type) { return type == 3 ? 2 : 1; }
// Components of a position, normal or texture coordinate by count code.
inline uint32_t Components(uint32_t attr, uint32_t count) {
  if (attr == 9) return count == 1 ? 3 : 2;
  if (attr == 10) return count == 0 ? 3 : 9;
  return count == 1 ? 2 : 1;
}

struct Scene {
  std::vector<uint8_t> setup;                // pipe bytes before the list
  std::vector<std::vector<uint8_t>> lists;   // lists[0] is called; lists[k] lies at ListAddress(k)
  std::vector<uint8_t> trailer;              // pipe bytes after it
  uint32_t draws = 0;                        // draws in the lists
  uint32_t recalls = 0;                      // calls of a nested list made before
  bool rendererCommands = false;             // lists[0] carries renderer commands
  bool pipeDrops = false;                    // lists[0] draws what the pipe drops or waits for
  // The same lists without their renderer commands, none of which changes
  // what the scene draws: empty when no list has any.
  std::vector<std::vector<uint8_t>> plainLists;
  std::vector<uint8_t> plainTrailer;
  // Arrays the game sets through the SDK after the set-up bytes, {attribute,
  // base, stride}: a stride there may be wider than the CP's 8 bits.
  std::vector<std::array<uint32_t, 3>> sdkArrays;
  // What the game does between the list's call and the trailer, step by
  // step: the layout and arrays changed by one road and put back by
  // another, draws in between.
  struct Step {
    enum Kind {
      kPipe, kVtxDesc, kClearVtxDesc, kVtxAttrFmt, kArray, kBegin, kEnd, kSphere, kVtxDescv, kVtxAttrFmtv, kLoadTexObj,
      kGenMode
    };
    Kind kind = kPipe;
    // kPipe: the stores; kBegin: its vertices' stores; kVtxDescv and
    // kVtxAttrFmtv: the guest list they read. kLoadTexObj: {object, map}.
    // kGenMode: {setter, value}, a setter of the generation mode, which the
    // renderer's API holds back until a draw or a list's call.
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> plainBytes;  // a list's call as the plain lists have it (else empty)
    std::array<uint32_t, 5> args{};
  };
  std::vector<Step> between;
  // SDK calls after the set-up bytes and arrays, before the list's call.
  std::vector<Step> before;
};

// The scene of plainLists, which every road takes.
inline Scene Plain(const Scene& scene) {
  Scene plain = scene;
  plain.lists = scene.plainLists;
  plain.trailer = scene.plainTrailer;
  plain.rendererCommands = false;
  for (Scene::Step& step : plain.between) {
    if (!step.plainBytes.empty()) step.bytes = step.plainBytes;
  }
  plain.plainLists.clear();
  plain.plainTrailer.clear();
  return plain;
}

// Draws its choices from a source with uint32_t Below(uint32_t n), which
// answers a value below n (n at most 65536).
template <typename Choices>
class Generator {
 public:
  explicit Generator(Choices& choices) : c_(choices) {}

  Scene Make() {
    Scene scene;
    Bytes setup(scene.setup);
    model_.vcdLo = VcdLo();
    model_.vcdHi = VcdHi();
    setup.Cp(0x50, model_.vcdLo).Cp(0x60, model_.vcdHi);
    for (uint32_t f = 0; f < 8; ++f) {
      for (uint32_t g = 0; g < 3; ++g) {
        model_.vat[f][g] = Vat(g);
        setup.Cp(static_cast<uint8_t>(0x70 + 0x10 * g + f), model_.vat[f][g]);
      }
    }
    constexpr uint32_t kStrides[] = {12, 36, 4, 4, 8, 8, 8, 8, 8, 8, 8, 8, 48, 36, 48, 64};
    for (uint32_t n = 0; n < 16; ++n) {
      setup.Cp(static_cast<uint8_t>(0xA0 + n), ArrayAddress(9 + n, 0)).Cp(static_cast<uint8_t>(0xB0 + n), kStrides[n]);
      arrays_[n] = {ArrayAddress(9 + n, 0), kStrides[n]};
      if (c_.Below(8) == 0) scene.sdkArrays.push_back({9 + n, ArrayAddress(9 + n, c_.Below(2)), 256 + c_.Below(512)});
    }
    for (const auto& [attr, base, stride] : scene.sdkArrays) arrays_[attr - 9] = {base, stride};
    setup.Cp(0x30, MatrixIndices(true)).Cp(0x40, MatrixIndices(false)).Bp(0x40000017);
    // A quarter of the scenes set the layout through the SDK before the
    // list: descriptor entries (a third of them the matrix and light
    // arrays', a third the NBT normal, whose binormals outlive a normal
    // cleared later) or a format's.
    if (c_.Below(4) == 0) {
      for (uint32_t call = 0, last = c_.Below(3); call <= last; ++call) {
        if (c_.Below(3) == 0) {
          SdkFormatCall(scene.before, c_.Below(8));
        } else {
          constexpr uint32_t kNbt = 25;
          const uint32_t pick = c_.Below(3);
          SdkDescriptor(scene.before, pick == 0 ? 21 + c_.Below(4) : pick == 1 ? kNbt : c_.Below(26));
        }
      }
    }
    // Half of the scenes load texture objects before the list: a later
    // load of the same into a map the list wrote must reach the renderer.
    if (c_.Below(2) == 0) {
      for (uint32_t load = 0, last = c_.Below(2); load <= last; ++load) scene.before.push_back(LoadTexObj());
    }
    lists_ = &scene.lists;
    scene_ = &scene;
    const Model before = model_;
    List(0);
    Between(scene);
    Bytes trailer(scene.trailer, &scene.plainTrailer);
    // The pipe calls the list again where it reads the same: from the scan
    // cache, after the first call's road (always after steps between, which
    // are there to meet it).
    if (model_ == before && (!scene.between.empty() || c_.Below(2) == 0)) {
      trailer.U8(0x40).U32(ListAddress(0));
      Bytes(scene.trailer).U32(static_cast<uint32_t>(scene.lists[0].size()));
      Bytes(scene.plainTrailer).U32(static_cast<uint32_t>(scene.plainLists[0].size()));
    }
    // The pipe drops a draw without a position, and then nothing declares
    // the layout the renderer ends with: each road left its own.
    if (model_.Type(9) == 0) {
      model_.vcdLo |= 1u << 9;
      trailer.Cp(0x50, model_.vcdLo);
    }
    Draw(trailer, 0x90, 0, 3);
    trailer.Bp(0x40000000u | c_.Below(32));
    if (!withCommands_) {
      scene.plainLists.clear();
      scene.plainTrailer.clear();
    }
    return scene;
  }

 private:
  // Appends big-endian fields, to the plain copy of a list too when there
  // is one (renderer commands go to the list alone).
  struct Bytes {
    std::vector<uint8_t>& out;
    std::vector<uint8_t>* plain = nullptr;
    explicit Bytes(std::vector<uint8_t>& o, std::vector<uint8_t>* p = nullptr) : out(o), plain(p) {}
    Bytes& U8(uint32_t v) {
      out.push_back(static_cast<uint8_t>(v));
      if (plain != nullptr) plain->push_back(static_cast<uint8_t>(v));
      return *this;
    }
    Bytes& U16(uint32_t v) { return U8(v >> 8).U8(v); }
    Bytes& U32(uint32_t v) { return U16(v >> 16).U16(v); }
    Bytes& Cp(uint8_t reg, uint32_t value) { return U8(0x08).U8(reg).U32(value); }
    Bytes& Bp(uint32_t word) { return U8(0x61).U32(word); }
  };

  uint32_t U32() { return c_.Below(65536) << 16 | c_.Below(65536); }
  // A BP write of a texture map's sampling words: mode 0 (wraps, filters)
  // or mode 1 (the LOD range), of any map.
  uint32_t TextureWrite() {
    const uint32_t map = c_.Below(8);
    const uint32_t reg = (map < 4 ? 0x80 : 0xA0) + (map & 3) + (c_.Below(2) == 0 ? 0 : 4);
    if ((reg & 4) != 0) {
      const uint32_t minLod = c_.Below(4);
      return reg << 24 | (minLod + c_.Below(5)) << 8 | minLod;
    }
    return reg << 24 | c_.Below(3) | c_.Below(3) << 2 | c_.Below(2) << 4 | (c_.Below(2) == 0 ? 0u : 4u) << 5;
  }
  Scene::Step LoadTexObj() { return {Scene::Step::kLoadTexObj, {}, {}, {c_.Below(2), c_.Below(8)}}; }
  // A BP write of the generation mode: texture generations, colour
  // channels, TEV stages and the cull mode, no indirect stage.
  uint32_t GenModeWrite() { return c_.Below(9) | c_.Below(3) << 4 | c_.Below(4) << 10 | c_.Below(4) << 14; }
  float SmallFloat() { return static_cast<float>(static_cast<int32_t>(c_.Below(65)) - 32) * 0.25f; }
  // An attribute type, absent half of the time.
  uint32_t MaybeAttr(uint32_t oneIn) { return c_.Below(oneIn) == 0 ? 1 + c_.Below(3) : 0; }

  // A descriptor with a position, but for one in 16 in a list: the pipe
  // drops a draw without one.
  uint32_t VcdLo(bool withoutPosition = false) {
    uint32_t v = c_.Below(3) == 0 ? 1u : 0u;
    for (uint32_t t = 1; t <= 8; ++t) v |= (c_.Below(6) == 0 ? 1u : 0u) << t;
    const uint32_t position = withoutPosition && c_.Below(16) == 0 ? 0 : 1 + c_.Below(3);
    return v | position << 9 | MaybeAttr(2) << 11 | MaybeAttr(2) << 13 | MaybeAttr(3) << 15;
  }
  uint32_t VcdHi() {
    uint32_t v = 0;
    for (uint32_t t = 0; t < 8; ++t) v |= MaybeAttr(4) << (2 * t);
    return v;
  }
  // One attribute field: count bit, a type the tables have, and (for
  // coordinates) a fraction.
  uint32_t Field(uint32_t types, bool frac) {
    return c_.Below(2) | c_.Below(types) << 1 | (frac ? c_.Below(32) << 4 : 0);
  }
  // Group A, B or C of a format: every field the GX reads, the spare bits
  // random.
  uint32_t Vat(uint32_t group) {
    if (group == 0) {
      return Field(5, true) | (c_.Below(2) | c_.Below(5) << 1) << 9 | (c_.Below(2) | c_.Below(6) << 1) << 13 |
             (c_.Below(2) | c_.Below(6) << 1) << 17 | Field(5, true) << 21 | c_.Below(2) << 30 |
             (c_.Below(4) == 0 ? 1u : 0u) << 31;
    }
    if (group == 1) {
      return Field(5, true) | Field(5, true) << 9 | Field(5, true) << 18 | Field(5, false) << 27 | c_.Below(2) << 31;
    }
    return c_.Below(32) | Field(5, true) << 5 | Field(5, true) << 14 | Field(5, true) << 23;
  }
  // A texture-matrix field: a texture matrix or the identity.
  uint32_t TexMatrix() { return c_.Below(3) == 0 ? 60 : 30 + 3 * c_.Below(10); }
  // CP 0x30 (position matrix and texture matrices 0-3) or 0x40 (4-7).
  uint32_t MatrixIndices(bool low) {
    uint32_t v = low ? 3 * c_.Below(10) : 0;
    for (uint32_t t = 0; t < 4; ++t) v |= TexMatrix() << (low ? 6 + 6 * t : 6 * t);
    return v;
  }
  // A stride: small, or with bits above 7 (the GX keeps bits 0-7). A matrix
  // array's low byte is never 0: for a zero stride the bridge binds nothing,
  // and the renderer reads the array it last held, which is not the same on
  // every road (a set-up binds the range of the largest index, the
  // interpretation each load's own).
  uint32_t Stride(uint32_t attr) {
    const uint32_t low = attr >= kMatrixArrays ? 1 + c_.Below(255) : c_.Below(256);
    return c_.Below(3) == 0 ? (1 + c_.Below(255)) << 8 | low : low;
  }

  void XfWords(Bytes& out, uint32_t address, uint32_t words) {
    out.U8(0x10).U16(words - 1).U16(address);
    for (uint32_t i = 0; i < words; ++i) out.U32(std::bit_cast<uint32_t>(SmallFloat()));
  }

  // The matrix indices of CP 0x30 or 0x40, by CP or, a third of the time,
  // by their XF copies (0x1018, 0x1019).
  void MatrixIndexWrite(Bytes& out, bool low) {
    if (c_.Below(3) == 0) {
      out.U8(0x10).U16(0).U16(low ? 0x1018 : 0x1019).U32(MatrixIndices(low));
    } else {
      out.Cp(low ? 0x30 : 0x40, MatrixIndices(low));
    }
  }

  // An indexed load from one of the four matrix arrays.
  void IndexedLoad(Bytes& out) {
    const uint32_t index = c_.Below(kElements) << 16;
    switch (c_.Below(4)) {
      case 0: out.U8(0x20).U32(index | 11u << 12 | 12 * c_.Below(10)); break;
      case 1: out.U8(0x28).U32(index | 8u << 12 | (0x400 + 9 * c_.Below(10))); break;
      case 2: out.U8(0x30).U32(index | (c_.Below(2) != 0 ? 11u : 7u) << 12 | (0x78 + 12 * c_.Below(10))); break;
      default: out.U8(0x38).U32(index | 15u << 12 | (0x600 + 16 * c_.Below(8))); break;
    }
  }

  // A renderer command that leaves what is drawn alone, under any of the
  // eight opcodes the renderer reads as one; its bytes may look like the
  // packets a list holds (a draw, a CP write, a call). Returns false when
  // the renderer stops decoding the list there (a command cut by the list's
  // end, or an unknown one with bytes after it): the list ends with it.
  bool RendererCommand(std::vector<uint8_t>& list) {
    std::vector<uint8_t> command;
    Bytes out(command);
    out.U8(0x50 | c_.Below(8));
    bool goesOn = true;
    switch (c_.Below(10)) {
      case 0: out.U16(0x0035); break;                          // invalidate the static texture cache
      case 1: out.U16(0x0032).U32(U32()); break;               // evict a texture object
      case 2: out.U16(0x0022).U16(3).U8(0x90).U8(0x20).U8(0x38); break;  // a marker
      case 3: out.U16(0x0033).U32(U32()); break;               // evict a TLUT object
      case 4: out.U16(0x0034).U32(0x08000000).U32(U32()); break;  // evict a copy texture
      case 5: {
        // A marker whose text is packets.
        const uint32_t length = c_.Below(12);
        out.U16(0x0022).U16(length);
        for (uint32_t i = 0; i < length; ++i) out.U8(c_.Below(2) != 0 ? 0x08 : 0x40 | c_.Below(8));
        break;
      }
      case 6:
      case 7: {
        // Cut by the list's end: a fixed-size or a string command.
        if (c_.Below(2) != 0) {
          out.U16(0x0032).U32(U32());
        } else {
          out.U16(0x0022).U16(8).U32(U32());
        }
        command.resize(1 + c_.Below(static_cast<uint32_t>(command.size()) - 1));
        goesOn = false;
        break;
      }
      default: {
        // An unknown command, then packets the renderer never decodes.
        out.U16(0x0100 | c_.Below(256));
        out.U8(0x90).U16(3);
        for (uint32_t i = 0; i < 1 + c_.Below(12); ++i) out.U8(c_.Below(256));
        goesOn = false;
        break;
      }
    }
    list.insert(list.end(), command.begin(), command.end());
    return goesOn;
  }

  // Generates list k (and the lists it calls) as the lists run: each nested
  // list is made where it is called, under the layout of that moment.
  uint32_t List(uint32_t depth) {
    const auto k = static_cast<uint32_t>(lists_->size());
    lists_->emplace_back();
    scene_->plainLists.emplace_back();
    starts_.push_back(model_);
    ends_.emplace_back();
    arrayWrites_.emplace_back();
    open_.push_back(k);
    std::vector<uint8_t> list;
    std::vector<uint8_t> plain;
    Bytes out(list, &plain);
    for (uint32_t packet = 0; packet < 10; ++packet) {
      switch (c_.Below(23)) {
        case 0:
          packet = 10;
          break;
        case 1: {
          const uint32_t pick = c_.Below(4);
          out.Bp(pick < 2 ? 0x40000000u | c_.Below(32) : pick == 2 ? TextureWrite() : GenModeWrite());
          break;
        }
        case 2:
          XfWords(out, 12 * c_.Below(20), 12);  // a position or texture matrix
          break;
        case 3:
          XfWords(out, 0x400 + 9 * c_.Below(10), 9);  // a normal matrix
          break;
        case 4:
          XfWords(out, 0x600 + 16 * c_.Below(8), 16);  // a light
          break;
        case 5:
          IndexedLoad(out);
          break;
        case 6:
          MatrixIndexWrite(out, true);
          break;
        case 7:
          MatrixIndexWrite(out, false);
          break;
        case 8:
          model_.vcdLo = VcdLo(true);
          out.Cp(0x50, model_.vcdLo);
          break;
        case 9:
          model_.vcdHi = VcdHi();
          out.Cp(0x60, model_.vcdHi);
          break;
        case 10: {
          const uint32_t format = c_.Below(8);
          const uint32_t group = c_.Below(3);
          model_.vat[format][group] = Vat(group);
          out.Cp(static_cast<uint8_t>(0x70 + 0x10 * group + format), model_.vat[format][group]);
          break;
        }
        case 11: {
          const uint32_t n = c_.Below(16);
          const uint32_t base = ArrayAddress(9 + n, c_.Below(2));
          out.Cp(static_cast<uint8_t>(0xA0 + n), base);
          WriteArray({n, true, base});
          break;
        }
        case 12: {
          const uint32_t n = c_.Below(16);
          const uint32_t stride = Stride(9 + n);
          out.Cp(static_cast<uint8_t>(0xB0 + n), stride);
          WriteArray({n, false, stride});
          break;
        }
        case 13:
          if (const std::optional<uint32_t> again = Recall(); depth < 3 && again) {
            // A list called before, which reads the same here.
            model_ = *ends_[*again];
            const std::vector<ArrayWrite> writes = arrayWrites_[*again];
            for (const ArrayWrite& write : writes) WriteArray(write);
            ++scene_->recalls;
            out.U8(0x40).U32(ListAddress(*again));
            Bytes(list).U32(static_cast<uint32_t>((*lists_)[*again].size()));
            Bytes(plain).U32(static_cast<uint32_t>(scene_->plainLists[*again].size()));
          } else if (depth < 3 && lists_->size() < kMaxLists) {
            const uint32_t nested = List(depth + 1);
            out.U8(0x40).U32(ListAddress(nested));
            Bytes(list).U32(static_cast<uint32_t>((*lists_)[nested].size()));
            Bytes(plain).U32(static_cast<uint32_t>(scene_->plainLists[nested].size()));
          } else {
            out.U8(0x40).U32(0).U32(0);
          }
          break;
        case 14:
          out.U8(c_.Below(2) != 0 ? 0x48 : 0x00);
          break;
        case 15:
          if (!RendererCommand(list)) packet = 10;
          if (depth == 0) scene_->rendererCommands = true;
          withCommands_ = true;
          break;
        case 16: {
          // A byte no packet starts with, which every road steps over alone.
          constexpr uint8_t kFirst[] = {0x01, 0x18, 0x58, 0x60, 0x62, 0x68, 0xC0};
          constexpr uint8_t kCount[] = {7, 8, 8, 1, 6, 24, 64};
          const uint32_t range = c_.Below(7);
          out.U8(kFirst[range] + c_.Below(kCount[range]));
          break;
        }
        default: {
          const uint8_t primitive = kPrimitives[c_.Below(8)];
          uint32_t count = CountFor(primitive);
          if (c_.Below(32) == 0) count = 0;
          if (depth == 0 && (count == 0 || model_.Type(9) == 0)) scene_->pipeDrops = true;
          const size_t start = list.size();
          Draw(out, primitive, c_.Below(8), count);
          ++scene_->draws;
          if (c_.Below(32) == 0) {
            // Cut by the list's end (its header included): no road draws it,
            // and the pipe would wait for the rest.
            const size_t kept = start + c_.Below(static_cast<uint32_t>(list.size() - start));
            plain.resize(plain.size() - (list.size() - kept));
            list.resize(kept);
            if (depth == 0) scene_->pipeDrops = true;
            packet = 10;
          }
          break;
        }
      }
    }
    (*lists_)[k] = std::move(list);
    scene_->plainLists[k] = std::move(plain);
    ends_[k] = model_;
    open_.pop_back();
    return k;
  }

  // Half of the time, a nested list made before (not one still being
  // made) that starts under the layout of now.
  std::optional<uint32_t> Recall() {
    if (c_.Below(2) != 0) return std::nullopt;
    for (uint32_t k = 1; k < ends_.size(); ++k) {
      if (ends_[k] && starts_[k] == model_) return k;
    }
    return std::nullopt;
  }

  void Index(Bytes& out, uint32_t type) {
    IndexBytes(type) == 2 ? out.U16(c_.Below(kElements)) : out.U8(c_.Below(kElements));
  }

  static constexpr uint8_t kPrimitives[] = {0x80, 0x88, 0x90, 0x98, 0xA0, 0xA8, 0xB0, 0xB8};
  // A vertex count the primitive draws whole.
  uint32_t CountFor(uint8_t primitive) {
    switch (primitive) {
      case 0x80: case 0x88: return 4 * (1 + c_.Below(2));
      case 0x90: return 3 * (1 + c_.Below(2));
      case 0xA8: return 2 * (1 + c_.Below(2));
      case 0xB0: return 2 + c_.Below(3);
      case 0xB8: return 1 + c_.Below(4);
      default: return 3 + c_.Below(3);
    }
  }

  void Draw(Bytes& out, uint8_t primitive, uint32_t format, uint32_t count) {
    out.U8(primitive | format).U16(count);
    Vertices(out, format, count);
  }

  void Vertices(Bytes& out, uint32_t format, uint32_t count) {
    for (uint32_t v = 0; v < count; ++v) {
      for (uint32_t attr = 0; attr <= 24; ++attr) {
        const uint32_t type = model_.Type(attr);
        if (type == 0) continue;
        if (attr >= 21) {
          // A matrix or light array: nothing when direct, an index that
          // reads nothing when indexed.
          if (type >= 2) Index(out, type);
          continue;
        }
        if (attr == 0) {
          out.U8(3 * c_.Below(10));
          continue;
        }
        if (attr <= 8) {
          out.U8(TexMatrix());
          continue;
        }
        uint32_t compCount = 0;
        uint32_t compType = 0;
        model_.Format(format, attr, compCount, compType);
        if (type >= 2) {
          for (uint32_t i = 0; i < (attr == 10 && compCount == 2 ? 3u : 1u); ++i) Index(out, type);
        } else if (attr == 11 || attr == 12) {
          for (uint32_t i = 0; i < ColorBytes(compType); ++i) out.U8(c_.Below(256));
        } else {
          for (uint32_t i = 0; i < Components(attr, compCount); ++i) {
            if (compType == 4) {
              out.U32(std::bit_cast<uint32_t>(SmallFloat()));
            } else if (ComponentBytes(compType) == 2) {
              out.U16(c_.Below(65536));
            } else {
              out.U8(c_.Below(256));
            }
          }
        }
      }
    }
  }

  // ---- Between the list's call and the trailer (half of the scenes): the
  // layout and the arrays changed through the pipe or the SDK, with draws by
  // the pipe, by GX__Begin and by the sphere among them; then the layout
  // put back, and most arrays, each through either road. A second call of
  // the list in the trailer then meets a renderer changed behind what the
  // first call set up while the shadow reads the same again.
  using Step = Scene::Step;

  static std::vector<uint8_t>& PipeStep(std::vector<Step>& steps) {
    steps.push_back({Step::kPipe, {}, {}, {}});
    return steps.back().bytes;
  }

  void Between(Scene& scene) {
    if (c_.Below(2) != 0) return;
    std::vector<Step>& steps = scene.between;
    const Model kept = model_;
    const auto keptArrays = arrays_;
    for (uint32_t step = 0, last = c_.Below(6); step <= last; ++step) {
      switch (c_.Below(15)) {
        case 0:
          if (c_.Below(2) == 0) {
            model_.vcdLo = VcdLo();
            Bytes(PipeStep(steps)).Cp(0x50, model_.vcdLo);
          } else {
            model_.vcdHi = VcdHi();
            Bytes(PipeStep(steps)).Cp(0x60, model_.vcdHi);
          }
          break;
        case 1: {
          const uint32_t format = c_.Below(8);
          const uint32_t group = c_.Below(3);
          model_.vat[format][group] = Vat(group);
          Bytes(PipeStep(steps)).Cp(static_cast<uint8_t>(0x70 + 0x10 * group + format), model_.vat[format][group]);
          break;
        }
        case 2:
          SdkDescriptor(steps, c_.Below(26));
          break;
        case 3:
          // Format 1 half of the time: the outcome holds the renderer's
          // record of it, which the trailer's draw (format 0) leaves alone.
          SdkFormatCall(steps, c_.Below(2) == 0 ? 1 : c_.Below(8));
          break;
        case 11: {
          // State the draws read, through the pipe: a matrix, a light, the
          // matrix indices by CP or XF, an indexed load, a BP write.
          Bytes out(PipeStep(steps));
          switch (c_.Below(7)) {
            case 0: XfWords(out, 12 * c_.Below(20), 12); break;
            case 1:
              if (c_.Below(2) == 0) {
                XfWords(out, 0x400 + 9 * c_.Below(10), 9);
              } else {
                XfWords(out, 0x600 + 16 * c_.Below(8), 16);
              }
              break;
            case 2: out.Cp(c_.Below(2) == 0 ? 0x30 : 0x40, MatrixIndices(c_.Below(2) == 0)); break;
            case 3: {
              const bool low = c_.Below(2) == 0;
              out.U8(0x10).U16(0).U16(low ? 0x1018 : 0x1019).U32(MatrixIndices(low));
              break;
            }
            case 4: IndexedLoad(out); break;
            case 5: {
              // A load the GX takes in part or not at all: into a matrix
              // not at its start, across matrices or lights, or past the
              // end of its memory.
              constexpr uint32_t kStarts[] = {0, 0x78, 0x400, 0x500, 0x600, 0x67C};
              XfWords(out, kStarts[c_.Below(6)] + c_.Below(20), 1 + c_.Below(16));
              break;
            }
            default: out.Bp(0x40000000u | c_.Below(32)); break;
          }
          break;
        }
        case 12: {
          // A draw without a position, which the pipe drops after its
          // opcode and decodes on from there: a count whose bytes are a
          // vertex-cache invalidation and a no-operation, and vertex bytes
          // of zeros, no-operations too.
          model_.vcdLo &= ~(3u << 9);
          Bytes out(PipeStep(steps));
          out.Cp(0x50, model_.vcdLo).U8(kPrimitives[c_.Below(8)] | c_.Below(8)).U16(0x4800);
          for (uint32_t zeros = c_.Below(8); zeros-- > 0;) out.U8(0);
          break;
        }
        case 4:
        case 5:
          ArrayStep(steps);
          break;
        case 6:
        case 7: {
          // Only a layout with a position: the pipe drops a draw without.
          if (model_.Type(9) == 0) break;
          const uint8_t primitive = kPrimitives[c_.Below(8)];
          const uint32_t format = c_.Below(8);
          const uint32_t count = CountFor(primitive);
          if (c_.Below(2) == 0) {
            Bytes out(PipeStep(steps));
            Draw(out, primitive, format, count);
          } else {
            steps.push_back({Step::kBegin, {}, {}, {primitive, format, count}});
            Bytes out(steps.back().bytes);
            Vertices(out, format, count);
            if (c_.Below(2) == 0) steps.push_back({Step::kEnd, {}, {}, {}});
          }
          break;
        }
        case 8:
          steps.push_back({Step::kSphere, {}, {}, {2 + c_.Below(3), 3 + c_.Below(3)}});
          break;
        case 13:
          // A load, or a map's sampling words through the pipe.
          if (c_.Below(3) != 0) {
            steps.push_back(LoadTexObj());
          } else {
            Bytes(PipeStep(steps)).Bp(TextureWrite());
          }
          break;
        case 14: {
          // A setter of the generation mode, held back until a draw or the
          // trailer's call of the list (after the list's first call: a
          // list stored into the pipe is no call, and its draws send what
          // is held back over its own write), or the register through the
          // pipe.
          const uint32_t setter = c_.Below(5);
          constexpr uint32_t kValues[] = {4, 5, 3, 9};  // cull mode, stages, channels, generations
          if (setter < 4) {
            steps.push_back({Step::kGenMode, {}, {}, {setter, c_.Below(kValues[setter]) + (setter == 1 ? 1 : 0)}});
          } else {
            Bytes(PipeStep(steps)).Bp(GenModeWrite());
          }
          break;
        }
        case 9:
          // A nested list made before, called from the pipe where it reads
          // the same.
          if (const std::optional<uint32_t> again = Recall()) {
            const uint32_t k = *again;
            Step call{Step::kPipe, {}, {}, {}};
            const auto size = [](const std::vector<uint8_t>& list) { return static_cast<uint32_t>(list.size()); };
            Bytes(call.bytes).U8(0x40).U32(ListAddress(k)).U32(size((*lists_)[k]));
            Bytes(call.plainBytes).U8(0x40).U32(ListAddress(k)).U32(size(scene_->plainLists[k]));
            steps.push_back(std::move(call));
            model_ = *ends_[k];
            const std::vector<ArrayWrite> writes = arrayWrites_[k];
            for (const ArrayWrite& write : writes) WriteArray(write);
          }
          break;
        default:
          model_.vcdLo = 0;
          model_.vcdHi = 0;
          std::fill(std::begin(model_.arrayTypes), std::end(model_.arrayTypes), 0u);
          steps.push_back({Step::kClearVtxDesc, {}, {}, {}});
          break;
      }
    }
    // The layout back: whole registers through the pipe, or the entries
    // that differ through the SDK.
    if (model_.vcdLo != kept.vcdLo || model_.vcdHi != kept.vcdHi) {
      if (c_.Below(2) == 0) {
        Bytes(PipeStep(steps)).Cp(0x50, kept.vcdLo).Cp(0x60, kept.vcdHi);
      } else {
        PutBackDescriptor(steps, kept, 20);
      }
      model_.vcdLo = kept.vcdLo;
      model_.vcdHi = kept.vcdHi;
    }
    PutBackDescriptor(steps, kept, 24);
    std::copy(std::begin(kept.arrayTypes), std::end(kept.arrayTypes), model_.arrayTypes);
    for (uint32_t f = 0; f < 8; ++f) {
      if (std::equal(kept.vat[f], kept.vat[f] + 3, model_.vat[f])) continue;
      std::copy(kept.vat[f], kept.vat[f] + 3, model_.vat[f]);
      if (c_.Below(2) == 0) {
        Bytes out(PipeStep(steps));
        for (uint32_t g = 0; g < 3; ++g) out.Cp(static_cast<uint8_t>(0x70 + 0x10 * g + f), kept.vat[f][g]);
      } else if (c_.Below(2) == 0) {
        for (uint32_t attr = 9; attr <= 20; ++attr) steps.push_back(SdkFormat(f, attr));
      } else {
        Step list{Step::kVtxAttrFmtv, {}, {}, {f}};
        Bytes entries(list.bytes);
        for (uint32_t attr = 9; attr <= 20; ++attr) FormatEntry(entries, SdkFormat(f, attr));
        entries.U32(0xFF);
        steps.push_back(std::move(list));
      }
    }
    for (uint32_t n = 0; n < 16; ++n) {
      if (arrays_[n] == keptArrays[n] || c_.Below(4) == 0) continue;
      const auto [base, stride] = keptArrays[n];
      if (stride <= 255 && c_.Below(2) == 0) {
        Bytes(PipeStep(steps)).Cp(static_cast<uint8_t>(0xA0 + n), base).Cp(static_cast<uint8_t>(0xB0 + n), stride);
        arrays_[n] = keptArrays[n];
      } else {
        SdkArray(steps, n, base, stride);
      }
    }
  }

  // The SDK's format call of one attribute of a format (any of 9-25, with
  // any fraction: a normal's and a colour's go nowhere), half of the time
  // through a format list with a few more entries as the model has them.
  void SdkFormatCall(std::vector<Step>& steps, uint32_t format) {
    const uint32_t attr = 9 + c_.Below(17);
    const bool normal = attr == 10 || attr == 25;
    const uint32_t count = c_.Below(normal ? 3 : 2);
    const uint32_t type = c_.Below(attr == 11 || attr == 12 ? 6 : 5);
    const uint32_t frac = c_.Below(32);
    model_.SetFormat(format, attr, count, type, frac);
    const Step call{Step::kVtxAttrFmt, {}, {}, {format, attr, count, type, frac}};
    if (c_.Below(2) == 0) {
      steps.push_back(call);
      return;
    }
    Step list{Step::kVtxAttrFmtv, {}, {}, {format}};
    Bytes entries(list.bytes);
    FormatEntry(entries, call);
    for (uint32_t more = c_.Below(3); more-- > 0;) FormatEntry(entries, SdkFormat(format, 9 + c_.Below(12)));
    entries.U32(0xFF);
    steps.push_back(std::move(list));
  }

  // A format call's entry in a format list: attribute, count, type, frac.
  static void FormatEntry(Bytes& entries, const Step& call) {
    const std::array<uint32_t, 5>& a = call.args;
    entries.U32(a[1]).U32(a[2]).U32(a[3]).U8(a[4]).U8(0).U16(0);
  }

  // The SDK's descriptor calls that put back the entries up to `last` that
  // differ from kept: one call each, or one descriptor list.
  void PutBackDescriptor(std::vector<Step>& steps, const Model& kept, uint32_t last) {
    const bool asList = c_.Below(2) == 0;
    Step list{Step::kVtxDescv, {}, {}, {}};
    Bytes pairs(list.bytes);
    for (uint32_t attr = 0; attr <= last; ++attr) {
      if (model_.Type(attr) == kept.Type(attr)) continue;
      if (asList) {
        pairs.U32(attr).U32(kept.Type(attr));
      } else {
        steps.push_back({Step::kVtxDesc, {}, {}, {attr, kept.Type(attr)}});
      }
    }
    if (!list.bytes.empty()) {
      pairs.U32(0xFF);
      steps.push_back(std::move(list));
    }
  }

  // The SDK's descriptor call of one attribute (any of 0-25), half of the
  // time through a descriptor list with a few more entries.
  void SdkDescriptor(std::vector<Step>& steps, uint32_t attr) {
    // One call in 16 of an attribute from 9 on passes a type the GX has not
    // (4-7): its field keeps the low two bits.
    const auto type = [this](uint32_t a) {
      return a <= 8 ? c_.Below(2) : c_.Below(16) == 0 ? 4 + c_.Below(4) : c_.Below(4);
    };
    if (c_.Below(2) == 0) {
      const uint32_t t = type(attr);
      model_.SetType(attr, t);
      steps.push_back({Step::kVtxDesc, {}, {}, {attr, t}});
      return;
    }
    Step list{Step::kVtxDescv, {}, {}, {}};
    Bytes pairs(list.bytes);
    for (uint32_t more = c_.Below(4), a = attr;; a = c_.Below(26)) {
      const uint32_t t = type(a);
      model_.SetType(a, t);
      pairs.U32(a).U32(t);
      if (more-- == 0) break;
    }
    pairs.U32(0xFF);
    steps.push_back(std::move(list));
  }

  // GX__SetVtxAttrFmt of one attribute as the model has it, the fraction
  // the one a CP write leaves (the normal's fixed by its type, none for a
  // colour).
  Step SdkFormat(uint32_t format, uint32_t attr) const {
    uint32_t count = 0;
    uint32_t type = 0;
    model_.Format(format, attr, count, type);
    constexpr uint32_t kNormalFracs[] = {7, 6, 15, 14, 0, 0, 0, 0};
    const uint32_t frac = attr == 10 ? kNormalFracs[type] : model_.Frac(format, attr);
    return {Step::kVtxAttrFmt, {}, {}, {format, attr, count, type, frac}};
  }

  void SdkArray(std::vector<Step>& steps, uint32_t n, uint32_t base, uint32_t stride) {
    steps.push_back({Step::kArray, {}, {}, {9 + n, base, stride}});
    arrays_[n] = {base, stride};
  }

  // One array's base or stride through the pipe, or both through the SDK,
  // whose stride may be wider than the CP's 8 bits for a vertex array (a
  // matrix array's would leave the renderer reading what it last held,
  // not the same on every road).
  void ArrayStep(std::vector<Step>& steps) {
    // Half of the time the next array a draw of the layout indexes.
    uint32_t n = c_.Below(16);
    for (uint32_t k = 0; k < 12 && c_.Below(2) == 0; ++k) {
      if (model_.Type(9 + (n + k) % 12) >= 2) {
        n = (n + k) % 12;
        break;
      }
    }
    switch (c_.Below(3)) {
      case 0: {
        const uint32_t base = ArrayAddress(9 + n, c_.Below(2));
        Bytes(PipeStep(steps)).Cp(static_cast<uint8_t>(0xA0 + n), base);
        WriteArray({n, true, base});
        break;
      }
      case 1: {
        const uint32_t stride = Stride(9 + n);
        Bytes(PipeStep(steps)).Cp(static_cast<uint8_t>(0xB0 + n), stride);
        WriteArray({n, false, stride});
        break;
      }
      default: {
        const uint32_t base = ArrayAddress(9 + n, c_.Below(2));
        const uint32_t stride = n < 12 && c_.Below(3) == 0 ? 256 + c_.Below(512) : Stride(9 + n) & 0xFF;
        SdkArray(steps, n, base, stride);
        break;
      }
    }
  }

  // The arrays as the shadow holds them, {base, stride}, and the array
  // writes each list makes (its nested lists' included), which a second
  // call of it makes again.
  struct ArrayWrite {
    uint32_t n = 0;
    bool base = false;
    uint32_t value = 0;
  };
  void WriteArray(const ArrayWrite& write) {
    arrays_[write.n][write.base ? 0 : 1] = write.base ? write.value : write.value & 0xFF;
    for (const uint32_t k : open_) arrayWrites_[k].push_back(write);
  }

  Choices& c_;
  Model model_;
  std::array<std::array<uint32_t, 2>, 16> arrays_{};
  std::vector<std::vector<ArrayWrite>> arrayWrites_;
  std::vector<uint32_t> open_;  // the lists being made, outermost first
  std::vector<std::vector<uint8_t>>* lists_ = nullptr;
  Scene* scene_ = nullptr;
  bool withCommands_ = false;
  // The layout each list starts under and, once made, leaves.
  std::vector<Model> starts_;
  std::vector<std::optional<Model>> ends_;
};

// Choices from a seeded generator (the test).
class RandomChoices {
 public:
  explicit RandomChoices(uint32_t seed) : rng_(seed) {}
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

 private:
  std::mt19937 rng_;
};

// The arrays' contents: bytes of 0x3C to 0x43, different in every place, so
// that four of them read at any offset make a finite float between 2^-7 and
// 2^8 (a matrix, a light or an F32 component) and every component type reads
// some value.
inline void WriteArrays() {
  constexpr uint32_t kTexels[] = {0x00100000, 0x00104000};  // physical, as the record keeps it
  constexpr uint32_t kModes[] = {1u << 4 | 4u << 5, 1u | 1u << 2};
  constexpr uint32_t kImages[] = {63u | 31u << 10 | uint32_t{GX_TF_RGBA8} << 20, 31u | 31u << 10 | uint32_t{GX_TF_RGB565} << 20};
  for (uint32_t k = 0; k < 2; ++k) {
    const uint32_t object = kTexObjects[k];
    const uint32_t words[] = {kModes[k], 0, kImages[k], kTexels[k] >> 5, 0, k == 0 ? GX_TF_RGBA8 : GX_TF_RGB565, 0, 2};
    for (uint32_t w = 0; w < 8; ++w) Memory::Write32(object + 4 * w, words[w]);
  }
  uint32_t x = 0x9E3779B9u;
  for (uint32_t attr = 9; attr <= 24; ++attr) {
    for (uint32_t k = 0; k < 2; ++k) {
      uint8_t* at = Memory::GetPointer(ArrayAddress(attr, k), kArrayBytes);
      for (uint32_t i = 0; i < kArrayBytes; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        at[i] = static_cast<uint8_t>(0x3C + x % 8);
      }
    }
  }
}

inline void WriteLists(const Scene& scene) {
  for (size_t k = 0; k < scene.lists.size(); ++k) {
    if (scene.lists[k].empty()) continue;
    uint8_t* at = Memory::GetPointer(ListAddress(static_cast<uint32_t>(k)), kListStride);
    std::memcpy(at, scene.lists[k].data(), scene.lists[k].size());
  }
}

// Every draw the renderer decodes: the state it is drawn with and its
// vertices as the values they stand for, the staged bytes decoded by the
// renderer's layout of the moment, indices resolved against its arrays. A
// value it cannot decode is a marker that no road's right answer holds.
class StagedDraws {
 public:
  static constexpr uint32_t kUndecodable = 0xDEADBEEF;

  struct Draw {
    std::vector<uint32_t> state;
    std::vector<uint32_t> vertices;
    bool operator==(const Draw&) const = default;
  };

  StagedDraws() : saved_(easel::gx::g_gxServices) {
    active_ = this;
    easel::gx::Services replacement = saved_;
    replacement.push_verts = &Push;
    scope_.emplace(replacement);
  }
  ~StagedDraws() {
    scope_.reset();
    active_ = nullptr;
  }
  StagedDraws(const StagedDraws&) = delete;
  StagedDraws& operator=(const StagedDraws&) = delete;

  std::vector<Draw> draws;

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
  // Where a value of `bytes` bytes is read from: the vertex, or for an index
  // the element of its array (null outside the array); at moves past what
  // the vertex holds.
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
  static void Words(std::vector<uint32_t>& out, const void* data, size_t bytes) {
    const size_t first = out.size();
    out.resize(first + bytes / 4);
    std::memcpy(out.data() + first, data, bytes / 4 * 4);
  }

  // n components of one source each (or one component each of n sources
  // when `sources` is n).
  void Components(std::vector<uint32_t>& values, const uint8_t*& at, uint32_t attr, GXAttrType type,
                  const easel::gx::VertexAttrFormat& format, uint32_t n, uint32_t sources) {
    const uint32_t size = ComponentBytes(format.compType);
    for (uint32_t s = 0; s < sources; ++s) {
      bool bigEndian = true;
      const uint32_t each = n / sources;
      const uint8_t* p = Source(attr, at, type, each * size, bigEndian);
      for (uint32_t i = 0; i < each; ++i) {
        values.push_back(p == nullptr ? kUndecodable
                                      : std::bit_cast<uint32_t>(Component(p + i * size, format.compType,
                                                                          format.frac, bigEndian)));
      }
    }
  }

  void Decode(const uint8_t* data, uint64_t length) {
    const easel::gx::GXState& s = easel::gx::g_gxState;
    Draw draw;
    // The opcode lies before the vertices in every stream the renderer
    // decodes (the FIFO buffer, a list, the pipe's packet).
    const uint32_t opcode = data[-3];
    const uint32_t format = s.lastVtxFmt & 7;
    const auto& formats = s.vtxFmts[format];
    const uint32_t primitive = opcode & 0xF8u;  // 0x88 draws quads as 0x80 does
    draw.state = {primitive == 0x88 ? 0x80u : primitive, format, s.lastVtxFmt == (opcode & 7u) ? 1u : 0u};
    uint32_t present = 0;
    for (uint32_t attr = 0; attr <= kAttrTex7; ++attr) {
      if (s.vtxDesc[attr] == GX_NONE) continue;
      present |= 1u << attr;
      if (attr >= GX_VA_POS) {
        draw.state.insert(draw.state.end(), {static_cast<uint32_t>(formats[attr].compCount),
                                             static_cast<uint32_t>(formats[attr].compType), uint32_t{formats[attr].frac}});
      }
    }
    draw.state.push_back(present);
    uint64_t slots = 0;       // position matrix slots the vertices use
    uint64_t texMatrices = 0;  // texture matrix ids they name
    const uint8_t* at = data;
    const uint8_t* end = data + length;
    while (at < end && draw.vertices.size() < 4096) {
      for (uint32_t attr = 0; attr <= kAttrTex7; ++attr) {
        const GXAttrType type = s.vtxDesc[attr];
        if (type == GX_NONE) continue;
        const easel::gx::VertexAttrFormat& f = formats[attr];
        const uint32_t count = f.compCount;
        if (attr <= GX_VA_TEX7MTXIDX) {
          if (type != GX_DIRECT) return Undecodable(draw);
          const uint32_t byte = *at++;
          draw.vertices.push_back(byte);
          if (attr == GX_VA_PNMTXIDX) {
            slots |= uint64_t{1} << (byte / 3 % 64);
          } else {
            texMatrices |= uint64_t{1} << (byte % 64);
          }
        } else if (attr == GX_VA_CLR0 || attr == GX_VA_CLR1) {
          if (f.compType > 5) return Undecodable(draw);
          bool bigEndian = true;
          const uint8_t* p = Source(attr, at, type, ColorBytes(f.compType), bigEndian);
          draw.vertices.push_back(p == nullptr ? kUndecodable : Color(p, f.compType, count));
        } else {
          if (f.compType > 4) return Undecodable(draw);
          const uint32_t n = dl_roads::Components(attr, count);
          const bool threeIndices = attr == GX_VA_NRM && count == 2 && type != GX_DIRECT;
          Components(draw.vertices, at, attr, type, f, n, threeIndices ? 3 : 1);
        }
      }
    }
    if (at != end) draw.vertices.push_back(kUndecodable);
    if (s.vtxDesc[GX_VA_PNMTXIDX] == GX_NONE) slots |= uint64_t{1} << s.currentPnMtx;
    for (uint32_t slot = 0; slot < s.pnMtx.size(); ++slot) {
      if ((slots >> slot & 1) == 0) continue;
      draw.state.push_back(slot);
      Words(draw.state, &s.pnMtx[slot], sizeof s.pnMtx[slot]);
    }
    for (const easel::gx::TexGenConfig& tcg : s.tcgs) texMatrices |= uint64_t{1} << (tcg.matrix % 64);
    for (uint32_t id = 30; id < 60; id += 3) {
      if ((texMatrices >> id & 1) == 0) continue;
      draw.state.push_back(id);
      Words(draw.state, &s.texMtxs[(id - 30) / 3], sizeof s.texMtxs[0]);
    }
    for (const easel::gx::TexGenConfig& tcg : s.tcgs) draw.state.push_back(tcg.matrix);
    Words(draw.state, s.lights.data(), sizeof s.lights);
    for (const GXTexObj& map : s.loadedTexObjs) draw.state.insert(draw.state.end(), {map.mode0, map.mode1});
    draw.state.push_back(s.bpRegs[0x00]);
    draws.push_back(std::move(draw));
  }
  void Undecodable(Draw& draw) {
    draw.vertices.push_back(kUndecodable);  // no layout of the scenes
    draws.push_back(std::move(draw));
  }

  static easel::gfx::Range Push(const uint8_t* data, uint64_t length) {
    active_->Decode(data, length);
    return active_->saved_.push_verts(data, length);
  }

  static inline StagedDraws* active_ = nullptr;
  easel::gx::Services saved_;
  std::optional<easel::gx::ScopedServices> scope_;
};

// What a road leaves.
struct Outcome {
  std::vector<StagedDraws::Draw> draws;
  uint32_t indices = 0;
  std::vector<uint32_t> matrices;  // position and normal matrices, texture matrices, lights, as bits
  std::vector<uint32_t> renderer;  // matrix slot, depth mode, descriptor 0-20, formats 0-1 of 9-12, texgen matrices
  std::vector<uint32_t> shadow;    // descriptor, formats 0-7, arrays 9-24
  std::vector<uint64_t> textures;  // each map's four registers, texels, size and format
  uint32_t genMode = 0;
  uint64_t pending = 0;
  bool operator==(const Outcome&) const = default;
};

inline Outcome Take(const easel::gx::RecordingServices& services, StagedDraws& staged) {
  const easel::gx::GXState& s = easel::gx::g_gxState;
  Outcome o;
  o.draws = std::move(staged.draws);
  for (const auto& draw : services.draws) o.indices += draw.indexCount;
  const auto words = [&o](const void* data, size_t bytes) {
    const size_t first = o.matrices.size();
    o.matrices.resize(first + bytes / 4);
    std::memcpy(o.matrices.data() + first, data, bytes / 4 * 4);
  };
  words(s.pnMtx.data(), sizeof s.pnMtx);
  words(s.texMtxs.data(), sizeof s.texMtxs);
  words(s.lights.data(), sizeof s.lights);
  o.renderer = {s.currentPnMtx, s.depthFunc, s.depthCompare ? 1u : 0u, s.depthUpdate ? 1u : 0u};
  for (uint32_t a = 0; a <= GX_VA_TEX7; ++a) o.renderer.push_back(static_cast<uint32_t>(s.vtxDesc[a]));
  // Positions and colours of formats 0 and 1: the renderer's and the
  // shadow's records of a format start different, and a set-up declares
  // formats the list does not draw; a draw is compared with its own formats.
  for (uint32_t f = 0; f < 2; ++f) {
    for (uint32_t a = GX_VA_POS; a <= GX_VA_CLR1; ++a) {
      const easel::gx::VertexAttrFormat& v = s.vtxFmts[f][a];
      o.renderer.insert(o.renderer.end(), {static_cast<uint32_t>(v.compCount), static_cast<uint32_t>(v.compType), uint32_t{v.frac}});
    }
  }
  for (const easel::gx::TexGenConfig& tcg : s.tcgs) o.renderer.push_back(tcg.matrix);
  const HleGxState& h = g_hleGxState;
  o.shadow.assign(h.vtxDesc, h.vtxDesc + kHleAttrCount);
  for (uint32_t f = 0; f < 8; ++f) {
    for (const VtxAttrFmt& v : h.vtxAttr[f]) o.shadow.insert(o.shadow.end(), {v.count, v.type, uint32_t{v.frac}});
  }
  for (uint32_t a = kAttrPos; a < kAttrNbt; ++a) o.shadow.insert(o.shadow.end(), {h.arrays[a].base, h.arrays[a].stride});
  for (const GXTexObj& map : s.loadedTexObjs) {
    o.textures.insert(o.textures.end(), {map.mode0, map.mode1, map.image0, map.image3,
                                         reinterpret_cast<uintptr_t>(map.data), map.width, map.height,
                                         static_cast<uint64_t>(map.format)});
  }
  o.genMode = s.bpRegs[0x00];
  o.pending = h.pending;
  return o;
}

inline std::string Describe(const Outcome& o) {
  std::string text;
  for (size_t d = 0; d < o.draws.size(); ++d) {
    text += "draw " + std::to_string(d) + " state";
    for (uint32_t v : o.draws[d].state) text += " " + std::to_string(v);
    text += "\n  vertices";
    for (uint32_t v : o.draws[d].vertices) text += " " + std::to_string(v);
    text += "\n";
  }
  text += "indices " + std::to_string(o.indices) + "\nrenderer";
  for (uint32_t v : o.renderer) text += " " + std::to_string(v);
  text += "\nshadow";
  for (uint32_t v : o.shadow) text += " " + std::to_string(v);
  text += "\ntextures";
  for (uint64_t v : o.textures) text += " " + std::to_string(v);
  text += "\ngeneration mode " + std::to_string(o.genMode);
  text += "\nmatrices";
  for (uint32_t v : o.matrices) text += " " + std::to_string(std::bit_cast<float>(v));
  text += "\npending " + std::to_string(o.pending);
  return text;
}

// The lines of two descriptions that differ, each under its name.
inline std::string DescribeDifference(const Outcome& a, const char* nameA, const Outcome& b, const char* nameB) {
  const auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size()) {
      const size_t end = std::min(text.find('\n', at), text.size());
      out.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return out;
  };
  const std::vector<std::string> la = lines(Describe(a));
  const std::vector<std::string> lb = lines(Describe(b));
  std::string text;
  for (size_t i = 0; i < std::max(la.size(), lb.size()); ++i) {
    const std::string x = i < la.size() ? la[i] : "(none)";
    const std::string y = i < lb.size() ? lb[i] : "(none)";
    if (x != y) text += std::string(nameA) + ": " + x + "\n" + nameB + ": " + y + "\n";
  }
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

// The SDK calls before the list's call and the steps between the call and
// the trailer, one a line.
inline std::string DescribeSteps(const Scene& scene) {
  static constexpr const char* kNames[] = {"pipe",         "GX__SetVtxDesc", "GX__ClearVtxDesc", "GX__SetVtxAttrFmt",
                                           "GX__SetArray", "GX__Begin",      "GX__End",          "GX__DrawSphere",
                                           "GX__SetVtxDescv", "GX__SetVtxAttrFmtv", "GX__LoadTexObj", "genmode setter"};
  std::string text;
  const auto describe = [&text](const std::vector<Scene::Step>& steps) {
    for (const Scene::Step& step : steps) {
      text += std::string("\n  ") + kNames[step.kind];
      for (const uint32_t arg : step.args) text += " " + std::to_string(arg);
      if (!step.bytes.empty()) text += " " + Hex(step.bytes);
    }
  };
  if (!scene.before.empty()) {
    text += "\n  (before the call)";
    describe(scene.before);
    text += "\n  (after it)";
  }
  describe(scene.between);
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
// Whether a scene takes the road: renderer commands come only in lists, and
// the pipe, the console's road, steps over their bytes as it does over
// every opcode it does not know; it drops a draw without vertices or a
// position, and waits for the rest of one cut by the list's end.
inline bool Takes(const Scene& scene, Road road) {
  return road != Road::kPipe || (!scene.rendererCommands && !scene.pipeDrops);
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

inline void Do(const Scene::Step& step) {
  const std::array<uint32_t, 5>& a = step.args;
  switch (step.kind) {
    case Scene::Step::kPipe: Store(step.bytes); break;
    case Scene::Step::kVtxDesc: GX__SetVtxDesc(a[0], a[1]); break;
    case Scene::Step::kClearVtxDesc: GX__ClearVtxDesc(); break;
    case Scene::Step::kVtxAttrFmt: GX__SetVtxAttrFmt(a[0], a[1], a[2], a[3], a[4]); break;
    case Scene::Step::kArray: GX__SetArray(a[0], a[1], a[2]); break;
    case Scene::Step::kBegin:
      GX__Begin(a[0], a[1], static_cast<uint16_t>(a[2]));
      Store(step.bytes);
      break;
    case Scene::Step::kEnd: GX__End(); break;
    case Scene::Step::kSphere: GX__DrawSphere(static_cast<uint8_t>(a[0]), static_cast<uint8_t>(a[1])); break;
    case Scene::Step::kLoadTexObj: GX__LoadTexObj(kTexObjects[a[0]], a[1]); break;
    case Scene::Step::kGenMode:
      switch (a[0]) {
        case 0: GX__SetCullMode(a[1]); break;
        case 1: GX__SetNumTevStages(a[1]); break;
        case 2: GX__SetNumChans(a[1]); break;
        default: GX__SetNumTexGens(a[1]); break;
      }
      break;
    case Scene::Step::kVtxDescv:
    case Scene::Step::kVtxAttrFmtv:
      std::memcpy(Memory::GetPointer(kSdkListAddress, static_cast<uint32_t>(step.bytes.size())), step.bytes.data(),
                  step.bytes.size());
      if (step.kind == Scene::Step::kVtxDescv) {
        GX__SetVtxDescv(kSdkListAddress);
      } else {
        GX__SetVtxAttrFmtv(a[0], kSdkListAddress);
      }
      break;
  }
}

// Runs one road of a scene whose lists and arrays are in guest memory.
inline Outcome Run(const Scene& scene, Road road, easel::gx::RecordingServices& services) {
  Fresh(services, road == Road::kCallAgain);
  StagedDraws staged;
  Store(scene.setup);
  for (const auto& [attr, base, stride] : scene.sdkArrays) GX__SetArray(attr, base, stride);
  for (const Scene::Step& step : scene.before) Do(step);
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
  for (const Scene::Step& step : scene.between) Do(step);
  Store(scene.trailer);
  GXFlush();
  easel::gx::fifo::drain();
  return Take(services, staged);
}

}  // namespace dl_roads
