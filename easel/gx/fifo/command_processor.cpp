/*
 * Decodes a range of GX commands packet by packet into the shared GX state, passing draws, BP
 * words and XF payloads to their own decoders. process times the call, takes the GPU mutex and
 * runs decode, which returns the offset reached: the range's size, or that of a draw the staging
 * batch had no room for. A register packet cut off by the range's end stops decoding, and the rest
 * counts as consumed. Repeated CP loads are filtered by a cache that has to stay in step with the
 * XF matrix-index registers, which feed the same state. The merge-suspect diagnostic watches the
 * same register writes for changes that leave the state clean.
 */
#include "easel/gx/fifo/command_processor.h"

#include "easel/frame_worker.h"
#include "easel/gfx/staging.h"
#include "easel/gx/fifo/bp.h"
#include "easel/gx/fifo/draw.h"
#include "easel/gx/fifo/format.h"
#include "easel/gx/fifo/host_ranges.h"
#include "easel/gx/fifo/marks.h"
#include "easel/gx/fifo/raw_draw.h"
#include "easel/gx/fifo/record.h"
#include "easel/gx/fifo/vertex_position.h"
#include "easel/gx/fifo/xf.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"
#include "easel/gx/tex_buffer_size.h"

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace easel::gx::fifo {

const Module Log{"easel::gx::fifo"};

bool g_replayingDisplayList = false;
bool g_mergeSuspectsNoted = false;
std::atomic<uint64_t> g_statDraws{0};
std::atomic<uint64_t> g_statProcessNanos{0};
std::atomic<uint64_t> g_statProcessTotalNanos{0};
std::atomic<uint64_t> g_statLockNanos{0};
// Depth of nested DecodeTimers on this thread. The outermost one alone reads the clock, so nested
// decoding is not counted twice.
thread_local int t_statDepth = 0;
// The functions below count skipped indexed loads in slot 4 and ignored nested display-list calls
// in slot 5.
std::array<uint32_t, 8> g_qlnAudit{};
uint32_t g_qlnDrawDump = 0;
uint32_t g_qlnDrawIdx = 0;
int32_t g_qlnDrawLimit = -1;
int32_t g_qlnCullOff = 0;

namespace {

constexpr uint32_t kMessageLimit = 16;

// The CP registers whose repeats are not decoded again: matrix indices,
// vertex descriptor and attribute formats.
std::array<uint32_t, 256> s_cpRegisterCache{};
// Kept apart from the values because 0 is a legal register value: without it, the first load of 0
// after a reset would pass for a repeat and be dropped.
std::array<bool, 256> s_cpRegisterCacheValid{};

// Each counter stops at kMessageLimit together with its message, so these are counts of messages
// logged, not of events.
struct LogCounters {
  uint32_t unknownOpcodes = 0;
  uint32_t skippedIndexedLoads = 0;
  uint32_t unknownEaselCommands = 0;
  uint32_t unreadableRanges = 0;
};
LogCounters g_logCounters;

uint64_t steady_nanos() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}
uint64_t (*g_now)() = steady_nanos;

// The merge-suspect diagnostic's state, allocated when it is first on.
struct MergeSuspects {
  // One block of 65,536 slots for each of the three note kinds; a slot is found at kind * kKeys +
  // key.
  static constexpr size_t kKeys = 65536;
  std::vector<uint32_t> values = std::vector<uint32_t>(3 * kKeys);
  std::vector<uint8_t> valid = std::vector<uint8_t>(3 * kKeys);
  std::vector<uint32_t> pending;
  absl::flat_hash_set<uint32_t> reported;
};
int g_mergeSuspectsSwitch = -1;  // -1 not read yet
std::unique_ptr<MergeSuspects> g_mergeSuspects;

// Allocates on first use, so that a run with the diagnostic off does not pay for the tables:
// 196,608 slots of 4 + 1 bytes, 983,040 bytes in all.
MergeSuspects& merge_suspects() {
  if (!g_mergeSuspects) {
    g_mergeSuspects = std::make_unique<MergeSuspects>();
    g_mergeSuspectsNoted = true;
  }
  return *g_mergeSuspects;
}

// FNV-1a, 32 bits: the value an XF load is noted with.
uint32_t fnv1a(const uint8_t* data, uint32_t size) {
  uint32_t hash = 2166136261u;
  for (uint32_t i = 0; i < size; ++i) {
    hash = (hash ^ data[i]) * 16777619u;
  }
  return hash;
}

// Applies one CP register load.
void decode_cp(uint8_t reg, uint32_t value) {
  GXState& s = g_gxState;
  // The format range also covers numbers whose low digit is 8 or more. They are cached like the
  // others, but the format < 8 test below keeps them from changing any state.
  const bool cached = reg == kCpMatrixIndexA || reg == kCpMatrixIndexB || reg == kCpVcdLo || reg == kCpVcdHi ||
                      (reg >= kCpVatA && reg <= kCpVatC + 7);
  if (cached) {
    // Returning before new_epoch is what lets a repeated load leave the state, and with it the
    // chance to merge draws, untouched.
    if (s_cpRegisterCacheValid[reg] && s_cpRegisterCache[reg] == value) {
      return;
    }
    s_cpRegisterCacheValid[reg] = true;
    s_cpRegisterCache[reg] = value;
  }
  if (reg == kCpMatrixIndexA) {
    // The field counts matrix rows, three to a position matrix: a field of 6 selects matrix 2. The
    // texture matrix indices for coordinates 0-3 follow in 6-bit fields at bits 6, 12, 18 and 24,
    // and stay undivided.
    s.currentPnMtx = bits(value, 0, 6) / 3;
    for (uint32_t k = 0; k < 4; ++k) {
      s.tcgs[k].matrix = bits(value, 6 + 6 * k, 6);
    }
    // The XF matrix-index register feeds the same members: its next write
    // must apply even when it repeats the last one.
    s.xfRegsValid[0] &= ~(uint64_t{1} << 0x18);
    new_epoch();
  } else if (reg == kCpMatrixIndexB) {
    // Coordinates 4-7 start at bit 0, since this register has no position field: bits 0, 6, 12 and
    // 18.
    for (uint32_t k = 0; k < 4; ++k) {
      s.tcgs[4 + k].matrix = bits(value, 6 * k, 6);
    }
    s.xfRegsValid[0] &= ~(uint64_t{1} << 0x19);
    new_epoch();
  } else if (reg == kCpVcdLo || reg == kCpVcdHi) {
    // Both descriptors take the same word, so after the load they agree on the half this register
    // describes.
    for (auto* desc : {&s.vtxDesc, &s.sourceVtxDesc}) {
      if (reg == kCpVcdLo) {
        decode_vcd_lo(value, *desc);
      } else {
        decode_vcd_hi(value, *desc);
      }
    }
    // 8 lies outside formats 0-7, so it equals no format a draw can name. Together with forgetting
    // the compared layouts, this keeps the next draw from relying on a layout worked out from the
    // old descriptor.
    s.lastVtxFmt = 8;
    detail::forget_compared_layouts();
    new_epoch();
  } else if (reg >= kCpVatA && reg <= kCpVatC + 7) {
    // The low digit picks the format and the high digit which of its three attribute words is
    // loaded.
    const uint32_t format = reg & 0x0F;
    if (format < 8) {
      auto& vat = s.vtxFmts[format];
      switch (reg & 0xF0) {
        case kCpVatA:
          decode_vat_a(value, vat);
          break;
        case kCpVatB:
          decode_vat_b(value, vat);
          break;
        default:
          decode_vat_c(value, vat);
          break;
      }
      s.lastVtxFmt = 8;
      detail::forget_compared_layouts();
      new_epoch();
    }
  } else if (reg >= kCpArrayBase && reg < kCpArrayStride) {
    // Arrays here are named by 64-bit host pointers, which a 32-bit register value cannot carry;
    // they arrive through set_array. This load is logged and changes nothing.
    Log.error("CP_REG_ARRAYBASE_ID is not supported on Easel. Use GX_LOAD_EASEL_ARRAYBASE instead.");
  } else if (reg >= kCpArrayStride && reg <= kCpArrayStride + 0x0F) {
    // Attribute slots start at 9 for positions, so stride register 0 sets arrays[9] and register
    // 12 sets arrays[21], the first array indexed_xf_load reads from.
    ArrayState& array = s.arrays[9 + (reg - kCpArrayStride)];
    const uint8_t stride = static_cast<uint8_t>(value);
    if (array.stride != stride) {
      array.stride = stride;
      new_epoch();
    }
  }
}

// Array, texture and TLUT commands name host memory the renderer will read
// later; a pointer the guest could have aimed anywhere must lie in memory
// registered as readable. Null means "none" and is always taken.
bool readable(const void* data, uint64_t size, uint16_t subcommand) {
  if (data == nullptr || host_range_readable(data, size)) {
    return true;
  }
  if (g_logCounters.unreadableRanges < kMessageLimit) {
    ++g_logCounters.unreadableRanges;
    Log.warn("Skipping Easel command {:04X}: data {} ({} bytes) lies outside the readable host ranges", subcommand,
             data, size);
  }
  return false;
}

// A pointer travels as 64 bits in the byte order of the stream around it. The value is unchecked
// here: a caller that stores it for later reading passes it through readable first.
const void* pointer_at(const uint8_t* p, bool bigEndian) {
  return reinterpret_cast<const void*>(static_cast<uintptr_t>(read_u64(p, bigEndian)));
}

// decode_easel has checked the packet's length before this runs. The fields are packed without
// alignment (the one-byte mipmap flag at 28 puts the id at 29), hence the reads by byte offset. A
// texture map out of range or an unreadable image leaves the old binding in place.
void bind_texture(const uint8_t* p, bool bigEndian) {
  const uint8_t map = p[3];
  const void* data = pointer_at(p + 4, bigEndian);
  const uint32_t width = read_u32(p + 12, bigEndian);
  const uint32_t height = read_u32(p + 16, bigEndian);
  const uint32_t format = read_u32(p + 20, bigEndian);
  const uint32_t tlut = read_u32(p + 24, bigEndian);
  const bool mipmap = p[28] != 0;
  const uint32_t id = read_u32(p + 29, bigEndian);
  const uint32_t generation = read_u32(p + 33, bigEndian);
  if (map >= g_gxState.loadedTexObjs.size()) {
    return;
  }
  // A mipmapped texture may be read down to its last level.
  if (!readable(data, tex_buffer_bytes(width, height, format, mipmap, 255), kEaselBindTexture)) {
    return;
  }
  // A binding that differs in nothing returns without marking the state changed. Bit 0x80 in the
  // flags defeats that shortcut, so an object carrying it is written again even when every field
  // matches.
  GXTexObj& obj = g_gxState.loadedTexObjs[map];
  if (obj.data == data && obj.width == width && obj.height == height && obj.format == format && obj.tlut == tlut &&
      (obj.flags & 1) == (mipmap ? 1 : 0) && (obj.flags & 0x80) == 0 && obj.id == id &&
      obj.generation == generation) {
    return;
  }
  obj.data = data;
  obj.width = width;
  obj.height = height;
  obj.format = static_cast<GXTexFmt>(format);
  obj.tlut = tlut;
  obj.id = id;
  obj.generation = generation;
  // Bit 0 takes the mipmap flag, bits 1-6 are kept and bit 7 is cleared: 0x86 with mipmaps becomes
  // 0x07. Clearing bit 7 lets the next identical bind take the shortcut above.
  obj.flags = static_cast<uint8_t>((obj.flags & 0x7E) | (mipmap ? 1 : 0));
  mark_changed();
}

// Palette entries are 16 bits wide, so the range to check is entries * 2 bytes. There is no
// comparison with the old binding: every accepted bind marks the state changed.
void bind_tlut(const uint8_t* p, bool bigEndian) {
  const uint8_t index = p[3];
  const void* data = pointer_at(p + 4, bigEndian);
  const uint32_t format = read_u32(p + 12, bigEndian);
  const uint16_t entries = read_u16(p + 16, bigEndian);
  const uint32_t id = read_u32(p + 18, bigEndian);
  const uint32_t generation = read_u32(p + 22, bigEndian);
  if (index >= g_gxState.tluts.size() || !readable(data, uint64_t{entries} * 2, kEaselBindTlut)) {
    return;
  }
  GXTlutObj& tlut = g_gxState.tluts[index];
  tlut.data = data;
  tlut.format = static_cast<GXTlutFmt>(format);
  tlut.entries = entries;
  tlut.id = id;
  tlut.generation = generation;
  tlut.flags &= 0x7F;
  mark_changed();
}

// The distance from the first array subcommand selects the slot, so base + 2 sets arrays[11]. A
// repeat of pointer, size and byte order returns early and keeps the uploaded range.
void set_array(uint16_t subcommand, const uint8_t* p, bool bigEndian) {
  ArrayState& array = g_gxState.arrays[9 + (subcommand - kEaselSetArrayBase)];
  const void* data = pointer_at(p + 3, bigEndian);
  const uint32_t size = read_u32(p + 11, bigEndian);
  const bool littleEndian = p[15] == 1;
  if (!readable(data, size, subcommand)) {
    return;
  }
  if (array.data == data && array.size == size && array.littleEndian == littleEndian) {
    return;
  }
  // Display lists hand over the same array sized to each list's indices:
  // this batch's upload of a longer stretch from the same start holds it;
  // one that no longer does makes the next upload grow (record.h).
  const uint32_t attr = 9 + (subcommand - kEaselSetArrayBase);
  const bool sameData = array.data == data && array.littleEndian == littleEndian;
  const bool uploaded = sameData && detail::array_upload_holds(attr, size);
  // Cleared first so that a floor chosen for an earlier array does not enlarge the upload of this
  // one. It is set again below only for the same array when its earlier upload has become too
  // short.
  detail::g_arrayUploadFloor[attr] = 0;
  if (sameData && !uploaded && array.cachedRange.size != 0) {
    // At most a mebibyte past the size, so the batch's storage stream
    // (8 MiB) is not spent on a guess.
    constexpr uint64_t kMaxGrowth = 1u << 20;
    // With 100,000 bytes uploaded and 150,000 now wanted, doubled is 200,000. That becomes the
    // floor if the readable memory reaches that far, so a size that creeps up from list to list
    // does not cause an upload each time.
    const uint64_t doubled = std::max<uint64_t>(size, uint64_t{2} * detail::g_uploadedArrayBytes[attr]);
    detail::g_arrayUploadFloor[attr] = static_cast<uint32_t>(
        std::min({doubled, uint64_t{size} + kMaxGrowth, host_range_readable_extent(data), uint64_t{UINT32_MAX}}));
  }
  // Of the three only the byte order reaches the pipeline key: another
  // pointer or size keeps the key, and a new epoch would only make the next
  // draw rebuild it (display lists hand over their arrays at every call).
  const bool keyChanges = array.littleEndian != littleEndian;
  // sameData, uploaded and keyChanges all compare against the old members, so these stores have to
  // come after them.
  array.data = data;
  array.size = size;
  array.littleEndian = littleEndian;
  // An upload that already holds the new size stays in use although array.size changed; otherwise
  // the empty range makes the next use upload again.
  if (!uploaded) {
    array.cachedRange = gfx::Range{};
  }
  if (keyChanges) {
    new_epoch();
  } else {
    mark_changed();
  }
}

// Decodes the Easel command at opPos (the opcode). Returns the offset after
// it, or size when decoding of the range stops there.
uint32_t decode_easel(const uint8_t* data, uint32_t size, uint32_t opPos, bool bigEndian) {
  // Counted from the opcode, unlike left in decode: 3 is the opcode plus the 16-bit subcommand.
  // The lengths from easel_packet_size include the opcode as well.
  const uint32_t left = size - opPos;
  if (left < 3) {
    return size;
  }
  const uint8_t* p = data + opPos;
  const uint16_t subcommand = read_u16(p + 1, bigEndian);
  if (is_easel_string_command(subcommand)) {
    // String commands vary in length, so they are handled before the size lookup; read_string
    // moves pos past the text, and that becomes the offset returned.
    uint32_t pos = opPos + 3;
    const std::optional<std::string> text = read_string(data, pos, size, bigEndian);
    if (!text) {
      return size;
    }
    if (subcommand == kEaselPushDebugGroup) {
      g_gxServices.push_debug_group(*text);
    } else {
      g_gxServices.insert_debug_marker(*text);
    }
    return pos;
  }
  const uint32_t length = easel_packet_size(subcommand);
  if (length == 0) {
    if (g_logCounters.unknownEaselCommands < kMessageLimit) {
      ++g_logCounters.unknownEaselCommands;
      Log.warn("Unknown Easel subcommand: {:04X}; stopping FIFO decode", subcommand);
    }
    // Without a known length the next packet cannot be found, so the rest of the range is given
    // up. An unknown opcode, by contrast, costs decode a single byte.
    return size;
  }
  if (left < length) {
    return size;
  }
  switch (subcommand) {
    case kEaselSetRenderViewport:
      g_gxServices.set_render_viewport({read_f32(p + 3, bigEndian), read_f32(p + 7, bigEndian),
                                        read_f32(p + 11, bigEndian), read_f32(p + 15, bigEndian),
                                        read_f32(p + 19, bigEndian), read_f32(p + 23, bigEndian)});
      break;
    case kEaselSetRenderScissor:
      g_gxServices.set_render_scissor({static_cast<int32_t>(read_u32(p + 3, bigEndian)),
                                       static_cast<int32_t>(read_u32(p + 7, bigEndian)),
                                       static_cast<int32_t>(read_u32(p + 11, bigEndian)),
                                       static_cast<int32_t>(read_u32(p + 15, bigEndian))});
      break;
    case kEaselPopDebugGroup:
      g_gxServices.pop_debug_group();
      break;
    case kEaselBindTexture:
      bind_texture(p, bigEndian);
      break;
    case kEaselBindTlut:
      bind_tlut(p, bigEndian);
      break;
    case kEaselEvictTexObj:
      g_gxServices.evict_texture_object(read_u32(p + 3, bigEndian));
      break;
    case kEaselEvictTlutObj:
      g_gxServices.evict_tlut_object(read_u32(p + 3, bigEndian));
      break;
    case kEaselEvictCopyTexture:
      g_gxServices.evict_copy_texture(pointer_at(p + 3, bigEndian));
      break;
    case kEaselInvalidateStaticTextureCache:
      g_gxServices.invalidate_static_texture_cache();
      break;
    // Every subcommand with a known size and no case above arrives here and is turned into an
    // array index. A new fixed-size command therefore needs its own case, or set_array would index
    // with its number.
    default:
      set_array(subcommand, p, bigEndian);
      break;
  }
  return opPos + length;
}

// The word holds the array index in its upper half, the word count less one in bits 12-15 and the
// XF address in bits 0-11. For 0x0005B000 that is index 5, 12 words, address 0; with a stride of
// 48 the load reads bytes 240-287, so the array must hold at least 288.
void indexed_xf_load(uint8_t opcode, uint32_t word, bool bigEndian) {
  // The four opcodes are 8 apart, which maps A to D onto arrays 21 to 24.
  const uint32_t arrayIndex = 21 + ((opcode & kOpcodeMask) - GX_LOAD_INDX_A) / 8;
  const ArrayState& array = g_gxState.arrays[arrayIndex];
  const uint32_t index = word >> 16;
  const uint32_t words = bits(word, 12, 4) + 1;
  const uint32_t destination = bits(word, 0, 12);
  const uint64_t offset = uint64_t{index} * array.stride;
  const uint64_t bytes = uint64_t{words} * 4;
  if (array.data == nullptr || array.stride == 0 || offset + bytes > array.size) {
    ++g_qlnAudit[4];
    if (g_logCounters.skippedIndexedLoads < kMessageLimit) {
      ++g_logCounters.skippedIndexedLoads;
      Log.warn("Skipping indexed XF load with invalid source array: array={} idx={} stride={} offset={} bytes={} "
               "size={} dst=0x{:04X}",
               arrayIndex, index, array.stride, offset, bytes, array.size, destination);
    }
    return;
  }
  const auto* base = static_cast<const uint8_t*>(array.data);
  const bool wasDirty = g_gxState.stateDirty;
  copy_xf_data(destination, base + offset, words, bigEndian, std::span<const uint8_t>(base, array.size));
  if (merge_suspects_enabled()) {
    // The 0x8000 offset gives indexed loads slots of their own, so they are not compared with
    // direct loads to the same address.
    note_register_write(NoteKind::XF, 0x8000 + destination, fnv1a(base + offset, static_cast<uint32_t>(bytes)),
                        wasDirty);
  }
}

void report_unknown_opcode(const uint8_t* data, uint32_t size, uint32_t opPos) {
  if (g_logCounters.unknownOpcodes >= kMessageLimit) {
    return;
  }
  ++g_logCounters.unknownOpcodes;
  // Up to 16 bytes are shown on either side, clamped to the range: position 5 of 100 dumps bytes
  // 0-21. Comparing the remaining distance first keeps opPos + 16 from passing the end.
  const uint32_t first = opPos >= 16 ? opPos - 16 : 0;
  const uint32_t last = size - 1 - opPos > 16 ? opPos + 16 : size - 1;
  std::string dump;
  for (uint32_t i = first; i <= last; ++i) {
    dump += i == opPos ? fmt::format("[{:02x}]", data[i]) : fmt::format(" {:02x}", data[i]);
  }
  Log.warn("  hex dump (pos {}-{}):{}", first, last, dump);
  Log.warn("command_processor: unknown opcode 0x{:02X} at pos {}", data[opPos], opPos);
}

// Every path returns size except a draw that found the batch full, so a smaller result tells the
// caller exactly where to resume. Cut packets return size too, since a retry would find the same
// missing bytes.
uint32_t decode(const uint8_t* data, uint32_t size, bool bigEndian) {
  GXState& s = g_gxState;
  // The descriptor and formats may have been written since the last decode.
  detail::forget_compared_layouts();
  const bool notes = merge_suspects_enabled();
  // Draws are counted here and added to the statistics once, however the
  // run ends: an atomic add per draw cost as much as a merged draw's copy.
  struct DrawCount {
    uint64_t seen = 0;
    ~DrawCount() {
      if (seen != 0) {
        g_statDraws.fetch_add(seen, std::memory_order_relaxed);
      }
    }
  } draws;
  uint32_t pos = 0;
  while (pos < size) {
    const uint32_t opPos = pos;
    const uint8_t opcode = data[pos++];
    // Draws (0x80-0xBF) are most packets of a stream: tested first.
    if ((opcode & 0xC0) == 0x80) {
      ++draws.seen;
      try {
        pos = decode_draw(data, size, opPos, bigEndian);
      } catch (const gfx::StagingBatchFull&) {
        // The caller splits the batch and decodes this draw again from here.
        --draws.seen;
        // The draw will be counted when it is decoded again, so its count was taken back. In
        // drain, this offset leads to a batch split and a new call starting at this opcode.
        return opPos;
      }
      continue;
    }
    // The opcode is already consumed, so each check below compares with the packet size less one.
    // A CP load, for example, needs 5 more bytes: the register and its 32-bit value.
    const uint32_t left = size - pos;
    switch (opcode & kOpcodeMask) {
      case GX_NOP:
        break;
      case GX_LOAD_CP_REG: {
        if (left < kCpPacketSize - 1) {
          return size;
        }
        const uint8_t reg = data[pos];
        const uint32_t value = read_u32(data + pos + 1, bigEndian);
        pos += kCpPacketSize - 1;
        // Has to be read before decoding, which may set the flag; the diagnostic needs to know
        // whether the state was clean before this particular write.
        const bool wasDirty = s.stateDirty;
        decode_cp(reg, value);
        if (notes) {
          note_register_write(NoteKind::CP, reg, value, wasDirty);
        }
        break;
      }
      case GX_LOAD_XF_REG: {
        if (left < kXfHeaderSize - 1) {
          return size;
        }
        const uint32_t header = read_u32(data + pos, bigEndian);
        // The upper half holds the count less one: header 0x000B0000 loads 12 words, 48 bytes, at
        // address 0. The header check above has to come first, as it keeps the subtraction in the
        // size test from wrapping.
        const uint32_t count = (header >> 16) + 1;
        const uint32_t address = header & 0xFFFF;
        const uint64_t bytes = uint64_t{count} * 4;
        if (bytes > left - (kXfHeaderSize - 1)) {
          return size;
        }
        const uint8_t* words = data + pos + 4;
        const bool wasDirty = s.stateDirty;
        // The start address alone decides between registers and matrix memory.
        if (address >= kXfRegisterBase) {
          decode_xf_registers(address, words, count, bigEndian);
        } else {
          copy_xf_data(address, words, count, bigEndian, std::span<const uint8_t>(data, size));
        }
        pos += 4 + static_cast<uint32_t>(bytes);
        if (notes) {
          note_register_write(NoteKind::XF, address, fnv1a(words, static_cast<uint32_t>(bytes)), wasDirty);
        }
        break;
      }
      case GX_LOAD_INDX_A:
      case GX_LOAD_INDX_B:
      case GX_LOAD_INDX_C:
      case GX_LOAD_INDX_D:
        if (left < kIndexedXfPacketSize - 1) {
          return size;
        }
        indexed_xf_load(opcode, read_u32(data + pos, bigEndian), bigEndian);
        pos += kIndexedXfPacketSize - 1;
        break;
      case GX_CMD_CALL_DL:
        if (left < kCallPacketSize - 1) {
          return size;
        }
        Log.warn("Ignoring nested GX_CMD_CALL_DL");
        ++g_qlnAudit[5];
        // The call is not followed, but its operands must still be stepped over, or they would be
        // decoded as opcodes.
        pos += kCallPacketSize - 1;
        break;
      case GX_CMD_INVL_VC:
        // The memory behind the arrays may have changed while their pointers and sizes did not, so
        // no comparison in set_array would notice. Dropping the ranges forces new uploads. The
        // loop ends at the last texture coordinate, since arrays 21 and up feed XF loads rather
        // than vertices.
        ++g_arrayUploadEpoch;
        for (uint32_t a = GX_VA_POS; a <= GX_VA_TEX7; ++a) {
          s.arrays[a].cachedRange = gfx::Range{};
        }
        mark_changed();
        break;
      case GX_CMD_EASEL:
        pos = decode_easel(data, size, opPos, bigEndian);
        break;
      // The BP opcode has bits that the mask removes from the switch value, so the label is masked
      // as well; the bare constant would never match.
      case GX_LOAD_BP_REG & kOpcodeMask: {
        if (left < kBpPacketSize - 1) {
          return size;
        }
        const uint32_t word = read_u32(data + pos, bigEndian);
        pos += kBpPacketSize - 1;
        const bool wasDirty = s.stateDirty;
        handle_bp(word);
        if (notes) {
          note_register_write(NoteKind::BP, word >> 24, word & 0xFFFFFFu, wasDirty);
        }
        break;
      }
      default:
        // pos already stands one past the opcode, so decoding carries on with the very next byte.
        report_unknown_opcode(data, size, opPos);
        break;
    }
  }
  return size;
}

}  // namespace

