/*
 * Holds the global GX state record together with its epoch counters, the table of pipeline-key
 * members and the vertex component sizes. The constructor fills in start-up values that the member
 * defaults leave out, and the global's initialiser then stamps the record with an epoch. Later
 * epochs come from the same counter, while reset_texture_state() touches texture members only.
 */
#include "easel/gx/gx_state.h"

#include "easel/gx/gx_names.h"
#include "easel/log.h"

namespace easel::gx {
namespace {

const Module Log{"easel::gx"};

// Constant-initialised, so it is ready before g_gxState below takes the
// first value.
uint32_t g_stateEpochCounter = 0;

// A view of the object itself, not a copy: writing through the span changes the record, and the
// span is valid only as long as the record lives.
template <typename T>
std::span<std::byte> bytes_of(T& value) {
  return std::as_writable_bytes(std::span<T, 1>(&value, 1));
}

template <typename T>
std::vector<std::span<std::byte>> whole(T& value) {
  return {bytes_of(value)};
}

}  // namespace

// Increments before returning, so the first value handed out is 1 and differs from the 0 a newly
// built GXState carries.
uint32_t next_gx_state_epoch() { return ++g_stateEpochCounter; }

uint32_t g_arrayUploadEpoch = 0;

GXTexObj unloaded_tex_obj() {
  GXTexObj object{};
  object.image0 = 0xFFFFFFFFu;
  object.format = kGXTexFmtFromImage0;
  return object;
}

GXState::GXState() {
  for (size_t n = 0; n < tcgs.size(); ++n) {
    tcgs[n].source = static_cast<uint32_t>(4 + n);  // texture coordinate n
  }
  for (gfx::TextureBind& bind : textures) {
    bind.texObj = unloaded_tex_obj();
  }
  loadedTexObjs.fill(unloaded_tex_obj());
  // Entry 0 is the one place where zero filling could match a real command word: register 0 with
  // value 0 is 0x00000000. Higher registers carry their number in bits 24-31.
  bpRegs[0x00] = 0xFF000000u;  // the first gen-mode write is never a repeat
  bpRegs[0xFE] = 0x00FFFFFFu;  // write mask: all 24 bits
}

GXState g_gxState = [] {
  GXState state;
  // Stamped here and not in the constructor, so building another GXState uses up no epoch.
  state.stateEpoch = next_gx_state_epoch();
  return state;
}();

// The id indexes the eight maps directly, so it must be 0-7. The pointer leads into the global
// record, so changes through it are changes to the state.
gfx::TextureBind* get_texture(GXTexMapID id) { return &g_gxState.textures[id]; }

void reset_texture_state() {
  for (gfx::TextureBind& bind : g_gxState.textures) {
    bind.texture.reset();
  }
  g_gxState.loadedTexObjs.fill(unloaded_tex_obj());
  g_gxState.tluts.fill(GXTlutObj{});
  // Both maps hold shared pointers, so a copy texture listed in each is released only when both
  // are cleared.
  g_gxState.copyTexturesByAddress.clear();
  g_gxState.copyTextures.clear();
  g_gxState.displayCopyTexture.reset();
  g_gxState.displayCopyBindGroup.reset();
  g_gxState.displayCopySize = DisplayCopySize{};
}

// Each entry takes the record as a parameter, so it works on any GXState and not just g_gxState. A
// member added to the pipeline key needs an entry here and a larger array size in the header too.
const std::array<PipelineKeyInput, 35> kPipelineKeyInputs{{
    {"numChans", [](GXState& s) { return whole(s.numChans); }},
    {"numTexGens", [](GXState& s) { return whole(s.numTexGens); }},
    {"numTevStages", [](GXState& s) { return whole(s.numTevStages); }},
    {"numIndStages", [](GXState& s) { return whole(s.numIndStages); }},
    {"cullMode", [](GXState& s) { return whole(s.cullMode); }},
    {"zFreeze", [](GXState& s) { return whole(s.zFreeze); }},
    {"tevStages", [](GXState& s) { return whole(s.tevStages); }},
    {"tevSwapTable", [](GXState& s) { return whole(s.tevSwapTable); }},
    {"indStages", [](GXState& s) { return whole(s.indStages); }},
    {"colorChannelConfig", [](GXState& s) { return whole(s.colorChannelConfig); }},
    {"tcgs", [](GXState& s) { return whole(s.tcgs); }},
    {"vtxDesc", [](GXState& s) { return whole(s.vtxDesc); }},
    {"vtxFmts", [](GXState& s) { return whole(s.vtxFmts); }},
    {"arrays[].stride",
     [](GXState& s) {
       // Only the stride counts, giving one span for each of the 26 arrays. Address, size and
       // cached range stay out because they are not key inputs.
       std::vector<std::span<std::byte>> parts;
       for (ArrayState& array : s.arrays) parts.push_back(bytes_of(array.stride));
       return parts;
     }},
    {"arrays[].littleEndian",
     [](GXState& s) {
       std::vector<std::span<std::byte>> parts;
       for (ArrayState& array : s.arrays) parts.push_back(bytes_of(array.littleEndian));
       return parts;
     }},
    {"blendMode", [](GXState& s) { return whole(s.blendMode); }},
    {"blendFacSrc", [](GXState& s) { return whole(s.blendFacSrc); }},
    {"blendFacDst", [](GXState& s) { return whole(s.blendFacDst); }},
    {"logicOp", [](GXState& s) { return whole(s.logicOp); }},
    {"depthFunc", [](GXState& s) { return whole(s.depthFunc); }},
    {"depthCompare", [](GXState& s) { return whole(s.depthCompare); }},
    {"depthUpdate", [](GXState& s) { return whole(s.depthUpdate); }},
    {"colorUpdate", [](GXState& s) { return whole(s.colorUpdate); }},
    {"alphaUpdate", [](GXState& s) { return whole(s.alphaUpdate); }},
    {"pixelFormat", [](GXState& s) { return whole(s.pixelFormat); }},
    {"dstAlpha", [](GXState& s) { return whole(s.dstAlpha); }},
    {"alphaCompare", [](GXState& s) { return whole(s.alphaCompare); }},
    {"zTexOp", [](GXState& s) { return whole(s.zTexOp); }},
    {"zTexType", [](GXState& s) { return whole(s.zTexType); }},
    {"zTexBias", [](GXState& s) { return whole(s.zTexBias); }},
    {"zCompLoc", [](GXState& s) { return whole(s.zCompLoc); }},
    {"fogType", [](GXState& s) { return whole(s.fogType); }},
    {"fogRange", [](GXState& s) { return whole(s.fogRange); }},
    {"dualTexTran", [](GXState& s) { return whole(s.dualTexTran); }},
    {"zFreezeRef[3]", [](GXState& s) { return whole(s.zFreezeRef[3]); }},
}};

uint32_t comp_cnt_count(GXAttr attr, GXCompCnt cnt) {
  // Matrix indices and colours count as one component whatever cnt says; comp_type_size() gives
  // the bytes of the whole colour, so RGBA8 is 1 x 4.
  if (attr <= GX_VA_TEX7MTXIDX || attr == GX_VA_CLR0 || attr == GX_VA_CLR1) {
    return 1;
  }
  if (attr == GX_VA_POS && cnt <= GX_POS_XYZ) {
    return cnt == GX_POS_XY ? 2 : 3;
  }
  if (attr == GX_VA_NRM && cnt <= GX_NRM_NBT3) {
    // NBT and NBT3 both hold three vectors of three numbers, so with GX_S16 either takes 9 x 2 =
    // 18 bytes.
    return cnt == GX_NRM_XYZ ? 3 : 9;
  }
  if (attr >= GX_VA_TEX0 && attr <= GX_VA_TEX7 && cnt <= GX_TEX_ST) {
    return cnt == GX_TEX_S ? 1 : 2;
  }
  Log.fatal("comp_cnt_count: Unsupported attr/cnt {} {}", attr, cnt);
}

uint32_t comp_type_size(GXAttr attr, GXCompType type) {
  if (attr <= GX_VA_TEX7MTXIDX) {
    return 1;
  }
  // The same type number means different things for colours and numbers: 0 is RGB565 with 2 bytes
  // here, but U8 with 1 byte below.
  if (attr == GX_VA_CLR0 || attr == GX_VA_CLR1) {
    constexpr uint32_t kColorBytes[] = {2, 3, 4, 2, 3, 4};  // RGB565 RGB8 RGBX8 RGBA4 RGBA6 RGBA8
    if (type < std::size(kColorBytes)) {
      return kColorBytes[type];
    }
  } else {
    constexpr uint32_t kNumberBytes[] = {1, 1, 2, 2, 4};  // U8 S8 U16 S16 F32
    if (type < std::size(kNumberBytes)) {
      return kNumberBytes[type];
    }
  }
  // Reached when the type is past the end of the chosen table: 5 is valid for a colour but not for
  // a position.
  Log.fatal("comp_type_size: Unsupported component type {}", type);
}

}  // namespace easel::gx
