/*
 * Turns a checked draw into a draw command: it finds the pipeline state, stages indices and
 * arrays, builds uniforms and bind groups, and pushes the result through g_gxServices. Callers
 * stage the vertices themselves, after asking admit_draw whether the whole draw fits; admission
 * and recording use the same pipeline lookup and array sizes so that their sums agree. Index
 * templates, pipeline states and array uploads are cached, and stateEpoch tells the pipeline memo
 * when the GX state behind it has changed. The helpers that alter g_gxState for one draw put it
 * back and mark it changed. Hashes that identify draws for frame interpolation and the z-freeze
 * plane are also worked out here.
 */
#include "easel/gx/fifo/record.h"

#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/fifo/format.h"
#include "easel/gx/fifo/marks.h"
#include "easel/gx/fifo/raw_draw.h"
#include "easel/gx/fifo/stats.h"
#include "easel/gx/fifo/vertex_position.h"
#include "easel/gx/fifo/xf.h"
#include "easel/gx/gx.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"

#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

namespace easel::gx {

// skip_widening_of_draw compares these with the key of texture map 0, so an entry must be packed
// exactly as that function packs its own.
std::array<uint32_t, 8> g_recentCopies{};
std::atomic<uint32_t> g_recentCopyNext{0};
bool g_rawFullscreenOverlay = false;

namespace {

struct MapSize {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t format = 0;
};

// Texture map 0's size and format: the bound object's own values where set,
// else its image word's (each dimension wrapped to ten bits when asked, as
// the copy descriptors hold them).
MapSize map0_size(bool wrapImageDimensions) {
  const GXTexObj& obj = g_gxState.loadedTexObjs[0];
  const uint32_t mask = wrapImageDimensions ? 0x3FFu : 0xFFFFFFFFu;
  MapSize size;
  // The image word stores each dimension less one in ten bits, so 639 means 640. With wrapping, a
  // field of 1023 gives 1024 and then 0.
  size.width = obj.width != 0 ? obj.width : ((obj.image0 & 0x3FFu) + 1) & mask;
  size.height = obj.height != 0 ? obj.height : (((obj.image0 >> 10) & 0x3FFu) + 1) & mask;
  size.format = obj.format != kGXTexFmtFromImage0 ? static_cast<uint32_t>(obj.format) : (obj.image0 >> 20) & 0xFu;
  return size;
}

}  // namespace

bool detail::skip_widening_of_draw() {
  if (g_rawFullscreenOverlay) {
    return true;
  }
  // Checked before the projection type, so a narrow viewport or scissor also stops the widening of
  // perspective draws.
  const GXState& s = g_gxState;
  if (s.logicalViewport.width < 400.0f || s.logicalScissor.width < 400) {
    return true;
  }
  // Projections other than type 1 are widened from here on; the blend and copied-texture tests
  // below apply to type 1 alone.
  if (s.projType != 1) {
    return false;
  }
  if (s.blendMode == 1 && (s.blendFacSrc == 2 || s.blendFacSrc == 3)) {
    return true;
  }
  if (s.loadedTexObjs[0].data == nullptr) {
    return false;
  }
  const MapSize size = map0_size(true);
  // Width from bit 20, height in bits 8 to 19, format in the low byte: 640 by 480 in format 6
  // gives 0x2801E006.
  const uint32_t key = size.width << 20 | ((size.height << 8) & 0xFFF00u) | (size.format & 0xFFu);
  return std::find(g_recentCopies.begin(), g_recentCopies.end(), key) != g_recentCopies.end();
}

}  // namespace easel::gx