// The depth before the increment decides: 0 marks the outermost timer. Nested ones store a 0 that
// the destructor never reads.
DecodeTimer::DecodeTimer() : start_(t_statDepth++ == 0 ? g_now() : 0) {}

DecodeTimer::~DecodeTimer() {
  if (--t_statDepth == 0) {
    const uint64_t elapsed = g_now() - start_;
    g_statProcessTotalNanos.fetch_add(elapsed, std::memory_order_relaxed);
    g_statProcessNanos.fetch_add(elapsed, std::memory_order_relaxed);
  }
}

namespace {

// Whether a short stream holds nothing but CP and XF register loads and
// no-operations (the packets the bridge forwards from the pipe one by one):
// decoding them writes GX state and never calls into the device, so they
// need the GPU mutex without the device turn. BP writes may copy the EFB
// and draws may create textures; longer streams (display lists) are not
// scanned.
constexpr uint32_t kRegisterScanLimit = 256;
bool register_loads_only(const uint8_t* data, uint32_t size, bool bigEndian) {
  if (size > kRegisterScanLimit) {
    return false;
  }
  // The steps here have to match the packet sizes decode uses. A wrong step would take operands
  // for opcodes and might pass a stream that reaches the device without its turn. A cut last
  // packet carries pos past size and ends the loop, just as decode stops there.
  uint32_t pos = 0;
  while (pos < size) {
    const uint8_t opcode = data[pos];
    if ((opcode & 0xC0) == 0x80) {
      return false;
    }
    switch (opcode & kOpcodeMask) {
      case GX_NOP:
      case GX_CMD_INVL_VC:
        pos += 1;
        break;
      case GX_LOAD_CP_REG:
        pos += kCpPacketSize;
        break;
      case GX_LOAD_XF_REG:
        if (size - pos < kXfHeaderSize) {
          return true;  // decoding stops at the cut header
        }
        pos += kXfHeaderSize + 4 * ((read_u32(data + pos + 1, bigEndian) >> 16) + 1);
        break;
      case GX_LOAD_INDX_A:
      case GX_LOAD_INDX_B:
      case GX_LOAD_INDX_C:
      case GX_LOAD_INDX_D:
        pos += kIndexedXfPacketSize;
        break;
      default:
        // Covers BP writes, Easel commands, display-list calls and unknown opcodes, so an opcode
        // added to decode takes the device turn until it is listed above.
        return false;
    }
  }
  return true;
}

// The GPU mutex for one decode, without the device turn when deviceFree.
// The time waited for it, when it was not free at once, goes to the lock
// statistic: a free mutex costs no clock reads.
class DecodeLock {
 public:
  explicit DecodeLock(bool deviceFree) : deviceFree_(deviceFree) {
    RendererGpuMutex& mutex = renderer_gpu_mutex();
    if (deviceFree_ ? mutex.try_lock_without_device() : mutex.try_lock()) {
      return;
    }
    const uint64_t before = g_now();
    if (deviceFree_) {
      mutex.lock_without_device();
    } else {
      mutex.lock();
    }
    g_statLockNanos.fetch_add(g_now() - before, std::memory_order_relaxed);
  }
  ~DecodeLock() {
    // The unlock has to be the counterpart of the lock taken, which is why the choice is stored
    // instead of being worked out again.
    if (deviceFree_) {
      renderer_gpu_mutex().unlock_without_device();
    } else {
      renderer_gpu_mutex().unlock();
    }
  }
  DecodeLock(const DecodeLock&) = delete;
  DecodeLock& operator=(const DecodeLock&) = delete;

