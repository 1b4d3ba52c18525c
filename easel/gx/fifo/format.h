// The GX FIFO byte format: the one stream format that carries every GX
// command, written by the GX API into the FIFO buffer and display lists, by
// the bridge from the game's write-gather pipe and display lists, and read by
// the command processor alone (command_processor.h).
//
// A stream is a plain run of packets: a one-byte opcode, then a fixed or
// self-described payload, with no header, alignment or length prefix. Zero
// bytes are one-byte no-operations, so a display list's zero padding decodes
// as nothing. Every multi-byte field is in the stream's byte order, which the
// stream does not record: the caller of the decoder states it (big-endian for
// the FIFO buffer, the guest's lists and everything the bridge forwards,
// little-endian for GXCallDisplayListLE).
#pragma once

#include "easel/gx/gx_api.h"
#include "easel/gx/gx_state.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace easel::gx::fifo {

// Opcodes as the encoders write them. The decoder looks only at the upper
// five bits (opcode & kOpcodeMask); the lower three carry a draw's vertex
// format and are ignored elsewhere.
enum Opcode : uint8_t {
  GX_NOP = 0x00,
  GX_LOAD_CP_REG = 0x08,     // u8 register, u32 value
  GX_LOAD_XF_REG = 0x10,     // u32 header, then n u32 words
  GX_LOAD_INDX_A = 0x20,     // u32 indexed-load word: position matrices (array 21)
  GX_LOAD_INDX_B = 0x28,     // normal matrices (array 22)
  GX_LOAD_INDX_C = 0x30,     // texture matrices (array 23)
  GX_LOAD_INDX_D = 0x38,     // lights (array 24)
  GX_CMD_CALL_DL = 0x40,     // u32 address, u32 size; never followed
  GX_CMD_INVL_VC = 0x48,     // invalidate vertex cache
  GX_CMD_EASEL = 0x50,       // u16 subcommand and its payload
  GX_LOAD_BP_REG = 0x61,     // u32 BP word (any of 0x60-0x67)
  GX_DRAW_QUADS = 0x80,      // u16 vertex count, vertex data (0x88 is quads too)
  GX_DRAW_TRIANGLES = 0x90,
  GX_DRAW_TRIANGLE_STRIP = 0x98,
  GX_DRAW_TRIANGLE_FAN = 0xA0,
  GX_DRAW_LINES = 0xA8,
  GX_DRAW_LINE_STRIP = 0xB0,
  GX_DRAW_POINTS = 0xB8,
};
inline constexpr uint8_t kOpcodeMask = 0xF8;
inline constexpr uint8_t kVertexFormatMask = 0x07;

// Whole packet lengths (opcode included) of the fixed-size packets.
inline constexpr uint32_t kCpPacketSize = 6;
inline constexpr uint32_t kBpPacketSize = 5;
inline constexpr uint32_t kIndexedXfPacketSize = 5;
inline constexpr uint32_t kCallPacketSize = 9;
inline constexpr uint32_t kXfHeaderSize = 5;
inline constexpr uint32_t kDrawHeaderSize = 3;

// True for the opcodes 0x80-0xBF.
constexpr bool is_draw(uint8_t opcode) { return opcode >= 0x80 && opcode < 0xC0; }
// The primitive of a draw opcode; the second quads code reads as quads.
constexpr GXPrimitive draw_primitive(uint8_t opcode) {
  const uint8_t primitive = opcode & kOpcodeMask;
  return static_cast<GXPrimitive>(primitive == 0x88 ? 0x80 : primitive);
}

// CP registers the decoder honours; all others are accepted and ignored.
enum CpRegister : uint8_t {
  kCpMatrixIndexA = 0x30,  // position/normal row bits 0-5, texture rows 0-3 by 6 bits
  kCpMatrixIndexB = 0x40,  // texture rows 4-7
  kCpVcdLo = 0x50,         // matrix indices, position, normal, colours
  kCpVcdHi = 0x60,         // texture coordinates 0-7
  kCpVatA = 0x70,          // + vertex format 0-7
  kCpVatB = 0x80,
  kCpVatC = 0x90,
  kCpArrayBase = 0xA0,     // refused: arrays travel as Easel commands
  kCpArrayStride = 0xB0,   // + array - 9, stride in bits 0-7
};

