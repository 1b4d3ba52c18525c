/*
 * Carries the game's pixel-engine calls over to the renderer, adjusting arguments where guest and
 * host conventions differ. Each func_ entry point hands the guest CPU context to a thunk, which
 * calls the matching GX__ function; that function may log the call, then forwards it or, for the
 * operations with no counterpart, prints a one-time notice. Log limits, notice flags and the
 * cached alpha-test override share g_state. The logging never decides whether a call is forwarded.
 */
#include "runtime/video/pixel_engine_replacements.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "easel/gx/gx_api.h"
#include "easel/gx/init.h"
#include "runtime/cpu/abi.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/draw_dump.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "runtime/video/gx_replacement_support.h"
#include "runtime/video/display_list_host.h"

namespace {

// GXCompare and GXAlphaOp values the override uses.
constexpr uint32_t kGequal = 6;
constexpr uint32_t kAlways = 7;
constexpr uint32_t kAopOr = 1;
// GX_PF_YUV420, the last GXPixelFmt.
constexpr uint32_t kMaxPixelFormat = 7;

// The values index both kMessages and State::logged, so the order must match the strings, and
// kMessageCount must stay last because it sizes both arrays.
enum Message : uint32_t {
  kAbortFrame,
  kPokeAlphaMode,
  kPokeAlphaRead,
  kPokeAlphaUpdate,
  kPokeBlendMode,
  kPokeColorUpdate,
  kPokeDstAlpha,
  kPokeDither,
  kPokeZMode,
  kMessageCount
};

// The array size is fixed by the enum, so an enumerator added without its string would compile and
// leave a null pointer at the end.
constexpr const char* kMessages[kMessageCount] = {
    "GXAbortFrame: no partial GPU frame to abandon (no-op)",
    "GXPokeAlphaMode: CPU-to-EFB poke modes are not emulated (no-op)",
    "GXPokeAlphaRead: CPU-to-EFB poke modes are not emulated (no-op)",
    "GXPokeAlphaUpdate: CPU-to-EFB poke modes are not emulated (no-op)",
    "GXPokeBlendMode: CPU-to-EFB poke modes are not emulated (no-op)",
    "GXPokeColorUpdate: CPU-to-EFB poke modes are not emulated (no-op)",
    "GXPokeDstAlpha: CPU-to-EFB poke modes are not emulated (no-op)",
    "GXPokeDither: CPU-to-EFB poke modes are not emulated (no-op)",
    "GXPokeZMode: CPU-to-EFB poke modes are not emulated (no-op)",
};

struct State {
  bool logged[kMessageCount] = {};
  int alphaTestOff = -1;  // -1 until "alphatest_off.txt" was looked for
  // The two culling logs have separate counters, so a flood of one does not use up the other's
  // allowance.
  uint32_t cullLines = 0;
  uint32_t cullRecorded = 0;
};
State g_state;

void SayOnce(Message message) {
  if (g_state.logged[message]) return;
  // The flag is kept per message, so silencing one notice leaves the other eight able to appear.
  g_state.logged[message] = true;
  std::fprintf(stderr, "[gx] %s\n", kMessages[message]);
}

// The answer is cached because alpha compare can be set many times a frame and a file lookup each
// time would be costly. A file created or deleted after the first call has no effect until Reset.
bool AlphaTestOff() {
  if (g_state.alphaTestOff < 0) {
    // Any kind of file counts; a failed look counts as none.
    std::error_code error;
    // The overload taking an error code is used so that a failed lookup does not throw into the
    // guest call.
    g_state.alphaTestOff = std::filesystem::exists("alphatest_off.txt", error) && !error ? 1 : 0;
  }
  return g_state.alphaTestOff == 1;
}

}  // namespace

void GX__AbortFrame() { SayOnce(kAbortFrame); }
void GX__PokeAlphaMode(uint32_t, uint32_t) { SayOnce(kPokeAlphaMode); }
void GX__PokeAlphaRead(uint32_t) { SayOnce(kPokeAlphaRead); }
void GX__PokeAlphaUpdate(uint32_t) { SayOnce(kPokeAlphaUpdate); }
void GX__PokeBlendMode(uint32_t, uint32_t, uint32_t, uint32_t) { SayOnce(kPokeBlendMode); }
void GX__PokeColorUpdate(uint32_t) { SayOnce(kPokeColorUpdate); }
void GX__PokeDstAlpha(uint32_t, uint32_t) { SayOnce(kPokeDstAlpha); }
void GX__PokeDither(uint32_t) { SayOnce(kPokeDither); }
void GX__PokeZMode(uint32_t, uint32_t, uint32_t) { SayOnce(kPokeZMode); }