namespace easel::gx::fifo {

bool s_lastDrawRecordedInterpolation = false;
std::vector<uint16_t> handle_draw_idx_buf;

namespace detail {
std::unique_ptr<std::array<IndexTemplate, kTemplateSlots>> g_templates;
// Points into the array that g_templates owns, so it has to be cleared whenever that array is
// released.
const IndexTemplate* g_lastTemplate = nullptr;
}  // namespace detail

using detail::g_templates;
using detail::kTemplateSlots;

namespace {

constexpr size_t kPipelineSlots = 1024;

// Holds the whole key and not just its hash, because different keys can share a slot; only equal
// key bytes make the stored state a match.
struct PipelineSlot {
  bool valid = false;
  PipelineConfig config;
  uint64_t hash = 0;
  PipelineState state;
};

// Keyed on the primitive's class, all the key reads of it: a frame that
// alternates strips, quads and fans keeps one key.
struct PipelineMemo {
  // Leads into a PipelineSlot, or is null when the memo is empty. It must be dropped when that
  // slot is refilled or the slots are released.
  const PipelineState* state = nullptr;
  uint32_t epoch = 0;
  uint32_t samples = 0;
  uint8_t primitiveClass = 0;
  uint32_t format = 0;
};

// Allocated at first use, released at exit.
std::unique_ptr<std::array<PipelineSlot, kPipelineSlots>> g_pipelineSlots;
PipelineMemo g_memo;

// The slots of the last keys looked up by hash, written round-robin. A frame
// goes through a handful of keys, one a batch, again and again: a key is
// compared with these slots' keys before it is hashed, which costs less than
// hashing its 2,768 bytes (keys of other materials differ within their
// first few hundred). A slot answers only for its own bytes, whatever was
// stored in it since.
constexpr size_t kRecentSlots = 16;
std::array<PipelineSlot*, kRecentSlots> g_recentSlots{};
uint32_t g_recentNext = 0;

// XXH3-64 streamed over pieces, with one state for the process.
class StreamHash {
 public:
  // Resets the one shared state, so only one StreamHash may be in progress at a time: creating a
  // second before the first one's digest would wipe what the first had hashed.
  explicit StreamHash(uint64_t seed) : state_(shared_state()) { XXH3_64bits_reset_withSeed(state_, seed); }
  // Hashes the object's bytes as they lie in memory, so it suits types without padding, whose
  // bytes depend on the value alone.
  template <typename T>
  void add(const T& value) {
    add(&value, sizeof(T));
  }
  void add(const void* data, size_t size) { XXH3_64bits_update(state_, data, size); }
  uint64_t digest() const { return XXH3_64bits_digest(state_); }

 private:
  static XXH3_state_t* shared_state() {
    static const std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state(XXH3_createState(),
                                                                                     XXH3_freeState);
    return state.get();
  }
  XXH3_state_t* state_;
};

bool is_indexed(GXAttrType type) { return type == GX_INDEX8 || type == GX_INDEX16; }

// Bit a set for each attribute a of positions to texture coordinates 7 given
// by an 8-bit or 16-bit index: what the array loops walk, usually a few of
// the twelve.
uint32_t indexed_arrays(const GXState& s) {
  uint32_t mask = 0;
  for (uint32_t attr = GX_VA_POS; attr <= GX_VA_TEX7; ++attr) {
    // GX_INDEX8 and GX_INDEX16 differ only in the lowest bit, so clearing it lets one comparison
    // catch both.
    mask |= uint32_t{(static_cast<uint32_t>(s.vtxDesc[attr]) & ~1u) == GX_INDEX8} << attr;
  }
  return mask;
}

bool is_line_or_point(GXPrimitive primitive) {
  return primitive == GX_LINES || primitive == GX_LINESTRIP || primitive == GX_POINTS;
}

uint64_t xxh3(const void* data, size_t size, uint64_t seed) { return XXH3_64bits_withSeed(data, size, seed); }

// The flat-colour diagnostic: for its lifetime, a chosen draw is drawn with
// a replaced TEV set-up (and depth, cull or projection in some modes);
// everything replaced is put back afterwards, also on exceptions.
class FlatTest {
 public:
  FlatTest(GXPrimitive primitive, uint32_t format);
  ~FlatTest();
  FlatTest(const FlatTest&) = delete;
  FlatTest& operator=(const FlatTest&) = delete;

  // The draw is to be left out.
  bool drop() const { return drop_; }

 private:
  struct Saved {
    uint8_t numTevStages = 0;
    TevStage stage0;
    AlphaCompareConfig alphaCompare;
    uint32_t blendMode = 0;
    bool depthCompare = false;
    bool depthUpdate = false;
    uint32_t cullMode = 0;
    Mat4x4<float> proj;
  };

  void save();

