/*
 * Forwards the guest's TEV, colour-channel and light calls to the renderer after converting their
 * arguments. A func_ slot unpacks the guest registers and calls its GX__ function, which checks
 * indices, fetches by-reference data from guest memory, turns flag words into bools and then makes
 * the renderer call. The diagnostic lines on the way draw on allowances in g_counters, while the
 * draw-dump lines depend on QlnDumpFrame instead. The environment switches are cached in the same
 * structure, so their first reading holds until Reset.
 */
#include "runtime/video/tev_channel_replacements.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/gx_api.h"
#include "runtime/cpu/abi.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/draw_dump.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "runtime/video/gx_replacement_support.h"
#include "runtime/video/display_list_host.h"

using GxReplacement::Allow;
using GxReplacement::InRange;

namespace {

// Inclusive highest indices, not counts: stage 15 passes and stage 16 is refused.
constexpr uint32_t kMaxStage = 15;
constexpr uint32_t kMaxRegister = 3;
constexpr uint32_t kMaxIndStage = 3;

// Line allowances and cached switches sit in one structure so that Reset can restore them with a
// single assignment.
struct Counters {
  uint32_t tevOrderRecorded = 0;
  uint32_t ambLines = 0;
  uint32_t matLines = 0;
  uint32_t ctrlLines = 0;
  uint32_t materialLines = 0;
  uint32_t kColorLines = 0;
  int noLight = -1;  // QLN_NOLIGHT, -1 until read
  int dlHex = -1;    // QLN_DL_HEX, -1 until read
};
Counters g_counters;

// Prints the refusal itself through InRange, so callers just skip the renderer call when it
// returns false.
bool Stage(uint32_t stage) { return InRange("TEV stage", stage, kMaxStage); }

// Three states in one int: -1 asks the environment and stores 0 or 1, and later calls use the
// stored answer. A variable changed after that goes unnoticed.
bool OnceSwitch(int& state, const char* name) {
  if (state < 0) state = GxReplacement::EnvironmentSet(name) ? 1 : 0;
  return state == 1;
}

// Red lands in the top byte: r 0x12, g 0x34, b 0x56, a 0x78 gives 0x12345678. The casts come
// before the shifts so that a red of 0x80 or more is not shifted into the sign bit of an int.
uint32_t ColorWord(GXColor c) { return uint32_t{c.r} << 24 | uint32_t{c.g} << 16 | uint32_t{c.b} << 8 | c.a; }

// A printable name of at least 3 characters at the start of a readable
// 32-byte range, empty when there is none.
std::string NameAt(uint32_t address) {
  // The full 32 bytes must be readable, even for a short name. The scan below stops at 32
  // characters, so it needs no terminator.
  if (address == 0 || !Memory::Contains(address, 32)) return {};
  const uint8_t* p = Memory::GetPointer(address, 32);
  std::string name;
  for (uint32_t i = 0; i < 32 && p[i] >= 0x20 && p[i] <= 0x7E; ++i) name.push_back(static_cast<char>(p[i]));
  return name.size() >= 3 ? name : std::string{};
}

// The third sibling port's material dump: r14..r31 holding (or pointing at)
// printable names.
void MaterialDump() {
  if (g_currentCpuContext == nullptr) return;
  std::string found;
  for (uint32_t r = 14; r < 32; ++r) {
    const uint32_t value = g_currentCpuContext->gpr[r];
    std::string name = NameAt(value);
    uint32_t pointer = 0;
    // The register's value is first tried as the address of a name, then as the address of a
    // pointer to one. TryRead32 reports failure instead of raising, so a register with an
    // arbitrary value is simply passed over.
    if (name.empty() && Memory::Contains(value, 4) && Memory::TryRead32(value, pointer)) name = NameAt(pointer);
    if (!name.empty()) found += " r" + std::to_string(r) + "=" + name;
  }
  // Printed even when no register led to a name; the line then holds the draw number alone.
  std::fprintf(stderr, "[gx] [qlnmat] draw %u%s\n", easel::gx::fifo::g_qlnAudit[0], found.c_str());
}

// Common path of the ambient and material setters, which differ in label, counter and renderer
// function. With a counter for each kind, a flood of ambient lines cannot use up the 60 allowed
// for material.
void SetChanColor(uint32_t channel, uint32_t address, const char* kind, uint32_t& lines,
                  void (*forward)(uint32_t, GXColor)) {
  // Colours set before the first draw of a frame belong to that frame.
  EnsureEaselFrameActive();
  const GXColor color = GxReplacement::ReadColor(address);
  if (Allow(lines, 60)) std::fprintf(stderr, "[gx] [qlnchan] %s ch %u %08X\n", kind, channel, ColorWord(color));
  forward(channel, color);
}

}  // namespace