void GX__SetBlendMode(uint32_t type, uint32_t srcFactor, uint32_t dstFactor, uint32_t logicOp) {
  // The dump prints the arguments as the guest passed them, before the renderer sees them.
  if (QlnDumpFrame()) std::fprintf(stderr, "[gx] [drawdump] blend %u %u %u %u\n", type, srcFactor, dstFactor, logicOp);
  GXSetBlendMode(type, srcFactor, dstFactor, logicOp);
}

// The whole 32-bit word is tested: 0x100 counts as true here, though narrowing it to 8 bits would
// give 0.
void GX__SetColorUpdate(uint32_t enable) { GXSetColorUpdate(enable != 0); }
void GX__SetAlphaUpdate(uint32_t enable) { GXSetAlphaUpdate(enable != 0); }

void GX__SetZMode(uint32_t compareEnable, uint32_t func, uint32_t updateEnable) {
  // These are the raw guest words, so a flag may show as something other than 0 or 1 although the
  // renderer receives a boolean.
  if (QlnDumpFrame()) std::fprintf(stderr, "[gx] [drawdump] zmode %u %u %u\n", compareEnable, func, updateEnable);
  GXSetZMode(compareEnable != 0, func, updateEnable != 0);
}

void GX__SetZCompLoc(uint32_t beforeTexturing) { GXSetZCompLoc(beforeTexturing != 0); }
void GX__SetPixelFmt(uint32_t pixelFormat, uint32_t zFormat) {
  // The renderer ends the process on a pixel format it does not know; a bad
  // guest value is dropped here instead.
  if (GxReplacement::InRange("pixel format", pixelFormat, kMaxPixelFormat)) GXSetPixelFmt(pixelFormat, zFormat);
}
void GX__SetDither(uint32_t enable) { GXSetDither(enable != 0); }
// Only the low 8 bits of alpha survive, so 0x1FF arrives as 0xFF.
void GX__SetDstAlpha(uint32_t enable, uint32_t alpha) { GXSetDstAlpha(enable != 0, static_cast<uint8_t>(alpha)); }

void GX__SetFog(uint32_t type, float startZ, float endZ, float nearZ, float farZ, uint32_t colorAddress) {
  // The colour is read while the arguments are evaluated, so a faulting address leaves before
  // GXSetFog runs and the previous fog stays in force.
  GXSetFog(type, startZ, endZ, nearZ, farZ, GxReplacement::ReadColor(colorAddress));
}

void GX__SetAlphaCompare(uint32_t comp0, uint32_t ref0, uint32_t op, uint32_t comp1, uint32_t ref1) {
  // Dumped ahead of the override, so the line shows what the game asked for, not what was applied.
  if (QlnDumpFrame()) {
    std::fprintf(stderr, "[gx] [drawdump] alphacmp %u %u %u %u %u\n", comp0, ref0, op, comp1, ref1);
  }
  g_alphaCompareValid = true;
  // Only the first comparison is matched; the game's operator and second comparison do not matter.
  // For example, GEQUAL 128 AND a second test becomes ALWAYS OR ALWAYS, which passes at any alpha.
  // The reference values are kept but no longer affect the result.
  if (AlphaTestOff() && comp0 == kGequal && ref0 == 128) {
    comp0 = kAlways;
    op = kAopOr;
    comp1 = kAlways;
  }
  GXSetAlphaCompare(comp0, static_cast<uint8_t>(ref0), op, comp1, static_cast<uint8_t>(ref1));
}

void GX__SetZTexture(uint32_t op, uint32_t format, uint32_t bias) { GXSetZTexture(op, format, bias); }