  std::optional<Saved> saved_;
  bool drop_ = false;
};

FlatTest::FlatTest(GXPrimitive primitive, uint32_t format) {
  const int32_t mode = switches().flatTest;
  if (mode == 0) {
    return;
  }
  GXState& s = g_gxState;
  // Forgetting the uploads makes the next draw that uses an array stage it again. The mode then
  // carries on to the selection below.
  if (mode == 8) {
    for (ArrayState& array : s.arrays) {
      array.cachedRange = gfx::Range{};
    }
  }
  const TevStage& stage0 = s.tevStages[0];
  // These three modes share one precondition, and each makes its own small change instead of the
  // full replacement; a draw that does not match is drawn as it stands.
  if (mode >= 15 && mode <= 17) {
    if (stage0.texMapId != 0xFF || stage0.colorPass.d != 10) {
      return;
    }
    if (mode == 15 && s.loadedTexObjs[0].data != nullptr && s.numTexGens != 0) {
      save();
      TevStage& stage = s.tevStages[0];
      stage.texMapId = 0;
      stage.texCoordId = 0;
      stage.colorPass = TevPass{15, 8, 10, 15};
      new_epoch();
    } else if (mode == 16 && s.numTexGens == 0) {
      // Nothing has been replaced, so saved_ stays empty and the destructor has nothing to
      // restore.
      drop_ = true;
      mark_changed();
    } else if (mode == 17 && s.numTexGens == 0 && s.cullMode == 2) {
      save();
      s.cullMode = 1;
      new_epoch();
    }
    return;
  }
  bool chosen = false;
  if (mode == 4) {
    chosen = true;
  } else if (mode == 5) {
    chosen = primitive != GX_QUADS;
  } else if (mode == 6) {
    chosen = primitive == GX_QUADS && s.depthCompare;
  } else {
    // Modes without a case of their own pick triangle strips in vertex format 0 whose texture map
    // 0 is CMPR.
    chosen = primitive == GX_TRIANGLESTRIP && format == 0 && map0_size(false).format == GX_TF_CMPR;
  }
  if (!chosen) {
    return;
  }
  // Must come before the first write to the state, since the destructor restores exactly what is
  // captured here.
  save();
  s.numTevStages = 1;
  TevStage& stage = s.tevStages[0];
  stage.colorPass = mode == 3 ? TevPass{15, 8, 12, 15} : TevPass{15, 15, 15, 12};
  stage.colorOp.op = 0;
  stage.colorOp.clamp = true;
  stage.alphaPass = TevPass{7, 7, 7, 6};
  stage.kaSel = 0;
  s.alphaCompare.comp0 = 7;
  s.alphaCompare.ref0 = 0;
  s.alphaCompare.comp1 = 7;
  s.alphaCompare.ref1 = 0;
  s.blendMode = 0;
  if (mode == 2 || mode == 7 || mode == 10) {
    s.depthCompare = false;
    s.depthUpdate = false;
  }
  if (mode == 7 || mode == 10) {
    s.cullMode = 0;
  }
  if (mode == 10) {
    // Depth no longer depends on the vertex. With an orthographic last row, whose w term is 1,
    // each vertex gets a clip z of -0.95.
    s.proj.m[2] = Vec4<float>{0.0f, 0.0f, 0.0f, -0.95f * s.proj.m[3].w};
  }
  // The replaced fields feed the pipeline key, so the epoch has to change or the memo would return
  // the pipeline of the real state. The destructor does the same after restoring.
  new_epoch();
}

void FlatTest::save() {
  const GXState& s = g_gxState;
  // Positional initialisation: the order must follow the members of Saved, and swapping two of one
  // type, such as the depth flags, would still compile.
  saved_ = Saved{s.numTevStages, s.tevStages[0], s.alphaCompare, s.blendMode, s.depthCompare, s.depthUpdate,
                 s.cullMode,     s.proj};
}

FlatTest::~FlatTest() {
  if (!saved_) {
    return;
  }
  GXState& s = g_gxState;
  s.numTevStages = saved_->numTevStages;
  s.tevStages[0] = saved_->stage0;
  s.alphaCompare = saved_->alphaCompare;
  s.blendMode = saved_->blendMode;
  s.depthCompare = saved_->depthCompare;
  s.depthUpdate = saved_->depthUpdate;
  s.cullMode = saved_->cullMode;
  s.proj = saved_->proj;
  new_epoch();
}

// The diagnostic draw filters; true when the draw is to be left out.
bool filtered_out() {
  const Switches& sw = switches();
  // -1 switches the limit off. Otherwise a limit of 100 keeps the draws numbered 0 to 99.
  if (g_qlnDrawLimit != -1) {
    const uint32_t index = g_qlnDrawIdx++;
    if (index >= static_cast<uint32_t>(g_qlnDrawLimit)) {
      return true;
    }
  }
  if (sw.skipDraws) {
    const uint32_t index = g_qlnDrawIdx++;
    // Both ends are included, so 5 to 7 leaves out three draws.
    if (index >= sw.skipFirst && index <= sw.skipLast) {
      return true;
    }
  }
  const GXState& s = g_gxState;
  if (sw.shadowTest == 1 && s.blendMode == 1 && s.blendFacSrc == 0 && s.blendFacDst == 3) {
    return true;
  }
  if (sw.shadowTest == 2 && s.projType == 1) {
    const MapSize size = map0_size(false);
    if (size.width == 256 && size.height == 256 && size.format == GX_TF_RGBA8) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Keeps the widened projection and puts the game's own horizontal scale and offset back in place
// for one draw. The offset sits in the w column for an orthographic projection and in the z column
// for a perspective one; the other rows are left alone.
UnwidenedProjection::UnwidenedProjection() : saved_(g_gxState.proj) {
  GXState& s = g_gxState;
  s.proj.m[0].x = s.xfProjection[0];
  (s.projType == 1 ? s.proj.m[0].w : s.proj.m[0].z) = s.xfProjection[1];
  // The lighter mark is enough: the matrix has changed for the next draw, but the memoised
  // pipeline may stay.
  mark_changed();
}

UnwidenedProjection::~UnwidenedProjection() {
  g_gxState.proj = saved_;
  mark_changed();
}

// Also stores the size and its format for the callers' shortcut. When the format is outside the
// tables neither is touched, so the caller must test for the marker before using the result as a
// stride.
uint32_t calculate_last_vtx_size(uint32_t format) {
  GXState& s = g_gxState;
  if (!vertex_layout_in_tables(s.vtxDesc, s.vtxFmts[format])) [[unlikely]] {
    return kVertexLayoutOutsideTables;
  }
  const uint32_t size = vertex_size(s.vtxDesc, s.vtxFmts[format]);
  s.lastVtxFmt = format;
  s.lastVtxSize = static_cast<uint16_t>(size);
  mark_changed();
  return size;
}

uint32_t matrix_index_prefix_size(uint32_t) {
  // The matrix indices are one byte each whatever the format; the argument
  // keeps the size beside its siblings' signatures.
  const GXState& s = g_gxState;
  uint32_t size = 0;
  for (uint32_t attr = GX_VA_PNMTXIDX; attr <= GX_VA_TEX7MTXIDX; ++attr) {
    // Adds 0 for an absent attribute, 1 for a direct value or 8-bit index, and 2 for a 16-bit
    // index. Position and texture 0 matrix indices, both direct, make a prefix of 2.
    size += static_cast<uint32_t>(s.vtxDesc[attr] != GX_NONE) + static_cast<uint32_t>(s.vtxDesc[attr] == GX_INDEX16);
  }
  return size;
}

uint32_t prepare_idx_template(std::vector<uint16_t>& indices, GXPrimitive primitive, uint32_t count) {
  indices.clear();
  const auto add = [&indices](uint32_t a, uint32_t b, uint32_t c) {
    // The narrowing loses nothing while count fits in 16 bits, as it does from
    // build_index_template.
    indices.push_back(static_cast<uint16_t>(a));
    indices.push_back(static_cast<uint16_t>(b));
    indices.push_back(static_cast<uint16_t>(c));
  };
  switch (primitive) {
    case GX_QUADS:
      // Splits a quad along its 0-2 diagonal: 0,1,2 and 2,3,0. Eight vertices give twelve indices.
      for (uint32_t b = 0; b + 4 <= count; b += 4) {
        add(b, b + 1, b + 2);
        add(b + 2, b + 3, b);
      }
      // Three vertices left over still make a triangle, while one or two are dropped: seven
      // vertices give a quad and the triangle 4,5,6.
      if (count % 4 == 3) {
        add(count - 3, count - 2, count - 1);
      }
      break;
    case GX_TRIANGLES:
      // Rounds down to whole triangles, so eight vertices give six indices.
      for (uint32_t i = 0; i < count / 3 * 3; ++i) {
        indices.push_back(static_cast<uint16_t>(i));
      }
      break;
    case GX_TRIANGLESTRIP:
      if (count >= 3) {
        add(0, 1, 2);
        for (uint32_t c = 3; c < count; ++c) {
          // Every second strip triangle has its first two corners swapped to keep the winding the
          // same: vertex 3 gives 2,1,3 and vertex 4 gives 2,3,4.
          if (c % 2 != 0) {
            add(c - 1, c - 2, c);
          } else {
            add(c - 2, c - 1, c);
          }
        }
      }
      break;
    case GX_TRIANGLEFAN:
      if (count >= 3) {
        add(0, 1, 2);
        for (uint32_t c = 3; c < count; ++c) {
          add(0, c - 1, c);
        }
      }
      break;
    case GX_LINES:
    case GX_LINESTRIP:
    case GX_POINTS:
      // One quad, drawn once per line or point.
      add(0, 1, 3);
      add(3, 2, 0);
      break;
    default:
      Log.fatal("unsupported primitive type {}", static_cast<uint32_t>(primitive));
  }
  return static_cast<uint32_t>(indices.size());
}

// Several primitive and count pairs can share a slot, and the newcomer replaces the old template.
// The returned reference is therefore good only until another pair is built into that slot.
const IndexTemplate& detail::build_index_template(GXPrimitive primitive, uint16_t count) {
  if (!g_templates) {
    g_templates = std::make_unique<std::array<IndexTemplate, kTemplateSlots>>();
  }
  IndexTemplate& slot = (*g_templates)[template_slot(primitive, count)];
  if (!slot.valid || slot.primitive != primitive || slot.count != count) {
    slot.indexCount = prepare_idx_template(slot.indices, primitive, count);
    // A copy of the indices padded with zeros to a multiple of eight, so it can be read in whole
    // groups: 6 indices take 8 entries and 9 take 16.
    slot.lanes.assign((slot.indexCount + 7) / 8 * 8, 0);
    std::copy(slot.indices.begin(), slot.indices.end(), slot.lanes.begin());
    slot.primitive = primitive;
    slot.count = count;
    slot.valid = true;
  }
  detail::g_lastTemplate = &slot;
  return slot;
}

bool admit_draw(GXPrimitive primitive, uint32_t format, uint16_t count, uint32_t vertexBytes, bool merging) {
  return admit_draw(cached_index_template(primitive, count), primitive, format, vertexBytes, merging);
}

std::array<uint32_t, GX_VA_MAX_ATTR> detail::g_uploadedArrayBytes{};

// Says whether this batch's upload of the array covers at least size bytes. The recorded byte
// count survives the end of a batch, so it means something only while cachedRange is non-empty.
bool detail::array_upload_holds(uint32_t attr, uint32_t size) {
  return attr < g_uploadedArrayBytes.size() && g_gxState.arrays[attr].cachedRange.size != 0 &&
         size <= g_uploadedArrayBytes[attr];
}

std::array<uint32_t, GX_VA_MAX_ATTR> detail::g_arrayUploadFloor{};

uint32_t detail::array_upload_bytes(uint32_t attr) {
  // The floor can raise an upload above the array's own size: 600 bytes with a floor of 1024 stage
  // 1024. handle_draw_unmerged resets it to 0 once the upload is made.
  return std::max(g_gxState.arrays[attr].size, g_arrayUploadFloor[attr]);
}

// Adds up what recording would stage, without staging any of it, and asks whether it fits. A false
// result lets the caller split the batch and try again.
bool detail::admit_unmerged_draw(const IndexTemplate& indices, GXPrimitive primitive, uint32_t format,
                                 uint32_t vertexBytes) {
  gfx::StagingSizes need{vertexBytes, 0, uint64_t{indices.indexCount} * sizeof(uint16_t), 0};
  // The uniform size is known only from the shader. The lookup is memoised, so recording the same
  // draw straight afterwards need not build the key again while the state stands.
  const PipelineState& state = resolve_pipeline_state(primitive, format);
  uint64_t uniform = g_gxServices.staging_uniform_bytes(state.shaderInfo.uniformSize);
  if (gx::detail::g_frameInterpolationFps.load(std::memory_order_relaxed) != 0 &&
      g_gxServices.frame_interpolation_replay_safe()) {
    // The draw's own block and one for each interpolated picture.
    uniform *= 4;
  }
  need[gfx::kUniformStream] = uniform;
  const GXState& s = g_gxState;
  // Visits the set bits alone: each step handles the lowest one and then clears it.
  for (uint32_t indexed = indexed_arrays(s); indexed != 0; indexed &= indexed - 1) {
    const auto attr = static_cast<uint32_t>(std::countr_zero(indexed));
    const ArrayState& array = s.arrays[attr];
    // An array this batch already holds is not uploaded again.
    if (array.data != nullptr && array.size != 0 && array.cachedRange.size == 0) {
      // Uses the same byte count as the upload in handle_draw_unmerged; if the two differed, an
      // admitted draw could still run out of room.
      need[gfx::kStorageStream] += g_gxServices.staging_storage_bytes(array_upload_bytes(attr));
    }
  }
  return g_gxServices.staging_has_space(need);
}

// Looks among the recent slots first, then in the one slot the hash selects, and builds the state
// there on a miss. Keys are compared as raw bytes, padding included. The reference returned leads
// into that slot, which a later key with the same low hash bits may overwrite.
const PipelineState& cached_pipeline_state(const PipelineConfig& config) {
  if (!g_pipelineSlots) {
    g_pipelineSlots = std::make_unique<std::array<PipelineSlot, kPipelineSlots>>();
  }
  for (const PipelineSlot* recent : g_recentSlots) {
    if (recent != nullptr && recent->valid && std::memcmp(&recent->config, &config, sizeof(PipelineConfig)) == 0) {
      return recent->state;
    }
  }
  const uint64_t hash = g_gxServices.hash_pipeline_config(config);
  // The mask works because the slot count is a power of two: the low ten bits of the hash pick one
  // of 1,024 slots.
  PipelineSlot& slot = (*g_pipelineSlots)[hash & (kPipelineSlots - 1)];
  g_recentSlots[g_recentNext++ % kRecentSlots] = &slot;
  if (slot.valid && slot.hash == hash && std::memcmp(&slot.config, &config, sizeof(PipelineConfig)) == 0) {
    return slot.state;
  }
  // The slot is about to hold another key's state, and the memo would go on handing it out for the
  // old key.
  if (g_memo.state == &slot.state) {
    g_memo = PipelineMemo{};
  }
  slot.valid = true;
  slot.config = config;
  slot.hash = hash;
  slot.state.pipeline = g_gxServices.pipeline_ref(config);
  slot.state.configHash = hash;
  slot.state.dstAlpha = config.dstAlpha;
  slot.state.shaderInfo = g_gxServices.build_shader_info(config.shaderConfig);
  return slot.state;
}

const PipelineState& resolve_pipeline_state(GXPrimitive primitive, uint32_t format) {
  const GXState& s = g_gxState;
  const uint32_t samples = g_gxServices.get_sample_count();
  const uint8_t primitiveClass = primitive_class(primitive);
  // The epoch stands in for the GX state behind the key, so a change to such state must go through
  // new_epoch to be seen here. Sample count, primitive class and format are compared on their own
  // because the epoch does not cover them.
  if (g_memo.state != nullptr && g_memo.epoch == s.stateEpoch && g_memo.samples == samples &&
      g_memo.primitiveClass == primitiveClass && g_memo.format == format) {
    return *g_memo.state;
  }
  PipelineConfig config;
  g_gxServices.populate_pipeline_config(config, primitive, static_cast<GXVtxFmt>(format));
  const PipelineState& state = cached_pipeline_state(config);
  g_memo = PipelineMemo{&state, s.stateEpoch, samples, primitiveClass, format};
  return state;
}

void handle_draw_unmerged(GXPrimitive primitive, uint32_t format, uint32_t count, gfx::Range vertexRange,
                          uint16_t pnMtxMask, uint64_t pnMtxHash, uint64_t signature, bool interpolate) {
  // Runs before the state is altered or anything more is staged, so a filtered draw can simply
  // return.
  if (filtered_out()) {
    return;
  }
  GXState& s = g_gxState;
  // Declared before flat, so it is destroyed after it. A flat test that saves the projection thus
  // restores the unwidened one first, and the widened one comes back last.
  std::optional<UnwidenedProjection> unwidened;
  if (skip_hor_plus_widen()) {
    unwidened.emplace();
  }
  // Cull mode 3 discards both faces, so nothing would show. Lines and points have no facing and
  // are still drawn, as quads.
  if (s.cullMode == 3 && !is_line_or_point(primitive)) {
    return;
  }
  const FlatTest flat(primitive, format);
  if (flat.drop()) {
    return;
  }

  const IndexTemplate& indices = cached_index_template(primitive, static_cast<uint16_t>(count));
  const gfx::Range indexRange = g_gxServices.push_indices(reinterpret_cast<const uint8_t*>(indices.indices.data()),
                                                          uint64_t{indices.indexCount} * sizeof(uint16_t));
  BindGroupRanges ranges;
  for (uint32_t indexed = indexed_arrays(s); indexed != 0; indexed &= indexed - 1) {
    const auto attr = static_cast<uint32_t>(std::countr_zero(indexed));
    ArrayState& array = s.arrays[attr];
    // An array is uploaded once per batch; the vertex-cache invalidation
    // and the batch end forget the upload.
    if (array.cachedRange.size == 0 && array.data != nullptr && array.size != 0) {
      // The size is noted for array_upload_holds, and the floor is cleared because this upload has
      // met it.
      const uint32_t bytes = detail::array_upload_bytes(attr);
      array.cachedRange = g_gxServices.push_storage(static_cast<const uint8_t*>(array.data), bytes);
      detail::g_uploadedArrayBytes[attr] = bytes;
      detail::g_arrayUploadFloor[attr] = 0;
    }
    // The ranges count from the position attribute, so position is entry 0. An array without data
    // leaves an empty range.
    ranges.vaRanges[attr - GX_VA_POS] = array.cachedRange;
  }

  // Has to follow the flat test, whose replaced fields are part of the key.
  const PipelineState& state = resolve_pipeline_state(primitive, format);
  g_gxServices.resolve_sampled_textures(state.shaderInfo);
  const TextureBindGroup bindGroup = g_gxServices.build_bind_groups(state.shaderInfo);

  FrameInterpolationDrawIdentity identity;
  if (interpolate) {
    // Primitive, count and format are packed into the seed: code 0x80 with 4 vertices in format 1
    // gives 0x1800004.
    const uint64_t c = xxh3(&state.configHash, sizeof(uint64_t),
                            uint64_t{static_cast<uint32_t>(primitive) << 16 | count | format << 24});
    const uint64_t g = xxh3(&bindGroup.first, sizeof(uint64_t), 0);
    const uint64_t viaBindGroup = xxh3(&bindGroup.first, sizeof(uint64_t), c);
    const uint64_t viaMatrices = xxh3(&pnMtxHash, sizeof(uint64_t), viaBindGroup);
    // The first word chains everything together, from pipeline, primitive and count through
    // textures and matrices to geometry. The others hold the pipeline, texture and matrix parts
    // separately, so draws that differ in one part still agree in the rest.
    identity.words = {xxh3(&signature, sizeof(uint64_t), viaMatrices), c, g, pnMtxHash};
  }
  const UniformResult uniform =
      g_gxServices.build_uniform(state.shaderInfo, vertexRange.offset, ranges, identity, interpolate, pnMtxMask);
  s_lastDrawRecordedInterpolation = interpolate;

  DrawData draw;
  draw.pipeline = state.pipeline;
  draw.vertexRange = vertexRange;
  draw.indexRange = indexRange;
  draw.uniformRange = uniform.range;
  draw.slotUniformRanges = uniform.slotRanges;
  draw.vertexCount = count;
  draw.indexCount = indices.indexCount;
  // A line or point is one instance of the quad template: a strip of 5 vertices draws 4 instances,
  // and 6 line vertices draw 3.
  switch (primitive) {
    case GX_POINTS:
      draw.instanceCount = count;
      break;
    case GX_LINESTRIP:
      // The zero case is separate because count - 1 would wrap round to a huge instance count.
      draw.instanceCount = count == 0 ? 0 : count - 1;
      break;
    case GX_LINES:
      draw.instanceCount = count / 2;
      break;
    default:
      draw.instanceCount = 1;
      break;
  }
  draw.expandedPrimitive = is_line_or_point(primitive);
  draw.textureBindGroupRef = bindGroup.first;
  draw.textureBindGroup = bindGroup.second;
  draw.dstAlpha = state.dstAlpha;
  g_gxServices.push_draw_command(draw);
  // The state now matches a recorded draw. The guards above are destroyed after this line and mark
  // it changed again if they altered anything, so a later draw cannot merge with one made from
  // temporary state.
  s.stateDirty = false;
}

MatrixUsage pn_mtx_usage(const uint8_t* data, uint32_t count, uint32_t vertexSize) {
  MatrixUsage usage;
  if (count == 0) {
    return usage;
  }
  const GXState& s = g_gxState;
  if (s.vtxDesc[GX_VA_PNMTXIDX] != GX_DIRECT) {
    // Without an index per vertex, the whole draw uses the current matrix, held to the last of the
    // ten bits, and the hash keeps its default.
    usage.mask = static_cast<uint16_t>(1u << std::min<uint32_t>(s.currentPnMtx, 9));
    return usage;
  }
  StreamHash hash(0);
  hash.add(static_cast<uint16_t>(count));
  for (uint32_t i = 0; i < count; ++i) {
    // The matrix index is the first byte of a vertex and counts rows, three to a matrix: 6 sets
    // bit 2. A value above 29 sets no bit but still enters the hash.
    const uint8_t row = data[uint64_t{i} * vertexSize];
    if (row <= 29) {
      usage.mask = static_cast<uint16_t>(usage.mask | 1u << (row / 3));
    }
    hash.add(row);
  }
  usage.hash = hash.digest();
  return usage;
}

// The same mask as pn_mtx_usage gives, without the cost of hashing the indices.
uint16_t pn_mtx_mask(const uint8_t* data, uint32_t count, uint32_t vertexSize) {
  if (count == 0) {
    return 0;
  }
  const GXState& s = g_gxState;
  if (s.vtxDesc[GX_VA_PNMTXIDX] != GX_DIRECT) {
    return static_cast<uint16_t>(1u << std::min<uint32_t>(s.currentPnMtx, 9));
  }
  uint32_t mask = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t row = data[uint64_t{i} * vertexSize];
    if (row <= 29) {
      mask |= 1u << (row / 3);
    }
  }
  return static_cast<uint16_t>(mask);
}

// Identifies a draw's geometry apart from its matrices. Indexed arrays enter by address and
// stride, not by content, so data rewritten in place leaves the signature unchanged.
uint64_t draw_geometry_signature(uint32_t format, const uint8_t* data, uint32_t count, uint32_t vertexSize) {
  const GXState& s = g_gxState;
  StreamHash hash(0);
  hash.add(static_cast<uint16_t>(count));
  hash.add(vertexSize);
  // Matrix indices are left out of the vertex bytes, since pn_mtx_usage hashes them separately.
  // The minimum keeps the subtraction below from wrapping when the prefix is longer than the
  // vertex.
  const uint32_t prefix = std::min(matrix_index_prefix_size(format), vertexSize);
  if (prefix == 0) {
    hash.add(data, size_t{count} * vertexSize);
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      hash.add(data + uint64_t{i} * vertexSize + prefix, vertexSize - prefix);
    }
  }
  for (uint32_t attr = GX_VA_POS; attr <= GX_VA_TEX7; ++attr) {
    if (is_indexed(s.vtxDesc[attr])) {
      const ArrayState& array = s.arrays[attr];
      hash.add(attr);
      hash.add(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(array.data)));
      hash.add(array.stride);
    }
  }
  return hash.digest();
}

// Fits z = dzdx * x + dzdy * y + c through three projected corners. For (0,0,0), (1,0,0.5) and
// (0,1,0.25) the determinant is 1, the slopes are 0.5 and 0.25, and c is 0. The fourth component,
// 1, marks the plane as valid.
void detail::store_zfreeze_plane(const std::array<float, 3>& fx, const std::array<float, 3>& fy,
                                 const std::array<float, 3>& fz) {
  const auto wide = [](const std::array<float, 3>& v) {
    return std::array<double, 3>{static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2])};
  };
  const std::array<double, 3> x = wide(fx);
  const std::array<double, 3> y = wide(fy);
  const std::array<double, 3> z = wide(fz);
  const double det = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
  // Written as a negation so that a NaN determinant is turned away as well as a tiny one.
  if (!(std::fabs(det) >= 1e-12)) {
    return;  // collinear on screen: the previous plane stays
  }
  const double dzdx = ((z[1] - z[0]) * (y[2] - y[0]) - (z[2] - z[0]) * (y[1] - y[0])) / det;
  const double dzdy = ((x[1] - x[0]) * (z[2] - z[0]) - (x[2] - x[0]) * (z[1] - z[0])) / det;
  GXState& s = g_gxState;
  const bool becomesValid = s.zFreezeRef[3] != 1.0f;
  s.zFreezeRef = {static_cast<float>(dzdx), static_cast<float>(dzdy),
                  static_cast<float>(z[0] - x[0] * dzdx - y[0] * dzdy), 1.0f};
  // The plane's validity is part of the pipeline key; its values are read
  // only while z-freeze is on, when no draw updates them.
  if (becomesValid) {
    new_epoch();
  }
}

