// Any bytes as a run of guest calls of the registered GX replacements (all
// but the two EFB copies; then the unregistered ones of these files), each
// entered through its guest entry
// with random registers over 4 MiB of real guest memory, and the GX API on
// the recording services. Only Memory::AccessViolation (a colour, matrix or
// vector the guest passed at an address no region maps) may leave a call;
// nothing may crash or be undefined behaviour.
//
// Input: a flags byte (bit 0: a guest context is current, so the link
// register and back chain are read; bit 1: the sibling recording is open),
// then up to 64 records: a selector
// byte picking the replacement (modulo the entry count) or, for 0xFF, a store
// of 8 bytes into guest memory; then for each of r3 to r10 a kind byte and a
// big-endian word, and four f1..f4 bit patterns of 8 bytes. Missing bytes
// read as 0.
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "easel/config.h"
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"
#include "easel/gx/shadow.h"
#include "fuzz/gx_bridge_fuzz.h"
#include "runtime/cpu/abi.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/guest_readable_ranges.h"
#include "runtime/video/gx_bridge_calls.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "runtime/video/gx_registration_table.h"
#include "runtime/video/hle_gx_state.h"
#include "runtime/video/pixel_engine_replacements.h"
#include "runtime/video/tev_channel_replacements.h"
#include "runtime/video/display_list_host.h"
#include "runtime/video/transform_replacements.h"
#include "runtime/video/vi_retrace.h"
#include "tests/support/stand_in_log.h"

namespace {

constexpr uint32_t kMemoryBytes = 4u * 1024 * 1024;
constexpr int kMaxCalls = 64;

std::vector<CpuEntryFn> g_entries;

// The replacements registered at no address of this game, entered the same way.
constexpr CpuEntryFn kUnregistered[] = {
    &AbiRawCpuThunk<&GX__SetNumIndStages>::Invoke,   &AbiRawCpuThunk<&GX__SetIndTexOrder>::Invoke,
    &AbiRawCpuThunk<&GX__SetIndTexCoordScale>::Invoke, &AbiRawCpuThunk<&GX__SetIndTexMtx>::Invoke,
    &AbiRawCpuThunk<&GX__SetTevDirect>::Invoke,      &AbiRawCpuThunk<&GX__SetTevIndWarp>::Invoke,
    &AbiRawCpuThunk<&GX__SetTevIndirect>::Invoke,    &AbiRawCpuThunk<&GX__SetNumChans>::Invoke,
    &AbiRawCpuThunk<&GX__GetCullMode>::Invoke,       &AbiRawCpuThunk<&GX__SetViewportJitter>::Invoke,
    &AbiRawCpuThunk<&GX__GetViewportv>::Invoke,      &AbiRawCpuThunk<&GX__SetZScaleOffset>::Invoke,
    &AbiRawCpuThunk<&GX__LoadPosMtxIndx>::Invoke,    &AbiRawCpuThunk<&GX__LoadNrmMtxIndx3x3>::Invoke,
    &AbiRawCpuThunk<&GX__SetCurrentMtx>::Invoke,     &AbiRawCpuThunk<&DecodeGxColor>::Invoke,
};

void Setup() {
  gx_bridge_fuzz::SetUpBridge(kMemoryBytes);
  // The logging switches on, so that their arithmetic on guest floats runs too.
  ::setenv("HALVQ_LOG_ORTHO", "1", 1);
  ::setenv("QLN_DL_HEX", "1", 1);
  for (const TranslatedFunctionInfo& row : GxReplacementBindings()) {
    const std::string_view name = row.name;
    if (name != "GX__CopyDisp" && name != "GX__CopyTex") g_entries.push_back(row.cpuEntry);
  }
  g_entries.insert(g_entries.end(), std::begin(kUnregistered), std::end(kUnregistered));
}

// A register value: mostly small numbers and addresses inside the memory,
// sometimes any word.
uint32_t RegisterValue(FuzzReader& in) {
  const uint8_t kind = in.Byte();
  const uint32_t word = in.Word();
  switch (kind % 4) {
    case 0: return word & 0x1F;
    case 1: return 0x80000000u + word % kMemoryBytes;
    case 2: return 0x80000000u + word % 0x400;  // low memory: the GX data block and its pointer
    default: return word;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (Setup(), true);
  (void)ready;
  easel::gx::RecordingServices services;
  gx_bridge_fuzz::FreshBridgeState();
  easel::gx::reset_shadow();
  g_hleGxState.arrays[21] = {0x80001000, 48};  // position and normal matrix arrays for the indexed loads
  g_hleGxState.arrays[22] = {0x80200000, 36};
  TevChannelReplacementsTesting::Reset();
  PixelEngineReplacementsTesting::Reset();
  TransformReplacementsTesting::Reset();

  FuzzReader in(data, size);
  const uint8_t flags = in.Byte();
  CpuContext ctx{};
  ctx.gpr[1] = 0x80000000u + kMemoryBytes - 0x1000;
  g_currentCpuContext = (flags & 1) != 0 ? &ctx : nullptr;
  g_qlnEaselDlActive = (flags & 2) != 0;
  ViRetrace::s_presentedXfbFrames = 0;

  for (int call = 0; call < kMaxCalls && !in.Done(); ++call) {
    const uint8_t selector = in.Byte();
    if (selector == 0xFF) {
      const uint32_t address = 0x80000000u + in.Word() % (kMemoryBytes - 8);
      for (uint32_t i = 0; i < 8; ++i) Memory::Write8(address + i, in.Byte());
      continue;
    }
    for (uint32_t r = 3; r <= 10; ++r) ctx.gpr[r] = RegisterValue(in);
    for (uint32_t f = 1; f <= 4; ++f) ctx.fpr[f] = in.Double();
    ctx.lr = (selector & 0x80) != 0 ? 0x8008A6AC : 0x80081000u + (selector & 0x7F) * 4;
    try {
      g_entries[selector % g_entries.size()](&ctx);
    } catch (const Memory::AccessViolation&) {
    }
  }
  g_currentCpuContext = nullptr;
  g_easelFrameActive = false;
  StandInLog::Take();
  return 0;
}