 private:
  bool deviceFree_;
};

}  // namespace

// The timer is built before the lock and destroyed after it, so the process times include the wait
// for the mutex. An empty range also waits for the mutex before returning 0.
uint32_t process(const uint8_t* data, uint32_t size, bool bigEndian) {
  const DecodeTimer timer;
  const DecodeLock lock(register_loads_only(data, size, bigEndian));
  if (size == 0) {
    return 0;
  }
  return decode(data, size, bigEndian);
}

// After this, the next load of each cached register is decoded whatever its value.
void reset_cp_register_cache() {
  s_cpRegisterCache.fill(0);
  s_cpRegisterCacheValid.fill(false);
}

// The counterpart of clearing xfRegsValid in decode_cp. When an XF write sets another matrix
// index, the cached CP value no longer describes the state, and a CP load repeating it must apply.
// An equal value leaves the entry valid, since the load would change nothing.
void note_xf_matrix_index(uint8_t cpRegister, uint32_t value) {
  if (s_cpRegisterCache[cpRegister] != value) s_cpRegisterCacheValid[cpRegister] = false;
}

// Reads a 16-bit length and then that many bytes; a length of 5 at offset 10 leaves pos at 17. pos
// moves only on success. Each test runs before the subtraction that depends on it, so none can
// wrap.
std::optional<std::string> read_string(const uint8_t* data, uint32_t& pos, uint32_t size, bool bigEndian) {
  if (pos > size || size - pos < 2) {
    return std::nullopt;
  }
  const uint32_t length = read_u16(data + pos, bigEndian);
  if (size - pos - 2 < length) {
    return std::nullopt;
  }
  std::string text(reinterpret_cast<const char*>(data + pos + 2), length);
  pos += 2 + length;
  return text;
}