void GX__SetNumTevStages(uint32_t count) {
  // Checked at full width, because the cast below would turn 257 into 1. The limit is 16 and not
  // 15 since this is a count, and 0 is passed on.
  if (count > 16) {
    std::fprintf(stderr, "[gx] GXSetNumTevStages: invalid count %u, ignoring\n", count);
    return;
  }
  GXSetNumTevStages(static_cast<uint8_t>(count));
}

void GX__SetTevOp(uint32_t stage, uint32_t mode) {
  if (Stage(stage)) GXSetTevOp(stage, mode);
}

void GX__SetTevOrder(uint32_t stage, uint32_t texCoord, uint32_t map, uint32_t channel) {
  // The record line comes before the range check, so it also shows calls that are then refused.
  // The flag is tested first, which keeps calls outside a recording from using up the allowance.
  if (g_qlnEaselDlActive && Allow(g_counters.tevOrderRecorded, 6000)) {
    std::fprintf(stderr, "[gx] [qlnrec] tevorder st %u coord %u map %u chan %u\n", stage, texCoord, map, channel);
  }
  if (Stage(stage)) GXSetTevOrder(stage, texCoord, map, channel);
}

void GX__SetTevColorIn(uint32_t stage, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  if (Stage(stage)) GXSetTevColorIn(stage, a, b, c, d);
}

void GX__SetTevAlphaIn(uint32_t stage, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  if (Stage(stage)) GXSetTevAlphaIn(stage, a, b, c, d);
}

void GX__SetTevColorOp(uint32_t stage, uint32_t op, uint32_t bias, uint32_t scale, uint32_t clamp, uint32_t out) {
  // The stage is tested first and the && stops there, so a call with both values out of range
  // prints one line, for the stage. Any non-zero clamp becomes true.
  if (Stage(stage) && InRange("TEV register", out, kMaxRegister)) {
    GXSetTevColorOp(stage, op, bias, scale, clamp != 0, out);
  }
}

void GX__SetTevAlphaOp(uint32_t stage, uint32_t op, uint32_t bias, uint32_t scale, uint32_t clamp, uint32_t out) {
  if (Stage(stage) && InRange("TEV register", out, kMaxRegister)) {
    GXSetTevAlphaOp(stage, op, bias, scale, clamp != 0, out);
  }
}

void GX__SetTevColor(uint32_t reg, uint32_t colorAddress) {
  // The register is checked before the colour is read, so a refused call does not touch guest
  // memory and cannot raise an access violation.
  if (!InRange("TEV register", reg, kMaxRegister)) return;
  const GXColor color = GxReplacement::ReadColor(colorAddress);
  if (QlnDumpFrame()) {
    std::fprintf(stderr, "[gx] [drawdump] tevcolor %u %02X%02X%02X%02X lr %08X\n", reg, color.r, color.g, color.b,
                 color.a, GxReplacement::GuestLr());
  }
  GXSetTevColor(reg, color);
}

void GX__SetTevColorS10(uint32_t reg, uint32_t colorAddress) {
  if (!InRange("TEV register", reg, kMaxRegister)) return;
  const uint8_t* p = Memory::GetPointer(colorAddress, 8);
  // Guest halfwords are big-endian and signed: bytes FF 38 join to 0xFF38, which becomes -200.
  // Index i counts halfwords, so alpha (3) comes from bytes 6 and 7 of the 8 requested above.
  const auto s16 = [p](int i) { return static_cast<int16_t>(p[2 * i] << 8 | p[2 * i + 1]); };
  const GXColorS10 color{s16(0), s16(1), s16(2), s16(3)};
  if (QlnDumpFrame()) {
    std::fprintf(stderr, "[gx] [drawdump] tevcolorS10 %u %d %d %d %d lr %08X\n", reg, color.r, color.g, color.b,
                 color.a, GxReplacement::GuestLr());
  }
  GXSetTevColorS10(reg, color);
}

void GX__SetTevKColor(uint32_t id, uint32_t colorAddress) {
  if (!InRange("TEV konstant color", id, kMaxRegister)) return;
  const GXColor color = GxReplacement::ReadColor(colorAddress);
  if (Allow(g_counters.kColorLines, 150)) {
    std::fprintf(stderr, "[gx] [qlnkcol] kcolor %u %02X%02X%02X%02X lr %08X\n", id, color.r, color.g, color.b, color.a,
                 GxReplacement::GuestLr());
  }
  GXSetTevKColor(id, color);
}