// XF addresses: memory below kXfRegisterBase, registers from it.
inline constexpr uint32_t kXfRegisterBase = 0x1000;

// Easel subcommands (opcode 0x50). Any other number ends decoding.
enum EaselCommand : uint16_t {
  kEaselSetRenderViewport = 0x0001,  // f32 left, top, width, height, near, far
  kEaselSetRenderScissor = 0x0002,   // s32 x, y, width, height
  kEaselSetArrayBase = 0x0010,       // + array - 9: u64 pointer, u32 size, u8 order (1 little-endian)
  kEaselSetArrayLast = 0x001F,
  kEaselPushDebugGroup = 0x0020,     // string
  kEaselPopDebugGroup = 0x0021,
  kEaselInsertDebugMarker = 0x0022,  // string
  kEaselBindTexture = 0x0030,        // u8 map, u64 data, u32 width, height, format, TLUT name,
                                     // u8 mipmap, u32 object id, u32 generation
  kEaselBindTlut = 0x0031,           // u8 index, u64 data, u32 format, u16 entries, u32 id, u32 generation
  kEaselEvictTexObj = 0x0032,        // u32 texture-object id
  kEaselEvictTlutObj = 0x0033,       // u32 TLUT-object id
  kEaselEvictCopyTexture = 0x0034,   // u64 copy destination
  kEaselInvalidateStaticTextureCache = 0x0035,
};

// Whole packet length of a fixed-size Easel subcommand (opcode and
// subcommand included), 0 for the string commands, whose length is 5 plus
// the string's, and for unknown numbers.
constexpr uint32_t easel_packet_size(uint16_t subcommand) {
  if (subcommand >= kEaselSetArrayBase && subcommand <= kEaselSetArrayLast) {
    return 16;
  }
  switch (subcommand) {
    case kEaselSetRenderViewport:
      return 27;
    case kEaselSetRenderScissor:
      return 19;
    case kEaselPopDebugGroup:
    case kEaselInvalidateStaticTextureCache:
      return 3;
    case kEaselBindTexture:
      return 37;
    case kEaselBindTlut:
      return 26;
    case kEaselEvictTexObj:
    case kEaselEvictTlutObj:
      return 7;
    case kEaselEvictCopyTexture:
      return 11;
    default:
      return 0;
  }
}
constexpr bool is_easel_string_command(uint16_t subcommand) {
  return subcommand == kEaselPushDebugGroup || subcommand == kEaselInsertDebugMarker;
}

// Reading fields in a stream's byte order; the caller has checked that the
// bytes lie inside the stream.
inline uint16_t read_u16(const uint8_t* p, bool bigEndian) {
  uint16_t v;
  std::memcpy(&v, p, sizeof(v));
  return bigEndian ? __builtin_bswap16(v) : v;
}
inline uint32_t read_u32(const uint8_t* p, bool bigEndian) {
  uint32_t v;
  std::memcpy(&v, p, sizeof(v));
  return bigEndian ? __builtin_bswap32(v) : v;
}
inline uint64_t read_u64(const uint8_t* p, bool bigEndian) {
  uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  return bigEndian ? __builtin_bswap64(v) : v;
}
inline float read_f32(const uint8_t* p, bool bigEndian) { return std::bit_cast<float>(read_u32(p, bigEndian)); }

// Bits [first, first + count) of value.
constexpr uint32_t bits(uint32_t value, uint32_t first, uint32_t count) {
  return (value >> first) & ((1u << count) - 1u);
}

// The CP layouts decoded into the GX state's vertex records.