bool merge_suspects_enabled() {
  if (g_mergeSuspectsSwitch < 0) {
    // The variable's presence is what counts, not its value. It is looked up once, and not at all
    // if set_merge_suspects_enabled has chosen first.
    g_mergeSuspectsSwitch = std::getenv("HALVQ_MERGE_SUSPECTS") != nullptr ? 1 : 0;
  }
  return g_mergeSuspectsSwitch == 1;
}

void note_register_write(NoteKind kind, uint32_t key, uint32_t value, bool wasDirty) {
  if (!merge_suspects_enabled() || key >= MergeSuspects::kKeys) {
    return;
  }
  MergeSuspects& m = merge_suspects();
  const size_t slot = static_cast<size_t>(kind) * MergeSuspects::kKeys + key;
  // The first write to a slot counts as a change, as there is no earlier value to compare with.
  const bool changed = !m.valid[slot] || m.values[slot] != value;
  m.values[slot] = value;
  m.valid[slot] = 1;
  // A suspect is a changed value with the state clean both before and after. If it was dirty
  // already, nothing shows whether this write would have dirtied it, so it is not noted.
  if (changed && !wasDirty && !g_gxState.stateDirty) {
    // The key is below 65,536 and fits under the kind: kind 2 with key 0x1018 is stored as 0x21018
    // and printed as XF 0x1018.
    m.pending.push_back(static_cast<uint32_t>(kind) << 16 | key);
  }
}