void GX__SetCullMode(uint32_t mode) {
  if (QlnDumpFrame()) std::fprintf(stderr, "[gx] [drawdump] cull %u\n", mode);
  const uint32_t lr = GxReplacement::GuestLr();
  // Logs calls returning into the 48 KiB from 0x80080000 up to, but not including, 0x8008C000.
  // Allow comes last so that calls from elsewhere do not draw on the 4000-line allowance.
  if (g_currentCpuContext != nullptr && lr >= 0x80080000 && lr < 0x80080000 + 48 * 1024 &&
      GxReplacement::Allow(g_state.cullLines, 4000)) {
    std::fprintf(stderr, "[gx] [qlncull] mode %u lr %08X\n", mode, lr);
  }
  // Independent of the return-address test above: one call can print both lines, or this one alone
  // while the display-list flag is set.
  if (g_qlnEaselDlActive && GxReplacement::Allow(g_state.cullRecorded, 6000)) {
    std::fprintf(stderr, "[gx] [qlnrec] cull %u\n", mode);
  }
  GXSetCullMode(mode);
}

void GX__SetCoPlanar(uint32_t enable) { GXSetCoPlanar(enable != 0); }
void GX__SetClipMode(uint32_t mode) { GXSetClipMode(mode); }

void GX__GetCullMode(uint32_t modeAddress) {
  // The renderer writes through a host pointer, which a guest address is not, so the mode passes
  // through a local before going to guest memory.
  uint32_t mode = 0;
  GXGetCullMode(&mode);
  if (modeAddress != 0) Memory::Write32(modeAddress, mode);
}

// The thunk is instantiated on the replacement itself, so the replacement's parameter list decides
// how guest registers are read. Changing a parameter's type or position changes which register
// feeds it.
extern "C" void func_80001134(CpuContext* ctx) { AbiRawCpuThunk<&GX__AbortFrame>::Invoke(ctx); }
extern "C" void func_800FDF38(CpuContext* ctx) { AbiRawCpuThunk<&GX__PokeAlphaMode>::Invoke(ctx); }
extern "C" void func_800FDF4C(CpuContext* ctx) { AbiRawCpuThunk<&GX__PokeAlphaRead>::Invoke(ctx); }
extern "C" void func_800FDF60(CpuContext* ctx) { AbiRawCpuThunk<&GX__PokeAlphaUpdate>::Invoke(ctx); }
extern "C" void func_800FDF7C(CpuContext* ctx) { AbiRawCpuThunk<&GX__PokeBlendMode>::Invoke(ctx); }
extern "C" void func_800FE004(CpuContext* ctx) { AbiRawCpuThunk<&GX__PokeColorUpdate>::Invoke(ctx); }
extern "C" void func_800FE020(CpuContext* ctx) { AbiRawCpuThunk<&GX__PokeDstAlpha>::Invoke(ctx); }
extern "C" void func_800FE034(CpuContext* ctx) { AbiRawCpuThunk<&GX__PokeDither>::Invoke(ctx); }
extern "C" void func_800FE050(CpuContext* ctx) { AbiRawCpuThunk<&GX__PokeZMode>::Invoke(ctx); }
extern "C" void func_80101E2C(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetBlendMode>::Invoke(ctx); }
extern "C" void func_80101F30(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetColorUpdate>::Invoke(ctx); }
extern "C" void func_80101F70(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetAlphaUpdate>::Invoke(ctx); }
extern "C" void func_80101FB0(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetZMode>::Invoke(ctx); }
extern "C" void func_80102028(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetZCompLoc>::Invoke(ctx); }
extern "C" void func_80102068(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetPixelFmt>::Invoke(ctx); }
extern "C" void func_80102178(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetDither>::Invoke(ctx); }
extern "C" void func_801021B8(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetDstAlpha>::Invoke(ctx); }
// Floats and integers are counted in separate register sets, which is why the colour address, the
// last parameter, comes from r4 and not from a later register.
extern "C" void func_80101B7C(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetFog>::Invoke(ctx); }
extern "C" void func_80001178(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetAlphaCompare>::Invoke(ctx); }
extern "C" void func_8000117C(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetZTexture>::Invoke(ctx); }
extern "C" void func_80001180(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetCullMode>::Invoke(ctx); }
extern "C" void func_80001184(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetCoPlanar>::Invoke(ctx); }
extern "C" void func_80102AF8(CpuContext* ctx) { AbiRawCpuThunk<&GX__SetClipMode>::Invoke(ctx); }

namespace PixelEngineReplacementsTesting {
// Assigning a fresh State restores the member defaults, including -1 for the override.
// g_alphaCompareValid lives outside it and keeps its value.
void Reset() { g_state = State{}; }
}  // namespace PixelEngineReplacementsTesting