// Corner 0 has already been projected by the caller, and its x must be widened, as the loop widens
// the other two. If either of those fails to project, the previous plane stays.
void detail::finish_zfreeze_plane(const PositionLayout& layout, const uint8_t* data, uint32_t vertexSize,
                                  uint32_t second, uint32_t third, bool bigEndian, float x0, float y0, float z0) {
  // A copy: the results written below could otherwise alias its fields.
  const PositionLayout l = layout;
  const std::array<uint32_t, 3> corners{0, second, third};
  std::array<float, 3> fx{x0, 0.0f, 0.0f};
  std::array<float, 3> fy{y0, 0.0f, 0.0f};
  std::array<float, 3> fz{z0, 0.0f, 0.0f};
  for (size_t k = 1; k < corners.size(); ++k) {
    if (!vertex_ndc_unwidened(l, data + uint64_t{corners[k]} * vertexSize, bigEndian, fx[k], fy[k], fz[k])) {
      return;
    }
    fx[k] *= g_qlnProjWiden;
  }
  store_zfreeze_plane(fx, fy, fz);
}

void update_zfreeze_reference(GXPrimitive primitive, uint32_t format, const uint8_t* data, uint32_t count,
                              uint32_t vertexSize, bool bigEndian) {
  // The layout lookup is passed as a callable, so it happens only when the plane update asks for
  // it.
  detail::update_zfreeze_plane(
      primitive, [format] { return position_layout(format); }, data, count, vertexSize, bigEndian);
}

// The memo and the recent list both point into the slots, so the three must be cleared together.
// References handed out earlier by the pipeline lookups are invalid afterwards.
void forget_pipeline_states() {
  g_pipelineSlots.reset();
  g_memo = PipelineMemo{};
  g_recentSlots.fill(nullptr);
}

namespace test_seams {
void reset_draw_caches() {
  forget_pipeline_states();
  detail::g_arrayUploadFloor.fill(0);
  g_templates.reset();
  detail::g_lastTemplate = nullptr;
  s_lastDrawRecordedInterpolation = false;
}
}  // namespace test_seams

}  // namespace easel::gx::fifo