void GX__SetTevKColorSel(uint32_t stage, uint32_t sel) {
  if (Stage(stage)) GXSetTevKColorSel(stage, sel);
}

void GX__SetTevKAlphaSel(uint32_t stage, uint32_t sel) {
  if (Stage(stage)) GXSetTevKAlphaSel(stage, sel);
}

void GX__SetTevSwapModeTable(uint32_t table, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
  if (InRange("TEV swap selector", table, kMaxRegister)) GXSetTevSwapModeTable(table, red, green, blue, alpha);
}

void GX__SetTevSwapMode(uint32_t stage, uint32_t rasSel, uint32_t texSel) {
  if (!Stage(stage)) return;
  if (rasSel > kMaxRegister || texSel > kMaxRegister) {
    // Called for its message alone, since the test above has already decided. When both selectors
    // are too large, the line names rasSel.
    InRange("TEV swap selector", rasSel > kMaxRegister ? rasSel : texSel, kMaxRegister);
    return;
  }
  GXSetTevSwapMode(stage, rasSel, texSel);
}

void GX__SetNumIndStages(uint32_t count) { GXSetNumIndStages(static_cast<uint8_t>(count)); }

void GX__SetIndTexOrder(uint32_t indStage, uint32_t texCoord, uint32_t map) {
  // 255 is the SDK's null coordinate and map.
  GXSetIndTexOrder(indStage, texCoord == 255 ? 0 : texCoord, map == 255 ? 0 : map);
}

void GX__SetIndTexCoordScale(uint32_t indStage, uint32_t scaleS, uint32_t scaleT) {
  GXSetIndTexCoordScale(indStage, scaleS, scaleT);
}

void GX__SetIndTexMtx(uint32_t id, uint32_t matrixAddress, int32_t scaleExp) {
  float m[2][3];
  // Six consecutive floats fill the matrix row by row: the first three go to m[0], the next three
  // to m[1].
  GxReplacement::ReadFloats(matrixAddress, &m[0][0], 6);
  GXSetIndTexMtx(id, m, static_cast<int8_t>(scaleExp));
}

void GX__SetTevDirect(uint32_t stage) { GXSetTevDirect(stage); }

void GX__SetTevIndWarp(uint32_t stage, uint32_t indStage, uint32_t signedOffsets, uint32_t replaceMode,
                       uint32_t matrix) {
  // Clamped instead of refused: stage 20 programs stage 15 and indStage 5 becomes 3, with no
  // message from here.
  GXSetTevIndWarp(std::min(stage, kMaxStage), std::min(indStage, kMaxIndStage), signedOffsets != 0, replaceMode != 0,
                  matrix);
}

void GX__SetTevIndirect(uint32_t stage, uint32_t indStage, uint32_t format, uint32_t biasSel, uint32_t matrix,
                        uint32_t wrapS, uint32_t wrapT, uint32_t addPrev, uint32_t utcLod, uint32_t alphaSel) {
  // Same clamping as in GX__SetTevIndWarp; the format, bias, matrix, wrap and alpha selectors pass
  // through unchanged.
  GXSetTevIndirect(std::min(stage, kMaxStage), std::min(indStage, kMaxIndStage), format, biasSel, matrix, wrapS,
                   wrapT, addPrev != 0, utcLod != 0, alphaSel);
}

void GX__SetChanAmbColor(uint32_t channel, uint32_t colorAddress) {
  SetChanColor(channel, colorAddress, "amb", g_counters.ambLines, &GXSetChanAmbColor);
}

void GX__SetChanMatColor(uint32_t channel, uint32_t colorAddress) {
  SetChanColor(channel, colorAddress, "mat", g_counters.matLines, &GXSetChanMatColor);
}

