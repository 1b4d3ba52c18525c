/*
 * Turns writes to the BP registers into fields of GXState. handle_bp_write merges the 24 data bits
 * with the one-shot mask, drops a write that leaves the stored word as it was, stores the new word
 * and passes it to decode_register, whose Ending says how far the change reaches. Fields built
 * from two registers take the other half from bpRegs, so a write to either one refreshes them.
 * GXApplyBPReg applies a single register directly, after draining packets that were written
 * earlier.
 */
#include "easel/gx/fifo/bp.h"

#include "easel/gx/fifo/buffer.h"
#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/fifo/format.h"
#include "easel/gx/fifo/marks.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"

#include <bit>
#include <cmath>

namespace easel::gx::fifo {

// The clear colour as 0x00RRGGBB. Register 0x4F supplies red and 0x50 green and blue, and each
// write leaves the other's bytes alone.
uint32_t g_qlnGameClear = 0;

namespace {

constexpr float kInv255 = 1.0f / 255.0f;

// What handle_bp_write does after a decode: nothing, mark_changed() for State, or new_epoch() for
// StateEpoch.
enum class Ending { None, State, StateEpoch };

// Draw-dump trace limits, one counter per family.
uint32_t g_genModeTraces = 0;
uint32_t g_tevOrderTraces = 0;
uint32_t g_tevColorTraces = 0;

float unorm8(uint32_t value) { return static_cast<float>(value) * kInv255; }

// An 11-bit two's-complement field.
int32_t signed11(uint32_t value) { return static_cast<int32_t>(value << 21) >> 21; }

// The register's 20 low bits as the top of an IEEE single.
float float20(uint32_t value) { return std::bit_cast<float>((value & 0xFFFFFu) << 12); }

void decode_gen_mode(GXState& s, uint32_t value) {
  s.numTexGens = static_cast<uint8_t>(bits(value, 0, 4));
  s.numChans = static_cast<uint8_t>(bits(value, 4, 3));
  // The field holds the stage count less one, so 0 means one stage and 15 means sixteen.
  s.numTevStages = static_cast<uint8_t>(bits(value, 10, 4) + 1);
  const uint32_t hwCull = bits(value, 14, 2);
  // The register's 1 culls back faces (the SDK's 2) and its 2 front faces.
  uint32_t cull = hwCull == 1 ? 2 : hwCull == 2 ? 1 : hwCull;
  // Debug override: 1 turns culling off and 3 swaps front and back. Values 2 and 4 act on the
  // depth test instead, at register 0x40.
  if (g_qlnCullOff == 1) {
    cull = 0;
  } else if (g_qlnCullOff == 3) {
    cull = cull == 1 ? 2 : cull == 2 ? 1 : cull;
  }
  s.cullMode = cull;
  s.numIndStages = static_cast<uint8_t>(bits(value, 16, 3));
  // Later writes are compared with the stored word, so it has to show the z-freeze in effect and
  // not the bit the list carried. Otherwise a later write outside a list could pass for a repeat
  // and leave zFreeze wrong.
  if (g_replayingDisplayList) {
    // Display lists keep the z-freeze the caller set; the shadow says so.
    s.bpRegs[0x00] = (s.bpRegs[0x00] & ~(1u << 19)) | (uint32_t{s.zFreeze} << 19);
  } else {
    s.zFreeze = bits(value, 19, 1) != 0;
  }
  // These registers feed numChans and numTexGens too: their next XF write
  // must apply even when it repeats the last one.
  s.xfRegsValid[0x09 / 64] &= ~(uint64_t{1} << (0x09 % 64));
  s.xfRegsValid[0x3F / 64] &= ~(uint64_t{1} << (0x3F % 64));
  if (g_qlnDrawDump != 0 && g_genModeTraces < 400) {
    ++g_genModeTraces;
    Log.warn("[qlngen] genmode {:#08x} hwcull {} texgens {} tev {}", value, hwCull, s.numTexGens, s.numTevStages);
  }
}

void decode_tev_op(TevOp& op, uint32_t value) {
  // A bias field of 3 marks a compare operation, and the bits that otherwise give the scale then
  // choose what is compared. With 2 in those bits and bit 18 set, the operation is 8 + 4 + 1 = 13.
  const uint32_t bias = bits(value, 16, 2);
  if (bias != 3) {
    op.op = bits(value, 18, 1);
    op.bias = bias;
    op.scale = bits(value, 20, 2);
  } else {
    // Compare stages: GX_TEV_COMP_R8_GT (8) and on.
    op.op = 8 + 2 * bits(value, 20, 2) + bits(value, 18, 1);
    // A compare has neither bias nor scale; clearing them keeps values of an earlier arithmetic
    // setup from staying behind.
    op.bias = 0;
    op.scale = 0;
  }
  op.clamp = bits(value, 19, 1) != 0;
  op.outReg = bits(value, 22, 2);
}

void decode_tev_combiner(GXState& s, uint32_t reg, uint32_t value) {
  // Each stage owns two registers, the even one for colour and the odd one for alpha: 0xC5 is the
  // alpha half of stage 2.
  TevStage& stage = s.tevStages[(reg - 0xC0) / 2];
  if ((reg & 1) == 0) {
    stage.colorPass = {bits(value, 12, 4), bits(value, 8, 4), bits(value, 4, 4), bits(value, 0, 4)};
    decode_tev_op(stage.colorOp, value);
  } else {
    // The alpha register spends its low four bits on the swap table choices, so its inputs are
    // three bits wide and start at bit 4.
    stage.tevSwapRas = bits(value, 0, 2);
    stage.tevSwapTex = bits(value, 2, 2);
    stage.alphaPass = {bits(value, 13, 3), bits(value, 10, 3), bits(value, 7, 3), bits(value, 4, 3)};
    decode_tev_op(stage.alphaOp, value);
  }
}

void decode_tev_order(GXState& s, uint32_t reg, uint32_t value) {
  // Rasterised channel to GXChannelID: colour 0/1 with alpha, bump alpha,
  // normalised bump alpha, zero.
  constexpr uint32_t kChannel[8] = {4, 5, 4, 5, 4, 7, 8, 6};
  // One register describes two neighbouring stages, 12 bits each: 0x29 covers stages 2 and 3.
  const uint32_t first = (reg - 0x28) * 2;
  for (uint32_t half = 0; half < 2; ++half) {
    const uint32_t shift = 12 * half;
    TevStage& stage = s.tevStages[first + half];
    const bool enabled = bits(value, shift + 6, 1) != 0;
    // 0xFF stands for no texture, since 0 is a real map. The coordinate and channel are decoded
    // even when the texture is off.
    stage.texMapId = enabled ? bits(value, shift, 3) : 0xFF;
    stage.texCoordId = bits(value, shift + 3, 3);
    stage.channelId = kChannel[bits(value, shift + 7, 3)];
  }
  if (g_qlnDrawDump != 0 && g_tevOrderTraces < 300) {
    ++g_tevOrderTraces;
    Log.warn("[qlntref] bp {:#x} = {:#08x} (st{} map {} coord {} en {} | st{} map {} coord {} en {})", reg, value,
             first, bits(value, 0, 3), bits(value, 3, 3), bits(value, 6, 1), first + 1, bits(value, 12, 3),
             bits(value, 15, 3), bits(value, 18, 1));
  }
}

void decode_tev_color(GXState& s, uint32_t reg, uint32_t value) {
  // Registers 0xE0 to 0xE7 serve two banks of four colours, and bit 23 of the value picks the
  // bank. 0xE3 carries green and blue of colour 1 in either bank.
  const uint32_t pair = (reg - 0xE0) / 2;
  const bool konst = bits(value, 23, 1) != 0;
  float low = 0.0f;
  float high = 0.0f;
  // Constant colours are unsigned bytes, 0 to 1. The colour registers are signed and reach from
  // about -4.02 to 4.01; 0x7FF is -1 and becomes -1/255.
  if (konst) {
    low = unorm8(bits(value, 0, 8));
    high = unorm8(bits(value, 12, 8));
  } else {
    low = static_cast<float>(signed11(bits(value, 0, 11))) * kInv255;
    high = static_cast<float>(signed11(bits(value, 12, 11))) * kInv255;
  }
  Vec4<float>& color = konst ? s.kcolors[pair] : s.colorRegs[pair];
  if ((reg & 1) == 0) {
    color.x = low;   // red
    color.w = high;  // alpha
  } else {
    color.z = low;   // blue
    color.y = high;  // green
  }
  if (g_qlnDrawDump != 0 && g_tevColorTraces < 200) {
    ++g_tevColorTraces;
    Log.warn("[qlnkreg] bp {:#x} = {:#08x} k {} idx {} {}", reg, value, konst ? 1 : 0, pair,
             (reg & 1) == 0 ? "RA" : "BG");
  }
}

void decode_ind_matrix(GXState& s, uint32_t reg, uint32_t value) {
  // Three registers make one matrix, each bringing one column: 0x0A is part 1 of matrix 1 and
  // fills m[2] and m[3].
  IndTexMtx& mtx = s.indMtxs[(reg - 0x06) / 3];
  const uint32_t part = (reg - 0x06) % 3;
  // The elements have ten fraction bits, so a field of 512 gives 0.5.
  mtx.m[2 * part] = static_cast<float>(signed11(bits(value, 0, 11))) / 1024.0f;
  mtx.m[2 * part + 1] = static_cast<float>(signed11(bits(value, 11, 11))) / 1024.0f;
  // The 5-bit scale field is spread over the three parts: two bits in each
  // of the first two, one in the last.
  uint32_t raw = mtx.scaleRaw;
  if (part < 2) {
    const uint32_t shift = 2 * part;
    raw = (raw & ~(3u << shift)) | (bits(value, 22, 2) << shift);
  } else {
    raw = (raw & ~(1u << 4)) | (bits(value, 22, 1) << 4);
  }
  mtx.scaleRaw = static_cast<uint8_t>(raw);
  // Recomputed after every part from the bits gathered so far, so it is final only once all three
  // parts have arrived. A raw scale of 17 gives exponent 0.
  mtx.scaleExp = static_cast<int8_t>(static_cast<int32_t>(raw) - 17);
}

void decode_ind_config(GXState& s, uint32_t reg, uint32_t value) {
  TevStage& stage = s.tevStages[reg - 0x10];
  stage.indTexStage = bits(value, 0, 2);
  stage.indTexFormat = bits(value, 2, 2);
  stage.indTexBiasSel = bits(value, 4, 3);
  stage.indTexAlphaSel = bits(value, 7, 2);
  stage.indTexMtxId = bits(value, 9, 4);
  stage.indTexWrapS = bits(value, 13, 3);
  stage.indTexWrapT = bits(value, 16, 3);
  stage.indTexUseOrigLOD = bits(value, 19, 1) != 0;
  stage.indTexAddPrev = bits(value, 20, 1) != 0;
}

void apply_scissor(GXState& s) {
  const uint32_t topLeft = s.bpRegs[0x20];
  const uint32_t bottomRight = s.bpRegs[0x21];
  const int32_t left = static_cast<int32_t>(bits(topLeft, 12, 11));
  const int32_t top = static_cast<int32_t>(bits(topLeft, 0, 11));
  const int32_t right = static_cast<int32_t>(bits(bottomRight, 12, 11));
  const int32_t bottom = static_cast<int32_t>(bits(bottomRight, 0, 11));
  // Both corners lie inside the rectangle, hence the 1. Fields of 342 and 981 give left 0 and
  // width 640. While only one corner has been rewritten the two may cross, and the size is then
  // held at 0.
  const int32_t width = right - left + 1;
  const int32_t height = bottom - top + 1;
  g_gxServices.set_logical_scissor({left - 342, top - 342, width < 0 ? 0 : width, height < 0 ? 0 : height});
}

// Fog A and B follow the stored 0xEE, 0xEF and 0xF0 words, so the order of
// the three writes does not matter.
void recompute_fog(GXState& s) {
  // The shift from 0xF0 scales both results, A by 2^shift and B by 2^(shift - 1). With 0x3F800 in
  // the low bits of 0xEE, fogARaw is 1.0, and a shift of 3 makes fogA 8.0.
  const int shift = static_cast<int>(bits(s.fogParam2, 0, 5));
  s.fogARaw = float20(s.fogParam0);
  s.fogA = static_cast<float>(std::ldexp(static_cast<double>(s.fogARaw), shift));
  const float magnitude = static_cast<float>(bits(s.fogParam1, 0, 24));
  s.fogB = std::ldexp(magnitude * std::bit_cast<float>(0x33FFFFC4u), shift - 1);
}

void decode_texture_register(GXState& s, uint32_t reg, uint32_t word, Ending& ending) {
  const TexRegDesc desc = decode_tex_bp_reg(reg);
  GXTexObj& obj = s.loadedTexObjs[desc.map];
  uint32_t* stored = nullptr;
  switch (desc.kind) {
    case kTexMode0:
      stored = &obj.mode0;
      break;
    case kTexMode1:
      stored = &obj.mode1;
      break;
    case kTexImage0:
      stored = &obj.image0;
      break;
    case kTexImage3:
      stored = &obj.image3;
      break;
    default:
      return;  // TMEM and TLUT registers live in the shadow only
  }
  // This compares with the loaded object, not with bpRegs. When the object already holds the word,
  // its size and format stay and nothing is marked as changed.
  if (*stored == word) {
    return;
  }
  *stored = word;
  if (desc.kind == kTexImage0) {
    // A new size or format drops the size the last texture bind gave.
    obj.width = 0;
    obj.height = 0;
    obj.format = kGXTexFmtFromImage0;
  }
  ending = Ending::State;
}

// value is the 24 data bits after masking, word the same with the register number on top, as it
// already stands in bpRegs. Single registers are handled in the switch and register ranges below
// it; a register that matches neither is merely stored.
Ending decode_register(GXState& s, uint32_t reg, uint32_t value, uint32_t word) {
  Ending ending = Ending::None;
  switch (reg) {
    case 0x00:
      decode_gen_mode(s, value);
      return Ending::StateEpoch;
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
      for (uint32_t i = 0; i < 6; ++i) {
        // Each of the four registers holds six 4-bit coordinates. Field 3 of register 0x02 is
        // number 9, the second coordinate of sample 4.
        const uint32_t n = 6 * (reg - 0x01) + i;
        s.copySamplePattern[n / 2][n % 2] = static_cast<uint8_t>(bits(value, 4 * i, 4));
      }
      refresh_copy_filter_flags();
      return Ending::None;
    case 0x06:
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x0E:
      decode_ind_matrix(s, reg, value);
      return Ending::State;
    case 0x0F:
      s.indMask = static_cast<uint8_t>(bits(value, 0, 8));
      return Ending::State;
    case 0x20:
    case 0x21:
      // Either corner register leads here, as the rectangle is rebuilt from both stored words.
      apply_scissor(s);
      return Ending::None;
    case 0x22:
      s.lineSizeReg = static_cast<uint16_t>(bits(value, 0, 16));
      s.lineTexOffset = bits(value, 16, 3);
      s.pointTexOffset = bits(value, 19, 3);
      s.lineHalfAspect = bits(value, 22, 1) != 0;
      return Ending::State;
    case 0x25:
    case 0x26: {
      const uint32_t first = (reg - 0x25) * 2;
      s.indStages[first].scaleS = bits(value, 0, 4);
      s.indStages[first].scaleT = bits(value, 4, 4);
      s.indStages[first + 1].scaleS = bits(value, 8, 4);
      s.indStages[first + 1].scaleT = bits(value, 12, 4);
      return Ending::StateEpoch;
    }
    case 0x27:
      for (uint32_t i = 0; i < 4; ++i) {
        s.indStages[i].texMapId = bits(value, 6 * i, 3);
        s.indStages[i].texCoordId = bits(value, 6 * i + 3, 3);
      }
      return Ending::StateEpoch;
    case 0x40: {
      s.depthCompare = bits(value, 0, 1) != 0;
      uint32_t func = bits(value, 1, 3);
      if (g_qlnCullOff == 2) {
        s.depthCompare = false;
      } else if (g_qlnCullOff == 4) {
        // Less <-> greater, less-equal <-> greater-equal.
        func = func == 1 ? 4 : func == 3 ? 6 : func == 4 ? 1 : func == 6 ? 3 : func;
      }
      s.depthFunc = func;
      s.depthUpdate = bits(value, 4, 1) != 0;
      return Ending::StateEpoch;
    }
    case 0x41:
      s.colorUpdate = bits(value, 3, 1) != 0;
      s.alphaUpdate = bits(value, 4, 1) != 0;
      s.blendFacDst = bits(value, 5, 3);
      s.blendFacSrc = bits(value, 8, 3);
      s.logicOp = bits(value, 12, 4);
      // When several bits are set, subtract (3) wins over blend (1) and blend over logic (2); with
      // none set blending is off.
      s.blendMode = bits(value, 11, 1) ? 3 : bits(value, 0, 1) ? 1 : bits(value, 1, 1) ? 2 : 0;
      return Ending::StateEpoch;
    case 0x42:
      // Every value from 0 to 255 is a valid alpha, so off needs a value outside that range.
      s.dstAlpha = bits(value, 8, 1) ? bits(value, 0, 8) : 0xFFFFFFFFu;
      // The pixel format depends on 0x42 and 0x43 together, so both cases decode it, each with its
      // own new word and the other's stored one.
      s.pixelFormat = decode_pixel_fmt(s.bpRegs[0x43], word);
      return Ending::StateEpoch;
    case 0x43:
      s.pixelFormat = decode_pixel_fmt(word, s.bpRegs[0x42]);
      s.zFormat = bits(value, 3, 3);
      s.zCompLoc = bits(value, 6, 1) != 0;
      return Ending::StateEpoch;
    case 0x44:
      s.peFieldMask = bits(value, 0, 2);
      return Ending::None;
    case 0x49:
      s.dispCopySrc[0] = bits(value, 0, 10);
      s.dispCopySrc[1] = bits(value, 10, 10);
      return Ending::None;
    case 0x4A:
      // Width and height are stored less one, unlike the origin in 0x49: a field of 639 means 640.
      s.dispCopySrc[2] = bits(value, 0, 10) + 1;
      s.dispCopySrc[3] = bits(value, 10, 10) + 1;
      return Ending::None;
    case 0x4D:
      s.copyDstStride = static_cast<uint16_t>(bits(value, 0, 10) * 16 + 15);
      return Ending::None;
    case 0x4E:
      // A zero field would divide by zero, so the previous scale stays. A field of 256 gives 1.0
      // and 128 gives 2.0.
      if (bits(value, 0, 9) != 0) {
        s.dispCopyYScale = 256.0f / static_cast<float>(bits(value, 0, 9));
      }
      return Ending::None;
    case 0x4F:
      s.clearColor.x = unorm8(bits(value, 0, 8));
      s.clearColor.w = unorm8(bits(value, 8, 8));
      g_qlnGameClear = (g_qlnGameClear & 0xFFFFu) | bits(value, 0, 8) << 16;
      return Ending::State;
    case 0x50:
      s.clearColor.y = unorm8(bits(value, 8, 8));
      s.clearColor.z = unorm8(bits(value, 0, 8));
      g_qlnGameClear = (g_qlnGameClear & 0x00FF0000u) | bits(value, 0, 16);
      return Ending::State;
    case 0x51:
      s.clearDepth = value;
      return Ending::State;
    case 0x52:
      s.copyClamp = bits(value, 0, 2);
      s.texCopyFormat = bits(value, 3, 4);
      s.dispCopyGamma = bits(value, 7, 2);
      s.texCopyMipmap = bits(value, 9, 1) != 0;
      s.copyFrame2Field = bits(value, 12, 2);
      return Ending::None;
    case 0x53:
      for (uint32_t i = 0; i < 4; ++i) {
        s.copyVFilter[i] = static_cast<uint8_t>(bits(value, 6 * i, 6));
      }
      refresh_copy_filter_flags();
      return Ending::None;
    case 0x54:
      // The seven filter weights are split four and three over 0x53 and 0x54, so this register
      // continues at index 4.
      for (uint32_t i = 0; i < 3; ++i) {
        s.copyVFilter[4 + i] = static_cast<uint8_t>(bits(value, 6 * i, 6));
      }
      refresh_copy_filter_flags();
      return Ending::None;
    case 0x55:
      s.bbox[0] = static_cast<uint16_t>(bits(value, 0, 10));
      s.bbox[1] = static_cast<uint16_t>(bits(value, 10, 10));
      return Ending::None;
    case 0x56:
      s.bbox[2] = static_cast<uint16_t>(bits(value, 0, 10));
      s.bbox[3] = static_cast<uint16_t>(bits(value, 10, 10));
      return Ending::None;
    case 0x58:
      s.bpReg58 = value;
      return Ending::None;
    case 0x59:
      // The field counts in steps of two with 342 added: 171 stands for an offset of 0.
      s.scissorOffset[0] = static_cast<int32_t>(bits(value, 0, 10)) * 2 - 342;
      s.scissorOffset[1] = static_cast<int32_t>(bits(value, 10, 10)) * 2 - 342;
      g_gxServices.set_logical_scissor(s.logicalScissor);
      return Ending::None;
    case 0x65: {
      // The slot comes from the register and can exceed the table, in which case the load is
      // ignored. The other half of the load is the stored word of 0x64, so 0x64 has to be written
      // first.
      const uint32_t slot = bits(value, 0, 10);
      if (slot < s.tluts.size()) {
        s.tluts[slot].loadWord = s.bpRegs[0x64];
        s.tluts[slot].entries = static_cast<uint16_t>(bits(value, 10, 10) + 1);
      }
      return Ending::None;
    }
    case 0x68:
      s.peFieldMode = bits(value, 0, 1);
      return Ending::None;
    case 0xE8:
      s.fogRange = value;
      return Ending::StateEpoch;
    case 0xE9:
    case 0xEA:
    case 0xEB:
    case 0xEC:
    case 0xED:
      s.fogRangeK[reg - 0xE9] = value;
      return Ending::StateEpoch;
    case 0xEE:
      s.fogParam0 = word;
      recompute_fog(s);
      return Ending::State;
    case 0xEF:
      s.fogParam1 = word;
      s.fogBMantissa = value;
      recompute_fog(s);
      return Ending::State;
    case 0xF0:
      s.fogParam2 = word;
      s.fogBShift = bits(value, 0, 5);
      recompute_fog(s);
      return Ending::State;
    case 0xF1:
      // Bit 20 becomes bit 3 of the type: a type field of 2 with that bit set gives 10. The low 20
      // bits of the same register hold fogC.
      s.fogType = bits(value, 21, 3) | bits(value, 20, 1) << 3;
      s.fogC = float20(value);
      return Ending::StateEpoch;
    case 0xF2:
      s.fogColor = {unorm8(bits(value, 16, 8)), unorm8(bits(value, 8, 8)), unorm8(bits(value, 0, 8)), 1.0f};
      return Ending::State;
    case 0xF3:
      s.alphaCompare.ref0 = bits(value, 0, 8);
      s.alphaCompare.ref1 = bits(value, 8, 8);
      s.alphaCompare.comp0 = bits(value, 16, 3);
      s.alphaCompare.comp1 = bits(value, 19, 3);
      s.alphaCompare.op = bits(value, 22, 2);
      return Ending::StateEpoch;
    case 0xF4:
      s.zTexBias = value;
      return Ending::StateEpoch;
    case 0xF5:
      s.zTexType = static_cast<uint8_t>(bits(value, 0, 2));
      s.zTexOp = bits(value, 2, 2);
      return Ending::StateEpoch;
    default:
      break;
  }
  if (reg >= 0x10 && reg <= 0x1F) {
    decode_ind_config(s, reg, value);
    return Ending::StateEpoch;
  }
  if (reg >= 0x28 && reg <= 0x2F) {
    decode_tev_order(s, reg, value);
    return Ending::StateEpoch;
  }
  if (reg >= 0x30 && reg <= 0x3F) {
    // Each texture coordinate has an S register and a T register: 0x35 is the T half of coordinate
    // 2. The line and point offset bits come with S only.
    TexCoordScale& scale = s.texCoordScales[(reg - 0x30) / 2];
    if ((reg & 1) == 0) {
      scale.sizeS = static_cast<uint16_t>(bits(value, 0, 16));
      scale.biasS = bits(value, 16, 1) != 0;
      scale.cylWrapS = bits(value, 17, 1) != 0;
      scale.lineOffset = bits(value, 18, 1) != 0;
      scale.pointOffset = bits(value, 19, 1) != 0;
    } else {
      scale.sizeT = static_cast<uint16_t>(bits(value, 0, 16));
      scale.biasT = bits(value, 16, 1) != 0;
      scale.cylWrapT = bits(value, 17, 1) != 0;
    }
    return Ending::State;
  }
  if (decode_tex_bp_reg(reg).valid) {
    // ending is still None here and becomes State only if the loaded object really changed.
    decode_texture_register(s, reg, word, ending);
    return ending;
  }
  if (reg >= 0xC0 && reg <= 0xDF) {
    decode_tev_combiner(s, reg, value);
    return Ending::StateEpoch;
  }
  if (reg >= 0xE0 && reg <= 0xE7) {
    decode_tev_color(s, reg, value);
    return Ending::State;
  }
  if (reg >= 0xF6 && reg <= 0xFD) {
    // These registers carry two unrelated things: half a swap table, and the constant selections
    // of two stages. 0xF9 holds entries 2 and 3 of table 1 and the selections of stages 6 and 7.
    const uint32_t table = (reg - 0xF6) / 2;
    const uint32_t first = (reg & 1) == 0 ? 0 : 2;
    s.tevSwapTable[table][first] = bits(value, 0, 2);
    s.tevSwapTable[table][first + 1] = bits(value, 2, 2);
    const uint32_t stage = 2 * (reg - 0xF6);
    s.tevStages[stage].kcSel = bits(value, 4, 5);
    s.tevStages[stage].kaSel = bits(value, 9, 5);
    s.tevStages[stage + 1].kcSel = bits(value, 14, 5);
    s.tevStages[stage + 1].kaSel = bits(value, 19, 5);
    return Ending::StateEpoch;
  }
  return Ending::None;
}

}  // namespace

namespace test_seams {
void reset_bp_log_counters() {
  // Starts the trace limits afresh, so traces that had reached their limit are logged again.
  g_genModeTraces = 0;
  g_tevOrderTraces = 0;
  g_tevColorTraces = 0;
}
}  // namespace test_seams

TexRegDesc decode_tex_bp_reg(uint32_t reg) {
  uint32_t first = 0;
  uint8_t mapBase = 0;
  if (reg >= 0x80 && reg <= 0x9B) {
    first = 0x80;
  } else if (reg >= 0xA0 && reg <= 0xBB) {
    first = 0xA0;
    mapBase = 4;
  } else {
    return {};
  }
  // Each bank holds seven kinds of register for four maps, with the map running fastest. 0xA9 is
  // offset 9 in the second bank: map 5, kind 2. Registers 0x9C to 0x9F lie between the banks and
  // are not valid.
  const uint32_t offset = reg - first;
  return {static_cast<uint8_t>(mapBase + offset % 4), static_cast<uint8_t>(offset / 4), true};
}

uint32_t decode_pixel_fmt(uint32_t peControl, uint32_t constantAlpha) {
  const uint32_t format = bits(peControl, 0, 3);
  if (format < 4) {
    return format;  // RGB8_Z24, RGBA6_Z24, RGB565_Z16, Z24
  }
  if (format == 5) {
    return 7;  // YUV420
  }
  if (format == 4) {
    // Format 4 covers three 8-bit formats, told apart by bits 9 and 10 of register 0x42: subtype 1
    // gives 5, which is U8. Subtype 3 is logged and treated as Y8.
    const uint32_t subtype = bits(constantAlpha, 9, 2);
    if (subtype == 3) {
      Log.warn("command_processor: unsupported cmode1 pixel subtype {}", subtype);
      return 4;
    }
    return 4 + subtype;  // Y8, U8, V8
  }
  Log.warn("command_processor: unsupported PE pixel format {}", format);
  return 0;
}

void refresh_copy_filter_flags() {
  GXState& s = g_gxState;
  // Both flags are worked out from the whole arrays, because one register write changes only part
  // of them. A single coordinate other than 6 is enough to set the antialiasing flag.
  bool aa = false;
  for (const auto& sample : s.copySamplePattern) {
    aa = aa || sample[0] != 6 || sample[1] != 6;
  }
  constexpr std::array<uint8_t, 7> kDefaultFilter{0, 0, 21, 22, 21, 0, 0};
  s.copyFilterAA = aa;
  s.copyFilterVF = s.copyVFilter != kDefaultFilter;
}

void handle_bp_write(uint32_t word) {
  GXState& s = g_gxState;
  const uint32_t reg = word >> 24;
  uint32_t value = word & 0xFFFFFFu;
  // The mask register is itself neither masked nor checked for repeats, and it is stored without
  // its register number.
  if (reg == 0xFE) {
    s.bpRegs[0xFE] = value;
    return;
  }
  const uint32_t mask = s.bpRegs[0xFE] & 0xFFFFFFu;
  // The mask is used up here even if the masked write turns out to change nothing.
  if (mask != 0xFFFFFFu) {
    s.bpRegs[0xFE] = 0xFFFFFFu;  // a mask applies to one write
  }
  const uint32_t old = s.bpRegs[reg];
  // Bits outside the mask keep their old value: with mask 0x0000FF, an old value of 0x123456 and a
  // write of 0xABCDEF, the result is 0x1234EF.
  value = (value & mask) | (old & ~mask & 0xFFFFFFu);
  const uint32_t full = reg << 24 | value;
  // The compared word includes the register number, so for registers above 0x00 a first write of 0
  // to an entry that is still 0 counts as a change.
  if (full == old) {
    return;
  }
  // The word must be stored before decoding, since apply_scissor reads the new corner from bpRegs.
  s.bpRegs[reg] = full;
  switch (decode_register(s, reg, value, full)) {
    case Ending::None:
      break;
    case Ending::State:
      mark_changed();
      break;
    case Ending::StateEpoch:
      new_epoch();
      break;
  }
}

}  // namespace easel::gx::fifo

extern "C" void GXApplyBPReg(uint8_t reg, uint32_t value) {
  using namespace easel::gx;
  // Packets the API already wrote come first, as they lie ahead of this
  // write in the console's FIFO: a load's texture words, say, must not land
  // after a later write of the same register.
  if (fifo::detail::sBufferSize != 0 && !fifo::in_display_list()) {
    fifo::drain();
  }
  // Read before the write is applied, because the write itself may mark the state dirty.
  const bool wasDirty = g_gxState.stateDirty;
  fifo::handle_bp(uint32_t{reg} << 24 | (value & 0xFFFFFFu));
  if (fifo::merge_suspects_enabled()) {
    fifo::note_register_write(fifo::NoteKind::BP, 0x100u + reg, value & 0xFFFFFFu, wasDirty);
  }
}