void report_noted_merge_suspects(bool merged) {
  if (!g_mergeSuspects || g_mergeSuspects->pending.empty()) {
    return;
  }
  MergeSuspects& m = *g_mergeSuspects;
  if (merged) {
    constexpr const char* kKindNames[] = {"BP", "CP", "XF"};
    for (uint32_t suspect : m.pending) {
      // Each suspect is printed once, up to 400 different ones. The size is tested first, so
      // nothing more is inserted after that.
      if (m.reported.size() >= 400 || !m.reported.insert(suspect).second) {
        continue;
      }
      std::fprintf(stderr, "[mergesuspect] %s 0x%X changed without dirtying, then a draw merged\n",
                   kKindNames[(suspect >> 16) % 3], suspect & 0xFFFFu);
    }
  }
  // Cleared whether or not the draw merged: these writes lie before this draw and say nothing
  // about the next one.
  m.pending.clear();
}

namespace test_seams {
void reset_log_counters() {
  g_logCounters = LogCounters{};
  reset_xf_log_counters();
  reset_bp_log_counters();
  reset_draw_log_counters();
  reset_raw_draw_log_counters();
}
// Storing 0 or 1 replaces the unread state -1, so the environment is not consulted afterwards.
void set_merge_suspects_enabled(bool enabled) { g_mergeSuspectsSwitch = enabled ? 1 : 0; }
size_t pending_merge_suspects() { return g_mergeSuspects ? g_mergeSuspects->pending.size() : 0; }
// Null brings back the steady clock. A swap while a DecodeTimer is running would subtract readings
// of two different clocks.
void set_clock(uint64_t (*now)()) { g_now = now != nullptr ? now : steady_nanos; }
}  // namespace test_seams

}  // namespace easel::gx::fifo