void GX__SetChanCtrl(uint32_t channel, uint32_t enable, uint32_t ambSrc, uint32_t matSrc, uint32_t lightMask,
                     uint32_t diffFn, uint32_t attnFn) {
  // Applied before the log test, so the line shows the value the renderer will get, and a call
  // whose only non-zero setting was enable prints nothing.
  if (OnceSwitch(g_counters.noLight, "QLN_NOLIGHT")) enable = 0;
  if ((ambSrc != 0 || matSrc != 0 || lightMask != 0 || enable != 0) && Allow(g_counters.ctrlLines, 20)) {
    std::fprintf(stderr, "[gx] [qlnchan] ctrl ch %u en %u amb %u mat %u lights %02x diff %u attn %u lr %08X\n", channel,
                 enable, ambSrc, matSrc, lightMask, diffFn, attnFn, GxReplacement::GuestLr());
  }
  // The order of tests matters: the switch is looked up, and the allowance used, just for channel
  // 0 calls made during a recording that return to this guest address.
  if (g_qlnEaselDlActive && channel == 0 && GxReplacement::GuestLr() == 0x8008A6AC &&
      OnceSwitch(g_counters.dlHex, "QLN_DL_HEX") && Allow(g_counters.materialLines, 3000)) {
    MaterialDump();
  }
  GXSetChanCtrl(channel, enable != 0, ambSrc, matSrc, lightMask, diffFn, attnFn);
}

void GX__SetNumChans(uint32_t count) { GXSetNumChans(static_cast<uint8_t>(count)); }

void GX__LoadLightObjImm(uint32_t lightAddress, uint32_t light) {
  constexpr uint32_t kLightObjBytes = 64;
  // Covers the whole record up front: the colour at +12 and the twelve floats from +16 to +63 all
  // lie inside these 64 bytes, so the reads below need no checks of their own.
  if (lightAddress == 0 || !Memory::Contains(lightAddress, kLightObjBytes)) {
    std::fprintf(stderr, "[gx] %s: invalid GXLightObj @0x%08X\n", "GXLoadLightObjImm", lightAddress);
    std::fflush(stderr);
    return;
  }
  float f[12];  // a0..a2, k0..k2, position, stored direction
  // f[0] to f[5] come from +16, the position f[6] to f[8] from +40 and the direction f[9] to f[11]
  // from +52.
  GxReplacement::ReadFloats(lightAddress + 16, f, 12);
  // The host object is rebuilt through the renderer's own initialisers, so nothing here depends on
  // its layout matching the guest record.
  GXLightObj obj{};
  GXInitLightColor(&obj, GxReplacement::ReadColor(lightAddress + 12));
  GXInitLightAttn(&obj, f[0], f[1], f[2], f[3], f[4], f[5]);
  GXInitLightPos(&obj, f[6], f[7], f[8]);
  // The guest stored the direction negated, as GXInitLightDir does; negating
  // it back lets the renderer's own negation store the guest's values.
  GXInitLightDir(&obj, -f[9], -f[10], -f[11]);
  GXLoadLightObjImm(&obj, light);
}

// 0x11223344 becomes 0x44332211.
uint32_t DecodeGxColor(uint32_t value) { return __builtin_bswap32(value); }

// The replacement is a template argument, so each slot is tied to its function at compile time.
// The hexadecimal part of a slot's name is its guest address.
extern "C" void func_8000111C(CpuContext* ctx) { AbiRawCpuThunk<&GX__LoadLightObjImm>::Invoke(ctx); }
extern "C" void func_800FF474(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetChanAmbColor>::Invoke(ctx); }
extern "C" void func_800FF5DC(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetChanMatColor>::Invoke(ctx); }
extern "C" void func_800FF790(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetChanCtrl>::Invoke(ctx); }
extern "C" void func_800011A8(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetNumTevStages>::Invoke(ctx); }
extern "C" void func_800011AC(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetTevOp>::Invoke(ctx); }
extern "C" void func_800011B0(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetTevOrder>::Invoke(ctx); }
extern "C" void func_800011B4(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetTevColorIn>::Invoke(ctx); }
extern "C" void func_800011B8(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetTevAlphaIn>::Invoke(ctx); }
extern "C" void func_800011BC(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetTevColorOp>::Invoke(ctx); }
extern "C" void func_800011C0(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetTevAlphaOp>::Invoke(ctx); }
extern "C" void func_800011C4(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetTevColor>::Invoke(ctx); }
extern "C" void func_800011C8(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetTevColorS10>::Invoke(ctx); }
extern "C" void func_800011CC(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetTevKColor>::Invoke(ctx); }
extern "C" void func_800011D0(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetTevKColorSel>::Invoke(ctx); }
extern "C" void func_800011D4(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetTevKAlphaSel>::Invoke(ctx); }
extern "C" void func_800011D8(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetTevSwapModeTable>::Invoke(ctx); }
extern "C" void func_800011DC(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetTevSwapMode>::Invoke(ctx); }

namespace TevChannelReplacementsTesting {
// Relies on the member initialisers of Counters: counts return to 0 and both switches to -1, and a
// counter added there is reset without a change here.
void Reset() { g_counters = Counters{}; }
}  // namespace TevChannelReplacementsTesting