// Register 0x50 into attributes 0-12 (matrix indices one bit each,
// position, normal and colours two bits each); 0x60 into 13-20.
void decode_vcd_lo(uint32_t value, std::array<GXAttrType, kAttrCount>& desc);
void decode_vcd_hi(uint32_t value, std::array<GXAttrType, kAttrCount>& desc);
// Vertex attribute format groups A, B and C of one format. Normals take the
// fraction their type fixes; colours have none.
void decode_vat_a(uint32_t value, std::array<VertexAttrFormat, kAttrCount>& format);
void decode_vat_b(uint32_t value, std::array<VertexAttrFormat, kAttrCount>& format);
void decode_vat_c(uint32_t value, std::array<VertexAttrFormat, kAttrCount>& format);

// Bytes of one vertex: its present attributes 0-20 packed in order.
// Direct attributes whose type or count lies outside the GX's tables end the
// program (comp_type_size, comp_cnt_count), as would any present attribute
// once its vertex fetch is generated; vertex_layout_in_tables says
// beforehand whether every present attribute lies inside them.
uint32_t vertex_size(const std::array<GXAttrType, kAttrCount>& desc,
                     const std::array<VertexAttrFormat, kAttrCount>& format);
bool vertex_layout_in_tables(const std::array<GXAttrType, kAttrCount>& desc,
                             const std::array<VertexAttrFormat, kAttrCount>& format);

// Writes packets field by field into a sink in a chosen byte order. The sink
// takes each field as a value of 1, 2, 4 or 8 bytes already in stream order
// (sink.put(value) stores its memory bytes), which is what the FIFO buffer's
// writer does (buffer.h: FifoSink); ByteVectorSink collects bytes for tests
// and for building display lists in memory.
template <typename Sink>
class PacketWriter {
 public:
  explicit PacketWriter(Sink sink, bool bigEndian = true) : sink_(sink), bigEndian_(bigEndian) {}

  PacketWriter& u8(uint8_t v) {
    sink_.put(v);
    return *this;
  }
  PacketWriter& u16(uint16_t v) {
    sink_.put(order(v));
    return *this;
  }
  PacketWriter& u32(uint32_t v) {
    sink_.put(order(v));
    return *this;
  }
  PacketWriter& u64(uint64_t v) {
    sink_.put(order(v));
    return *this;
  }
  PacketWriter& f32(float v) { return u32(std::bit_cast<uint32_t>(v)); }
  PacketWriter& s32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  PacketWriter& pointer(const void* p) { return u64(reinterpret_cast<uintptr_t>(p)); }
  PacketWriter& bytes(std::span<const uint8_t> data) {
    for (uint8_t b : data) {
      sink_.put(b);
    }
    return *this;
  }

  PacketWriter& nop() { return u8(GX_NOP); }
  PacketWriter& cp(uint8_t reg, uint32_t value) { return u8(GX_LOAD_CP_REG).u8(reg).u32(value); }
  PacketWriter& bp(uint32_t word) { return u8(GX_LOAD_BP_REG).u32(word); }
  PacketWriter& bp(uint8_t reg, uint32_t value) { return bp(uint32_t{reg} << 24 | (value & 0xFFFFFFu)); }
  // An XF load of words.size() words (1 to 65,536) from address.
  PacketWriter& xf(uint16_t address, std::span<const uint32_t> words) {
    u8(GX_LOAD_XF_REG).u32(static_cast<uint32_t>(words.size() - 1) << 16 | address);
    for (uint32_t w : words) {
      u32(w);
    }
    return *this;
  }
  PacketWriter& xf(uint16_t address, std::initializer_list<uint32_t> words) {
    return xf(address, std::span<const uint32_t>(words.begin(), words.size()));
  }
  // An indexed XF load (opcode GX_LOAD_INDX_A..D) of words (1 to 16) from
  // element index of the opcode's array to address.
  PacketWriter& xf_indexed(uint8_t opcode, uint16_t index, uint32_t words, uint16_t address) {
    return u8(opcode).u32(uint32_t{index} << 16 | ((words - 1) & 0xF) << 12 | (address & 0xFFFu));
  }
  PacketWriter& call_display_list(uint32_t address, uint32_t size) {
    return u8(GX_CMD_CALL_DL).u32(address).u32(size);
  }
  PacketWriter& invalidate_vertex_cache() { return u8(GX_CMD_INVL_VC); }
  PacketWriter& easel(uint16_t subcommand) { return u8(GX_CMD_EASEL).u16(subcommand); }
  PacketWriter& render_viewport(float left, float top, float width, float height, float znear, float zfar) {
    return easel(kEaselSetRenderViewport).f32(left).f32(top).f32(width).f32(height).f32(znear).f32(zfar);
  }
  PacketWriter& render_scissor(int32_t x, int32_t y, int32_t width, int32_t height) {
    return easel(kEaselSetRenderScissor).s32(x).s32(y).s32(width).s32(height);
  }
  // Array 9-24 at data, size bytes, little-endian data when littleEndian.
  PacketWriter& array(uint32_t array, const void* data, uint32_t size, bool littleEndian) {
    return easel(static_cast<uint16_t>(kEaselSetArrayBase + (array - 9))).pointer(data).u32(size).u8(littleEndian ? 1 : 0);
  }
  PacketWriter& string(std::string_view text) {
    u16(static_cast<uint16_t>(text.size()));
    for (char c : text) {
      u8(static_cast<uint8_t>(c));
    }
    return *this;
  }
  PacketWriter& push_debug_group(std::string_view name) { return easel(kEaselPushDebugGroup).string(name); }
  PacketWriter& pop_debug_group() { return easel(kEaselPopDebugGroup); }
  PacketWriter& insert_debug_marker(std::string_view text) { return easel(kEaselInsertDebugMarker).string(text); }
  PacketWriter& bind_texture(uint8_t map, const void* data, uint32_t width, uint32_t height, uint32_t format,
                             uint32_t tlut, bool mipmap, uint32_t id, uint32_t generation) {
    return easel(kEaselBindTexture)
        .u8(map)
        .pointer(data)
        .u32(width)
        .u32(height)
        .u32(format)
        .u32(tlut)
        .u8(mipmap ? 1 : 0)
        .u32(id)
        .u32(generation);
  }
  PacketWriter& bind_tlut(uint8_t index, const void* data, uint32_t format, uint16_t entries, uint32_t id,
                          uint32_t generation) {
    return easel(kEaselBindTlut).u8(index).pointer(data).u32(format).u16(entries).u32(id).u32(generation);
  }
  PacketWriter& evict_texture_object(uint32_t id) { return easel(kEaselEvictTexObj).u32(id); }
  PacketWriter& evict_tlut_object(uint32_t id) { return easel(kEaselEvictTlutObj).u32(id); }
  PacketWriter& evict_copy_texture(const void* destination) {
    return easel(kEaselEvictCopyTexture).pointer(destination);
  }
  PacketWriter& invalidate_static_texture_cache() { return easel(kEaselInvalidateStaticTextureCache); }
  // A draw header (primitive opcode | vertex format, vertex count); the
  // vertex data follows through the field writers or bytes().
  PacketWriter& draw(uint8_t primitive, uint8_t format, uint16_t count) {
    return u8(static_cast<uint8_t>((primitive & kOpcodeMask) | (format & kVertexFormatMask))).u16(count);
  }

 private:
  template <typename T>
  T order(T v) const {
    if (bigEndian_ == (std::endian::native == std::endian::big)) {
      return v;
    }
    if constexpr (sizeof(T) == 2) {
      return __builtin_bswap16(v);
    } else if constexpr (sizeof(T) == 4) {
      return __builtin_bswap32(v);
    } else {
      return __builtin_bswap64(v);
    }
  }

  Sink sink_;
  bool bigEndian_;
};

// Collects a writer's bytes in a vector.
struct ByteVectorSink {
  std::vector<uint8_t>* out;
  template <typename T>
  void put(T value) {
    const size_t at = out->size();
    out->resize(at + sizeof(T));
    std::memcpy(out->data() + at, &value, sizeof(T));
  }
};

// A writer that appends to bytes.
inline PacketWriter<ByteVectorSink> packets_into(std::vector<uint8_t>& bytes, bool bigEndian = true) {
  return PacketWriter<ByteVectorSink>(ByteVectorSink{&bytes}, bigEndian);
}

}  // namespace easel::gx::fifo
